// The loopback backend that the client, sync and end-to-end tests rely on:
// each rule they lean on is checked here through a real HttpClient.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "support/FakeBackend.h"
#include "support/QStringPrinter.h"
#include "support/RunTask.h"
#include "support/TestClock.h"

using namespace std::chrono_literals;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// The publishable key: sent as Apikey on every request, as the bearer on account requests, and
// passed to select/upsert as a token to act as a caller who is not signed in.
const QByteArray kKey = FakeBackend::kPublishableKey;
// 86 characters, as 64 random bytes in base64url.
const QString kVerifier = QString(86, 'v');
// Same length as kVerifier but different text, so any length rule passes and only the challenge
// comparison can refuse it.
const QString kOtherVerifier = QString(86, 'w');
// Asks the backend to merge onto an existing id and to answer with the stored row; dropping either
// part changes the answer, as the merge and duplicate tests show.
const QByteArray kMergePrefer = "resolution=merge-duplicates,return=representation";

// S256 challenge: SHA-256 of the verifier's UTF-8 bytes in unpadded base64url, so a 32-byte digest
// gives 43 characters; the authorize cases build malformed variants from this length.
QByteArray challengeOf(const QString& verifier)
{
    return QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Random UUID without braces; Qt writes it in lower case, which is the form the backend is
// expected to store even when a test sends it upper-cased.
QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// A body that is not a JSON object parses to an empty object, which the refusal checks on "error",
// "code" and "message" then read as empty strings.
QJsonObject object(const HttpResult& result) { return QJsonDocument::fromJson(result.value().body).object(); }

// A body that is not a JSON array gives an empty array, so an empty answer body and an empty
// result look the same to callers.
QJsonArray array(const HttpResult& result) { return QJsonDocument::fromJson(result.value().body).array(); }

// Headers for the /auth/v1 endpoints; Authorization must stay at index 2, since the logout and
// header tests overwrite headers[2] with a user's access token.
Headers accountHeaders()
{
    return {{"Apikey", kKey}, {"X-Supabase-Api-Version", "2024-01-01"}, {"Authorization", "Bearer " + kKey},
            {"Content-Type", "application/json"}};
}

// Headers for /rest/v1: the user's token goes in Authorization, and Prefer must stay last because
// upsert and the paging test replace it through last().
Headers tableHeaders(const QString& token)
{
    return {{"Apikey", kKey}, {"Authorization", "Bearer " + token.toUtf8()},
            {"Content-Type", "application/json"}, {"Prefer", kMergePrefer}};
}

// Keeps row order, so comparing the result with a list also checks the order the backend answered
// in; a row without an id adds an empty string.
QStringList idsOf(const QJsonArray& rows)
{
    QStringList ids;
    for (const QJsonValue& row : rows)
        ids << row.toObject().value("id").toString();
    return ids;
}

QStringList idsOf(const QList<QJsonObject>& rows)
{
    QStringList ids;
    for (const QJsonObject& row : rows)
        ids << row.value("id").toString();
    return ids;
}

// Members are built in declaration order: the clock first, then the backend that reads it, then
// two users registered on that backend, so every test starts with alice and bob and no sessions.
class FakeBackendTest : public testing::Test
{
public:
    // The backend takes its time from this clock, so expiry and timestamps are driven by advance()
    // and set() instead of by waiting.
    TestClock clock;
    FakeBackend backend{clock};
    HttpClient http;
    FakeBackend::User alice = backend.addUser("alice@example.com");
    FakeBackend::User bob = backend.addUser("bob@example.com");

    // Sends one request through the real HttpClient and returns its result, or a timeout error
    // after recording a failure, so a test keeps running when the backend never answers.
    HttpResult send(const QByteArray& method, const QByteArray& target, const Headers& headers,
                    const QByteArray& body = {}, std::chrono::milliseconds timeout = 5s)
    {
        HttpRequest request;
        request.method = method;
        // The target is appended to the encoded base URL as it is, so percent escapes and raw
        // characters such as '+' reach the backend exactly as written; the filter tests rely on
        // this.
        request.url = QUrl::fromEncoded(backend.url().toEncoded() + target);
        request.headers = headers;
        request.body = body;
        request.timeout = timeout;
        // Redirects are left unfollowed so a 3xx status comes back to the test rather than being
        // replaced by the page it points to.
        request.followRedirects = false;
        // Waits up to 10 000 ms, longer than the default 5 s request time-out, so the client's own
        // time-out normally reports first and this outer limit only catches a hang.
        const std::optional<HttpResult> result = runTask(http.send(request), 10'000);
        if (!result)
            ADD_FAILURE() << "no answer within 10 s to " << target.constData();
        return result.value_or(HttpResult(HttpError::timeout()));
    }

    // Defaults describe the request a PKCE sign-in sends; only the redirect is percent-encoded, so
    // challenge, method and provider go in raw and the cases can place malformed values there.
    QByteArray authorizeTarget(const QByteArray& challenge, const QByteArray& method = "s256",
                               const QByteArray& provider = "google",
                               const QByteArray& redirect = FakeBackend::kRedirect)
    {
        return "/auth/v1/authorize?provider=" + provider + "&redirect_to=" + QUrl::toPercentEncoding(redirect)
             + "&code_challenge=" + challenge + "&code_challenge_method=" + method;
    }

    // What a browser opening the authorize page sees: the status and the
    // address it is sent on to.
    std::pair<int, QUrl> browse(const QByteArray& target)
    {
        // A plain QNetworkAccessManager with manual redirects, so the 302 and its Location header
        // come back instead of Qt trying to open the app's callback address.
        QNetworkAccessManager browser;
        QNetworkRequest request(QUrl::fromEncoded(backend.url().toEncoded() + target));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(browser.get(request));
        // If the reply never finishes, the failure is recorded and the unfinished reply's status
        // and Location are still read, giving 0 and an empty URL.
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QUrl::fromEncoded(reply->rawHeader("Location"))};
    }

    // The one-time code of a sign-in of `user` with `verifier`.
    QString codeFor(const FakeBackend::User& user, const QString& verifier = kVerifier)
    {
        // Chooses whose account the next authorize signs in, since no login page is involved.
        backend.setSignInUser(user.id);
        const auto [status, location] = browse(authorizeTarget(challengeOf(verifier)));
        EXPECT_EQ(status, 302);
        // The code is read from the query of the address the authorize answer redirects to; an
        // empty string comes back when there is none.
        return QUrlQuery(location).queryItemValue("code");
    }

    // A new session of `user`, as the token endpoint gave it.
    QJsonObject signIn(const FakeBackend::User& user)
    {
        // Uses kVerifier on both sides, so the challenge sent to authorize matches the verifier
        // sent to the token endpoint.
        const HttpResult answer = exchange(codeFor(user), kVerifier);
        EXPECT_TRUE(answer.ok() && answer.value().statusCode == 200);
        // On a transport failure an empty session comes back, and accessOf/refreshOf then yield
        // empty tokens.
        return answer.ok() ? object(answer) : QJsonObject();
    }

    static QString accessOf(const QJsonObject& session) { return session.value("access_token").toString(); }
    static QString refreshOf(const QJsonObject& session) { return session.value("refresh_token").toString(); }

    // PKCE exchange: the one-time code and the verifier travel in the JSON body, with the key as
    // bearer.
    HttpResult exchange(const QString& code, const QString& verifier)
    {
        return send("POST", "/auth/v1/token?grant_type=pkce", accountHeaders(),
                    json({{"auth_code", code}, {"code_verifier", verifier}}));
    }

    // Refresh grant: the refresh token goes in the body, the key in Authorization, never the
    // user's access token.
    HttpResult refresh(const QString& refreshToken)
    {
        return send("POST", "/auth/v1/token?grant_type=refresh_token", accountHeaders(),
                    json({{"refresh_token", refreshToken}}));
    }

    // The filter is appended after select=* as it stands, so it must begin with '&'.
    HttpResult select(const QString& token, const QByteArray& table = "glossary", const QByteArray& filter = {})
    {
        return send("GET", "/rest/v1/" + table + "?select=*" + filter, tableHeaders(token));
    }

    HttpResult upsert(const QString& token, const QJsonObject& row, const QByteArray& table = "glossary",
                      const QByteArray& prefer = kMergePrefer)
    {
        Headers headers = tableHeaders(token);
        // Replaces the Prefer header, which tableHeaders places last; the other headers stay as
        // they are.
        headers.last().second = prefer;
        return send("POST", "/rest/v1/" + table, headers, json(row));
    }
};

}  // namespace

// The whole sign-in path: authorize redirects with a code, the code exchanges for a session once,
// and the access token then reads the tables.
TEST_F(FakeBackendTest, SignInGivesAOneTimeCodeForTheChosenUserAndASessionForIt)
{
    backend.setSignInUser(alice.id);
    const auto [status, location] = browse(authorizeTarget(challengeOf(kVerifier)));
    ASSERT_EQ(status, 302);
    // Only scheme and host are compared, since the redirect also carries the code in its query.
    EXPECT_EQ(location.scheme() + "://" + location.host(), QString(FakeBackend::kRedirect));
    const QString code = QUrlQuery(location).queryItemValue("code");
    ASSERT_FALSE(code.isEmpty());

    const HttpResult answer = exchange(code, kVerifier);
    ASSERT_TRUE(answer.ok());
    ASSERT_EQ(answer.value().statusCode, 200);
    const QJsonObject session = object(answer);
    EXPECT_EQ(session.value("token_type").toString(), "bearer");
    EXPECT_EQ(session.value("expires_in").toInteger(), 3600);
    // expires_at is the clock's time in seconds plus the 3600 s lifetime; a clock at 1 000 s since
    // the epoch gives 4 600.
    EXPECT_EQ(session.value("expires_at").toInteger(), clock.now().toSecsSinceEpoch() + 3600);
    const QJsonObject user = session.value("user").toObject();
    EXPECT_EQ(user.value("id").toString(), alice.id);
    // User ids are lower-case UUIDs, the form the row and revocation tests compare against.
    EXPECT_EQ(alice.id, alice.id.toLower());
    EXPECT_FALSE(QUuid::fromString(alice.id).isNull());
    EXPECT_EQ(user.value("email").toString(), "alice@example.com");
    EXPECT_EQ(user.value("app_metadata").toObject().value("provider").toString(), "google");
    EXPECT_NE(accessOf(session), refreshOf(session));
    // Each secret that passed through the sign-in, the verifier included, must appear in the
    // backend's list of issued secrets.
    const std::pair<const char*, QString> secrets[] = {
        {"code", code}, {"verifier", kVerifier}, {"access", accessOf(session)}, {"refresh", refreshOf(session)}};
    for (const auto& [name, secret] : secrets)
        EXPECT_TRUE(backend.secretsIssued().contains(secret)) << name;

    // The code is used up, and the session works on the tables.
    EXPECT_EQ(exchange(code, kVerifier).value().statusCode, 400);
    // A fresh access token passes the table endpoint's token check.
    const HttpResult rows = select(accessOf(session));
    EXPECT_EQ(rows.value().statusCode, 200);
}

TEST_F(FakeBackendTest, AuthorizeRefusesWhatThePkceSignInDoesNotSend)
{
    backend.setSignInUser(alice.id);
    const QByteArray challenge = challengeOf(kVerifier);
    // Only method S256 in any case, provider google, the registered redirect and an unpadded
    // base64url challenge pass. The standard-base64 case cuts the challenge to 42 characters and
    // appends '/', so only the alphabet is wrong, and "plain" sends the verifier itself as the
    // challenge.
    const struct
    {
        const char* name;
        QByteArray target;
        int status;
    } cases[] = {
        {"as sent", authorizeTarget(challenge), 302},
        {"method in capitals", authorizeTarget(challenge, "S256"), 302},
        {"plain method", authorizeTarget(kVerifier.toLatin1(), "plain"), 400},
        {"no method", "/auth/v1/authorize?provider=google&redirect_to=talvex%3A%2F%2Fauth-callback&code_challenge="
                          + challenge, 400},
        {"other provider", authorizeTarget(challenge, "s256", "github"), 400},
        {"other redirect", authorizeTarget(challenge, "s256", "google", "https://example.com/cb"), 400},
        {"padded challenge", authorizeTarget(challenge + "="), 400},
        {"standard base64 challenge", authorizeTarget(QByteArray(challenge).replace('_', '/').replace('-', '+')
                                                     .left(42) + "/"), 400},
        {"no challenge", authorizeTarget(""), 400},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the case's name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(browse(c.target).first, c.status);
    }
}

// With no user chosen, authorize still redirects, carrying access_denied and no code.
TEST_F(FakeBackendTest, AuthorizeCarriesTheChosenErrorOnceAndAnErrorWithoutAUser)
{
    const QByteArray target = authorizeTarget(challengeOf(kVerifier));
    const auto [noUserStatus, noUser] = browse(target);
    EXPECT_EQ(noUserStatus, 302);
    EXPECT_EQ(QUrlQuery(noUser).queryItemValue("error"), "access_denied");
    EXPECT_FALSE(QUrlQuery(noUser).hasQueryItem("code"));

    backend.setSignInUser(alice.id);
    // The chosen error applies to one authorize only: the next browse shows it, the one after gets
    // a code again.
    backend.setSignInError("server_error", "Unable to exchange external code: 4/0AY & more");
    const QUrlQuery refused(browse(target).second);
    EXPECT_EQ(refused.queryItemValue("error"), "server_error");
    // The description holds spaces and '&', so it only comes back whole if the backend
    // percent-encodes it inside the query; FullyDecoded undoes that encoding.
    EXPECT_EQ(refused.queryItemValue("error_description", QUrl::FullyDecoded),
              "Unable to exchange external code: 4/0AY & more");
    EXPECT_FALSE(refused.hasQueryItem("code"));

    EXPECT_TRUE(QUrlQuery(browse(target).second).hasQueryItem("code"));
}

TEST_F(FakeBackendTest, CodeExchangeNeedsTheVerifierOfTheChallengeWithinFiveMinutes)
{
    // Each case makes a new code for alice and then exchanges it with its verifier. The clock is
    // never reset, but every code is made after the earlier moves, so only a case's own advance
    // counts.
    const struct
    {
        const char* name;
        std::function<QString(FakeBackendTest&)> code;   // makes the code, may move the clock
        QString verifier;
        int status;
    } cases[] = {
        {"fresh", [](FakeBackendTest& t) { return t.codeFor(t.alice); }, kVerifier, 200},
        {"other verifier", [](FakeBackendTest& t) { return t.codeFor(t.alice); }, kOtherVerifier, 400},
        {"verifier too short", [](FakeBackendTest& t) { return t.codeFor(t.alice, "abc"); }, "abc", 400},
        {"forged code", [](FakeBackendTest& t) { t.codeFor(t.alice); return QString("forged"); }, kVerifier, 400},
        {"five minutes old",
         [](FakeBackendTest& t) {
             const QString code = t.codeFor(t.alice);
             // Exactly five minutes still passes, so the limit is inclusive.
             t.clock.advance(5min);
             return code;
         },
         kVerifier, 200},
        {"a moment later",
         [](FakeBackendTest& t) {
             const QString code = t.codeFor(t.alice);
             // One millisecond past five minutes is refused.
             t.clock.advance(5min + 1ms);
             return code;
         },
         kVerifier, 400},
        {"used once already",
         [](FakeBackendTest& t) {
             const QString code = t.codeFor(t.alice);
             // The first exchange succeeds, so the loop's second exchange of the same code must
             // fail.
             EXPECT_EQ(t.exchange(code, kVerifier).value().statusCode, 200);
             return code;
         },
         kVerifier, 400},
        {"tried with a wrong verifier",
         [](FakeBackendTest& t) {
             const QString code = t.codeFor(t.alice);
             // A failed attempt with the wrong verifier uses the code up, so the right verifier
             // afterwards fails too.
             EXPECT_EQ(t.exchange(code, kOtherVerifier).value().statusCode, 400);
             return code;
         },
         kVerifier, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString code = c.code(*this);
        const HttpResult answer = exchange(code, c.verifier);
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value().statusCode, c.status);
        if (c.status == 400) {
            // Every refusal of the token endpoint here names invalid_grant.
            EXPECT_EQ(object(answer).value("error").toString(), "invalid_grant");
        }
    }
}

// Refresh rotates both tokens; presenting an already rotated refresh token ends that whole
// session, while other sessions of the same user keep working.
TEST_F(FakeBackendTest, RefreshRotatesAndAReusedTokenEndsItsSession)
{
    const QJsonObject first = signIn(alice);
    const QJsonObject other = signIn(alice);   // another device of the same user
    // Moves time on so the rotated session's expires_at differs from the first: with the clock at
    // T, it becomes T + 600 + 3600.
    clock.advance(10min);

    const HttpResult rotated = refresh(refreshOf(first));
    ASSERT_EQ(rotated.value().statusCode, 200);
    const QJsonObject second = object(rotated);
    EXPECT_NE(accessOf(second), accessOf(first));
    EXPECT_NE(refreshOf(second), refreshOf(first));
    EXPECT_EQ(second.value("expires_at").toInteger(), clock.now().toSecsSinceEpoch() + 3600);
    EXPECT_EQ(second.value("user").toObject().value("id").toString(), alice.id);
    EXPECT_EQ(select(accessOf(second)).value().statusCode, 200);
    EXPECT_EQ(select(accessOf(first)).value().statusCode, 200);   // lives until it expires

    // The first refresh token was already exchanged, so this reuse is refused.
    const HttpResult reused = refresh(refreshOf(first));
    EXPECT_EQ(reused.value().statusCode, 400);
    EXPECT_EQ(object(reused).value("error").toString(), "invalid_grant");
    // The whole session is gone, its newest tokens too; the other device's stays.
    EXPECT_EQ(refresh(refreshOf(second)).value().statusCode, 400);
    EXPECT_EQ(select(accessOf(second)).value().statusCode, 401);
    EXPECT_EQ(select(accessOf(first)).value().statusCode, 401);
    EXPECT_EQ(select(accessOf(other)).value().statusCode, 200);
    EXPECT_EQ(refresh(refreshOf(other)).value().statusCode, 200);

    // An unknown refresh token is refused with 400, the same as a revoked one.
    EXPECT_EQ(refresh("never-issued").value().statusCode, 400);
}

TEST_F(FakeBackendTest, LogoutRevokesEveryRefreshTokenOfTheUserAndAccessTokensLiveOn)
{
    const QJsonObject phone = signIn(alice);
    const QJsonObject laptop = signIn(alice);
    const QJsonObject bobs = signIn(bob);

    Headers headers = accountHeaders();
    // Index 2 is Authorization in accountHeaders; logout takes the user's access token there
    // instead of the key.
    headers[2].second = "Bearer " + accessOf(phone).toUtf8();
    // A global logout answers 204 and revokes every refresh token of the token's user, on every
    // device.
    const HttpResult answer = send("POST", "/auth/v1/logout?scope=global", headers);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().statusCode, 204);

    EXPECT_EQ(refresh(refreshOf(phone)).value().statusCode, 400);
    EXPECT_EQ(refresh(refreshOf(laptop)).value().statusCode, 400);
    // Access tokens already issued stay valid after logout until their expiry.
    EXPECT_EQ(select(accessOf(phone)).value().statusCode, 200);
    EXPECT_EQ(select(accessOf(laptop)).value().statusCode, 200);
    EXPECT_EQ(refresh(refreshOf(bobs)).value().statusCode, 200);

    // Exactly the 3600 s lifetime: at expires_at the token is already refused, the same boundary
    // as the "at expiry" case below.
    clock.advance(3600s);
    const HttpResult expired = select(accessOf(laptop));
    EXPECT_EQ(expired.value().statusCode, 401);
    EXPECT_EQ(object(expired).value("message").toString(), "JWT expired");
    // Logging out takes a live access token.
    EXPECT_EQ(send("POST", "/auth/v1/logout?scope=global", headers).value().statusCode, 401);
}

// Each case signs alice in with a 120 s lifetime, applies one action, then checks the access token
// on a select and the refresh token on a refresh. 119 s passes and 120 s fails, so expiry is
// exclusive; an expired access token still leaves refresh working; only revocation refuses both.
TEST_F(FakeBackendTest, AccessTokensEndAtExpiryOnExpireTokensAndOnRevocation)
{
    backend.setTokenLifetime(120s);
    const struct
    {
        const char* name;
        std::function<void(FakeBackendTest&)> act;
        int select;
        int refresh;
    } cases[] = {
        {"a second before expiry", [](FakeBackendTest& t) { t.clock.advance(119s); }, 200, 200},
        {"at expiry", [](FakeBackendTest& t) { t.clock.advance(120s); }, 401, 200},
        {"expireTokens", [](FakeBackendTest& t) { t.backend.expireTokens(); }, 401, 200},
        {"revokeSessions", [](FakeBackendTest& t) { t.backend.revokeSessions(t.alice.id.toUpper()); }, 401, 400},
        {"another user revoked", [](FakeBackendTest& t) { t.backend.revokeSessions(t.bob.id); }, 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new time is taken from now(), so the jump adds to whatever earlier cases advanced
        // and leaves their tokens expired.
        clock.set(clock.now().addSecs(3600 * 24));   // every earlier token long gone
        const QJsonObject session = signIn(alice);
        EXPECT_EQ(session.value("expires_in").toInteger(), 120);
        c.act(*this);
        const HttpResult rows = select(accessOf(session));
        EXPECT_EQ(rows.value().statusCode, c.select);
        if (c.select == 401) {
            // PGRST301 is the code every refused token answer carries here.
            EXPECT_EQ(object(rows).value("code").toString(), "PGRST301");
        }
        EXPECT_EQ(refresh(refreshOf(session)).value().statusCode, c.refresh);
    }
}

TEST_F(FakeBackendTest, WrongKeyVersionOrAuthorizationIsRefusedOnEveryRequestKind)
{
    // The access token and the refresh token come from two separate sign-ins of alice.
    const QString access = accessOf(signIn(alice));
    const QByteArray bearerAccess = "Bearer " + access.toUtf8();
    const QString refreshToken = refreshOf(signIn(alice));
    // One valid request per endpoint kind, with the status it gets when sent unchanged.
    struct Kind
    {
        const char* name;
        QByteArray method;
        QByteArray target;
        Headers headers;
        QByteArray body;
        int status;
    };
    Headers logout = accountHeaders();
    // Logout carries the access token in Authorization, as logout requires.
    logout[2].second = bearerAccess;
    // Order matters for the final loop: refresh must run before logout, because the global logout
    // revokes every refresh token of alice.
    const Kind kinds[] = {
        {"refresh", "POST", "/auth/v1/token?grant_type=refresh_token", accountHeaders(),
         json({{"refresh_token", refreshToken}}), 200},
        {"logout", "POST", "/auth/v1/logout?scope=global", logout, {}, 204},
        {"select", "GET", "/rest/v1/glossary?select=*", tableHeaders(access), {}, 200},
        {"upsert", "POST", "/rest/v1/glossary", tableHeaders(access),
         json({{"id", newId()}, {"content", "x"}}), 201},
    };
    // Each change drops or replaces exactly one header. accountOnly changes are skipped for table
    // requests, which send no version header, so dropping it there would change nothing.
    const struct
    {
        const char* name;
        QByteArray header;
        std::optional<QByteArray> value;   // none: left out
        bool accountOnly;
    } changes[] = {
        {"no key", "Apikey", std::nullopt, false},
        {"other key", "Apikey", "sb_publishable_otherotherotherotherotherother", false},
        {"no version", "X-Supabase-Api-Version", std::nullopt, true},
        {"old version", "X-Supabase-Api-Version", "2023-01-01", true},
        {"no authorization", "Authorization", std::nullopt, false},
        {"basic authorization", "Authorization", "Basic " + kKey, false},
        {"unknown token", "Authorization", "Bearer not-a-token", false},
    };
    for (const Kind& kind : kinds) {
        // Requests under /auth/ are the account kind; the rest go to /rest/v1.
        const bool account = kind.target.startsWith("/auth/");
        for (const auto& change : changes) {
            if (change.accountOnly && !account)
                continue;
            SCOPED_TRACE(std::string(kind.name) + ", " + change.name);
            // Copies every header except the changed one, which is replaced by the change's value,
            // or left out when that value is empty.
            Headers headers;
            for (const auto& header : kind.headers) {
                if (header.first != change.header)
                    headers.append(header);
                else if (change.value)
                    headers.append({header.first, *change.value});
            }
            const HttpResult answer = send(kind.method, kind.target, headers, kind.body);
            ASSERT_TRUE(answer.ok());
            // Every altered request is refused with 401 and a non-empty JSON body, whatever the
            // kind.
            EXPECT_EQ(answer.value().statusCode, 401);
            EXPECT_FALSE(object(answer).isEmpty());
        }
    }
    // The same requests as sent pass (the refresh token was not used up by
    // the refused ones), and nothing refused was applied.
    EXPECT_TRUE(backend.rows("glossary").isEmpty());
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Sent unchanged, each kind now gets its own status, which proves the refused attempts
        // left the refresh token and the tables untouched.
        EXPECT_EQ(send(kind.method, kind.target, kind.headers, kind.body).value().statusCode, kind.status);
    }
    // Account requests take the publishable key, not the user's token.
    Headers withToken = accountHeaders();
    withToken[2].second = bearerAccess;
    // The refresh token "x" would earn a 400 if the header passed, so this 401 shows the
    // Authorization check comes before the token lookup.
    EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=refresh_token", withToken, json({{"refresh_token", "x"}}))
                  .value()
                  .statusCode,
              401);
}

// Row rules: each signed-in user sees and writes only their own rows, a key-only caller reads
// nothing and writes nothing, and with the rules off every row is open to every user.
TEST_F(FakeBackendTest, SelectShowsOnlyTheTokenUsersRowsUnlessRowRulesAreOff)
{
    const QString alices = accessOf(signIn(alice));
    const QString bobs = accessOf(signIn(bob));
    const QString aliceId = newId();
    const QString bobId = newId();
    // A new row is answered with 201.
    ASSERT_EQ(upsert(alices, {{"id", aliceId}, {"content", "a"}}).value().statusCode, 201);
    ASSERT_EQ(upsert(bobs, {{"id", bobId}, {"content", "b"}}).value().statusCode, 201);

    const QJsonArray rows = array(select(alices));
    ASSERT_EQ(idsOf(rows), QStringList{aliceId});
    const QJsonObject row = rows[0].toObject();
    // user_id is filled from the token's user; the row did not send it.
    EXPECT_EQ(row.value("user_id").toString(), alice.id);
    // created_at is stamped by the backend from the test clock, in the service's form with a
    // +00:00 offset.
    EXPECT_EQ(row.value("created_at").toString(), "2026-03-04T05:06:07.123+00:00");
    EXPECT_EQ(idsOf(array(select(bobs))), QStringList{bobId});
    // alice has no rows in recordings, so its select answers an empty array.
    EXPECT_TRUE(array(select(alices, "recordings")).isEmpty());

    // Nobody signed in: no rows, and no writes.
    const HttpResult anonymous = select(kKey);
    EXPECT_EQ(anonymous.value().statusCode, 200);
    EXPECT_TRUE(array(anonymous).isEmpty());
    EXPECT_EQ(upsert(kKey, {{"id", newId()}}).value().statusCode, 401);

    backend.setRowRulesEnabled(false);
    // Rows come back in the order they were written, alice's first.
    EXPECT_EQ(idsOf(array(select(alices))), (QStringList{aliceId, bobId}));
    const HttpResult foreign = upsert(alices, {{"id", bobId}, {"content", "changed by alice"}});
    EXPECT_EQ(foreign.value().statusCode, 201);
    // Index 1 is bob's row, the second one written; alice overwrote its content, but its owner
    // stayed bob.
    EXPECT_EQ(backend.rows("glossary")[1].value("content").toString(), "changed by alice");
    EXPECT_EQ(backend.rows("glossary")[1].value("user_id").toString(), bob.id);
}

TEST_F(FakeBackendTest, UpsertRefusesDuplicatesOtherUsersRowsAndWhatTheTableCannotHold)
{
    const QString alices = accessOf(signIn(alice));
    const QString bobs = accessOf(signIn(bob));
    const QString mine = newId();
    const QString bobsRow = newId();
    ASSERT_EQ(upsert(alices, {{"id", mine}, {"content", "kept"}}).value().statusCode, 201);
    ASSERT_EQ(upsert(bobs, {{"id", bobsRow}, {"content", "bob's"}}).value().statusCode, 201);
    // A snapshot of both rows; each refused case below must leave the table exactly like this.
    const QList<QJsonObject> before = backend.rows("glossary");

    // Without merge-duplicates an existing id conflicts with 409, even in capitals. Rows or owners
    // of another user are refused with 403 even with merge. Columns the table lacks give 400 and
    // PGRST204, even on alice's existing row, and malformed values give 400 with their own code.
    const struct
    {
        const char* name;
        QJsonObject row;
        QByteArray prefer;
        QByteArray table;
        int status;
        const char* code;
    } cases[] = {
        {"existing id without merge", {{"id", mine}, {"content", "x"}}, "return=representation", "glossary", 409,
         "23505"},
        {"existing id in capitals without merge", {{"id", mine.toUpper()}, {"content", "x"}}, "return=representation",
         "glossary", 409, "23505"},
        {"another user's row", {{"id", bobsRow.toUpper()}, {"content", "x"}}, kMergePrefer, "glossary", 403, "42501"},
        {"another user as owner", {{"id", newId()}, {"user_id", bob.id}},
         kMergePrefer, "glossary", 403, "42501"},
        {"unknown column", {{"id", mine}, {"text", "x"}}, kMergePrefer, "glossary", 400, "PGRST204"},
        {"recording column on glossary", {{"id", mine}, {"status", "completed"}}, kMergePrefer, "glossary", 400,
         "PGRST204"},
        {"id that is no UUID", {{"id", "glossary-1"}, {"content", "x"}}, kMergePrefer, "glossary", 400, "22P02"},
        {"no id", {{"content", "x"}}, kMergePrefer, "glossary", 400, "23502"},
        {"unreadable time", {{"id", mine}, {"updated_at", "yesterday"}}, kMergePrefer, "glossary", 400, "22007"},
        {"fractional slice count",
         {{"id", newId()}, {"status", "completed"}, {"slice_count", 2.5}},
         kMergePrefer, "recordings", 400, "22P02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs as alice; only prefer and table change.
        const HttpResult answer = upsert(alices, c.row, c.table, c.prefer);
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value().statusCode, c.status);
        EXPECT_EQ(object(answer).value("code").toString(), c.code);
    }
    // No case changed any stored value.
    EXPECT_EQ(backend.rows("glossary"), before);
    // The fractional slice_count left no partial row behind.
    EXPECT_TRUE(backend.rows("recordings").isEmpty());
}

TEST_F(FakeBackendTest, UpsertMergesByIdAsUuidAndAnswersTheStoredRow)
{
    const QString token = accessOf(signIn(alice));
    const QString id = newId();
    const QString recordingId = newId();
    // Sent with upper-case id and recording_id; the stored row below holds both in lower case.
    const QJsonObject first{{"id", id.toUpper()},
                            {"recording_id", recordingId.toUpper()},
                            {"slice_index", 1},
                            {"filename", "20260304_050607_x_001.m4a"},
                            {"status", "pending"},
                            {"duration", 30},
                            {"updated_at", "2026-03-04T05:06:07.100Z"}};
    const HttpResult created = upsert(token, first, "slices");
    ASSERT_EQ(created.value().statusCode, 201);

    // Time moves on 30 minutes, but the later merge keeps the creation stamp taken at the first
    // write.
    clock.advance(30min);
    const HttpResult merged = upsert(token, {{"id", id}, {"status", "completed"}, {"raw_text", "hello"},
                                             {"updated_at", "2026-03-04T06:06:07.200Z"}},
                                     "slices");
    ASSERT_EQ(merged.value().statusCode, 201);
    const QJsonArray answered = array(merged);
    // The merged answer holds exactly the one stored row.
    ASSERT_EQ(answered.size(), 1);
    ASSERT_EQ(backend.rows("slices").size(), 1);
    const QJsonObject stored = backend.rows("slices").first();
    EXPECT_EQ(answered[0].toObject(), stored);
    // Columns never sent are present as null, user_id comes from the token, and the merge kept
    // filename, duration and slice_index from the first write.
    const QJsonObject expected{{"id", id},
                               {"user_id", alice.id},
                               {"recording_id", recordingId},
                               {"slice_index", 1},
                               {"filename", "20260304_050607_x_001.m4a"},
                               {"status", "completed"},
                               {"raw_text", "hello"},
                               {"duration", 30},
                               {"provider", QJsonValue::Null},
                               {"error", QJsonValue::Null},
                               {"created_at", "2026-03-04T05:06:07.123+00:00"},
                               {"updated_at", "2026-03-04T06:06:07.2+00:00"},
                               {"deleted_at", QJsonValue::Null}};
    EXPECT_EQ(stored, expected);

    // A copy older than the stored one (a device that had not pulled the
    // later edit) changes nothing and comes back without a row; an equal
    // time merges.
    const QJsonObject late{{"id", id}, {"status", "failed"}, {"updated_at", "2026-03-04T06:06:07.199Z"}};
    // The stored update time is 1 ms later than this copy's, so the write is dropped yet still
    // answered with 201.
    const HttpResult refused = upsert(token, late, "slices");
    EXPECT_EQ(refused.value().statusCode, 201);
    EXPECT_TRUE(array(refused).isEmpty());
    EXPECT_EQ(backend.rows("slices").first(), expected);
    // 07:06:07.2 at +01:00 is the same instant as the stored 06:06:07.2 at UTC, so times are
    // compared as instants, and an equal time merges.
    const QJsonObject same{{"id", id}, {"status", "failed"}, {"updated_at", "2026-03-04T07:06:07.2+01:00"}};
    EXPECT_EQ(array(upsert(token, same, "slices")).size(), 1);
    EXPECT_EQ(backend.rows("slices").first().value("status").toString(), "failed");

    // A creation time sent along is kept; without return=representation the answer is empty.
    const QString dated = newId();
    // Prefer without return=representation: the row is written but the body is empty.
    const HttpResult minimal = upsert(token, {{"id", dated}, {"created_at", "2026-01-01T00:00:00Z"}}, "glossary",
                                      "resolution=merge-duplicates");
    EXPECT_EQ(minimal.value().statusCode, 201);
    EXPECT_TRUE(minimal.value().body.isEmpty());
    // The only glossary row in this test; the sent creation time is kept and rewritten with
    // +00:00.
    EXPECT_EQ(backend.rows("glossary").first().value("created_at").toString(), "2026-01-01T00:00:00+00:00");
}

// Times are stored and written back as the service writes them.
TEST_F(FakeBackendTest, TimesAreWrittenInTheServicesForm)
{
    const QString token = accessOf(signIn(alice));
    // Trailing zeros of the fraction are dropped, a zero fraction disappears, more than six digits
    // round to microseconds (.1234567 becomes .123457), any offset is moved to UTC, a time without
    // offset is read as UTC, and a lower-case t or z is accepted.
    const std::pair<QString, QString> cases[] = {
        {"2026-03-04T05:06:07.123Z", "2026-03-04T05:06:07.123+00:00"},
        {"2026-03-04T05:06:07.120Z", "2026-03-04T05:06:07.12+00:00"},
        {"2026-03-04T05:06:07.000Z", "2026-03-04T05:06:07+00:00"},
        {"2026-03-04T05:06:07Z", "2026-03-04T05:06:07+00:00"},
        {"2026-03-04T05:06:07.000001Z", "2026-03-04T05:06:07.000001+00:00"},
        {"2026-03-04T05:06:07.1234567Z", "2026-03-04T05:06:07.123457+00:00"},
        {"2026-03-04T07:06:07.5+02:00", "2026-03-04T05:06:07.5+00:00"},
        {"2026-03-04T00:06:07-0500", "2026-03-04T05:06:07+00:00"},
        {"2026-03-04T05:06:07.123", "2026-03-04T05:06:07.123+00:00"},
        {"2026-03-04t05:06:07.123z", "2026-03-04T05:06:07.123+00:00"},
    };
    for (const auto& [sent, stored] : cases) {
        SCOPED_TRACE(sent.toStdString());
        const QString id = newId();
        // deleted_at serves as a time column with no further meaning here.
        const HttpResult answer = upsert(token, {{"id", id}, {"deleted_at", sent}});
        ASSERT_EQ(answer.value().statusCode, 201);
        EXPECT_EQ(array(answer)[0].toObject().value("deleted_at").toString(), stored);
    }

    // The fake's own stamps: now, to the millisecond, in the same form.
    clock.set(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 0), Qt::UTC));
    const QString id = newId();
    // writeRow writes directly as alice, the way another device would, and both stamps come from
    // the clock.
    backend.writeRow("glossary", alice.id, {{"id", id}, {"content", "from another device"}});
    EXPECT_EQ(backend.rows("glossary").last().value("updated_at").toString(), "2026-03-04T05:06:07+00:00");
    EXPECT_EQ(backend.rows("glossary").last().value("created_at").toString(), "2026-03-04T05:06:07+00:00");
}

TEST_F(FakeBackendTest, UpdatedAtFilterComparesTimesNotTexts)
{
    const QString token = accessOf(signIn(alice));
    // Stored in the service's form; the filter comes in other forms, whose
    // text order differs from their time order ("07Z" sorts after "07.5+00:00").
    const std::pair<QString, QString> rows[] = {
        {"a", "2026-03-04T05:06:07Z"},
        {"b", "2026-03-04T05:06:07.5Z"},
        {"c", "2026-03-04T05:06:08Z"},
    };
    // Maps each random id to its short label, so results can be compared as labels.
    QHash<QString, QString> names;
    for (const auto& [name, time] : rows) {
        const QString id = newId();
        names.insert(id, name);
        ASSERT_EQ(upsert(token, {{"id", id}, {"updated_at", time}}).value().statusCode, 201);
    }
    const QString nullId = newId();
    // A row with a null update time, written directly; no gt filter can match it, yet an
    // unfiltered select returns it.
    backend.writeRow("glossary", alice.id, {{"id", nullId}, {"updated_at", QJsonValue::Null}});
    names.insert(nullId, "null");

    // gt is strict: at 07Z row a is excluded, and .4999 still admits b at .5. %3A and %2B decode
    // to ':' and '+', -05:00 is moved to UTC, and 08Z equals c, so nothing comes back.
    const struct
    {
        QByteArray since;
        QStringList expected;   // none: refused
        int status;
    } cases[] = {
        {"2026-03-04T05:06:06.999Z", {"a", "b", "c"}, 200},
        {"2026-03-04T05:06:07Z", {"b", "c"}, 200},
        {"2026-03-04T05:06:07.000Z", {"b", "c"}, 200},
        {"2026-03-04T05:06:07.4999Z", {"b", "c"}, 200},
        {"2026-03-04T05:06:07.500Z", {"c"}, 200},
        {"2026-03-04T05%3A06%3A07.500Z", {"c"}, 200},
        {"2026-03-04T07:06:07.5%2B02:00", {"c"}, 200},
        {"2026-03-04T07%3A06%3A07.5%2B02%3A00", {"c"}, 200},
        {"2026-03-04T00:06:07.5-05:00", {"c"}, 200},
        {"2026-03-04T05:06:08Z", {}, 200},
        // A raw "+" is read as a space, as the service's query reader does.
        {"2026-03-04T07:06:07.5+02:00", {}, 400},
        {"last-week", {}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since.toStdString());
        const HttpResult answer = select(token, "glossary", "&updated_at=gt." + c.since);
        ASSERT_TRUE(answer.ok());
        ASSERT_EQ(answer.value().statusCode, c.status);
        // A refused filter answers 400, and its body is not checked.
        if (c.status != 200)
            continue;
        QStringList got;
        for (const QString& id : idsOf(array(answer)))
            got << names.value(id);
        EXPECT_EQ(got, c.expected);
    }
    // Without a filter every row comes, the one with no update time too.
    EXPECT_EQ(array(select(token)).size(), 4);
}

// The service's answers to a select under a cap: a Content-Range always, the
// total only when counted; counted, 206 for a part, 200 for the whole, 416
// for an offset past the total; uncounted, 200. Ids filter and order as the
// uuid column does, whatever their case.
TEST_F(FakeBackendTest, SelectAnswersCappedPagesWithTheServicesRangeAndStatus)
{
    const QString token = accessOf(signIn(alice));
    QStringList ids;
    for (int i = 1; i <= 5; ++i) {
        // Ids differ only in their first group, 1 to 5, so ids[i] sorts at position i as text and
        // as a UUID.
        ids << QString("0000000%1-aaaa-4000-8000-000000000000").arg(i);
        backend.writeRow("glossary", alice.id, {{"id", ids.last()}, {"content", "term"}});
    }
    // At most two rows per answer.
    backend.setAnswerCap(2);
    // Content-Range is "first-last/total", with "*" for no rows or an uncounted total. Offset 4 of
    // 5 rows gives one row, "4-4/5", 206 as a part. After ids[1] three rows remain and the cap
    // returns two, "0-1/3". After ids[3] the single remaining row is the whole, so 200.
    const struct
    {
        const char* name;
        QByteArray query;     // after select=*&order=id.asc
        bool count;           // asks for a count
        int status;
        QByteArray range;
        QStringList ids;
    } cases[] = {
        {"first page", "", true, 206, "0-1/5", ids.mid(0, 2)},
        {"last row", "&offset=4", true, 206, "4-4/5", ids.mid(4)},
        {"offset at the total", "&offset=5", true, 206, "*/5", {}},
        {"offset past the total", "&offset=6", true, 416, "*/5", {}},
        {"uncounted", "", false, 200, "0-1/*", ids.mid(0, 2)},
        {"uncounted, past the end", "&offset=6", false, 200, "*/*", {}},
        {"after a key in upper case", "&id=gt." + ids[1].toUpper().toLatin1(), true, 206, "0-1/3", ids.mid(2, 2)},
        {"the rest after a key", "&id=gt." + ids[3].toLatin1(), true, 200, "0-0/1", ids.mid(4)},
        {"nothing after the last key", "&id=gt." + ids[4].toLatin1(), true, 200, "*/0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers = tableHeaders(token);
        // The count request replaces the merge Prefer, which a GET does not need; uncounted cases
        // send an empty Prefer.
        headers.last().second = c.count ? "count=exact" : "";
        const HttpResult answer = send("GET", "/rest/v1/glossary?select=*&order=id.asc" + c.query, headers);
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.value().statusCode, c.status);
        EXPECT_EQ(answer.value().header("Content-Range"), c.range);
        // A 416 answer carries no rows to compare.
        if (c.status != 416) {
            EXPECT_EQ(idsOf(array(answer)), c.ids);
        }
    }

    // Behind a proxy that drops the count, a counted select is answered uncounted.
    backend.setCountHonoured(false);
    Headers counted = tableHeaders(token);
    counted.last().second = "count=exact";
    const HttpResult uncounted = send("GET", "/rest/v1/glossary?select=*&order=id.asc", counted);
    EXPECT_EQ(uncounted.value().statusCode, 200);
    EXPECT_EQ(uncounted.value().header("Content-Range"), "0-1/*");

    // A row removed for good is gone from every later page.
    backend.deleteRow("glossary", ids[0].toUpper());
    // The first page of the four remaining rows, capped at two: ids[1] and ids[2].
    EXPECT_EQ(idsOf(array(send("GET", "/rest/v1/glossary?select=*&order=id.asc", tableHeaders(token)))),
              ids.mid(1, 2));
    // rows() shows every stored row, unaffected by the answer cap.
    EXPECT_EQ(idsOf(backend.rows("glossary")), ids.mid(1));
}

TEST_F(FakeBackendTest, WriteRowMergesAsAnotherDeviceAndKeepsPlantedValues)
{
    const QString id = newId();
    // Upper-case user id and row id are both stored in lower case.
    backend.writeRow("recordings", alice.id.toUpper(),
                     {{"id", id.toUpper()}, {"status", "completed"}, {"cleaned_text", "first"},
                      {"updated_at", "2026-03-04T05:06:07.123Z"}});
    clock.advance(2s);
    // This write sends no updated_at, so the stamp follows the clock, two seconds after the first
    // write; status and created_at are kept from it.
    backend.writeRow("recordings", alice.id, {{"id", id}, {"cleaned_text", "second"}});
    // writeRow stores the malformed id, the capitalised status and an unparsed time as given,
    // skipping the checks an upsert applies.
    backend.writeRow("recordings", alice.id, {{"id", "not-a-uuid"}, {"status", "Completed"},
                                              {"updated_at", "2026-03-04 05:06"}});

    const QList<QJsonObject> rows = backend.rows("recordings");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("id").toString(), id);
    EXPECT_EQ(rows[0].value("user_id").toString(), alice.id);
    EXPECT_EQ(rows[0].value("status").toString(), "completed");
    EXPECT_EQ(rows[0].value("cleaned_text").toString(), "second");
    EXPECT_EQ(rows[0].value("created_at").toString(), "2026-03-04T05:06:07.123+00:00");
    EXPECT_EQ(rows[0].value("updated_at").toString(), "2026-03-04T05:06:09.123+00:00");
    EXPECT_EQ(rows[1].value("id").toString(), "not-a-uuid");
    EXPECT_EQ(rows[1].value("updated_at").toString(), "2026-03-04 05:06");

    // What the client pulls is what was written.
    EXPECT_EQ(array(select(accessOf(signIn(alice)), "recordings")).size(), 2);
}

// What the client can see of each fault. Qt reads a close inside a body as
// a network failure, or, when it reads the close together with the bytes
// before it, as an answer with a truncated body.
bool droppedSeen(const HttpResult& r)
{
    // A drop counts as seen when the client got either status 502 or a network error.
    return r.ok() ? r.value().statusCode == 502 : r.error().kind() == HttpError::Kind::network;
}
bool halfSeen(const HttpResult& r)
{
    if (!r.ok())
        return r.error().kind() == HttpError::Kind::network;
    // When the close arrives together with the bytes before it, the answer has status 201 but a
    // body that does not parse as JSON.
    return r.value().statusCode == 201 && !r.value().bodyJson().ok();
}
bool timeoutSeen(const HttpResult& r) { return !r.ok() && r.error().kind() == HttpError::Kind::timeout; }
// 502 is the status the fault table passes for server errors.
bool serverErrorSeen(const HttpResult& r) { return r.ok() && r.value().statusCode == 502; }

TEST_F(FakeBackendTest, EachFaultFailsTheRequestAndAppliesTheWriteOnlyWhenItSaysSo)
{
    using Kind = FakeBackend::Fault::Kind;
    const QString token = accessOf(signIn(alice));
    // applied says whether the row is stored although the client saw a failure: after apply, for a
    // half answer, and for the delay, which the backend still finishes after the client gives up.
    const struct
    {
        const char* name;
        Kind kind;
        bool (*seen)(const HttpResult&);
        bool applied;
    } cases[] = {
        // The drops first, on fresh connections: a close that Qt answers by
        // sending the request again would hide the fault.
        {"drop before answer", Kind::dropBeforeAnswer, droppedSeen, false},
        {"drop after apply", Kind::dropAfterApply, droppedSeen, true},
        {"half answer", Kind::halfAnswer, halfSeen, true},
        {"server error", Kind::serverError, serverErrorSeen, false},
        {"no answer", Kind::noAnswer, timeoutSeen, false},
        {"delay past the time-out", Kind::delay, timeoutSeen, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One hit on POST /rest/v1/glossary, status 502 for server errors, and a 60 s delay that
        // outlasts the 500 ms time-out below.
        backend.addFault({"POST", "/rest/v1/glossary", c.kind, 1, 502, 60s});
        const QString id = newId();
        const QJsonObject row{{"id", id}, {"content", c.name}};
        // Counted before the request, so the check below shows exactly one request was sent and
        // the client did not retry.
        const qsizetype sent = backend.requests().size();
        const HttpResult answer = send("POST", "/rest/v1/glossary", tableHeaders(token), json(row), 500ms);
        EXPECT_TRUE(c.seen(answer));
        EXPECT_EQ(backend.requests().size(), sent + 1);
        EXPECT_EQ(idsOf(backend.rows("glossary")).contains(id), c.applied);
        // Used up: the same request now goes through, and merges.
        const HttpResult again = send("POST", "/rest/v1/glossary", tableHeaders(token), json(row));
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value().statusCode, 201);
        // The retry merges on the same id, so the row exists once whether or not the faulty
        // request applied it.
        EXPECT_EQ(idsOf(backend.rows("glossary")).count(id), 1);
    }
    // One row per case.
    EXPECT_EQ(backend.rows("glossary").size(), std::size(cases));
}

TEST_F(FakeBackendTest, FaultsHitTheirMethodAndPathAsOftenAsAsked)
{
    const QJsonObject session = signIn(alice);
    const QString token = accessOf(session);
    using Kind = FakeBackend::Fault::Kind;
    // The next two POSTs to recordings fail with 503, and the third goes through.
    backend.addFault({"POST", "/rest/v1/recordings", Kind::serverError, 2, 503});
    // An empty method matches any method, and -1 keeps the fault until it is cleared.
    backend.addFault({"", "/auth/v1/token", Kind::serverError, -1, 500});

    auto post = [&](const QByteArray& table, const QJsonObject& row) {
        return upsert(token, row, table).value().statusCode;
    };
    const QJsonObject recording{{"id", newId()},
                                {"status", "completed"}};
    // A GET on recordings is not hit, since the fault names POST.
    EXPECT_EQ(select(token, "recordings").value().statusCode, 200);
    EXPECT_EQ(post("glossary", {{"id", newId()}}), 201);
    EXPECT_EQ(post("recordings", recording), 503);
    EXPECT_EQ(post("recordings", recording), 503);
    EXPECT_EQ(post("recordings", recording), 201);

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(refresh(refreshOf(session)).value().statusCode, 500);
    backend.clearFaults();
    // The refused refreshes did not use the token up.
    const HttpResult rotated = refresh(refreshOf(session));
    ASSERT_EQ(rotated.value().statusCode, 200);

    // A logout whose answer is lost has still ended the sessions.
    backend.addFault({"POST", "/auth/v1/logout", Kind::dropAfterApply});
    Headers logout = accountHeaders();
    logout[2].second = "Bearer " + token.toUtf8();
    const HttpResult lost = send("POST", "/auth/v1/logout?scope=global", logout);
    EXPECT_TRUE(droppedSeen(lost));
    // The logout still revoked alice's refresh tokens, the rotated one included, while bob's new
    // session refreshes.
    EXPECT_EQ(refresh(refreshOf(object(rotated))).value().statusCode, 400);
    EXPECT_EQ(refresh(refreshOf(signIn(bob))).value().statusCode, 200);

    // Empty method and path hit any request, once.
    backend.addFault({"", "", Kind::serverError, 1, 504});
    EXPECT_EQ(select(token, "slices").value().statusCode, 504);
    EXPECT_EQ(select(token, "slices").value().statusCode, 200);
}

TEST_F(FakeBackendTest, OfflineClosesEveryConnectionUnansweredAndUnlogged)
{
    const QString token = accessOf(signIn(alice));
    const qsizetype logged = backend.requests().size();
    backend.setOffline(true);
    const HttpResult pulled = select(token);
    // Offline, a request fails with a network error rather than a status.
    ASSERT_FALSE(pulled.ok());
    EXPECT_EQ(pulled.error().kind(), HttpError::Kind::network);
    const HttpResult pushed = upsert(token, {{"id", newId()}});
    ASSERT_FALSE(pushed.ok());
    EXPECT_TRUE(backend.rows("glossary").isEmpty());
    // Requests made while offline never reach the log.
    EXPECT_EQ(backend.requests().size(), logged);

    backend.setOffline(false);
    EXPECT_EQ(select(token).value().statusCode, 200);
    // Back online, the next select is answered and logged.
    EXPECT_EQ(backend.requests().size(), logged + 1);
}

TEST_F(FakeBackendTest, RequestLogKeepsEveryRequestWithItsHeaders)
{
    const QString token = accessOf(signIn(alice));
    // The answer is ignored; only the log is checked.
    upsert(token, {{"id", newId()}});
    const QList<HttpFake::Request>& log = backend.requests();
    // Three entries: the authorize and the code exchange of signIn, then the upsert.
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_TRUE(log[0].path.startsWith("/auth/v1/authorize?provider=google"));
    EXPECT_EQ(log[1].path, "/auth/v1/token?grant_type=pkce");
    // Looked up in lower case though sent capitalised, so header names match without regard to
    // case.
    EXPECT_EQ(log[1].header("x-supabase-api-version"), "2024-01-01");
    EXPECT_EQ(log[2].path, "/rest/v1/glossary");
    EXPECT_EQ(log[2].header("Prefer"), kMergePrefer);
    EXPECT_EQ(log[2].header("Authorization"), "Bearer " + token.toUtf8());
}
