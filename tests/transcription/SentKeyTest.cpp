// Every request that carries an API key (both recognition services, polishing
// with either chat service, the service test) sends the key without the white
// space a paste leaves around it, and a key of white space alone is the empty
// key, with what each of them does for that.
#include <functional>
#include <gtest/gtest.h>

#include "ServiceFixture.h"
#include "support/QStringPrinter.h"
#include "transcription/APITester.h"
#include "transcription/DashScopeASRService.h"
#include "transcription/OpenAIWhisperService.h"
#include "transcription/PostProcessor.h"

namespace {

const QString kKey = "sk-pasted-0123456789";

// A key with its white space made visible, for the failure messages.
std::string visible(const QString& key)
{
    return key.toUtf8().toPercentEncoding().toStdString();
}

class SentKeyTest : public ServiceFixture
{
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // Whatever they answer: only what was sent counts here.
        for (HttpFake* service : {&openAI, &dashScope, &deepSeek})
            service->setResponder([](const HttpFake::Request&) { return HttpFake::Answer::text(200, "ok"); });
    }

    // Each place that sends a key, given the stored key; it runs to its end.
    struct Sender
    {
        const char* name;
        std::function<void(SentKeyTest&)> send;
    };
    static QList<Sender> senders()
    {
        return {
            {"OpenAI recognition", [](SentKeyTest& t) { runTask(t.whisper.transcribe("audio", {}, {}, {})); }},
            {"DashScope recognition", [](SentKeyTest& t) { runTask(t.dashScopeASR.transcribe("audio", {}, {}, {})); }},
            {"polishing with OpenAI",
             [](SentKeyTest& t) {
                 t.model = "gpt-4o-mini";
                 runTask(t.postProcessor.process("raw words", {}));
             }},
            {"polishing with DeepSeek",
             [](SentKeyTest& t) {
                 t.model = QString::fromLatin1(PostProcessor::kDeepSeekModel);
                 runTask(t.postProcessor.process("raw words", {}));
             }},
            {"service test",
             [](SentKeyTest& t) {
                 t.tester.runAll(t.key, t.key, t.key);
                 EXPECT_TRUE(waitUntil([&] { return !t.tester.isRunning(); }));
             }},
        };
    }

    // "service: Authorization" of every request since the last call.
    QStringList freshAuthorizations()
    {
        QStringList sent;
        for (const auto& [name, service] : {std::pair{"OpenAI", &openAI}, std::pair{"DashScope", &dashScope},
                                            std::pair{"DeepSeek", &deepSeek}}) {
            const QList<HttpFake::Request>& all = service->requests();
            for (qsizetype i = m_seen[name]; i < all.size(); ++i)
                sent << QString(name) + ": " + QString::fromUtf8(all[i].header("Authorization"));
            m_seen[name] = all.size();
        }
        return sent;
    }

    QString key;
    QString model;
    OpenAIWhisperService whisper{http, [this] { return key; }, &logger, timing};
    DashScopeASRService dashScopeASR{http, [this] { return key; }, &logger, timing};
    PostProcessor postProcessor{http, {.apiKeyProvider = [this] { return key; },
                                 .deepSeekApiKeyProvider = [this] { return key; },
                                 .modelProvider = [this] { return model; },
                                 .systemPromptProvider = [] { return QStringLiteral("Polish this."); },
                                 .glossaryProvider = [] { return QString(); }},
                                logger, timing};
    APITester tester{http, {.serviceTestTimeout = 3s}};

private:
    QMap<QString, qsizetype> m_seen;
};

}  // namespace

TEST_F(SentKeyTest, APastedKeyIsSentWithoutTheSpaceAroundIt)
{
    const QString pasted[] = {
        kKey + "\n",
        kKey + "\r\n",
        " " + kKey,
        "\t" + kKey + " \n",
        QChar(0x00a0) + kKey + QChar(0x3000),   // a no-break space before, an ideographic one after
    };
    // The service test's five probes: three to OpenAI, one to each of the others.
    const QMap<QString, QStringList> expected{
        {"OpenAI recognition", {"OpenAI: Bearer " + kKey}},
        {"DashScope recognition", {"DashScope: Bearer " + kKey}},
        {"polishing with OpenAI", {"OpenAI: Bearer " + kKey}},
        {"polishing with DeepSeek", {"DeepSeek: Bearer " + kKey}},
        {"service test", {"OpenAI: Bearer " + kKey, "OpenAI: Bearer " + kKey, "OpenAI: Bearer " + kKey,
                          "DashScope: Bearer " + kKey, "DeepSeek: Bearer " + kKey}},
    };
    for (const QString& stored : pasted) {
        for (const Sender& sender : senders()) {
            SCOPED_TRACE(std::string(sender.name) + " with " + visible(stored));
            key = stored;
            sender.send(*this);
            QStringList sent = freshAuthorizations();
            QStringList wanted = expected[sender.name];
            sent.sort();
            wanted.sort();
            EXPECT_EQ(sent, wanted);
        }
    }
}

TEST_F(SentKeyTest, AKeyOfWhiteSpaceAloneIsTheEmptyKey)
{
    for (const QString& stored : {QString(" "), QString("\n"), QString(" \t\r\n"), QString(QChar(0x3000))}) {
        SCOPED_TRACE(visible(stored));
        key = stored;

        // The recognition services refuse it unsent.
        EXPECT_EQ(outcomeText(runTask(whisper.transcribe("audio", {}, {}, {}))),
                  "error: API error (401): API key is empty. Please set your OpenAI API key in Settings.");
        EXPECT_EQ(outcomeText(runTask(dashScopeASR.transcribe("audio", {}, {}, {}))),
                  "error: API error (401): DashScope API key is empty. Please set it in Settings.");
        EXPECT_EQ(freshAuthorizations(), QStringList());

        // Polishing sends it as the empty key: the service's answer decides.
        model = "gpt-4o-mini";
        runTask(postProcessor.process("raw words", {}));
        EXPECT_EQ(freshAuthorizations(), QStringList{"OpenAI: Bearer"});

        // The service test probes OpenAI with it and fails the other two rows unsent.
        tester.runAll(stored, stored, stored);
        ASSERT_TRUE(waitUntil([&] { return !tester.isRunning(); }));
        EXPECT_EQ(tester.results()[3].message, "No API key configured");
        EXPECT_EQ(tester.results()[4].message, "No API key configured");
        EXPECT_EQ(freshAuthorizations(), QStringList(3, "OpenAI: Bearer"));
    }
}
