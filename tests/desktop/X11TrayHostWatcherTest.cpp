// The tray watcher on the test desktop's X server, with system trays as
// panels run them: the colour a tray names for its icons' glyphs is read,
// followed as the tray changes it, and gone with the tray.
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

#include "platform/x11/X11TrayHostWatcher.h"
#include "support/EventLoop.h"
#include "support/SystemTray.h"

namespace {

const QColor kLight("#eeeeec");
const QColor kDark("#2e3436");

}  // namespace

TEST(X11TrayHostWatcher, FollowsTheForegroundATrayNames)
{
    X11TrayHostWatcher watcher;
    ASSERT_FALSE(watcher.isAvailable()) << "the test desktop has a tray of its own";
    EXPECT_EQ(watcher.foreground(), std::nullopt);
    QSignalSpy changes(&watcher, &TrayHostWatcher::foregroundChanged);

    auto tray = std::make_unique<SystemTray>();
    tray->nameForeground(kLight);
    tray->start();
    ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; }));
    EXPECT_TRUE(watcher.isAvailable());
    EXPECT_EQ(watcher.foreground(), kLight);

    // The panel's theme changes: another colour, then none at all.
    for (const std::optional<QColor>& named : {std::optional<QColor>(kDark), std::optional<QColor>()}) {
        changes.clear();
        tray->nameForeground(named);
        ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; }));
        EXPECT_EQ(watcher.foreground(), named);
    }

    tray->nameForeground(kLight);
    ASSERT_TRUE(waitUntil([&] { return watcher.foreground() == kLight; }));
    changes.clear();
    tray.reset();
    ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; })) << "the tray's end went unnoticed";
    EXPECT_EQ(watcher.foreground(), std::nullopt);
}

// A tray already running when the program starts is followed as well.
TEST(X11TrayHostWatcher, FollowsATrayThatWasThereFirst)
{
    SystemTray tray;
    tray.start();
    X11TrayHostWatcher watcher;
    ASSERT_TRUE(watcher.isAvailable());
    EXPECT_EQ(watcher.foreground(), std::nullopt);
    QSignalSpy changes(&watcher, &TrayHostWatcher::foregroundChanged);

    tray.nameForeground(kDark);

    ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; }));
    EXPECT_EQ(watcher.foreground(), kDark);
}
