/*
 * Tests the update check from end to end. Each test queues answers on a local HTTP fake, or points
 * the check at a file on disk, a closed port or an address off the loopback network, through the
 * TALVEX_UPDATE_FEED_URL variable. It sets the running version through QCoreApplication, runs one
 * check to its end and inspects the result's kind, detail and newest release, and which requests
 * the fake received. Each check builds its own HttpClient and Updater, so only the environment and
 * the application version carry from one check to the next.
 */
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTcpServer>
#include <gtest/gtest.h>

#include "platform/HttpClient.h"
#include "platform/Updater.h"
#include "support/HttpFake.h"
#include "support/OffLoopbackListener.h"
#include "support/QStringPrinter.h"
#include "support/RunTask.h"

using namespace std::chrono_literals;
using Kind = UpdateCheckResult::Kind;

namespace {

QByteArray feedOf(const QList<QByteArray>& versions)
{
    QByteArray items;
    for (const QByteArray& v : versions) {
        items += "<item><title>Talvex " + v + "</title>"
                 "<sparkle:releaseNotesLink>https://talvex.app/notes/" + v + "</sparkle:releaseNotesLink>"
                 "<enclosure url=\"https://talvex.app/dl/talvex-" + v + ".tar.gz\" length=\"10\""
                 " type=\"application/x-gzip\" sparkle:version=\"" + v + "\"/></item>";
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
           + items + "</channel></rss>";
}

// The status is set apart from the body, so an answer that is not 2xx can still carry a feed that
// would read as an update.
HttpFake::Answer xml(int status, const QByteArray& body)
{
    HttpFake::Answer answer;
    answer.status = status;
    answer.headers = {{"Content-Type", "application/rss+xml"}};
    answer.body = body;
    return answer;
}

class UpdaterCheck : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from 0.1.0 unless it sets another version before its check.
        QCoreApplication::setApplicationVersion("0.1.0");
        pointAt(fake.url().toString() + "/appcast.xml");
    }
    // Unset after each test so that no later test inherits an address pointing at a fake that no
    // longer exists.
    void TearDown() override { qunsetenv("TALVEX_UPDATE_FEED_URL"); }

    static void pointAt(const QString& url) { qputenv("TALVEX_UPDATE_FEED_URL", url.toUtf8()); }

    UpdateCheckResult check(UpdaterTiming timing = {})
    {
        HttpClient http;
        // The second argument maps a key to its text; here each key maps to itself.
        Updater updater(http, [](const QString& key) { return key; }, timing);
        const std::optional<UpdateCheckResult> result = runTask(updater.check());
        if (!result)
            ADD_FAILURE() << "the check did not finish";
        // When runTask returns nothing, ADD_FAILURE marks the test failed, and this placeholder
        // result lets the test go on to report its other expectations instead of stopping at
        // value().
        return result.value_or(UpdateCheckResult{Kind::networkError, {}, {}, "unfinished"});
    }

    HttpFake fake;
};

}  // namespace

TEST_F(UpdaterCheck, ANewerVersionInTheFeedIsAnUpdate)
{
    fake.enqueue(xml(200, feedOf({"0.2.0"})));
    const UpdateCheckResult result = check();
    EXPECT_EQ(result.kind, Kind::updateAvailable);
    EXPECT_EQ(result.runningVersion, "0.1.0");
    ASSERT_TRUE(result.newest);
    EXPECT_EQ(result.newest->version->text(), "0.2.0");
    EXPECT_EQ(result.newest->downloadUrl, QUrl("https://talvex.app/dl/talvex-0.2.0.tar.gz"));
    EXPECT_EQ(result.newest->releaseNotesUrl, QUrl("https://talvex.app/notes/0.2.0"));

    ASSERT_EQ(fake.requests().size(), 1);
    EXPECT_EQ(fake.requests().first().method, "GET");
    EXPECT_EQ(fake.requests().first().path, "/appcast.xml");
}

// A feed that has moved is read where it went.
TEST_F(UpdaterCheck, AMovedFeedIsFollowedToItsNewAddress)
{
    HttpFake moved;
    // The one `moved` fake lives across all four statuses, so its request count grows by exactly
    // one for each redirect that was followed.
    qsizetype followed = 0;
    for (int status : {301, 302, 307, 308}) {
        SCOPED_TRACE(status);
        HttpFake::Answer redirect = HttpFake::Answer::text(status, "moved");
        // An absolute Location on the second server, so a check that never followed it would leave
        // `moved` without requests.
        redirect.headers = {{"Location", moved.url().resolved(QUrl("/feeds/appcast.xml")).toEncoded()}};
        fake.enqueue(redirect);
        moved.enqueue(xml(200, feedOf({"0.2.0"})));
        const UpdateCheckResult result = check();
        EXPECT_EQ(result.kind, Kind::updateAvailable) << result.detail.toStdString();
        ASSERT_EQ(moved.requests().size(), ++followed);
        EXPECT_EQ(moved.requests().last().path, "/feeds/appcast.xml");
    }
}

TEST_F(UpdaterCheck, NewestOfSeveralAgainstTheRunningVersion)
{
    struct Case
    {
        const char* running;
        QList<QByteArray> feed;
        Kind kind;
        const char* newest;
    };
    // "0.1" equals "0.1.0"; "0.1.0-beta" is the newest in its feed yet not newer than 0.1.0;
    // "0.10.0" beats "0.9.0" by number, not by text; "1.0.0-beta" is older than "1.0.0". The
    // newest is reported even when the result is upToDate.
    const Case cases[] = {
        {"0.1.0", {"0.1.0"}, Kind::upToDate, "0.1.0"},
        {"0.1.0", {"0.1"}, Kind::upToDate, "0.1"},
        {"0.1.0", {"0.0.9", "0.1.0-beta"}, Kind::upToDate, "0.1.0-beta"},
        // The newest, not the first: feeds list releases in any order.
        {"0.1.0", {"0.0.5", "0.10.0", "0.9.0"}, Kind::updateAvailable, "0.10.0"},
        {"0.9.0", {"0.10.0", "0.8.0"}, Kind::updateAvailable, "0.10.0"},
        {"0.10.0", {"0.9.0", "0.10.0"}, Kind::upToDate, "0.10.0"},
        {"1.0.0", {"0.10.0", "0.9.9"}, Kind::upToDate, "0.10.0"},
        {"1.0.0-beta", {"1.0.0"}, Kind::updateAvailable, "1.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " against " + feedOf(c.feed).toStdString());
        QCoreApplication::setApplicationVersion(c.running);
        fake.enqueue(xml(200, feedOf(c.feed)));
        const UpdateCheckResult result = check();
        EXPECT_EQ(result.kind, c.kind);
        ASSERT_TRUE(result.newest);
        EXPECT_EQ(result.newest->version->text(), c.newest);
    }
}

TEST_F(UpdaterCheck, FeedsThatTellNothing)
{
    fake.enqueue(xml(200, "<rss><channel><item><title>Talvex</title>"));
    UpdateCheckResult result = check();
    EXPECT_EQ(result.kind, Kind::unreadableFeed);
    // A truncated document is reported with the XML parser's own message.
    EXPECT_TRUE(result.detail.startsWith("Premature end of document")) << result.detail.toStdString();
    EXPECT_FALSE(result.newest);

    // Well-formed, but its enclosure has no sparkle:version.
    fake.enqueue(xml(200, "<rss><channel><item><title>Talvex</title><enclosure url=\"u\"/></item></channel></rss>"));
    result = check();
    EXPECT_EQ(result.kind, Kind::noVersion);
    EXPECT_FALSE(result.newest);

    // A captive portal's page in place of the feed.
    fake.enqueue(HttpFake::Answer::text(200, "<html><body>Log in first</body></html>"));
    result = check();
    EXPECT_EQ(result.kind, Kind::unreadableFeed);
    EXPECT_EQ(result.detail, "not an RSS feed (its root element is <html>)");
}

TEST_F(UpdaterCheck, AnAnswerOtherThan2xxIsItsStatus)
{
    // 304 is not a success either, though it is below 400.
    for (int status : {404, 500, 304}) {
        SCOPED_TRACE(status);
        // A body that would read as a feed with an update must not count.
        fake.enqueue(xml(status, feedOf({"9.0.0"})));
        const UpdateCheckResult result = check();
        EXPECT_EQ(result.kind, Kind::httpStatus);
        EXPECT_EQ(result.detail, QString::number(status));
        EXPECT_FALSE(result.newest);
    }
}

// However a feed is served, more than a feed may hold is refused unread.
TEST_F(UpdaterCheck, AFeedLargerThanItsMaximumIsNotRead)
{
    const QString tooLarge =
        "The answer is larger than 4 MiB, the most this request accepts; it was not read.";
    // 32 times the limit, so stopping before half of it shows that reading stopped near the limit,
    // not at the end of the stream.
    constexpr qint64 kHuge = 32 * Updater::kMaxFeedSize;
    // Once with a Content-Length and once chunked without one, so the refusal cannot rest on the
    // declared length alone.
    for (const bool declaresLength : {true, false}) {
        SCOPED_TRACE(declaresLength ? "with its length" : "chunked");
        HttpFake server;
        HttpFake::Answer endless = xml(200, {});
        endless.stream = HttpFake::Answer::Stream{kHuge, declaresLength};
        server.enqueue(endless);
        pointAt(server.url().toString() + "/appcast.xml");
        const UpdateCheckResult result = check();
        EXPECT_EQ(result.kind, Kind::unreadableFeed);
        EXPECT_EQ(result.detail, tooLarge);
        EXPECT_LT(server.streamedBytes(), kHuge / 2);
    }

    QTemporaryDir dir;
    QFile file(dir.filePath("appcast.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit: a feed file on disk is held to the same maximum as one served over
    // HTTP.
    ASSERT_TRUE(file.resize(Updater::kMaxFeedSize + 1));
    file.close();
    pointAt(QUrl::fromLocalFile(file.fileName()).toString());
    const UpdateCheckResult local = check();
    EXPECT_EQ(local.kind, Kind::unreadableFeed);
    EXPECT_EQ(local.detail, tooLarge);
}

TEST_F(UpdaterCheck, NoAnswerInTimeIsATimeout)
{
    HttpFake::Answer silent;
    silent.silent = true;
    fake.enqueue(silent);
    // A short timing keeps the wait for the silent answer brief.
    const UpdateCheckResult result = check(UpdaterTiming{200ms});
    EXPECT_EQ(result.kind, Kind::timeout);

    // A body that breaks off after the status line is a network failure.
    HttpFake::Answer cut = xml(200, feedOf({"0.2.0"}));
    // The connection closes 20 bytes before the end of the encoded answer, so the status line and
    // headers arrive and the body breaks off.
    cut.dropAfter = HttpFake::encode(cut).size() - 20;
    fake.enqueue(cut);
    const UpdateCheckResult dropped = check();
    EXPECT_EQ(dropped.kind, Kind::networkError);
    EXPECT_FALSE(dropped.detail.isEmpty());
}

TEST_F(UpdaterCheck, ARefusedConnectionIsANetworkErrorWithQtsText)
{
    // Listening on port 0 picks a free port; closing the server leaves nothing listening on it, so
    // the connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    pointAt(QString("http://127.0.0.1:%1/appcast.xml").arg(port));

    const UpdateCheckResult result = check();
    EXPECT_EQ(result.kind, Kind::networkError);
    EXPECT_EQ(result.detail, "Connection refused");
}

TEST_F(UpdaterCheck, TheFeedAddressComesFromTheEnvironmentAtEveryCheck)
{
    qunsetenv("TALVEX_UPDATE_FEED_URL");
    // With the variable unset, the built-in default address is used.
    EXPECT_EQ(Updater::feedUrl(), QUrl(Updater::kDefaultFeedUrl));

    HttpFake other;
    other.enqueue(xml(200, feedOf({"0.3.0"})));
    pointAt(other.url().toString() + "/beta/feed.rss");
    EXPECT_EQ(check().kind, Kind::updateAvailable);
    ASSERT_EQ(other.requests().size(), 1);
    EXPECT_EQ(other.requests().first().path, "/beta/feed.rss");
    // The first fake received nothing: the address is read again at each check, not kept from
    // setup.
    EXPECT_TRUE(fake.requests().isEmpty());

    // A feed file on disk, for trying a release before it is published.
    QTemporaryDir dir;
    QFile file(dir.filePath("appcast.xml"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(feedOf({"0.4.0"}));
    file.close();
    pointAt(QUrl::fromLocalFile(file.fileName()).toString());
    const UpdateCheckResult local = check();
    ASSERT_EQ(local.kind, Kind::updateAvailable) << local.detail.toStdString();
    EXPECT_EQ(local.newest->version->text(), "0.4.0");
}

// The feed decides what the user is told to download: it comes over https,
// or over plain http from this machine only.
TEST_F(UpdaterCheck, APlainHttpFeedOfAnotherMachineIsNotAskedFor)
{
    OffLoopbackListener elsewhere;
    if (!elsewhere.isListening())
        GTEST_SKIP() << "this machine has no address outside the loopback network";
    pointAt(elsewhere.url().toString() + "/appcast.xml");
    // The short timing bounds the wait should a connection be made after all.
    const UpdateCheckResult result = check(UpdaterTiming{500ms});
    EXPECT_EQ(result.kind, Kind::networkError);
    EXPECT_EQ(result.detail, "The update feed address (TALVEX_UPDATE_FEED_URL) must use https: plain http is "
                             "allowed only to this machine.");
    // Lets any pending incoming connection reach the listener before it is asked for its count.
    QCoreApplication::processEvents();
    EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(UpdaterCheck, AnUnreadableRunningVersionIsSaidBeforeAnyRequest)
{
    // Neither "" nor "dev" reads as a version; the check ends before asking the feed, so no answer
    // was queued, and the fake's requests are checked once after both cases.
    for (const char* running : {"", "dev"}) {
        QCoreApplication::setApplicationVersion(running);
        const UpdateCheckResult result = check();
        EXPECT_EQ(result.kind, Kind::unreadableRunningVersion);
        EXPECT_EQ(result.runningVersion, running);
    }
    EXPECT_TRUE(fake.requests().isEmpty());
}
