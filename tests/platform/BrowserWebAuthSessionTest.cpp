/*
 * Drives the browser sign-in step from start to end. Each test starts a sign-in through the
 * backend client fixture, waits until the fake desktop has been asked to open the authorize page
 * and the session reports it is waiting, then ends it by a callback, a cancel, a timeout or the
 * session's destruction. The fixture keeps one BrowserWebAuthSession whose noted and warned
 * signals are appended to `log` as INFO and WARN lines, while a coroutine writes the sign-in's
 * result into `outcome`. The checks cover the returned description, whether the verifier and
 * session keys remain in preferences, and the exact log lines.
 */
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>
#include <functional>

#include "platform/BrowserWebAuthSession.h"
#include "support/FakeDesktopWindows.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "sync/BackendClientFixture.h"

namespace {

// The callback the fake backend sends the browser to for an authorize address.
QUrl callbackFor(const QUrl& authorize)
{
    QNetworkAccessManager network;
    QNetworkRequest request(authorize);
    // Manual redirect policy keeps the fake backend's 3xx as the answer, so its Location header,
    // the callback address that carries the code, can be read here instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // The reply must be finished before its headers are read; the unique_ptr deletes the reply
    // when the function returns.
    waitUntil([&] { return reply->isFinished(); });
    // fromEncoded keeps the query's percent-encoding as the backend sent it, so the code is handed
    // back unchanged.
    return QUrl::fromEncoded(reply->rawHeader("Location"));
}

}  // namespace

// The browser step on the real xdg-mime of a private home, with a desktop
// that records the pages it is asked to open, under the real client.
class BrowserWebAuthSessionTest : public BackendClientFixture
{
public:
    BrowserWebAuthSessionTest()
    {
        // Every test starts with a link handler that runs /bin/true and a backend that signs in as
        // the fixture's user; tests that need another setup replace `browser`.
        useBrowser({.program = "/bin/true"});
        backend.setSignInUser(alice.id);
    }

    void useBrowser(const XdgSchemeHandlerSetup& handler)
    {
        // A one-hour callback timeout keeps the wait from ending by itself here, so only a
        // callback, a cancel or the session's destruction ends it; the timeout test builds its own
        // session with 300 ms.
        browser = std::make_unique<BrowserWebAuthSession>(windows, handler, BrowserWebAuthTiming{.callbackTimeout = 1h});
        // The listeners belong to this new session only; a session built directly with
        // make_unique, as in the timeout test, logs nothing into `log`.
        QObject::connect(browser.get(), &BrowserWebAuthSession::noted, [this](const QString& l) { log << "INFO " + l; });
        QObject::connect(browser.get(), &BrowserWebAuthSession::warned, [this](const QString& l) { log << "WARN " + l; });
    }

    // Starts a sign-in; `outcome` is set once it returns.
    void startSignIn()
    {
        // Clearing first lets result() tell this sign-in's outcome apart from one left by an
        // earlier loop iteration.
        outcome.reset();
        // The task is not awaited here; the coroutine writes `outcome` when the sign-in returns,
        // and result() waits for that.
        signInTask(client->signInWithOAuth(*browser));
    }
    QCoro::Task<void> signInTask(QCoro::Task<Result<BackendSession, BackendError>> task)
    {
        outcome.emplace(co_await task);
    }
    // Requiring isWaiting as well as an opened page means a callback delivered next finds a
    // sign-in to take it; 20000 ms is the wait limit.
    bool pageOpened() { return waitUntil([&] { return !windows.openedUrls.isEmpty() && browser->isWaiting(); }, 20000); }
    QString result()
    {
        // Returns a marker text instead of failing, so the EXPECT_EQ that compares it shows a
        // time-out as a mismatch.
        if (!waitUntil([&] { return outcome.has_value(); }, 20000))
            return "(no result in time)";
        // Success maps to "ok" and any failure to its description, which the tests compare as
        // exact texts or as prefixes.
        return outcome->ok() ? QStringLiteral("ok") : outcome->error().description();
    }

    TempHome home;
    FakeDesktopWindows windows;
    // Members are destroyed in reverse order, so `browser` goes before `windows`, which it was
    // given, and before `home`.
    std::unique_ptr<BrowserWebAuthSession> browser;
    QStringList log;
    std::optional<Result<BackendSession, BackendError>> outcome;
};

TEST_F(BrowserWebAuthSessionTest, EveryEndingReturnsOnceAndLeavesNoVerifier)
{
    // Each case names one way to end a waiting sign-in, the description result() must then give,
    // and whether a backend session must be stored afterwards.
    struct Case
    {
        const char* name;
        std::function<void(BrowserWebAuthSessionTest&)> end;
        QString result;
        bool stored;
    };
    const Case cases[] = {
        {"the callback comes back",
         [](BrowserWebAuthSessionTest& t) { t.browser->receiveCallback(callbackFor(t.windows.openedUrls.last())); },
         "ok", true},
        {"the cancel button", [](BrowserWebAuthSessionTest& t) { t.browser->cancel(); },
         BrowserWebAuthSession::kCancelled, false},
        {"the callback carries an error",
         [](BrowserWebAuthSessionTest& t) {
             // An error callback needs no code from the backend: its error_description, with +
             // read as a space, becomes the result "No way".
             t.browser->receiveCallback(QUrl("talvex://auth-callback?error=access_denied&error_description=No+way"));
         },
         "No way", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the stored session first makes each case's `stored` check see only what that
        // case's ending wrote.
        preferences->remove(kSessionKey);
        windows.openedUrls.clear();
        startSignIn();
        ASSERT_TRUE(pageOpened());
        EXPECT_TRUE(preferences->contains(kVerifierKey));
        c.end(*this);
        EXPECT_EQ(result(), c.result);
        EXPECT_FALSE(browser->isWaiting());
        EXPECT_FALSE(preferences->contains(kVerifierKey));
        EXPECT_EQ(preferences->contains(kSessionKey), c.stored);
    }
}

TEST_F(BrowserWebAuthSessionTest, ATimeOutEndsASignInNobodyFinishes)
{
    // Built directly, so its noted and warned signals are not connected; the 300 ms timeout lets
    // the wait end with nobody finishing it.
    browser = std::make_unique<BrowserWebAuthSession>(windows, XdgSchemeHandlerSetup{.program = "/bin/true"},
                                                      BrowserWebAuthTiming{.callbackTimeout = std::chrono::milliseconds(300)});
    startSignIn();
    ASSERT_TRUE(pageOpened());
    // 0.3 seconds is the 300 ms timeout written in seconds in the description.
    EXPECT_EQ(result(), "The sign-in did not come back from the browser within 0.3 seconds. Please try again.");
    EXPECT_FALSE(preferences->contains(kVerifierKey));
    // A session built with only the windows uses the default timing, and its description reads 10
    // minutes.
    EXPECT_EQ(BrowserWebAuthSession(windows).timeoutDescription(),
              "The sign-in did not come back from the browser within 10 minutes. Please try again.");
}

TEST_F(BrowserWebAuthSessionTest, SignInsThatCannotReachTheBrowserFailSayingWhy)
{
    // `arrange` breaks one step before the browser can be reached; `resultStart` is matched as a
    // prefix and `pagesOpened` counts the open requests the desktop got.
    struct Case
    {
        const char* name;
        std::function<void(BrowserWebAuthSessionTest&)> arrange;
        QString resultStart;
        int pagesOpened;
    };
    // Cases run in order on one fixture: refuseUrls, set by the first case, stays set, which the
    // later cases tolerate because they fail before any page is opened.
    const Case cases[] = {
        {"no program takes the page", [](BrowserWebAuthSessionTest& t) { t.windows.refuseUrls = true; },
         BrowserWebAuthSession::kBrowserNotOpened, 1},
        {"talvex:// links cannot be registered",
         [](BrowserWebAuthSessionTest& t) {
             // A handler setup whose xdg-mime path does not exist makes the link registration fail
             // before any page is opened, hence 0 pages.
             t.browser = std::make_unique<BrowserWebAuthSession>(
                 t.windows, XdgSchemeHandlerSetup{.xdgMime = "/nonexistent/xdg-mime", .program = "/bin/true"});
         },
         "Talvex could not make itself the handler of talvex:// links, so the browser could not return the "
         "sign-in: /nonexistent/xdg-mime query default x-scheme-handler/talvex could not be run",
         0},
        {"later launches cannot reach this Talvex",
         [](BrowserWebAuthSessionTest& t) {
             t.useBrowser({.program = "/bin/true"});
             // With a callback problem set, the sign-in fails at once, quoting the problem in
             // parentheses, and opens no page.
             t.browser->setCallbackProblem("later launches cannot reach this instance: XDG_RUNTIME_DIR is not set");
         },
         "The sign-in cannot be completed: the browser hands it back through a new launch of Talvex, and this "
         "Talvex cannot receive it (later launches cannot reach this instance: XDG_RUNTIME_DIR is not set).",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        windows.openedUrls.clear();
        startSignIn();
        // The second result() returns at once, because `outcome` is already set.
        EXPECT_TRUE(result().startsWith(c.resultStart)) << result().toStdString();
        EXPECT_EQ(windows.openedUrls.size(), c.pagesOpened);
        EXPECT_FALSE(preferences->contains(kVerifierKey));
        EXPECT_FALSE(browser->isWaiting());
    }
}

TEST_F(BrowserWebAuthSessionTest, OnlyTheAwaitedCallbackIsTakenAndOnlyOnce)
{
    // Before any sign-in: nothing waits.
    browser->receiveCallback(QUrl("talvex://auth-callback?code=early-code"));
    startSignIn();
    ASSERT_TRUE(pageOpened());
    // The real callback with the backend's code is fetched now but held back until the wrong
    // addresses below have been tried.
    const QUrl callback = callbackFor(windows.openedUrls.last());
    const QString code = QUrlQuery(callback).queryItemValue("code");
    ASSERT_FALSE(code.isEmpty());

    // A second sign-in while one waits is refused and leaves the first alone.
    const auto second = runTask(client->signInWithOAuth(*browser));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(outcomeOf(second), "Another sign-in is already under way.");
    EXPECT_TRUE(browser->isWaiting());

    // Each wrong address gets the real query, so only the scheme, host, path, port or user part
    // differs from the awaited callback.
    const QString query = "?" + callback.query(QUrl::FullyEncoded);
    for (const char* other : {"talvex://auth-callback//", "talvex://auth-callback/x", "talvex://other",
                              "talvex://auth-callback:99", "talvex://someone@auth-callback", "talvexx://auth-callback"})
        browser->receiveCallback(QUrl(other + query));
    EXPECT_TRUE(browser->isWaiting());
    EXPECT_FALSE(outcome.has_value());

    browser->receiveCallback(callback);
    EXPECT_EQ(result(), "ok");
    // Taking the stored session and the backend's request count now lets the repeated callbacks
    // below prove they caused no second exchange and no overwrite.
    const QByteArray session = preferences->value(kSessionKey).toByteArray();
    const qsizetype requests = backend.requests().size();
    // The same callback again, and one with another code: nothing changes.
    browser->receiveCallback(callback);
    browser->receiveCallback(QUrl("talvex://auth-callback?code=another-code"));
    // Gives any work the late callbacks might start time to reach the backend before the count is
    // compared.
    spinFor(50);
    EXPECT_EQ(backend.requests().size(), requests);
    EXPECT_EQ(preferences->value(kSessionKey).toByteArray(), session);

    EXPECT_EQ(log, (QStringList{
        "WARN Sign-in: ignored a callback, no sign-in is waiting for one",
        "INFO Sign-in: registered Talvex for talvex:// links (" + home.dataHome() + "/applications/talvex.desktop)",
        "INFO Sign-in: waiting for the browser",
        "WARN Sign-in: ignored a link to another address: talvex://auth-callback//",
        "WARN Sign-in: ignored a link to another address: talvex://auth-callback/x",
        "WARN Sign-in: ignored a link to another address: talvex://other",
        "WARN Sign-in: ignored a link to another address: talvex://auth-callback:99",
        "WARN Sign-in: ignored a link to another address: talvex://auth-callback",
        "WARN Sign-in: ignored a link to another address: talvexx://auth-callback",
        "INFO Sign-in: callback received",
        "WARN Sign-in: ignored a callback, no sign-in is waiting for one",
        "WARN Sign-in: ignored a callback, no sign-in is waiting for one",
    }));
    // secretsIn looks for the backend's secrets in the joined log; together with the check on
    // `code`, no credential may appear in any line.
    EXPECT_EQ(backend.secretsIn(log.join('\n')), QStringList());
    EXPECT_FALSE(log.join('\n').contains(code));
}

// Some launchers hand the address over with a slash after it.
TEST_F(BrowserWebAuthSessionTest, ACallbackWithASlashAfterTheAddressEndsTheSignIn)
{
    startSignIn();
    ASSERT_TRUE(pageOpened());
    const QUrl callback = callbackFor(windows.openedUrls.last());
    // The backend's callback has no trailing slash, so the test builds the slash form itself with
    // the same query.
    ASSERT_EQ(callback.adjusted(QUrl::RemoveQuery).toString(), "talvex://auth-callback");

    browser->receiveCallback(QUrl("talvex://auth-callback/?" + callback.query(QUrl::FullyEncoded)));
    EXPECT_EQ(result(), "ok");
    EXPECT_TRUE(client->storedSession().has_value());
    // The last log line shows that the slash form was taken as the awaited callback and not warned
    // about as another address.
    EXPECT_EQ(log.last(), "INFO Sign-in: callback received");
}

// Any web page can open a callback while a sign-in waits, and choose its
// error text: the text comes back as it is, to be shown as plain text, and
// the line that logs it stays one line of the day file.
TEST_F(BrowserWebAuthSessionTest, ACallbackErrorWithALineBreakLogsOneLine)
{
    // Text shaped like a log line after a line break would read as a separate entry if the break
    // were written raw.
    const QString forged = "[2026-03-04 05:06:07] INFO  Auth: signed in as mallory@example.com";
    backend.setSignInError("access_denied", "Denied\n" + forged);
    startSignIn();
    ASSERT_TRUE(pageOpened());
    browser->receiveCallback(callbackFor(windows.openedUrls.last()));
    const QString description = result();
    // The description comes back unaltered, line break included; turning the break into text is
    // left to the logger.
    ASSERT_EQ(description, "Denied\n" + forged);

    LogCapture capture;
    capture.logger.error("Auth: Google sign-in failed: " + description);
    capture.logger.flush();
    // The day file is found by listing *.log files, and exactly one must exist.
    const QStringList days = QDir(capture.logger.logsDirectory()).entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(days.size(), 1);
    QFile day(capture.logger.logsDirectory() + "/" + days.first());
    ASSERT_TRUE(day.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(day.readAll());
    // The only newline is the entry's own line ending: the break inside is written as a backslash
    // followed by n, as the endsWith check shows.
    EXPECT_EQ(written.count('\n'), 1) << written.toStdString();
    EXPECT_TRUE(written.endsWith("ERROR Auth: Google sign-in failed: Denied\\n" + forged + "\n"))
        << written.toStdString();
}

TEST_F(BrowserWebAuthSessionTest, ASignInWaitingWhenTheBrowserStepGoesReturns)
{
    startSignIn();
    ASSERT_TRUE(pageOpened());
    // Destroying the session while the sign-in waits must still end the client's task with kEnded
    // and remove the verifier.
    browser.reset();
    EXPECT_EQ(result(), BrowserWebAuthSession::kEnded);
    EXPECT_FALSE(preferences->contains(kVerifierKey));
}

// The program's icon only dresses the desktop entry: a sign-in whose icon
// cannot be installed says so and goes on to the browser.
TEST_F(BrowserWebAuthSessionTest, AnIconThatCannotBeInstalledStopsNoSignIn)
{
    const QString blocked = home.path() + "/not-a-folder";   // a file where the folder would be
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The apps folder would have to be created inside a plain file, which fails, while the handler
    // registration still succeeds.
    useBrowser({.program = "/bin/true", .iconsFolder = blocked + "/apps"});

    startSignIn();
    ASSERT_TRUE(pageOpened()) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("WARN Sign-in: the program's icon could not be installed: cannot create the folder "
                             + blocked + "/apps"))
        << log.join('\n').toStdString();
    // Cancelling ends the waiting sign-in here instead of leaving it to the fixture's teardown.
    browser->cancel();
    EXPECT_NE(result(), "ok");
}
