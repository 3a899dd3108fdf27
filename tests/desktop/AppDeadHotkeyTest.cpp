// The real program started with no hot key it can register: another X client
// holds the combination first, or its settings file holds a shortcut text
// that names none. Its floating panel must not read a plain "Ready": the
// panel's warning sign and the main window's strip (open, as the test desktop
// has no tray) carry the reason, read here as a screen reader reads them.
// GLib before Qt: its struct fields clash with Qt's keywords.
#include "platform/atspi/GlibHandles.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include "desktop/AppHarness.h"
#include "platform/Preferences.h"
#include "platform/atspi/AtspiThread.h"
#include "support/EventLoop.h"
#include "support/QStringPrinter.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kSuperShift = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;   // the test server's mapping
constexpr int kMaxElements = 5000;

bool isShowing(AtspiAccessible* element)
{
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(element));
    return states.get() && atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING);
}

void collectShowingNames(AtspiAccessible* element, QStringList& names, int& budget)
{
    if (--budget < 0 || !isShowing(element))
        return;
    GErrorSlot error;
    const GFreeText name(atspi_accessible_get_name(element, error.out()));
    if (name.text && *name.text)
        names << QString::fromUtf8(name.text);
    const int count = atspi_accessible_get_child_count(element, nullptr);
    for (int i = 0; i < count; ++i) {
        GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(element, i, nullptr));
        if (child.get())
            collectShowingNames(child.get(), names, budget);
    }
}

// The names of the elements shown in the windows of the program `pid`.
QStringList showingNames(qint64 pid)
{
    const auto answer = AtspiThread::instance().call(
        [pid] {
            QStringList names;
            if (!AtspiThread::connectedToBus())
                return names;
            GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
            const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
            for (int i = 0; i < count; ++i) {
                GObjectRef<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
                if (!application.get() || atspi_accessible_get_process_id(application.get(), nullptr) != pid)
                    continue;
                int budget = kMaxElements;
                const int windows = atspi_accessible_get_child_count(application.get(), nullptr);
                for (int w = 0; w < windows; ++w) {
                    GObjectRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.get(), w, nullptr));
                    if (window.get())
                        collectShowingNames(window.get(), names, budget);
                }
            }
            return names;
        },
        10s);
    return answer.value.value_or(QStringList());
}

struct DeadHotkeyCase
{
    const char* name;
    QString shortcut;
    bool grabbedByAnotherClient;
    QString reason;
};

void PrintTo(const DeadHotkeyCase& c, std::ostream* out) { *out << c.name; }

class AppDeadHotkey : public testing::TestWithParam<DeadHotkeyCase>
{
};

}  // namespace

TEST_P(AppDeadHotkey, ThePanelAndTheStripSayWhy)
{
    const DeadHotkeyCase c = GetParam();
    AppHarness app;
    ASSERT_TRUE(app.setUpError().isEmpty()) << app.setUpError().toStdString();
    const xcb_keycode_t keyE = app.keyboard().keycode(XK_e);
    if (c.grabbedByAnotherClient) {
        ASSERT_EQ(app.keyboard().grab(keyE, kSuperShift), 0);
    }
    app.setSetting(PrefKey::shortcut, c.shortcut);
    app.setEnvironment("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    ASSERT_EQ(app.launch(AppHarness::Hotkey::refused), QString());

    // The panel's sign and the strip's line: the same reason, twice.
    QStringList names;
    EXPECT_TRUE(waitUntil([&] { return (names = showingNames(app.pid())).count(c.reason) == 2; }, 10000))
        << names.join('\n').toStdString();
    EXPECT_TRUE(names.contains("Ready")) << names.join('\n').toStdString();
    app.quit();
}

INSTANTIATE_TEST_SUITE_P(
    Starts, AppDeadHotkey,
    testing::Values(
        DeadHotkeyCase{"GrabbedByAnotherClient", "\u2318 \u21e7 E", true,
                       "Failed to register hotkey '\u2318 \u21e7 E'. It may be in use by another application."},
        DeadHotkeyCase{"GarbageInTheSettingsFile", "Hyper+Banana", false,
                       "Failed to register hotkey 'Hyper+Banana'. A shortcut needs at least one modifier key "
                       "(\u2303, \u2325, \u21e7 or \u2318)."}),
    [](const testing::TestParamInfo<DeadHotkeyCase>& info) { return std::string(info.param.name); });
