// The stored session over time: refresh before use and by the ticker, one
// refresh at a time, what a refused or unreachable refresh does, the
// auth-state streams and the sign-out.
#include <QSignalSpy>
#include <QTimer>
#include <QUuid>

#include "BackendClientFixture.h"

namespace {

using BackendRefreshTest = BackendClientFixture;
using BackendStreamTest = BackendClientFixture;
using BackendSignOutTest = BackendClientFixture;

// The expected entries of requestsSince(before), compared as exact text. A change to the refresh
// grant, the select's order or limit, or the logout scope fails every case that lists one of
// these.
const QString kRefresh = "POST /auth/v1/token?grant_type=refresh_token";
const QString kSelect = "GET /rest/v1/glossary?select=*&order=id.asc&limit=1000";
const QString kLogout = "POST /auth/v1/logout?scope=global";

// The client's ticker; none before its first use.
QTimer* tickerOf(BackendClient& client) { return client.findChild<QTimer*>(); }

}  // namespace

// The refresh margin is 30 s. With 31 s or exactly 30 s left, the stored token is used as it is.
// With 29 s left, or an hour past expiry, a refresh is sent before the table request.
TEST_F(BackendRefreshTest, RefreshesBeforeARequestOnlyWithUnderTheMarginLeft)
{
    // One row of the table: a label, the seconds left on the session when the select starts, and
    // the request lines expected from then on.
    struct Case
    {
        const char* name;
        std::chrono::seconds left;
        QStringList requests;
    };
    const Case cases[] = {
        {"31 s left: used as it is", 31s, {kSelect}},
        {"30 s left: used as it is", 30s, {kSelect}},
        {"29 s left: refreshed first", 29s, {kRefresh, kSelect}},
        {"expired an hour ago: refreshed first", -3600s, {kRefresh, kSelect}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case signs in again, so it starts from a new session with a full lifetime and not
        // from the one the previous case may have refreshed.
        const BackendSession session = signIn(alice);
        ChangeLog announced;
        announced.follow(*client);
        // Puts the clock exactly c.left before expiry. For -3600s, expiresAt + 3600 s is an hour
        // after the session ended.
        clock.set(session.expiresAt.addSecs(-c.left.count()));
        // The request count before the select, so that requestsSince compares only this case's
        // requests.
        const qsizetype before = backend.requests().size();
        const auto result = select(*client, upper(alice));
        ASSERT_TRUE(result && result->ok()) << (result ? result->error().description().toStdString() : "");
        EXPECT_EQ(requestsSince(before), c.requests);
        // A refresh is the only way a case expects two requests, so the size alone tells which
        // branch to check.
        const bool refreshed = c.requests.size() == 2;
        const BackendSession stored = *client->storedSession();
        // The access token changes exactly when a refresh happened. An unneeded refresh, or a
        // missing one, both fail here.
        EXPECT_EQ(stored.accessToken != session.accessToken, refreshed);
        if (refreshed) {
            // The rotated session was stored before it was used and announced.
            EXPECT_EQ(backend.requests().last().header("Authorization"), "Bearer " + stored.accessToken.toUtf8());
            // Exactly one tokenRefreshed, labelled with the user's email. A refresh that announces
            // twice, or also announces a sign-in, fails this.
            EXPECT_EQ(announced.texts, QStringList{"tokenRefreshed alice@example.com"});
            // The announced session carries the new access token, not the one it replaced.
            EXPECT_EQ(announced.changes.first().session->accessToken, stored.accessToken);
            // The refreshed session expires 3600 s after the clock's current time. For the -3600s
            // case that is two hours after the old expiresAt.
            EXPECT_EQ(stored.expiresAt, QDateTime::fromSecsSinceEpoch(clock.now().toSecsSinceEpoch() + 3600, Qt::UTC));
        } else {
            // Without a refresh, nothing is announced.
            EXPECT_EQ(announced.texts, QStringList{});
        }
    }
}

// Three selects are started with 5 s left, and none is awaited before the next starts. All three
// wait on a single refresh and then each sends its own table request.
TEST_F(BackendRefreshTest, ThreeRequestsAtOnceShareOneRefresh)
{
    const BackendSession session = signIn(alice);
    clock.set(session.expiresAt.addSecs(-5));
    const qsizetype before = backend.requests().size();

    using Outcome = std::optional<Result<QJsonArray, BackendError>>;
    // Each outcome is shared and starts empty. storeResult fills it once its select ends, after
    // this loop has moved on.
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 3; ++i) {
        outcomes.push_back(std::make_shared<Outcome>());
        // No select is awaited here, so all three are in flight while the first refresh is still
        // pending.
        detail::storeResult(client->select("glossary", std::nullopt, upper(alice), kMaxPulledRows, 2s), outcomes.back());
    }
    // This is asserted, so a select that never ends fails here instead of the loop below reading
    // an empty optional.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(), [](const auto& o) { return o->has_value(); });
    }));
    for (const auto& outcome : outcomes)
        EXPECT_TRUE((*outcome)->ok()) << (*outcome)->error().description().toStdString();
    // A second refresh with the same token would be refused and end the session.
    EXPECT_EQ(requestsSince(before), (QStringList{kRefresh, kSelect, kSelect, kSelect}));
    // The session is still stored. A second refresh with the already-rotated token would have been
    // refused, and that would have removed it.
    EXPECT_TRUE(client->storedSession());
}

// The only select waiting on a refresh is cancelled. The refresh still completes, is stored and is
// announced, and no table request follows it.
TEST_F(BackendRefreshTest, CancelledWhileWaitingForTheRefreshTheRefreshStillLands)
{
    const BackendSession session = signIn(alice);
    clock.set(session.expiresAt.addSecs(-5));
    // Holds the refresh answer back for 100 ms, so the cancel below lands while the select is
    // still waiting for it.
    backend.addFault({.method = "POST", .path = "/auth/v1/token", .kind = FakeBackend::Fault::Kind::delay,
                      .delay = 100ms});
    ChangeLog announced;
    announced.follow(*client);
    const qsizetype before = backend.requests().size();

    // The last argument of select. Cancelling it ends that request alone.
    CancelToken cancel;
    auto waiting = std::make_shared<std::optional<Result<QJsonArray, BackendError>>>();
    detail::storeResult(client->select("glossary", std::nullopt, upper(alice), kMaxPulledRows, 2s, cancel), waiting);
    // Cancelled at once, while the delayed refresh is still outstanding.
    cancel.cancel();
    ASSERT_TRUE(waitUntil([&] { return waiting->has_value(); }));
    ASSERT_FALSE((*waiting)->ok());
    // The error is reported as a cancellation, not as a transport or status failure.
    EXPECT_TRUE((*waiting)->error().isCancelled());

    // The refresh was not the cancelled request's alone: it lands.
    ASSERT_TRUE(waitUntil([&] { return !announced.texts.isEmpty(); }));
    EXPECT_EQ(announced.texts, QStringList{"tokenRefreshed alice@example.com"});
    // Only the refresh went out. The cancelled select never sent its table request.
    EXPECT_EQ(requestsSince(before), QStringList{kRefresh});
    // The new refresh token replaced the old one in storage.
    EXPECT_NE(client->storedSession()->refreshToken, session.refreshToken);
}

// Only a refresh the backend refuses (a 400 for a revoked session) removes the stored session and
// stops the ticker. A 503, a 429, a dropped connection, being offline or no answer in time all
// keep the session and its refresh token, and the ticker keeps running.
TEST_F(BackendRefreshTest, RefusedRefreshEndsTheSessionAnUnreachableOneKeepsIt)
{
    struct Case
    {
        const char* name;
        // Run after sign-in, so the fault or revocation hits only the refresh the select triggers.
        std::function<void(BackendRefreshTest&)> arrange;
        bool sessionKept;
        // The expected description. If empty, the text is not compared, as for the dropped
        // connection and offline cases.
        QString error;
    };
    const Case cases[] = {
        {"revoked: 400", [](BackendRefreshTest& t) { t.backend.revokeSessions(t.alice.id); }, false,
         "Invalid Refresh Token: Session Revoked"},
        {"service unavailable: 503",
         [](BackendRefreshTest& t) {
             t.backend.addFault({.method = "POST", .path = "/auth/v1/token", .status = 503});
         },
         true, "Service unavailable"},
        {"rate limited: 429",
         [](BackendRefreshTest& t) {
             // A 429 gets the same description as a 503.
             t.backend.addFault({.method = "POST", .path = "/auth/v1/token", .status = 429});
         },
         true, "Service unavailable"},
        {"connection dropped",
         [](BackendRefreshTest& t) {
             // Every time: Qt sends a request again once when a kept-alive
             // connection closes before the answer.
             t.backend.addFault({.method = "POST",
                                 .path = "/auth/v1/token",
                                 .kind = FakeBackend::Fault::Kind::dropBeforeAnswer,
                                 .times = -1});
         },
         true, ""},
        {"offline", [](BackendRefreshTest& t) { t.backend.setOffline(true); }, true, ""},
        {"no answer in time",
         [](BackendRefreshTest& t) {
             // This case ends only through the 200 ms request timeout set below.
             t.backend.addFault({.method = "POST", .path = "/auth/v1/token",
                                 .kind = FakeBackend::Fault::Kind::noAnswer});
         },
         true, "The request timed out."},
    };
    // Set before the loop's newClient calls, so the no-answer case fails after 200 ms.
    timing.requestTimeout = 200ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undo the previous case's offline state and faults before signing in, or the sign-in
        // itself would fail.
        backend.setOffline(false);
        backend.clearFaults();
        // A new client per case, so the previous case's stored-session state and ticker do not
        // carry over.
        client = newClient(*preferences);
        const BackendSession session = signIn(alice);
        ChangeLog announced;
        announced.follow(*client);
        c.arrange(*this);
        // 1 s left, under the 30 s margin, so the select has to refresh first.
        clock.set(session.expiresAt.addSecs(-1));
        const qsizetype before = backend.requests().size();

        const auto result = select(*client, upper(alice));
        ASSERT_TRUE(result);
        ASSERT_FALSE(result->ok());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result->error().description(), c.error);
        }
        // Whatever the failure, the table request is not sent with a token that is known to be
        // expiring.
        EXPECT_FALSE(requestsSince(before).contains(kSelect)) << "no table request without a usable token";
        EXPECT_EQ(client->storedSession().has_value(), c.sessionKept);
        // "signedOut -" is announced only when the session is removed. The dash marks an event
        // that carries no session.
        EXPECT_EQ(announced.texts, c.sessionKept ? QStringList{} : QStringList{"signedOut -"});
        if (c.sessionKept) {
            // The refresh token is kept unchanged, so a later refresh can still use it.
            EXPECT_EQ(client->storedSession()->refreshToken, session.refreshToken);
            // The ticker keeps running while a session is stored, and is stopped once it is
            // removed.
            EXPECT_TRUE(tickerOf(*client)->isActive());
        } else {
            EXPECT_FALSE(tickerOf(*client)->isActive());
        }
    }
}

// A 401 on a table request leads to exactly one refresh and one resend. If the resend is refused
// again, the failure is returned and there is no third attempt. Both cases send the same three
// requests.
TEST_F(BackendRefreshTest, RefusedTokenIsRefreshedOnceAndTheRequestSentAgainOnce)
{
    struct Case
    {
        const char* name;
        int refusals;   // 401 answers to the table request
        QStringList requests;
        bool ok;
    };
    const Case cases[] = {
        {"expired early: refreshed and sent again", 1, {kSelect, kRefresh, kSelect}, true},
        {"refused again: no third try", 2, {kSelect, kRefresh, kSelect}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BackendSession session = signIn(alice);
        // The first c.refusals table GETs are answered 401. Later ones reach the fake's normal
        // handling.
        backend.addFault({.method = "GET", .path = "/rest/v1/glossary", .times = c.refusals, .status = 401});
        const qsizetype before = backend.requests().size();
        const auto result = select(*client, upper(alice));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok(), c.ok);
        EXPECT_EQ(requestsSince(before), c.requests);
        // The refresh rotated the token even when the resend then failed. The rotated token
        // remains stored.
        EXPECT_NE(client->storedSession()->accessToken, session.accessToken);
        // The last request, the resend, carried the new token.
        EXPECT_EQ(backend.requests().last().header("Authorization"),
                  "Bearer " + client->storedSession()->accessToken.toUtf8());
    }

    // Tokens the backend ended before their time.
    signIn(alice);
    // The backend ends the tokens while the stored expiresAt still lies in the future. The client
    // finds out only from the 401, which makes the same select, refresh, select sequence.
    backend.expireTokens();
    const qsizetype before = backend.requests().size();
    ASSERT_TRUE(select(*client, upper(alice))->ok());
    // A single select with no margin refresh first: the rejected select, then the refresh, then
    // the resend.
    EXPECT_EQ(requestsSince(before), (QStringList{kSelect, kRefresh, kSelect}));
}

// The ticker counts whole 30 s periods left and refreshes at three or fewer. 121 s is 4 whole
// periods, so nothing is sent. 119 s is 3, so the next tick refreshes. Once the new session has an
// hour left, later ticks send nothing.
TEST_F(BackendRefreshTest, TickerRefreshesAtThreeOrFewerWholePeriodsLeft)
{
    // A 5 ms tick gives many ticks in little real time, while the set clock decides what is left.
    timing.tickInterval = 5ms;
    // A new client, made after the interval is changed.
    client = newClient(*preferences);
    const BackendSession session = signIn(alice);
    ChangeLog announced;
    announced.follow(*client);
    QTimer* ticker = tickerOf(*client);
    ASSERT_TRUE(ticker && ticker->isActive());
    // Counts the ticker's timeouts, so the test waits for actual ticks rather than a set time.
    QSignalSpy ticks(ticker, &QTimer::timeout);

    // 4 whole periods (121 s): three ticks go by without a request.
    clock.set(session.expiresAt.addSecs(-121));
    const qsizetype before = backend.requests().size();
    // Three ticks at 121 s left, and none of them sent a request.
    ASSERT_TRUE(waitUntil([&] { return ticks.count() >= 3; }));
    EXPECT_EQ(requestsSince(before), QStringList{});

    // 3 whole periods (119 s): the next tick refreshes, once.
    clock.set(session.expiresAt.addSecs(-119));
    ASSERT_TRUE(waitUntil([&] { return !announced.texts.isEmpty(); }));
    EXPECT_EQ(announced.texts, QStringList{"tokenRefreshed alice@example.com"});
    EXPECT_NE(client->storedSession()->refreshToken, session.refreshToken);
    // The tick count at the refresh. Three further ticks must add no request to the single
    // kRefresh.
    const int ticksAtRefresh = int(ticks.count());
    ASSERT_TRUE(waitUntil([&] { return ticks.count() >= ticksAtRefresh + 3; }));
    EXPECT_EQ(requestsSince(before), QStringList{kRefresh});

    // No session stored: the ticker stops.
    ASSERT_FALSE(runTask(client->signOut())->has_value());
    // With no session stored, the ticker is stopped.
    EXPECT_FALSE(ticker->isActive());
}

// A client built over an expired stored session sends nothing and creates no ticker until
// something uses it. Subscribing to the auth state counts as a use.
TEST_F(BackendRefreshTest, NothingIsSentOrTimedBeforeFirstUse)
{
    signIn(alice);
    // Drops the signed-in client, so only the restarted one could send anything.
    client.reset();
    const qsizetype before = backend.requests().size();
    // Now a full hour on, so an eager check at start-up would have sent a refresh.
    clock.advance(3600s);   // expired: a first use would refresh it
    const auto restarted = newClient(*preferences);
    // Runs the event loop for 50 ms, to give any queued timer or request a chance to show up.
    spinFor(50);
    EXPECT_EQ(tickerOf(*restarted), nullptr);
    EXPECT_EQ(requestsSince(before), QStringList{});

    // The first use: the ticker is created as a child of the client and started.
    const auto stream = restarted->authStateChanges();
    ASSERT_NE(tickerOf(*restarted), nullptr);
    EXPECT_TRUE(tickerOf(*restarted)->isActive());
}

// The first element of each new auth-state stream carries the stored session. It is checked first
// only if it has expired. A refused refresh gives no session. An unreachable or failing backend
// leaves the stored session in the element unchanged.
TEST_F(BackendStreamTest, FirstElementCarriesTheStoredSessionOnceChecked)
{
    struct Case
    {
        const char* name;
        bool signedIn;
        std::chrono::seconds advance;
        std::function<void(BackendStreamTest&)> arrange;
        QString first;
        QStringList requests;
        bool refreshed;
    };
    // Used by cases that need nothing arranged beyond sign-in and the clock.
    const auto none = [](BackendStreamTest&) {};
    const Case cases[] = {
        {"nobody signed in", false, 0s, none, "initialSession -", {}, false},
        {"still valid: as stored, unchecked", true, 60s, none, "initialSession alice@example.com", {}, false},
        {"expired: refreshed", true, 3600s, none, "initialSession alice@example.com", {kRefresh}, true},
        {"expired and refused: none", true, 3600s,
         [](BackendStreamTest& t) { t.backend.revokeSessions(t.alice.id); }, "initialSession -", {kRefresh},
         false},
        // Offline at start: the session stays, and the stream must say so, or
        // a later sign-out would find nothing to end.
        {"expired, backend unreachable: as stored", true, 3600s,
         [](BackendStreamTest& t) { t.backend.setOffline(true); }, "initialSession alice@example.com", {}, false},
        {"expired, backend failing: as stored", true, 3600s,
         [](BackendStreamTest& t) {
             // A 502 is answered and recorded as a refresh request, unlike the offline case, yet
             // the session still stays.
             t.backend.addFault({.method = "POST", .path = "/auth/v1/token", .status = 502});
         },
         "initialSession alice@example.com", {kRefresh}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New preferences and a new client for each case, so an earlier case's stored session
        // cannot show up here.
        backend.setOffline(false);
        client.reset();
        preferences = newPreferences();
        client = newClient(*preferences);
        // Nobody-signed-in cases get an empty session. Its token is only read where the stream
        // carries a session.
        const BackendSession session = c.signedIn ? signIn(alice) : BackendSession{};
        // The app starts again later.
        client = newClient(*preferences);
        // 60 s leaves the hour-long session valid. 3600 s lets it expire.
        clock.advance(c.advance);
        c.arrange(*this);
        const qsizetype before = backend.requests().size();

        const std::unique_ptr<AuthStateStream> stream = client->authStateChanges();
        ChangeLog seen;
        seen.follow(*stream);
        // Following the stream delivers nothing at once. The first element only arrives through
        // the event loop.
        EXPECT_EQ(seen.texts, QStringList{}) << "the first element comes after subscribing";
        ASSERT_TRUE(waitUntil([&] { return !seen.texts.isEmpty(); }));
        EXPECT_EQ(seen.texts, QStringList{c.first});
        EXPECT_EQ(requestsSince(before), c.requests);
        // When the element carries a session, its token matches the stored one, and it differs
        // from the sign-in token only if it was refreshed.
        if (seen.changes.first().session) {
            const QString token = seen.changes.first().session->accessToken;
            EXPECT_EQ(token != session.accessToken, c.refreshed);
            EXPECT_EQ(token, client->storedSession()->accessToken);
        } else {
            // An element without a session means none is stored, as after the refused refresh.
            EXPECT_FALSE(client->storedSession());
        }
    }
}

// Each stream's first element reflects the state when it was subscribed. Later changes follow in
// order. The client's own authStateChanged signal has no initial element.
TEST_F(BackendStreamTest, EachSubscriberGetsItsOwnFirstElementThenEveryChangeInOrder)
{
    // Logs the client's signal directly, as the baseline without an initial element.
    ChangeLog signal;
    signal.follow(*client);
    const auto early = client->authStateChanges();
    ChangeLog earlyLog;
    earlyLog.follow(*early);
    ASSERT_TRUE(waitUntil([&] { return !earlyLog.texts.isEmpty(); }));

    const BackendSession session = signIn(alice);
    const auto late = client->authStateChanges();
    ChangeLog lateLog;
    lateLog.follow(*late);
    ASSERT_TRUE(waitUntil([&] { return !lateLog.texts.isEmpty(); }));

    // 10 s left, so this select refreshes and produces the tokenRefreshed the three logs expect.
    clock.set(session.expiresAt.addSecs(-10));
    ASSERT_TRUE(select(*client, upper(alice))->ok());
    std::unique_ptr<AuthStateStream> ended = client->authStateChanges();
    // Destroyed before the refresh's announcement could reach it. The later changes must still
    // reach the other streams.
    ended.reset();   // a subscriber that has gone gets nothing, and nothing breaks
    ASSERT_FALSE(runTask(client->signOut())->has_value());

    EXPECT_EQ(earlyLog.texts, (QStringList{"initialSession -", "signedIn alice@example.com",
                                           "tokenRefreshed alice@example.com", "signedOut -"}));
    EXPECT_EQ(lateLog.texts, (QStringList{"initialSession alice@example.com", "tokenRefreshed alice@example.com",
                                          "signedOut -"}));
    EXPECT_EQ(signal.texts, (QStringList{"signedIn alice@example.com", "tokenRefreshed alice@example.com",
                                         "signedOut -"}));
}

// With no stored session, signOut succeeds without sending anything or announcing a change.
TEST_F(BackendSignOutTest, WithoutASessionNothingIsSent)
{
    ChangeLog announced;
    announced.follow(*client);
    const auto result = runTask(client->signOut());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    // The backend saw no request at all, not even a refresh.
    EXPECT_EQ(backend.requests().size(), 0);
    EXPECT_EQ(announced.texts, QStringList{});
}

// Every outcome of the logout removes the stored session before announcing signedOut. A 401, 403
// or 404 counts as success. A 500 is returned as "Service unavailable", but the session is still
// gone locally.
TEST_F(BackendSignOutTest, ForgetsTheSessionFirstThenEndsItEverywhere)
{
    struct Case
    {
        const char* name;
        int status;   // the logout's answer; 0: the fake's own
        QString error;   // empty: success
    };
    const Case cases[] = {
        {"ended", 0, ""},
        {"unknown token: 401", 401, ""},
        {"forbidden: 403", 403, ""},
        {"no such session: 404", 404, ""},
        {"server failure: 500", 500, "Service unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second device signed in as the same user, to show whether the logout's global scope
        // reached it.
        const auto otherPrefs = newPreferences();
        const auto otherDevice = newClient(*otherPrefs);
        signIn(*otherDevice, alice);
        const BackendSession session = signIn(alice);
        // Status 0 lets the fake give its own successful answer.
        if (c.status)
            backend.addFault({.method = "POST", .path = "/auth/v1/logout", .status = c.status});
        ChangeLog announced;
        announced.follow(*client);
        bool storedWhenAnnounced = true;
        // Destroyed at the end of the iteration, which disconnects the lambda, so earlier cases'
        // handlers don't write to a flag that no longer exists.
        const QObject caseScope;
        QObject::connect(client.get(), &BackendClient::authStateChanged, &caseScope,
                         [&] { storedWhenAnnounced = preferences->contains(kSessionKey); });
        const qsizetype before = backend.requests().size();

        const auto result = runTask(client->signOut());
        ASSERT_TRUE(result);
        EXPECT_EQ(result->has_value() ? (*result)->description() : QString(), c.error);
        EXPECT_EQ(announced.texts, QStringList{"signedOut -"});
        EXPECT_FALSE(storedWhenAnnounced) << "removed before it is announced";
        EXPECT_FALSE(preferences->contains(kSessionKey));
        EXPECT_EQ(requestsSince(before), QStringList{kLogout});
        // The logout is sent with the session's own access token.
        EXPECT_EQ(backend.requests().last().header("Authorization"), "Bearer " + session.accessToken.toUtf8());
        // Only when the logout succeeded. An hour later the other device's access token has
        // expired and its refresh is refused, so its select fails and its session is removed. The
        // clock is then put back for the next case.
        if (c.status == 0) {
            // Global: the other device's session can no longer be refreshed.
            clock.advance(3600s);
            EXPECT_FALSE(select(*otherDevice, upper(alice))->ok());
            EXPECT_FALSE(otherDevice->storedSession());
            clock.advance(-3600s);
        }
    }
}

// An expired session is refreshed before the logout, so the logout is sent with a valid token and
// still ends the other device's session. The refreshed session is not written back to storage.
TEST_F(BackendSignOutTest, ExpiredTokenIsRefreshedSoTheSignOutReachesEveryDevice)
{
    const auto otherPrefs = newPreferences();
    const auto otherDevice = newClient(*otherPrefs);
    signIn(*otherDevice, alice);
    const BackendSession session = signIn(alice);
    // 10 s past expiry.
    clock.set(session.expiresAt.addSecs(10));
    const qsizetype before = backend.requests().size();

    const auto result = runTask(client->signOut());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_EQ(requestsSince(before), (QStringList{kRefresh, kLogout}));
    EXPECT_FALSE(preferences->contains(kSessionKey)) << "the refreshed session is not stored again";
    // Without having to wait, the other device's next select already fails: its refresh is
    // refused.
    EXPECT_FALSE(select(*otherDevice, upper(alice))->ok());
    EXPECT_FALSE(otherDevice->storedSession());
}

// An offline restart keeps the expired session in the first element. A later sign-out still
// removes the session and announces signedOut, and returns a transport error for the logout it
// could not send.
TEST_F(BackendSignOutTest, OfflineStartThenSignOutForgetsTheSessionAndReportsTheNetwork)
{
    signIn(alice);
    client = newClient(*preferences);
    clock.advance(3600s);
    backend.setOffline(true);
    const auto stream = client->authStateChanges();
    ChangeLog seen;
    seen.follow(*stream);
    ASSERT_TRUE(waitUntil([&] { return !seen.texts.isEmpty(); }));
    ASSERT_EQ(seen.texts, QStringList{"initialSession alice@example.com"});

    const auto result = runTask(client->signOut());
    ASSERT_TRUE(result && result->has_value());
    // The network failure is reported as a transport error, not as a backend status.
    EXPECT_EQ((*result)->kind(), BackendError::Kind::transport);
    EXPECT_EQ(seen.texts, (QStringList{"initialSession alice@example.com", "signedOut -"}));
    EXPECT_FALSE(preferences->contains(kSessionKey));
}
