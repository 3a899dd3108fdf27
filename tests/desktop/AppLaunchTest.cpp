#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "support/EventLoop.h"
#include "support/QStringPrinter.h"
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

struct Finished
{
    int exitCode = -1;
    QString output;   // standard output and error
};

// `program` with `arguments`, to its end.
Finished run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {-1, program + " could not be started: " + process.errorString()};
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {-1, program + " did not finish"};
    return {process.exitCode(), QString::fromLocal8Bit(process.readAll())};
}

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

// Talvex installed as `make install` installs it, here into a prefix whose
// path the entry must quote: the entry validates, the program starts from its
// Exec line on the test desktop, the desktop finds the icon its Icon= names,
// and the uninstall removes what the install put there and nothing else.
TEST(Install, TheInstalledEntryStartsTheProgramAndItsIconIsFound)
{
    TempHome home;
    const QString prefix = home.path() + "/my programs";
    const Finished installed = run(TALVEX_INSTALL_SCRIPT, {"install", TALVEX_BUILD_DIR, prefix});
    ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();
    const QString entry = prefix + "/share/applications/talvex.desktop";
    const QString program = prefix + "/bin/talvex";
    const QString icon = prefix + "/share/icons/hicolor/scalable/apps/talvex.svg";

    const Finished validated = run("desktop-file-validate", {entry});
    EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
    EXPECT_EQ(validated.output, "");
    const QStringList entryLines = lines(entry);
    EXPECT_TRUE(entryLines.contains("Exec=\"" + program + "\" %u")) << entryLines.join('\n').toStdString();
    EXPECT_TRUE(entryLines.contains("Icon=talvex")) << entryLines.join('\n').toStdString();
    EXPECT_TRUE(entryLines.contains("MimeType=x-scheme-handler/talvex;")) << entryLines.join('\n').toStdString();

    // The desktop of a session that lists the prefix among its data folders.
    QProcessEnvironment desktop = QProcessEnvironment::systemEnvironment();
    desktop.insert("XDG_DATA_DIRS", prefix + "/share:/usr/local/share:/usr/share");
    const Finished lookup = run(TALVEX_ICON_LOOKUP, {"talvex"}, desktop);
    EXPECT_EQ(lookup.exitCode, 0) << lookup.output.toStdString();
    EXPECT_EQ(lookup.output.trimmed(), icon);

    QProcess app;
    app.setProcessEnvironment(desktop);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    const QString logs = home.talvexDataDir() + "/logs";
    EXPECT_TRUE(waitUntil([&] { return dayLogs(logs).contains("App: initialization complete, deviceId: "); }, 15000))
        << dayLogs(logs).constData();
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(5000));

    const QString kept = prefix + "/share/applications/other.desktop";
    QFile other(kept);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    const Finished removed = run(TALVEX_INSTALL_SCRIPT, {"uninstall", prefix});
    ASSERT_EQ(removed.exitCode, 0) << removed.output.toStdString();
    for (const QString& path : {program, entry, icon, prefix + "/share/talvex/install_manifest.txt"})
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(kept));
}

// The list of an install is a file on disk like any other: one that names a
// file outside its prefix removes nothing.
TEST(Install, AnUninstallWhoseListNamesAFileOutsideThePrefixRemovesNothing)
{
    TempHome home;
    const QString prefix = home.path() + "/prefix";
    const QString inside = prefix + "/bin/talvex";
    const QString outside = home.path() + "/precious";
    QDir().mkpath(prefix + "/bin");
    QDir().mkpath(prefix + "/share/talvex");
    for (const QString& path : {inside, outside, prefix + "/share/talvex/install_manifest.txt"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (path.endsWith(".txt"))
            file.write((inside + '\n' + prefix + "/../precious\n").toUtf8());
    }

    const Finished removed = run(TALVEX_INSTALL_SCRIPT, {"uninstall", prefix});
    EXPECT_NE(removed.exitCode, 0);
    EXPECT_TRUE(removed.output.contains("nothing removed")) << removed.output.toStdString();
    EXPECT_TRUE(QFile::exists(inside));
    EXPECT_TRUE(QFile::exists(outside));
}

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
