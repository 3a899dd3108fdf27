// The table reads and writes: only for the signed-in user, "since" as the
// backend reads it, the backend's refusals in its own words, and no secret
// in an error, a log line or the process's output.
#include <QUuid>

#include "BackendClientFixture.h"
#include "support/HttpFake.h"
#include "support/OutputCapture.h"

namespace {

using BackendTableTest = BackendClientFixture;
using BackendSecretsTest = BackendClientFixture;

// Lower-case ids without braces. The upsert test sends one of them upper-cased to hit the same
// row.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// A session of `userId` with these tokens, as the backend would issue it.
BackendSession sessionOf(const QString& userId, const QString& access, const QString& refresh,
                         const QDateTime& expiresAt)
{
    // A session built by hand, to be written straight into preferences for a client pointed at an
    // HttpFake. Only the user's id is set on the user.
    BackendSession session;
    session.accessToken = access;
    session.refreshToken = refresh;
    session.tokenType = "bearer";
    session.expiresAt = expiresAt;
    session.user.id = userId;
    return session;
}

// The row ids, sorted, so comparisons don't depend on the order rows come back in.
QStringList idsOf(const QJsonArray& rows)
{
    QStringList ids;
    for (const QJsonValue& row : rows)
        ids << row.toObject().value("id").toString();
    ids.sort();
    return ids;
}

}  // namespace

// A select or upsert for another user, or with nobody signed in, fails before anything is sent,
// and no row changes. Alice's id matches whether given upper-cased or as it is stored.
TEST_F(BackendTableTest, RequestsForAnotherAccountOrWithoutSessionFailUnsent)
{
    struct Case
    {
        const char* name;
        bool signedIn;   // as alice
        QString userId;
        QString error;   // empty: sent
    };
    const Case cases[] = {
        {"nobody signed in", false, upper(alice), "Not signed in"},
        {"nobody signed in, local", false, "local", "Not signed in"},
        {"alice signed in, bob's rows", true, upper(bob), "Signed in as another account"},
        {"alice signed in, local rows", true, "local", "Signed in as another account"},
        {"alice signed in, her rows", true, upper(alice), ""},
        {"alice signed in, her id in lower case", true, alice.id, ""},
    };
    // Bob's row makes the no-change check cover a table that is not empty.
    backend.writeRow("glossary", bob.id, QJsonObject{{"id", newId()}, {"content", "bob's"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stored session, so nobody-signed-in cases start from none and signed-in cases
        // sign in again.
        preferences->remove(kSessionKey);
        if (c.signedIn)
            signIn(alice);
        const qsizetype before = backend.requests().size();
        const QList<QJsonObject> rowsBefore = backend.rows("glossary");

        const auto selected = select(*client, c.userId);
        const auto upserted = upsert(*client, c.userId, QJsonObject{{"id", newId()}, {"content", "x"}});
        // outcomeOf gives "ok" for success, and the error description otherwise.
        const QString expected = c.error.isEmpty() ? QStringLiteral("ok") : c.error;
        EXPECT_EQ(outcomeOf(selected), expected);
        EXPECT_EQ(outcomeOf(upserted), expected);
        if (c.error.isEmpty()) {
            // Both requests were sent: one select and one upsert.
            EXPECT_EQ(requestsSince(before).size(), 2);
            continue;
        }
        // Refused requests sent nothing, so the backend request list did not grow.
        EXPECT_EQ(requestsSince(before), QStringList{});
        EXPECT_EQ(backend.rows("glossary"), rowsBefore);
    }
}

// "since" is sent as a strict greater-than on updated_at, written in UTC with milliseconds,
// whatever offset the QDateTime carries. Bob's later row never appears.
TEST_F(BackendTableTest, SelectAsksForRowsLaterThanSinceWrittenInUtc)
{
    // Exactly the early row's updated_at, so the strict comparison leaves the early row out.
    const QDateTime t0(QDate(2026, 3, 4), QTime(5, 6, 7, 123), Qt::UTC);
    const QString early = newId();
    const QString late = newId();
    backend.writeRow("glossary", alice.id, QJsonObject{{"id", early}, {"content", "a"}, {"updated_at", "2026-03-04T05:06:07.123Z"}});
    backend.writeRow("glossary", alice.id, QJsonObject{{"id", late}, {"content", "b"}, {"updated_at", "2026-03-04T05:06:08.000Z"}});
    // Bob's row is later than both of Alice's rows, so only the user filter keeps it out.
    backend.writeRow("glossary", bob.id, QJsonObject{{"id", newId()}, {"content", "c"}, {"updated_at", "2026-03-04T06:00:00.000Z"}});
    signIn(alice);

    struct Case
    {
        const char* name;
        std::optional<QDateTime> since;
        QByteArray query;
        QStringList ids;
    };
    // t0 at +08:00 reads 13:06:07.123+08:00 but is sent as 05:06:07.123Z. One millisecond earlier
    // gives .122Z and includes the early row. t0 + 1 s gives 05:06:08.123Z, which is after the
    // late row's 05:06:08.000Z, so no rows.
    const Case cases[] = {
        {"everything", std::nullopt, "select=*", QStringList{early, late}},
        {"later than the first", t0, "select=*&updated_at=gt.2026-03-04T05:06:07.123Z", {late}},
        // The same instant in another zone: an offset's "+" would reach the
        // backend as a space.
        {"given with an offset", t0.toOffsetFromUtc(8 * 3600),
         "select=*&updated_at=gt.2026-03-04T05:06:07.123Z", {late}},
        {"a millisecond before the first", t0.addMSecs(-1),
         "select=*&updated_at=gt.2026-03-04T05:06:07.122Z", QStringList{early, late}},
        {"after both", t0.addSecs(1), "select=*&updated_at=gt.2026-03-04T05:06:08.123Z", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList expected = c.ids;
        expected.sort();
        const qsizetype before = backend.requests().size();
        const auto result = select(*client, upper(alice), c.since);
        ASSERT_TRUE(result && result->ok()) << (result ? result->error().description().toStdString() : "");
        // The ids returned match the expected ones, independent of order.
        EXPECT_EQ(idsOf(result->value()), expected);
        // One page in the order of the ids: the backend answered it whole.
        EXPECT_EQ(requestsSince(before),
                  QStringList{QString::fromLatin1("GET /rest/v1/glossary?" + c.query + "&order=id.asc&limit=1000")});
    }
}

// The first upsert inserts the row. The second, using the upper-cased id, merges into that same
// row. The stored user_id is Alice's id as stored, and a select returns the merged content.
TEST_F(BackendTableTest, UpsertInsertsThenMergesIntoTheRowWithItsId)
{
    signIn(alice);
    const QString id = newId();
    // upsert yields an optional error. No value means it succeeded.
    ASSERT_FALSE(upsert(*client, upper(alice), QJsonObject{{"id", id}, {"content", "first"}})->has_value());
    ASSERT_FALSE(upsert(*client, upper(alice), QJsonObject{{"id", id.toUpper()}, {"content", "second"}})->has_value());

    const QList<QJsonObject> rows = backend.rows("glossary");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value("content").toString(), "second");
    EXPECT_EQ(rows[0].value("user_id").toString(), alice.id);
    const auto selected = select(*client, upper(alice));
    ASSERT_EQ(selected->value().size(), 1);
    EXPECT_EQ(selected->value()[0].toObject().value("content").toString(), "second");
}

// A refusal comes back with the backend's own message as a status error. 5xx answers become
// "Service unavailable". A cut or missing answer becomes a transport error. None of the refused
// writes changes a row.
TEST_F(BackendTableTest, RefusalsAndBrokenAnswersComeBackAsClearErrors)
{
    signIn(alice);
    const QString bobsRow = newId();
    backend.writeRow("glossary", bob.id, QJsonObject{{"id", bobsRow}, {"content", "bob's"}});
    struct Case
    {
        const char* name;
        std::optional<FakeBackend::Fault> fault;
        // An empty row means the case runs a select instead of an upsert.
        QJsonObject row;   // empty: a select
        QString error;
        BackendError::Kind kind;
    };
    using Kind = FakeBackend::Fault::Kind;
    const Case cases[] = {
        {"a column the table does not have", std::nullopt, QJsonObject{{"id", newId()}, {"colour", "red"}},
         "Could not find the 'colour' column of 'glossary' in the schema cache", BackendError::Kind::status},
        {"another user's row", std::nullopt, QJsonObject{{"id", bobsRow}, {"content", "mine now"}},
         "new row violates row-level security policy (USING expression) for table \"glossary\"", BackendError::Kind::status},
        {"server failure on a write", FakeBackend::Fault{.method = "POST", .path = "/rest/v1/glossary", .status = 503},
         QJsonObject{{"id", newId()}, {"content", "x"}}, "Service unavailable", BackendError::Kind::status},
        {"server failure on a read", FakeBackend::Fault{.method = "GET", .path = "/rest/v1/glossary", .status = 500},
         {}, "Service unavailable", BackendError::Kind::status},
        {"half an answer",
         FakeBackend::Fault{.method = "GET", .path = "/rest/v1/glossary", .kind = Kind::halfAnswer, .times = -1},
         {}, "", BackendError::Kind::transport},
        {"no answer in time",
         FakeBackend::Fault{.method = "GET", .path = "/rest/v1/glossary", .kind = Kind::noAnswer}, {},
         "The request timed out.", BackendError::Kind::transport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearFaults();
        if (c.fault)
            backend.addFault(*c.fault);
        std::optional<BackendError> error;
        if (c.row.isEmpty()) {
            // The 300 ms timeout makes the no-answer case end quickly.
            const auto result = runTask(client->select("glossary", std::nullopt, upper(alice), kMaxPulledRows, 300ms));
            ASSERT_TRUE(result);
            if (!result->ok())
                error = result->error();
        } else {
            const auto result = runTask(client->upsert("glossary", c.row, upper(alice), 300ms));
            ASSERT_TRUE(result);
            // The upsert's result is the optional error itself. All cases here expect it to be
            // set.
            error = *result;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error->description(), c.error);
        }
        // Even where the text is not compared, every error has a description.
        EXPECT_FALSE(error->description().isEmpty());
    }
    // The row-level-security refusal left Bob's row as it was, and no other write landed.
    EXPECT_EQ(backend.rows("glossary").size(), 1) << "bob's row only";
    EXPECT_EQ(backend.rows("glossary")[0].value("content").toString(), "bob's");
}

// Runs sign-ins on two devices, a refresh, a replayed authorization code, a refused refresh, a
// refused token with a failing refresh, and a failed sign-out. It then checks that none of the
// tokens, codes or verifiers the fake issued, nor the publishable key, appears in the error
// descriptions or in the captured output.
TEST_F(BackendSecretsTest, NoTokenCodeOrVerifierReachesAnErrorOrTheOutput)
{
    QStringList descriptions;
    QByteArray output;
    {
        OutputCapture capture;
        const auto otherPrefs = newPreferences();
        const auto otherDevice = newClient(*otherPrefs);
        signIn(*otherDevice, alice);
        const BackendSession session = signIn(alice);
        // 5 s left, so this select also refreshes and adds a rotated token to what was issued.
        clock.set(session.expiresAt.addSecs(-5));
        ASSERT_TRUE(select(*client, upper(alice))->ok());
        ASSERT_FALSE(upsert(*client, upper(alice), QJsonObject{{"id", newId()}, {"content", "x"}})->has_value());
        // A code used twice, a refused refresh, a refused token, a failed sign-out.
        ScriptedWebAuthSession replaying;
        auto first = std::make_shared<QUrl>();
        // Returns the first callback URL every time, so the second OAuth sign-in replays an
        // authorization code that was already used.
        replaying.rewriteCallback = [first](const QUrl& callback) {
            if (first->isEmpty())
                *first = callback;
            return *first;
        };
        runTask(otherDevice->signInWithOAuth(replaying));
        descriptions << runTask(otherDevice->signInWithOAuth(replaying))->error().description();
        backend.revokeSessions(alice.id);
        // After the revocation and an hour's wait, the other device's select needs a refresh, and
        // that refresh is refused.
        clock.advance(3600s);
        descriptions << select(*otherDevice, upper(alice))->error().description();
        signIn(alice);
        backend.expireTokens();
        // The expired tokens get the select a 401, and the 503 then fails the refresh it triggers.
        backend.addFault({.method = "POST", .path = "/auth/v1/token", .status = 503});
        descriptions << select(*client, upper(alice))->error().description();
        backend.addFault({.method = "POST", .path = "/auth/v1/logout", .status = 500});
        descriptions << (*runTask(client->signOut()))->description();
        output = capture.text();
    }
    EXPECT_EQ(descriptions, (QStringList{"Invalid or used authorization code", "Invalid Refresh Token: Session Revoked",
                                         "Service unavailable", "Service unavailable"}));
    const QStringList secrets = backend.secretsIssued();
    // Enough secrets were issued for the search below to cover each kind.
    ASSERT_GE(secrets.size(), 10);
    const QString everything = descriptions.join('\n') + QString::fromUtf8(output);
    EXPECT_EQ(backend.secretsIn(everything), QStringList());
    EXPECT_FALSE(everything.contains(FakeBackend::kPublishableKey));
}

// Text the backend echoes back is masked first and then cut. Each token, and the key, is shortened
// to its first three characters plus "…", and the message is then cut to 300 characters plus "…".
// A redirect is not followed, and answers that are not a list of rows are errors.
TEST_F(BackendSecretsTest, BackendTextThatEchoesASecretIsMaskedThenCut)
{
    // A backend that repeats what it was sent in its errors.
    HttpFake echoing;
    // The redirect target. It must receive no request at all.
    HttpFake elsewhere;
    BackendClient direct(*preferences, http, BackendConfig(echoing.url(), FakeBackend::kPublishableKey),
                         clock.wallClock(), timing);
    const QString access = "access-token-0123456789abcdef";
    const QString refresh = "refresh-token-0123456789abcdef";
    BackendSession session = sessionOf(alice.id, access, refresh, clock.now().addSecs(3600));
    const QString key = FakeBackend::kPublishableKey;

    struct Case
    {
        const char* name;
        std::chrono::seconds left;   // of the stored session
        HttpFake::Answer answer;
        QString error;
    };
    // A 302 that points at the other server. The expected error reports the status instead of
    // following it.
    HttpFake::Answer moved = HttpFake::Answer::text(302, "");
    moved.headers = {{"Location", elsewhere.url().toEncoded() + "/rest/v1/glossary"}};
    // Example for the token across the cut: 290 y, a space, "acc…" (4 characters) and another
    // space make 296, so 4 z fill the 300 before the "…". Cutting first would have left part of
    // the token unmasked.
    const Case cases[] = {
        {"refused refresh naming its token", 10s,
         HttpFake::Answer::json(400, R"({"error_description":"Invalid Refresh Token: )" + refresh.toUtf8() + "\"}"),
         "Invalid Refresh Token: ref…"},
        {"refused select naming the token and the key", 3600s,
         HttpFake::Answer::json(400, R"({"message":"bad )" + access.toUtf8() + " with " + key.toUtf8() + "\"}"),
         "bad acc… with sb_…"},
        {"a long message is cut", 3600s,
         HttpFake::Answer::json(400, R"({"message":")" + QByteArray(5000, 'x') + "\"}"),
         QString(300, 'x') + "…"},
        // Cut first, the token would lose its end and then escape the mask.
        {"a token across the cut is masked whole", 3600s,
         HttpFake::Answer::json(400, R"({"message":")" + QByteArray(290, 'y') + ' ' + access.toUtf8() + ' '
                                         + QByteArray(100, 'z') + "\"}"),
         QString(290, 'y') + " acc… zzzz…"},
        {"redirected elsewhere: not followed", 3600s, moved, "The backend answered with status 302."},
        {"an answer that is not a list of rows", 3600s, HttpFake::Answer::json(200, R"({"rows":[]})"),
         "The answer is not valid JSON: not a list of rows."},
        {"an answer that is not JSON", 3600s, HttpFake::Answer::text(200, "<html>"),
         "The answer is not valid JSON: illegal value."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.expiresAt = clock.now().addSecs(c.left.count());
        // Writes the session straight into storage, with this case's expiry. At 10 s left the
        // select refreshes first, so the echoed refusal answers the refresh.
        preferences->setValue(kSessionKey, QJsonDocument(session.toJson()).toJson());
        // Every request in this case, the refresh included, gets this case's answer.
        echoing.setResponder([&](const HttpFake::Request&) { return c.answer; });
        const auto result = select(direct, upper(alice));
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().description(), c.error);
    }
    EXPECT_EQ(elsewhere.requests().size(), 0);
}


// Each kind of request takes an answer of the size it asks for, and no more:
// past that it ends unread with an error that names the limit.
TEST_F(BackendTableTest, AnswersPastWhatTheRequestAsksForEndUnread)
{
    // A direct client against a fake server, so each case can answer with a body of a given size.
    HttpFake server;
    BackendClient direct(*preferences, http, BackendConfig(server.url(), FakeBackend::kPublishableKey),
                         clock.wallClock(), timing);
    // An answer whose body of `size` bytes is streamed by the fake, to exceed a limit without
    // holding the bytes first.
    const auto streamed = [](int status, qint64 size) {
        HttpFake::Answer answer = HttpFake::Answer::json(status, {});
        answer.stream = HttpFake::Answer::Stream{size, true};
        return answer;
    };
    constexpr qint64 kMiB = 1024 * 1024;
    // The small row's push may get at most 2 MiB back. The large row's echo, over 3 MiB, is
    // accepted, so the limit for a push depends on the row sent.
    const QJsonObject smallRow{{"id", newId()}, {"content", "term"}};
    // A glossary entry of 3 MiB, echoed back whole by the backend.
    const QJsonObject largeRow{{"id", newId()}, {"content", QString(3 * kMiB, 'w')}};
    const QByteArray largeEcho = "[" + QJsonDocument(largeRow).toJson(QJsonDocument::Compact) + "]";
    const struct
    {
        const char* name;
        std::chrono::seconds left;   // of the stored session: under 30 s asks for a new one first
        std::optional<QJsonObject> pushed;   // none: a pull
        HttpFake::Answer answer;
        QString error;   // empty: none
    } cases[] = {
        {"a session past 1 MiB", 10s, std::nullopt, streamed(200, kMiB + 1),
         "The answer is larger than 1 MiB, the most this request accepts; it was not read."},
        {"a page past 64 MiB", 3600s, std::nullopt, streamed(200, 64 * kMiB + 1),
         "The answer is larger than 64 MiB, the most this request accepts; it was not read."},
        {"a small row's push answered with 8 MiB", 3600s, smallRow, streamed(201, 8 * kMiB),
         "The answer is larger than 2 MiB, the most this request accepts; it was not read."},
        {"a large row's push answered with the row", 3600s, largeRow, HttpFake::Answer::json(201, largeEcho), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh stored session per case. In the first case, its 10 s make the refresh answer the
        // one whose size is tested.
        const BackendSession session = sessionOf(alice.id, "access-1", "refresh-1", clock.now().addSecs(c.left.count()));
        preferences->setValue(kSessionKey, QJsonDocument(session.toJson()).toJson());
        server.setResponder([&](const HttpFake::Request&) { return c.answer; });
        std::optional<BackendError> error;
        if (c.pushed) {
            const auto result = upsert(direct, upper(alice), *c.pushed);
            ASSERT_TRUE(result);
            error = *result;
        } else {
            const auto result = select(direct, upper(alice));
            ASSERT_TRUE(result);
            if (!result->ok())
                error = result->error();
        }
        if (c.error.isEmpty()) {
            // The large row's echo must succeed. An error here prints its description.
            EXPECT_FALSE(error) << error->description().toStdString();
            continue;
        }
        ASSERT_TRUE(error);
        // An oversized answer is a transport error, and its description names the limit the
        // request had.
        EXPECT_EQ(error->kind(), BackendError::Kind::transport);
        EXPECT_EQ(error->description(), c.error);
    }
}
