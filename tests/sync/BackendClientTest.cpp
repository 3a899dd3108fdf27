// The backend client's sign-in, the headers of each kind of request, where
// the session is kept, and what an unusable configuration does.
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QTimer>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

#include "BackendClientFixture.h"
#include "sync/UserDefaultsLocalStorage.h"

namespace {

// The PKCE S256 challenge is the SHA-256 of the verifier's UTF-8 bytes in base64url with padding
// dropped, so the 32-byte digest gives 43 characters.
QString challengeOf(const QString& verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

using BackendSignInTest = BackendClientFixture;
using BackendHeadersTest = BackendClientFixture;
using BackendStorageTest = BackendClientFixture;
using BackendConfigTest = BackendClientFixture;

}  // namespace

// beforeReturn runs while the browser holds the callback, so it catches the verifier that the
// client keeps only during the sign-in.
TEST_F(BackendSignInTest, OpensAuthorizeWithChallengeOfStoredVerifierThenStoresAndAnnouncesSession)
{
    ChangeLog announced;
    announced.follow(*client);
    QString verifierDuringSignIn;
    browser.beforeReturn = [&] { verifierDuringSignIn = preferences->value(kVerifierKey).toString(); };

    const BackendSession session = signIn(alice);

    // 64 random bytes in base64url without padding.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{86}$").match(verifierDuringSignIn).hasMatch())
        << verifierDuringSignIn.toStdString();
    const QUrl opened = browser.openedUrl();
    // The address is compared without its query, whose items are checked one by one below.
    EXPECT_EQ(opened.adjusted(QUrl::RemoveQuery), QUrl(backend.url().toString() + "/auth/v1/authorize"));
    const QUrlQuery query(opened);
    EXPECT_EQ(query.queryItemValue("provider"), "google");
    // FullyDecoded undoes the percent-encoding that redirect_to needs inside a query.
    EXPECT_EQ(query.queryItemValue("redirect_to", QUrl::FullyDecoded), "talvex://auth-callback");
    EXPECT_EQ(query.queryItemValue("code_challenge"), challengeOf(verifierDuringSignIn));
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "s256");

    // The PKCE exchange is the last request; the browser's own authorize request comes before it.
    const HttpFake::Request exchange = backend.requests().last();
    EXPECT_EQ(exchange.path, "/auth/v1/token?grant_type=pkce");
    const QJsonObject exchanged = QJsonDocument::fromJson(exchange.body).object();
    // QJsonObject::keys() is sorted, so this checks that exactly these two fields were sent, in
    // any order.
    EXPECT_EQ(exchanged.keys(), (QStringList{"auth_code", "code_verifier"}));
    EXPECT_FALSE(exchanged.value("auth_code").toString().isEmpty());
    EXPECT_EQ(exchanged.value("code_verifier").toString(), verifierDuringSignIn);

    EXPECT_EQ(session.user.id, alice.id);
    // userId() is the id in upper case, as upper() gives it.
    EXPECT_EQ(session.userId(), upper(alice));
    EXPECT_EQ(session.user.email, "alice@example.com");
    EXPECT_EQ(session.user.provider, "google");
    EXPECT_EQ(announced.texts, QStringList{"signedIn alice@example.com"});
    ASSERT_TRUE(client->storedSession());
    EXPECT_EQ(client->storedSession()->accessToken, session.accessToken);
    EXPECT_FALSE(preferences->contains(kVerifierKey)) << "the verifier lives only during a sign-in";
}

// Each case arranges its own fault on a fresh browser, then signs alice in and expects that exact
// error, with no session, no verifier and no announcement.
TEST_F(BackendSignInTest, EveryWayASignInFailsLeavesNothingStored)
{
    struct Case
    {
        const char* name;
        std::function<void(BackendSignInTest&, ScriptedWebAuthSession&)> arrange;
        QString expected;
    };
    const Case cases[] = {
        {"user closes the browser", [](BackendSignInTest&, ScriptedWebAuthSession& b) { b.cancelByUser(); },
         ScriptedWebAuthSession::kCancelled},
        {"the backend's callback carries an error",
         [](BackendSignInTest& t, ScriptedWebAuthSession&) {
             // The description must come through as the backend gave it.
             t.backend.setSignInError("access_denied", "The user denied access (sorry)");
         },
         "The user denied access (sorry)"},
        {"a forged code",
         [](BackendSignInTest&, ScriptedWebAuthSession& b) {
             b.rewriteCallback = [](const QUrl& callback) {
                 QUrl forged = callback;
                 // The whole query becomes a code the fake never issued.
                 forged.setQuery("code=" + QUuid::createUuid().toString(QUuid::WithoutBraces));
                 return forged;
             };
         },
         "Invalid or used authorization code"},
        {"a forged verifier",
         [](BackendSignInTest& t, ScriptedWebAuthSession& b) {
             // These are 86 characters of the right shape, but not the verifier whose challenge
             // went out, so the exchange fails.
             b.beforeReturn = [&t] { t.preferences->setValue(kVerifierKey, QByteArray(86, 'w')); };
         },
         "Code challenge does not match the code verifier"},
        {"a code that was used before",
         [](BackendSignInTest& t, ScriptedWebAuthSession& b) {
             // Shared so that copies of the std::function keep one slot: the first callback is
             // kept and replayed on every later sign-in.
             auto first = std::make_shared<QUrl>();
             b.rewriteCallback = [first](const QUrl& callback) {
                 if (first->isEmpty())
                     *first = callback;
                 return *first;
             };
             t.backend.setSignInUser(t.alice.id);
             // The first, real sign-in exchanges the code, so the replay hands back a code already
             // used.
             ASSERT_TRUE(runTask(t.client->signInWithOAuth(b))->ok());
             // Its session is removed, so the checks below see only what the replay leaves.
             t.preferences->remove(kSessionKey);
         },
         "Invalid or used authorization code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWebAuthSession caseBrowser;
        // arrange runs before the log follows the client, so sign-ins inside it are not counted.
        c.arrange(*this, caseBrowser);
        ChangeLog announced;
        announced.follow(*client);
        // Set again for every case, so only the arranged fault can make the sign-in fail.
        backend.setSignInUser(alice.id);
        const auto result = runTask(client->signInWithOAuth(caseBrowser));
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().description(), c.expected);
        EXPECT_FALSE(preferences->contains(kSessionKey));
        EXPECT_FALSE(preferences->contains(kVerifierKey));
        EXPECT_EQ(announced.texts, QStringList{});
    }
}

TEST_F(BackendSignInTest, AClientThatEndsWhileTheBrowserWaitsLeavesNoVerifier)
{
    // A browser step that answers only when the test lets it.
    struct HeldBrowser : WebAuthSession
    {
        // The gate starts with an hour's interval, so authenticate() waits until cancel() or the
        // test restarts it at 0, which fires on the next loop pass.
        QTimer gate;
        HeldBrowser() { gate.start(std::chrono::hours(1)); }
        QCoro::Task<Result<QUrl, QString>> authenticate(QUrl, QString) override
        {
            co_await gate;
            // Returning a text makes the browser step a failure.
            co_return QStringLiteral("The browser was closed.");
        }
        void cancel() override { gate.start(0); }
    } browser;
    auto outcome = std::make_shared<std::optional<Result<BackendSession, BackendError>>>();
    detail::storeResult(client->signInWithOAuth(browser), outcome);
    // The verifier is stored before the browser step waits, and that wait is when this test ends
    // the client.
    ASSERT_TRUE(waitUntil([&] { return preferences->contains(kVerifierKey); }));

    client.reset();   // the app quits during the sign-in
    EXPECT_FALSE(preferences->contains(kVerifierKey));

    // Releasing the gate lets the pending sign-in finish without its client; it must fail and must
    // not write the verifier back.
    browser.gate.start(0);
    ASSERT_TRUE(waitUntil([&] { return outcome->has_value(); }));
    EXPECT_FALSE((*outcome)->ok());
    EXPECT_FALSE(preferences->contains(kVerifierKey));
}

TEST_F(BackendHeadersTest, EachKindOfRequestCarriesItsHeaders)
{
    const QByteArray key = FakeBackend::kPublishableKey;
    const BackendSession first = signIn(alice);
    // Sign-in set the expiry 3600 s ahead; 3580 s later only 20 s remain, inside the refresh
    // margin.
    clock.advance(3600s - 20s);   // under the margin: the select refreshes first
    ASSERT_TRUE(select(*client, upper(alice))->ok());
    // Taken after the refresh: every later request must carry this rotated access token.
    const BackendSession rotated = *client->storedSession();
    // upsert() and signOut() report success as an empty optional, so has_value() being false means
    // no error.
    ASSERT_FALSE(upsert(*client, upper(alice),
                        QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                    {"content", "Talvex"}})
                     ->has_value());
    ASSERT_FALSE(runTask(client->signOut())->has_value());

    struct Expected
    {
        QByteArray request;
        QList<std::pair<QByteArray, QByteArray>> headers;   // in order; none else but Content-Length and Qt's
    };
    const QByteArray version = "2024-01-01";
    const QByteArray json = "application/json";
    // Requests appear in the order the fake got them: the browser's authorize request with no
    // client headers, the code exchange, the refresh, the select, the upsert and the logout. The
    // account requests up to the refresh bear the publishable key as bearer; the table requests
    // and the logout bear the user's rotated token.
    const QList<Expected> expected = {
        {"GET " + browser.openedUrl().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority), {}},
        {"POST /auth/v1/token?grant_type=pkce",
         {{"Apikey", key}, {"Authorization", "Bearer " + key}, {"X-Supabase-Api-Version", version},
          {"Content-Type", json}}},
        {"POST /auth/v1/token?grant_type=refresh_token",
         {{"Apikey", key}, {"Authorization", "Bearer " + key}, {"X-Supabase-Api-Version", version},
          {"Content-Type", json}}},
        {"GET /rest/v1/glossary?select=*&order=id.asc&limit=1000",
         {{"Apikey", key}, {"Prefer", "count=exact"}, {"Authorization", "Bearer " + rotated.accessToken.toUtf8()}}},
        {"POST /rest/v1/glossary",
         {{"Apikey", key}, {"Content-Type", json},
          {"Prefer", "resolution=merge-duplicates,return=representation"},
          {"Authorization", "Bearer " + rotated.accessToken.toUtf8()}}},
        {"POST /auth/v1/logout?scope=global",
         {{"Apikey", key}, {"Authorization", "Bearer " + rotated.accessToken.toUtf8()},
          {"X-Supabase-Api-Version", version}}},
    };
    const QList<HttpFake::Request>& sent = backend.requests();
    // On a count mismatch the whole list of requests is printed.
    ASSERT_EQ(sent.size(), expected.size()) << requestsSince(0).join('\n').toStdString();
    // Header names are matched lower-cased, since HTTP names ignore case; any other header is left
    // out of the comparison.
    const QByteArrayList credentialAndCustom = {"apikey", "authorization", "x-supabase-api-version",
                                                "content-type", "prefer"};
    for (qsizetype i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(expected[i].request.constData());
        EXPECT_EQ(sent[i].method + ' ' + sent[i].path, expected[i].request);
        QList<std::pair<QByteArray, QByteArray>> ours;
        // Kept in the order sent, with the names as sent.
        for (const auto& [name, value] : sent[i].headers) {
            if (credentialAndCustom.contains(name.toLower()))
                ours.append({name, value});
        }
        EXPECT_EQ(ours, expected[i].headers);
    }
    // The refresh must have rotated the token.
    EXPECT_NE(first.accessToken, rotated.accessToken);
}

TEST_F(BackendStorageTest, KeepsEachValueUnderPrefixedKey)
{
    // Each key is kept under supabase_auth_ plus the key, as the checks on preferences show.
    UserDefaultsLocalStorage storage(*preferences);
    EXPECT_EQ(storage.retrieve("never-stored"), std::nullopt);
    // Removing a key never stored leaves no entry behind.
    storage.remove("never-stored");
    EXPECT_FALSE(preferences->contains("supabase_auth_never-stored"));

    // 14 bytes: five letters, a NUL and eight more characters, so the length is given explicitly.
    storage.store("k", QByteArray("first\0with nul", 14));
    storage.store("k", "second");
    EXPECT_EQ(storage.retrieve("k"), QByteArray("second"));
    EXPECT_EQ(preferences->value("supabase_auth_k").toByteArray(), "second");
    // Read back from the file by another store.
    Preferences reread(preferences->filePath());
    EXPECT_EQ(UserDefaultsLocalStorage(reread).retrieve("k"), QByteArray("second"));

    // A stored empty value reads back as an empty array, not as absent.
    storage.store("empty", {});
    EXPECT_EQ(storage.retrieve("empty"), QByteArray());
    storage.remove("k");
    EXPECT_EQ(storage.retrieve("k"), std::nullopt);
}

TEST_F(BackendStorageTest, SessionSurvivesARestartAsTheBackendsJson)
{
    const BackendSession session = signIn(alice);
    const QJsonObject stored = QJsonDocument::fromJson(preferences->value(kSessionKey).toByteArray()).object();
    EXPECT_EQ(stored.value("access_token").toString(), session.accessToken);
    EXPECT_EQ(stored.value("refresh_token").toString(), session.refreshToken);
    // expires_at is absolute: the sign-in time in seconds plus the 3600-second lifetime.
    EXPECT_EQ(stored.value("expires_at").toInteger(), clock.now().toSecsSinceEpoch() + 3600);
    EXPECT_EQ(stored.value("user").toObject().value("id").toString(), alice.id);

    // The app starts again on the same settings file.
    client.reset();
    // The old client is gone first, so the new one reads only what the file holds.
    Preferences restarted(preferences->filePath());
    const auto again = newClient(restarted);
    ASSERT_TRUE(again->storedSession());
    // Compared as whole JSON, so every field must survive the restart.
    EXPECT_EQ(again->storedSession()->toJson(), session.toJson());
}

TEST_F(BackendStorageTest, SessionJsonReadsBackOrIsNone)
{
    // now keeps its milliseconds, which a session counted from it must drop: at 1000.750 s,
    // expires_in 3600 gives 4600 s.
    const QDateTime now = clock.now();
    const QJsonObject user{{"id", alice.id}, {"email", "a@x"}, {"app_metadata", QJsonObject{{"provider", "google"}}}};
    const QJsonObject whole{{"access_token", "a"}, {"token_type", "bearer"}, {"refresh_token", "r"},
                            {"expires_in", 3600}, {"expires_at", 1'900'000'000}, {"user", user}};
    struct Case
    {
        const char* name;
        QJsonObject json;
        std::optional<QDateTime> expiresAt;   // none: no session
    };
    auto without = [&](const char* key) {
        QJsonObject o = whole;
        o.remove(key);
        return o;
    };
    // A user object without an id must give no session.
    QJsonObject noUserId = whole;
    noUserId["user"] = QJsonObject{{"email", "a@x"}};
    const Case cases[] = {
        {"whole", whole, QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC)},
        {"no expires_at: counted from now in whole seconds", without("expires_at"),
         QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() + 3600, Qt::UTC)},
        {"no access token", without("access_token"), std::nullopt},
        {"no refresh token", without("refresh_token"), std::nullopt},
        {"no user id", noUserId, std::nullopt},
        {"no expiry at all",
         [&] {
             QJsonObject o = without("expires_at");
             o.remove("expires_in");
             return o;
         }(),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<BackendSession> session = BackendSession::fromJson(c.json, now);
        ASSERT_EQ(session.has_value(), c.expiresAt.has_value());
        if (!session)
            continue;
        EXPECT_EQ(session->expiresAt, *c.expiresAt);
        // toJson() writes expires_at, so reading it back five days later keeps the same expiry
        // instead of counting anew.
        EXPECT_EQ(BackendSession::fromJson(session->toJson(), now.addDays(5))->toJson(), session->toJson());
    }
}

TEST_F(BackendConfigTest, NamesEachProblemAndDerivesAddressesAndStorageKey)
{
    const QString key = FakeBackend::kPublishableKey;
    struct Case
    {
        const char* url;
        QString key;
        const char* problem;   // empty: usable
    };
    const Case cases[] = {
        {"", key, "The backend address is not set (TALVEX_BACKEND_URL)."},
        {"not a url", key, "The backend address (TALVEX_BACKEND_URL) is not a valid http or https address."},
        {"https://", key, "The backend address (TALVEX_BACKEND_URL) is not a valid http or https address."},
        {"ftp://abc.example.com", key,
         "The backend address (TALVEX_BACKEND_URL) is not a valid http or https address."},
        {"https://user:pw@abc.example.com", key,
         "The backend address (TALVEX_BACKEND_URL) is not a valid http or https address."},
        {"http://abc.example.com", key,
         "The backend address (TALVEX_BACKEND_URL) must use https: plain http is allowed only to this machine."},
        {"http://10.0.0.1:54321", key,
         "The backend address (TALVEX_BACKEND_URL) must use https: plain http is allowed only to this machine."},
        {"https://abc.example.com", "", "The backend key is not set (TALVEX_BACKEND_KEY)."},
        {"https://abc.example.com", key, ""},
        {"http://127.0.0.1:54321", key, ""},
        {"http://localhost:54321", key, ""},
        {"http://[::1]:54321", key, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Parsed in StrictMode; an empty problem() reads as the empty text, which marks a usable
        // case.
        const BackendConfig config(QUrl(QString::fromUtf8(c.url), QUrl::StrictMode), c.key);
        EXPECT_EQ(config.problem().value_or(""), QString::fromUtf8(c.problem));
    }

    const BackendConfig hosted(QUrl("https://abcdefgh.supabase.co/"), key);
    EXPECT_EQ(hosted.storageKey(), "sb-abcdefgh-auth-token");
    EXPECT_EQ(hosted.accountUrl("token"), QUrl("https://abcdefgh.supabase.co/auth/v1/token"));
    EXPECT_EQ(hosted.tableUrl("slices"), QUrl("https://abcdefgh.supabase.co/rest/v1/slices"));
    const BackendConfig behindPath(QUrl("http://127.0.0.1:8000/backend//"), key);
    // The path is kept, and the empty segment of the doubled slash is dropped, before rest/v1 is
    // added.
    EXPECT_EQ(behindPath.tableUrl("glossary"), QUrl("http://127.0.0.1:8000/backend/rest/v1/glossary"));
}

TEST_F(BackendConfigTest, EnvironmentNamesAddressAndKey)
{
    // The spaces around the address must be trimmed away.
    qputenv("TALVEX_BACKEND_URL", " https://xyz.example.org ");
    qputenv("TALVEX_BACKEND_KEY", "sb_publishable_abc");
    const BackendConfig fromEnvironment = BackendConfig::fromEnvironment();
    // Unset before any check, so a failing expectation cannot leave them set for later tests.
    qunsetenv("TALVEX_BACKEND_URL");
    qunsetenv("TALVEX_BACKEND_KEY");
    EXPECT_EQ(fromEnvironment.baseUrl(), QUrl("https://xyz.example.org"));
    EXPECT_EQ(fromEnvironment.publishableKey(), "sb_publishable_abc");
    EXPECT_EQ(fromEnvironment.problem(), std::nullopt);
}

TEST_F(BackendConfigTest, UnusableConfigurationFailsEveryOperationUnsent)
{
    const BackendSession session = signIn(alice);
    const qsizetype before = backend.requests().size();
    // Every operation's error is this text: the prefix, then the address's problem.
    const QString problem = "Account sync is not configured: The backend address (TALVEX_BACKEND_URL) must use "
                            "https: plain http is allowed only to this machine.";
    // The stored session of a build whose address was changed since.
    BackendClient misconfigured(*preferences, http,
                                BackendConfig(QUrl("http://127.example.com"), FakeBackend::kPublishableKey),
                                clock.wallClock(), timing);
    // Written under the fixture's key; the misconfigured host also starts with the label 127, so
    // this is the key that client reads.
    preferences->setValue("supabase_auth_sb-127-auth-token", QJsonDocument(session.toJson()).toJson());

    const auto signedIn = runTask(misconfigured.signInWithOAuth(browser));
    EXPECT_EQ(signedIn->error().description(), problem);
    EXPECT_EQ(signedIn->error().kind(), BackendError::Kind::notConfigured);
    const auto selected = select(misconfigured, upper(alice));
    EXPECT_EQ(selected->error().description(), problem);
    const auto upserted = upsert(misconfigured, upper(alice), QJsonObject{{"id", "x"}});
    EXPECT_EQ((*upserted)->description(), problem);
    // Signing out still forgets the session here.
    const auto signedOut = runTask(misconfigured.signOut());
    EXPECT_EQ((*signedOut)->description(), problem);
    EXPECT_FALSE(preferences->contains(kSessionKey));
    // None of these reached the fake: the configuration is checked before anything is sent.
    EXPECT_EQ(requestsSince(before), QStringList{});
}
