#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/SystemTray.h"
#include "support/TempHome.h"

namespace {

QByteArray dayLogs(const QString& logsDir)
{
    QByteArray all;
    for (const QString& name : QDir(logsDir).entryList({"*.log"}, QDir::Files)) {
        QFile file(logsDir + "/" + name);
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

}  // namespace

// The real program on the test display: it lays out its data folder, opens
// the database, logs its start, and a second launch hands over to it.
TEST(AppLaunch, StartsOnceAndASecondLaunchHandsOver)
{
    TempHome home;
    const QString data = home.talvexDataDir();
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(TALVEX_APP, {});
    ASSERT_TRUE(app.waitForStarted(5000));

    const QByteArray ready = "App: initialization complete, deviceId: ";
    ASSERT_TRUE(waitUntil([&] { return dayLogs(data + "/logs").contains(ready); }, 15000))
        << dayLogs(data + "/logs").constData();
    EXPECT_TRUE(QFile::exists(data + "/talvex.db"));
    EXPECT_TRUE(QDir(data + "/recordings").exists());
    EXPECT_TRUE(dayLogs(data + "/logs").contains(", userId: local\n"));

    QProcess second;
    second.start(TALVEX_APP, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(dayLogs(data + "/logs").count(ready), 1);   // it never started a controller
    EXPECT_EQ(app.state(), QProcess::Running);

    app.terminate();
    EXPECT_TRUE(app.waitForFinished(5000));
}

// A system tray that starts after the program, as a panel that comes up late
// in the session or is restarted: the program's icon docks into it.
TEST(AppTray, TheIconDocksIntoASystemTrayThatStartsLater)
{
    TempHome home;
    const QString logs = home.talvexDataDir() + "/logs";
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(TALVEX_APP, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    // The test desktop has no tray: the program starts without one.
    ASSERT_TRUE(waitUntil([&] {
        return dayLogs(logs).contains("App: no system tray available, keeping the main window open");
    }, 15000)) << dayLogs(logs).constData();

    SystemTray tray;
    tray.start();

    EXPECT_TRUE(waitUntil([&] { return !tray.icons().isEmpty(); }, 10000)) << "no icon asked to dock";
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(5000));
}

// A tray on a dark panel that names a light foreground, as panels do for
// symbolic icons: the program's idle glyph is drawn in it on the screen, and
// in the next colour the tray names when its theme changes.
TEST(AppTray, TheIdleGlyphTakesTheForegroundTheTrayNames)
{
    TempHome home;
    SystemTray tray(QColor("#2b2b2b"));
    tray.nameForeground(QColor("#eeeeec"));
    tray.start();
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(TALVEX_APP, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return !tray.icons().isEmpty(); }, 15000)) << "no icon asked to dock";

    // The microphone's capsule and stand alone cover more.
    constexpr int kGlyphPixels = 20;
    EXPECT_TRUE(waitUntil([&] { return tray.pixelsShownIn(QColor("#eeeeec")) > kGlyphPixels; }, 10000));
    tray.nameForeground(QColor("#ffd75f"));
    EXPECT_TRUE(waitUntil([&] { return tray.pixelsShownIn(QColor("#ffd75f")) > kGlyphPixels; }, 10000));

    app.terminate();
    EXPECT_TRUE(app.waitForFinished(5000));
}
