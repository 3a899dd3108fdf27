#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "store/Logger.h"
#include "platform/CancelToken.h"
#include "platform/HttpClient.h"
#include "support/FakeServices.h"
#include "support/RunTask.h"
#include "transcription/HttpTiming.h"

using namespace std::chrono_literals;

// Three fake cloud services on loopback, the base-address variables pointing
// at them, a logger in a temporary folder, the client the services send
// through and shrunken time-outs.
class ServiceFixture : public ::testing::Test
{
protected:
    // Every message logged so far.
    QStringList logMessages()
    {
        QCoreApplication::processEvents();   // the logger appends its list later
        QStringList messages;
        for (const Logger::LogEntry& entry : logger.entries())
            messages << entry.message;
        return messages;
    }

    // What the day's log file holds.
    QByteArray logFile()
    {
        logger.flush();
        QByteArray all;
        for (const QString& name : QDir(logsDir.path()).entryList(QDir::Files)) {
            QFile file(logsDir.path() + "/" + name);
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    FakeServices services;
    HttpFake& openAI = services.openAI;
    HttpFake& dashScope = services.dashScope;
    HttpFake& deepSeek = services.deepSeek;
    // Another host, where a service's redirect points: nothing may reach it.
    HttpFake elsewhere;
    QTemporaryDir logsDir;
    Logger logger{logsDir.path()};
    HttpClient http;
    HttpTiming timing{.serviceRequestTimeout = 300ms, .serviceTestTimeout = 200ms};
};

// One scripted answer and what the caller must see: "text: " + the result, or
// "error: " + the error's description.
struct AnswerCase
{
    const char* name;
    HttpFake::Answer answer;
    QString expected;
    bool cancelOnArrival = false;
};

template <typename R>
QString outcomeText(const std::optional<R>& result)
{
    if (!result)
        return QStringLiteral("(no result in time)");
    return result->ok() ? QStringLiteral("text: ") + result->value()
                        : QStringLiteral("error: ") + result->error().description();
}

// Plays `c` on `fake` and runs `start(cancel)`, cancelling as the request
// arrives when the case asks for it. Returns the outcome text.
template <typename Start>
QString playCase(HttpFake& fake, const AnswerCase& c, Start start)
{
    const HttpFake::Answer answer = c.answer;
    fake.setResponder([answer](const HttpFake::Request&) { return answer; });
    CancelToken cancel;
    QMetaObject::Connection onArrival;
    if (c.cancelOnArrival)
        onArrival = QObject::connect(&fake, &HttpFake::requestReceived, [cancel] { cancel.cancel(); });
    const QString outcome = outcomeText(runTask(start(cancel)));
    QObject::disconnect(onArrival);
    return outcome;
}

// An answer that never comes.
inline HttpFake::Answer silentAnswer()
{
    HttpFake::Answer a;
    a.silent = true;
    return a;
}

// The connection closes without an answer.
inline HttpFake::Answer droppedAnswer()
{
    HttpFake::Answer a;
    a.dropAfter = 0;
    return a;
}

// Bytes that are not UTF-8 text.
inline const QByteArray kNotUtf8("\xff\xfe bad \xc3(", 9);

// A service answers with each status that sends a client to `target`
// ("Location"). The key must not go along and a POST must not become a GET:
// every one is an error, `expected` with %1 for the status.
inline QList<AnswerCase> redirectCases(const QUrl& target, const QString& expected)
{
    const std::pair<int, const char*> redirects[] = {
        {301, "301 moved permanently"}, {302, "302 found"},
        {303, "303 see other"},         {307, "307 temporary redirect"},
        {308, "308 permanent redirect"},
    };
    QList<AnswerCase> cases;
    for (const auto& [status, name] : redirects) {
        HttpFake::Answer moved = HttpFake::Answer::text(status, "moved");
        moved.headers = {{"Location", target.toEncoded()}};
        cases.append({name, moved, expected.arg(status)});
    }
    return cases;
}

// Failures that every service passes through unchanged.
inline QList<AnswerCase> transportCases()
{
    return {
        {"no answer: time-out", silentAnswer(), "error: The request timed out."},
        {"cancelled while waiting", silentAnswer(), "error: The request was cancelled.", true},
        {"connection dropped", droppedAnswer(), "error: Connection closed"},
    };
}

// A gateway's error page of some 40 KB, in place of the service's answer.
inline QByteArray gatewayPage()
{
    return "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body>\n"
           + QByteArray("<p>The upstream server did not answer in time.</p>\n").repeated(800)
           + "</body></html>\n";
}

// An answer one byte larger than a service's answer may be.
inline HttpFake::Answer pastServiceLimit()
{
    HttpFake::Answer huge = HttpFake::Answer::text(200, {});
    huge.stream = HttpFake::Answer::Stream{4 * 1024 * 1024 + 1, true};
    return huge;
}

// Error answers whose bodies must not become error texts whole, and an answer
// larger than any service's. `apiError` is the service's text up to the status
// ("API error (").
inline QList<AnswerCase> errorBodyCases(const QString& apiError)
{
    const QString accents = QString("e\u0301").repeated(400);   // 400 characters, 800 units
    return {
        {"an error page is cut", HttpFake::Answer::text(502, gatewayPage()),
         "error: " + apiError + "502): " + QString::fromLatin1(gatewayPage().left(300)) + "\u2026"},
        {"a JSON error's message stands for its body",
         HttpFake::Answer::json(401, R"({"error":{"message":"Incorrect API key provided: sk-ab***yz.",)"
                                     R"("type":"invalid_request_error","code":"invalid_api_key"}})"),
         "error: " + apiError + "401): Incorrect API key provided: sk-ab***yz."},
        {"a long JSON message is cut by characters",
         HttpFake::Answer::json(400, R"({"code":"InvalidParameter","message":")" + accents.toUtf8() + R"("})"),
         "error: " + apiError + "400): " + accents.left(600) + "\u2026"},
        {"an answer past 4 MiB is not read", pastServiceLimit(),
         "error: The answer is larger than 4 MiB, the most this request accepts; it was not read."},
    };
}
