// A service address from the environment that would carry the key in clear
// to another machine: every request to it fails before anything is sent.
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "support/OffLoopbackListener.h"
#include "support/QStringPrinter.h"
#include "transcription/APITester.h"
#include "transcription/DashScopeASRService.h"
#include "transcription/OpenAIWhisperService.h"
#include "transcription/PostProcessor.h"

namespace {

// Builds the text that every blocked request must report. For example, refusal("DeepSeek",
// "TALVEX_DEEPSEEK_BASE_URL") gives "The DeepSeek address (TALVEX_DEEPSEEK_BASE_URL) must use
// https: …" followed by the fixed tail.
QString refusal(const QString& service, const QString& variable)
{
    return "The " + service + " address (" + variable
        + ") must use https: plain http is allowed only to this machine.";
}

class PlainHttpAddressTest : public ServiceFixture
{
protected:
    void SetUp() override
    {
        // Without an address outside the loopback network, the listener cannot stand in for
        // another machine, so the checks would prove nothing and the tests are skipped.
        if (!elsewhere.isListening())
            GTEST_SKIP() << "this machine has no address outside the loopback network";
    }

    // modelProvider reads this at each process call, so a case chooses OpenAI or DeepSeek
    // polishing by setting it first.
    QString model = "gpt-4o-mini";
    PostProcessor postProcessor{http, {.apiKeyProvider = [] { return QString("sk-openai-1234"); },
                                 .deepSeekApiKeyProvider = [] { return QString("sk-deep-5678"); },
                                 .modelProvider = [this] { return model; },
                                 .systemPromptProvider = [] { return QString("Polish this."); },
                                 .glossaryProvider = [] { return QString(); }},
                                logger, timing};
    OpenAIWhisperService whisper{http, [] { return QString("sk-openai-1234"); }, &logger, timing};
    DashScopeASRService dashScopeASR{http, [] { return QString("sk-dash-9012"); }, &logger, timing};
    // Another machine, as far as a request can tell.
    OffLoopbackListener elsewhere;
};

}  // namespace

TEST_F(PlainHttpAddressTest, EveryServiceRequestFailsUnsent)
{
    struct Case
    {
        const char* variable;
        QString expected;
        std::function<QString()> request;
    };
    // Polishing with any model but the DeepSeek one goes to OpenAI, so the third case is blocked
    // by the OpenAI variable, just as recognition is.
    const Case cases[] = {
        {"TALVEX_OPENAI_BASE_URL", refusal("OpenAI", "TALVEX_OPENAI_BASE_URL"),
         [&] { return outcomeText(runTask(whisper.transcribe("audio", std::nullopt, std::nullopt, {}))); }},
        {"TALVEX_DASHSCOPE_BASE_URL", refusal("DashScope", "TALVEX_DASHSCOPE_BASE_URL"),
         [&] { return outcomeText(runTask(dashScopeASR.transcribe("audio", std::nullopt, std::nullopt, {}))); }},
        {"TALVEX_OPENAI_BASE_URL", refusal("OpenAI", "TALVEX_OPENAI_BASE_URL"),
         [&] {
             model = "gpt-4o";
             return outcomeText(runTask(postProcessor.process("um hello", {})));
         }},
        {"TALVEX_DEEPSEEK_BASE_URL", refusal("DeepSeek", "TALVEX_DEEPSEEK_BASE_URL"),
         [&] {
             model = "deepseek-chat";
             return outcomeText(runTask(postProcessor.process("um hello", {})));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        // Keeps the variable's current value, which points at the fixture's loopback fake, and
        // puts it back afterwards, so each case changes only its own variable.
        const QByteArray fake = qgetenv(c.variable);
        // Plain http to the listener's address outside the loopback network, a form every service
        // must refuse before connecting.
        qputenv(c.variable, elsewhere.url().toEncoded() + "/");
        EXPECT_EQ(c.request(), "error: " + c.expected);
        qputenv(c.variable, fake);
    }
    // Lets any connection attempt still queued reach the listener before it is counted, so a late
    // connect cannot slip past the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_TRUE(openAI.requests().isEmpty());
    EXPECT_TRUE(dashScope.requests().isEmpty());
    EXPECT_TRUE(deepSeek.requests().isEmpty());
}

TEST_F(PlainHttpAddressTest, TheServiceTestShowsWhyEachProbeWasNotSent)
{
    // All three variables point at the listener, this time without a trailing slash, so every
    // probe the tester makes is refused.
    for (const char* variable : {"TALVEX_OPENAI_BASE_URL", "TALVEX_DASHSCOPE_BASE_URL", "TALVEX_DEEPSEEK_BASE_URL"})
        qputenv(variable, elsewhere.url().toEncoded());
    APITester tester(http, timing);
    tester.runAll("sk-o", "sk-d", "sk-k");
    ASSERT_TRUE(waitUntil([&] { return !tester.isRunning(); }));

    const QString openAI = refusal("OpenAI", "TALVEX_OPENAI_BASE_URL");
    // Rows follow the tester's order: three OpenAI probes, then DashScope, then DeepSeek. None has
    // a latency because nothing went over the network.
    const QString expected[] = {openAI, openAI, openAI, refusal("DashScope", "TALVEX_DASHSCOPE_BASE_URL"),
                                refusal("DeepSeek", "TALVEX_DEEPSEEK_BASE_URL")};
    ASSERT_EQ(tester.results().size(), 5);
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(tester.results()[row].status, APITester::TestResult::Status::failure);
        EXPECT_EQ(tester.results()[row].message, expected[row]);
        EXPECT_EQ(tester.results()[row].latency, std::nullopt);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(elsewhere.connections(), 0);
}
