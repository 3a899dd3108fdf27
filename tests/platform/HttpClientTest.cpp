/*
 * Exercises HttpClient::send against the local HttpFake server, with a fresh client for each
 * request and the results collected by runTask. The tests separate answers, meaning any HTTP
 * status including a 3xx unless followRedirects is set, from error kinds: timeout, cancelled,
 * network, tooLarge and invalidHeader. They also cover the answer-size limit, strict UTF-8
 * decoding of bodies, and cancellation before, during and just after the answer. Every request
 * from requestTo carries a body with a NUL byte inside and a header holding a tab, so the tests
 * also check that these travel unchanged.
 */
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/HttpFake.h"
#include "support/RunTask.h"
#include "platform/HttpClient.h"

using namespace std::chrono_literals;

namespace {

// The method is left unset, and the first test sees it arrive as POST; the path and query are
// appended to the base's text.
HttpRequest requestTo(const QUrl& base, std::chrono::milliseconds timeout = 5s)
{
    HttpRequest request;
    request.url = QUrl(base.toString() + "/echo?x=1");
    request.headers = {{"Content-Type", "text/plain"}, {"X-Trace", "a\tb"}};
    // The explicit length 9 keeps the bytes after the NUL; built from the C string alone, the body
    // would be just "ping".
    request.body = QByteArray("ping\0pong", 9);
    request.timeout = timeout;
    return request;
}

// The result is optional, and every test asserts it is present before reading it.
std::optional<HttpResult> send(const HttpRequest& request, CancelToken cancel = {})
{
    HttpClient client;
    return runTask(client.send(request, cancel));
}

}  // namespace

TEST(HttpClient, ErrorStatusesAreAnswersWithTheirBodies)
{
    HttpFake fake;
    // Every status from 200 to 503 comes back ok(): an error status is an answer, not a failure,
    // and 204 carries an empty body.
    for (int status : {200, 204, 400, 401, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        fake.enqueue(HttpFake::Answer::text(status, status == 204 ? "" : "body " + QByteArray::number(status)));
        const auto result = send(requestTo(fake.url()));
        ASSERT_TRUE(result && result->ok());
        EXPECT_EQ(result->value().statusCode, status);
        EXPECT_EQ(result->value().body, status == 204 ? "" : "body " + QByteArray::number(status));
    }
    // Only the last request is checked, since requestTo built each one the same way.
    const HttpFake::Request& sent = fake.requests().last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/echo?x=1");
    EXPECT_EQ(sent.body, QByteArray("ping\0pong", 9));
    EXPECT_EQ(sent.header("X-Trace"), "a\tb");
}

// Only a request that asks for it goes on to the address a 3xx names; by
// default the 3xx is the answer.
TEST(HttpClient, RedirectIsTheAnswerUnlessTheRequestFollowsIt)
{
    HttpFake first;
    HttpFake second;
    second.setResponder([](const HttpFake::Request&) { return HttpFake::Answer::text(200, "landed"); });
    HttpFake::Answer moved = HttpFake::Answer::text(307, "moved");
    // The Location is absolute and points at the second server, so following it means connecting
    // to another port.
    moved.headers = {{"Location", second.url().resolved(QUrl("/landing")).toEncoded()}};
    first.setResponder([moved](const HttpFake::Request&) { return moved; });

    HttpRequest plain;
    plain.method = "GET";
    plain.url = first.url().resolved(QUrl("/feed"));
    // Both a POST with a body and a plain GET keep the 307 as their answer while followRedirects
    // is off.
    for (const HttpRequest& request : {requestTo(first.url()), plain}) {
        SCOPED_TRACE(request.method.toStdString());
        const auto kept = send(request);
        ASSERT_TRUE(kept && kept->ok());
        EXPECT_EQ(kept->value().statusCode, 307);
        EXPECT_EQ(kept->value().body, "moved");
        // The answer's headers come with it, looked up in any letter case.
        EXPECT_EQ(kept->value().header("location"), moved.headers.first().second);
        EXPECT_EQ(kept->value().header("Content-Range"), std::nullopt);
    }
    // No request reached the second server, so nothing was followed.
    EXPECT_TRUE(second.requests().isEmpty());

    HttpRequest following = requestTo(first.url());
    following.followRedirects = true;
    const auto followed = send(following);
    ASSERT_TRUE(followed && followed->ok());
    EXPECT_EQ(followed->value().statusCode, 200);
    EXPECT_EQ(followed->value().body, "landed");
    ASSERT_EQ(second.requests().size(), 1);
    EXPECT_EQ(second.requests().first().path, "/landing");
}

// An answer past the request's maximum ends the request as soon as that is
// known: from its declared length, else once that much has come. Its body is
// neither kept nor read to its end.
TEST(HttpClient, AnAnswerPastItsMaximumEndsTheRequestEarly)
{
    // kMax is 1 MiB, 1024 × 1024 = 1048576 bytes, and kHuge is 128 MiB.
    constexpr qint64 kMax = 1024 * 1024;
    // Far more than the loopback connection's buffers take in unread.
    constexpr qint64 kHuge = 128 * kMax;
    const struct
    {
        const char* name;
        int status;
        qint64 size;
        bool declaresLength;
    } cases[] = {
        {"declared length past the maximum", 200, kHuge, true},
        {"chunked, no length, past the maximum", 200, kHuge, false},
        {"an error status past the maximum", 502, kHuge, false},
        {"one byte past the maximum", 200, kMax + 1, false},
        {"exactly the maximum, declared", 200, kMax, true},
        {"exactly the maximum, chunked", 200, kMax, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFake fake;
        HttpFake::Answer answer = HttpFake::Answer::text(c.status, {});
        answer.stream = HttpFake::Answer::Stream{c.size, c.declaresLength};
        fake.enqueue(answer);
        HttpRequest request = requestTo(fake.url(), 30s);
        request.maxAnswerSize = kMax;
        const auto result = send(request);
        ASSERT_TRUE(result);
        // Sizes up to and including kMax must arrive whole, whether declared or chunked; only kMax
        // + 1 and above fail.
        if (c.size <= kMax) {
            ASSERT_TRUE(result->ok()) << result->error().description().toStdString();
            EXPECT_EQ(result->value().body, QByteArray(c.size, 'x'));
            continue;
        }
        ASSERT_FALSE(result->ok()) << "got " << result->value().body.size() << " bytes";
        EXPECT_EQ(result->error().kind(), HttpError::Kind::tooLarge);
        // "1 MiB" in the text is kMax written in binary units.
        EXPECT_EQ(result->error().description(),
                  "The answer is larger than 1 MiB, the most this request accepts; it was not read.");
        if (c.size == kHuge) {
            // Half of kHuge is 64 MiB: reading to the end would stream all 128 MiB, so staying
            // below half shows the request stopped early.
            EXPECT_LT(fake.streamedBytes(), kHuge / 2) << "the request went on after the maximum";
        }
    }
}

TEST(HttpClient, BodyTextIsStrictUtf8)
{
    // nullopt marks bytes that are not valid UTF-8: bodyText then gives no text at all, and
    // bodyTextOr gives its fallback.
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {"", QString("")},
        {"plain", QString("plain")},
        {"Gr\xc3\xbc\xc3\x9f" "e", QString("Grüße")},
        {"\xff\xfe", std::nullopt},
        {"cut \xe2\x82", std::nullopt},          // a sequence broken off at the end
        {"over\xc0\xaf" "long", std::nullopt},   // an over-long "/"
        {"surrogate \xed\xa0\x80", std::nullopt},
    };
    for (const auto& [bytes, text] : cases) {
        const HttpAnswer answer{200, bytes};
        EXPECT_EQ(answer.bodyText(), text) << bytes.toHex().constData();
        EXPECT_EQ(answer.bodyTextOr("Unknown error"), text.value_or("Unknown error"));
    }
}

TEST(HttpClient, TimeOutIsReportedAsTimeOut)
{
    HttpFake fake;
    HttpFake::Answer silent;
    // A silent answer never replies, so only the 200 ms timeout can end the request.
    silent.silent = true;
    fake.enqueue(silent);
    QElapsedTimer clock;
    clock.start();
    const auto result = send(requestTo(fake.url(), 200ms));
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().kind(), HttpError::Kind::timeout);
    EXPECT_EQ(result->error().description(), "The request timed out.");
    // 190 rather than 200 allows 10 ms of slack in the elapsed-time measurement.
    EXPECT_GE(clock.elapsed(), 190);
}

TEST(HttpClient, AnAnswerJustInsideTheTimeOutArrives)
{
    HttpFake fake;
    HttpFake::Answer slow = HttpFake::Answer::text(200, "late but fine");
    // A 100 ms delay against a 1 s timeout must still arrive as a normal answer.
    slow.delay = 100ms;
    fake.enqueue(slow);
    const auto result = send(requestTo(fake.url(), 1s));
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value().body, "late but fine");
}

TEST(HttpClient, CancelAbortsTheRequestInFlight)
{
    HttpFake fake;
    HttpFake::Answer silent;
    silent.silent = true;
    fake.enqueue(silent);
    CancelToken cancel;
    // Cancelling as soon as the fake sees the request puts the cancel while the request is in
    // flight.
    QObject::connect(&fake, &HttpFake::requestReceived, [cancel] { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    // The time-out is far away: only the abort can end this soon.
    const auto result = send(requestTo(fake.url(), 30s), cancel);
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().kind(), HttpError::Kind::cancelled);
    EXPECT_EQ(result->error().description(), "The request was cancelled.");
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(HttpClient, CancelledBeforehandSendsNothing)
{
    HttpFake fake;
    CancelToken cancel;
    // The token is cancelled before send is called, so the request must fail without being sent.
    cancel.cancel();
    const auto result = send(requestTo(fake.url()), cancel);
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().kind(), HttpError::Kind::cancelled);
    // Gives any request time to reach the fake before the fake's list is checked.
    spinFor(50);
    EXPECT_TRUE(fake.requests().isEmpty());
}

TEST(HttpClient, CancelAfterTheAnswerStillCountsAsCancelled)
{
    // A cancel that fires while the answer is on its way wins over the answer.
    HttpFake fake;
    HttpFake::Answer slow = HttpFake::Answer::text(200, "too late");
    slow.delay = 100ms;
    fake.enqueue(slow);
    CancelToken cancel;
    QObject::connect(&fake, &HttpFake::requestReceived, [cancel] {
        // The cancel fires 90 ms into the answer's 100 ms delay, just before the answer is due,
        // and must still decide the result.
        QTimer::singleShot(90, [cancel] { cancel.cancel(); });
    });
    const auto result = send(requestTo(fake.url()), cancel);
    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().kind(), HttpError::Kind::cancelled);
}

TEST(HttpClient, BrokenConnectionsAreNetworkErrorsNotAnswers)
{
    HttpFake fake;
    // Status line and headers arrive, then the body breaks off.
    HttpFake::Answer truncated = HttpFake::Answer::text(200, "the whole transcript");
    // dropAfter counts bytes of the encoded response: all but the last 8 are sent, so the status
    // line and headers arrive and the body is cut.
    truncated.dropAfter = HttpFake::encode(truncated).size() - 8;
    HttpFake::Answer dropped;
    dropped.dropAfter = 0;

    // Listening on port 0 takes a free port; closing it leaves an address where connecting is
    // refused.
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost, 0));
    const QUrl refused(QString("http://127.0.0.1:%1").arg(closedPort.serverPort()));
    closedPort.close();

    const std::tuple<const char*, std::optional<HttpFake::Answer>, QUrl, QString> cases[] = {
        {"dropped before answering", dropped, fake.url(), "Connection closed"},
        {"body cut short", truncated, fake.url(), ""},
        {"connection refused", std::nullopt, refused, "Connection refused"},
    };
    for (const auto& [name, answer, base, description] : cases) {
        SCOPED_TRACE(name);
        // The responder is replaced per case; the refused case keeps the previous one, but its
        // requests never reach the fake.
        if (answer)
            fake.setResponder([a = *answer](const HttpFake::Request&) { return a; });
        const auto result = send(requestTo(base));
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok()) << "got status " << result->value().statusCode.value_or(-1);
        EXPECT_EQ(result->error().kind(), HttpError::Kind::network);
        // An empty description means the text for a cut body is not pinned, only its kind.
        if (!description.isEmpty()) {
            EXPECT_EQ(result->error().description(), description);
        }
    }
}

TEST(HttpClient, RefusesHeadersWithControlCharacters)
{
    HttpFake fake;
    // Each value holds a CR, LF, NUL, ESC or DEL, and the last pair has a line break in the
    // header's name.
    const std::pair<QByteArray, QByteArray> bad[] = {
        {"Authorization", "Bearer sk-a\r\nX-Evil: 1"},
        {"Authorization", "Bearer sk-a\n"},
        {"Authorization", QByteArray("Bearer sk-\0a", 12)},
        {"Apikey", "key\x1b"},
        {"X-Note", "del\x7f"},
        {"X-Bad\r\nName", "v"},
    };
    for (const auto& [name, value] : bad) {
        HttpRequest request = requestTo(fake.url());
        request.headers.append(std::pair(name, value));
        const auto result = send(request);
        ASSERT_TRUE(result && !result->ok()) << value.toHex().constData();
        EXPECT_EQ(result->error().kind(), HttpError::Kind::invalidHeader);
    }
    HttpRequest keyed = requestTo(fake.url());
    keyed.headers.append(std::pair<QByteArray, QByteArray>("Authorization", "Bearer sk-a\r\n"));
    // An Authorization header gets a message about the API key that leaves the value out, while
    // other headers are named in the message.
    EXPECT_EQ(send(keyed)->error().description(),
              "The API key contains a line break or another control character; the request was not sent.");
    HttpRequest other = requestTo(fake.url());
    other.headers.append(std::pair<QByteArray, QByteArray>("X-Note", "a\nb"));
    EXPECT_EQ(send(other)->error().description(),
              "Header \"X-Note\" contains a line break or another control character; the request was not sent.");
    spinFor(50);
    // None of the refused requests may have reached the server.
    EXPECT_TRUE(fake.requests().isEmpty());
}
