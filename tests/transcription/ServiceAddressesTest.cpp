/*
 * Checks the ServiceAddresses builders against the environment. Each call reads its base variable
 * anew and falls back to the public https host when the variable is unset. The base and the
 * service path are joined with one slash whether or not the base ends in one. Plain http is
 * refused except to a loopback host. shown flattens an address or its refusal into one string for
 * comparison.
 */
#include <gtest/gtest.h>

#include "support/QStringPrinter.h"
#include "transcription/ServiceAddresses.h"

namespace {

// The address, or "refused: " + why.
QString shown(const ServiceAddress& address)
{
    return address.ok() ? address.value().toString() : "refused: " + address.error().description();
}

}  // namespace

TEST(ServiceAddresses, FollowTheEnvironmentAtEveryCall)
{
    // With both variables unset, the built-in https addresses show.
    qunsetenv("TALVEX_OPENAI_BASE_URL");
    qunsetenv("TALVEX_DEEPSEEK_BASE_URL");
    EXPECT_EQ(shown(ServiceAddresses::openAITranscriptions()), "https://api.openai.com/v1/audio/transcriptions");
    EXPECT_EQ(shown(ServiceAddresses::deepSeekChatCompletions()), "https://api.deepseek.com/chat/completions");
    // One base ends in a slash and one does not, yet both get a single slash before the path.
    qputenv("TALVEX_OPENAI_BASE_URL", "http://127.0.0.1:9/");
    qputenv("TALVEX_DASHSCOPE_BASE_URL", "http://127.0.0.1:8");
    EXPECT_EQ(shown(ServiceAddresses::openAIChatCompletions()), "http://127.0.0.1:9/v1/chat/completions");
    EXPECT_EQ(shown(ServiceAddresses::dashScopeGeneration()),
              "http://127.0.0.1:8/api/v1/services/aigc/multimodal-generation/generation");
    // Unset again, so later tests in the same process see the defaults.
    qunsetenv("TALVEX_OPENAI_BASE_URL");
    qunsetenv("TALVEX_DASHSCOPE_BASE_URL");
}

// The key goes with every request: https anywhere, plain http only to this
// machine, judged by the address as written (a name is not resolved).
TEST(ServiceAddresses, PlainHttpIsRefusedUnlessItStaysOnThisMachine)
{
    const QString refused =
        "refused: The DeepSeek address (TALVEX_DEEPSEEK_BASE_URL) must use https: plain http is allowed only to "
        "this machine.";
    const struct {
        const char* base;
        QString shown;
    } cases[] = {
        {"https://llm.example.com/", "https://llm.example.com/chat/completions"},
        {"https://192.0.2.7:8443", "https://192.0.2.7:8443/chat/completions"},
        {"http://localhost:8080", "http://localhost:8080/chat/completions"},
        {"http://LocalHost", "http://localhost/chat/completions"},
        {"http://127.0.0.1:9", "http://127.0.0.1:9/chat/completions"},
        {"http://127.8.9.10", "http://127.8.9.10/chat/completions"},
        {"http://[::1]:9", "http://[::1]:9/chat/completions"},
        {"http://llm.example.com", refused},
        {"HTTP://llm.example.com", refused},
        {"http://localhost.example.com", refused},
        {"http://127.0.0.1.example.com", refused},
        {"http://localhost@llm.example.com", refused},
        {"http://192.0.2.7:8080", refused},
        {"http://0.0.0.0:8080", refused},
        {"http:///chat", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        qputenv("TALVEX_DEEPSEEK_BASE_URL", c.base);
        EXPECT_EQ(shown(ServiceAddresses::deepSeekChatCompletions()), c.shown);
    }
    qunsetenv("TALVEX_DEEPSEEK_BASE_URL");
}
