/*
 * Builds each cloud endpoint from a base address (the environment variable, else the built-in
 * constant) plus a fixed path, and turns an address that AddressRule refuses into an HttpError.
 */
#include "transcription/ServiceAddresses.h"

#include <QString>

#include "platform/AddressRule.h"

namespace {

ServiceAddress endpoint(const char* service, const char* variable, const char* builtIn, const char* path)
{
    QString base = qEnvironmentVariable(variable, QString::fromLatin1(builtIn));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl url(base + QLatin1String(path));
    // For example "The OpenAI address (TALVEX_OPENAI_BASE_URL)", which names the variable in the
    // refusal text.
    const QString name = QStringLiteral("The %1 address (%2)").arg(QLatin1String(service), QLatin1String(variable));
    if (const std::optional<QString> refusal = AddressRule::refusal(url, name))
        return HttpError::refusedAddress(*refusal);
    return url;
}

}  // namespace

ServiceAddress ServiceAddresses::openAITranscriptions()
{
    return endpoint("OpenAI", "TALVEX_OPENAI_BASE_URL", kOpenAIBase, "/v1/audio/transcriptions");
}

ServiceAddress ServiceAddresses::openAIChatCompletions()
{
    return endpoint("OpenAI", "TALVEX_OPENAI_BASE_URL", kOpenAIBase, "/v1/chat/completions");
}

ServiceAddress ServiceAddresses::dashScopeGeneration()
{
    return endpoint("DashScope", "TALVEX_DASHSCOPE_BASE_URL", kDashScopeBase,
                    "/api/v1/services/aigc/multimodal-generation/generation");
}

ServiceAddress ServiceAddresses::deepSeekChatCompletions()
{
    return endpoint("DeepSeek", "TALVEX_DEEPSEEK_BASE_URL", kDeepSeekBase, "/chat/completions");
}
