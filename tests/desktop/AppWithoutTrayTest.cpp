// The real program on a desktop without a system tray (the test desktop has
// none): its main window stays open as the only way in, carries the program's
// own icon, has the panel beside it rather than over it, and Ctrl+Q in it
// quits as the tray menu's quit item does.
#include <QIcon>
#include <QImage>
#include <X11/keysym.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

#include "desktop/AppHarness.h"
#include "platform/Preferences.h"
#include "platform/ProgramIcon.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Window.h"
#include "support/EventLoop.h"
#include "support/RisingTone.h"
#include "ui/FloatingPanelController.h"

namespace {

// What the X server and the window manager say of one of the program's windows.
class ProgramWindow
{
public:
    ProgramWindow(const X11Connection& x, xcb_window_t id) : m_x(x), m_id(id) {}

    xcb_window_t id() const { return m_id; }

    bool isViewable() const
    {
        xcb_get_window_attributes_reply_t* reply =
            xcb_get_window_attributes_reply(m_x.get(), xcb_get_window_attributes(m_x.get(), m_id), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // The window with the window manager's frame around it, on the root.
    QRect frame() const
    {
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            m_x.get(), xcb_translate_coordinates(m_x.get(), m_id, m_x.root(), 0, 0), nullptr);
        xcb_get_geometry_reply_t* size =
            xcb_get_geometry_reply(m_x.get(), xcb_get_geometry(m_x.get(), m_id), nullptr);
        QRect rect;
        if (origin && size)
            rect = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
        std::free(origin);
        std::free(size);
        const QList<uint32_t> extents = cardinals("_NET_FRAME_EXTENTS");   // left, right, top, bottom
        if (extents.size() == 4)
            rect.adjust(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
        return rect;
    }

    // The first image of _NET_WM_ICON; null when there is none.
    QImage icon() const
    {
        const QList<uint32_t> values = cardinals("_NET_WM_ICON");
        if (values.size() < 2)
            return {};
        const int width = int(values[0]);
        const int height = int(values[1]);
        if (width <= 0 || height <= 0 || values.size() < 2 + qsizetype(width) * height)
            return {};
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, values[2 + y * width + x]);
        return image;
    }

private:
    QList<uint32_t> cardinals(const char* name) const
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_x.get(), xcb_get_property(m_x.get(), false, m_id, m_x.atom(name), XCB_ATOM_CARDINAL, 0, 1 << 20),
            nullptr);
        QList<uint32_t> values;
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values = QList<uint32_t>(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    X11Connection m_x;
    xcb_window_t m_id;
};

class AppWithoutTray : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x) << "needs the X display of scripts/desktop-session";
        ASSERT_TRUE(app.setUpError().isEmpty()) << app.setUpError().toStdString();
    }

    // The program's window of this height, mapped; none until there is one.
    std::optional<ProgramWindow> windowOfHeight(const std::function<bool(int)>& height) const
    {
        for (const X11Window& client : X11Window::clients(*x)) {
            const ProgramWindow window(*x, client.id());
            if (client.pid() == app.pid() && window.isViewable() && height(window.frame().height()))
                return window;
        }
        return std::nullopt;
    }
    std::optional<ProgramWindow> mainWindow() const
    {
        return windowOfHeight([](int height) { return height > FloatingPanelController::kPanelHeight; });
    }
    std::optional<ProgramWindow> panel() const
    {
        return windowOfHeight([](int height) { return height == FloatingPanelController::kPanelHeight; });
    }

    std::optional<X11Connection> x = X11Connection::fromQt();
    AppHarness app;
};

}  // namespace

TEST_F(AppWithoutTray, CtrlQInTheMainWindowQuitsAsTheMenuDoes)
{
    app.feedMicrophone(RisingTone::pcm);
    ASSERT_EQ(app.launch(), QString());
    // The window the program opened has the keyboard, as a new window does.
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<X11Window> active = X11Window::active(*x);
        const std::optional<ProgramWindow> window = mainWindow();
        return active && window && active->id() == window->id();
    }));
    // A dictation under way, which quitting keeps.
    app.pressHotkey();
    ASSERT_TRUE(app.waitForLog("AudioRecorder: writing slice_001")) << app.logLines().join('\n').toStdString();

    app.keyboard().key(XK_Control_L, true);
    app.keyboard().tap(XK_q);
    app.keyboard().key(XK_Control_L, false);

    ASSERT_TRUE(app.waitForExit()) << "still running";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(app.logLines().filter("SessionManager: quit while recording").isEmpty())
        << app.logLines().join('\n').toStdString();
}

TEST_F(AppWithoutTray, TheWindowsCarryTheProgramsIcon)
{
    ASSERT_EQ(app.launch(), QString());
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && panel(); }));
    for (const ProgramWindow& window : {*mainWindow(), *panel()}) {
        const QImage icon = window.icon();
        ASSERT_FALSE(icon.isNull()) << "no _NET_WM_ICON: the window manager shows a generic icon";
        const QImage expected = QIcon(QString::fromLatin1(ProgramIcon::kResource))
                                    .pixmap(icon.size())
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(icon, expected);
    }
    app.quit();
}

// The panel put where the window opens, in the middle of the screen: at the
// next start it opens beside the window.
TEST_F(AppWithoutTray, ThePanelOpensBesideTheMainWindow)
{
    app.setSetting(PrefKey::floatingPanelX, 565);
    app.setSetting(PrefKey::floatingPanelY, 500);
    ASSERT_EQ(app.launch(), QString());
    ASSERT_TRUE(waitUntil([&] { return mainWindow() && panel(); }));
    const QRect window = mainWindow()->frame();
    ASSERT_TRUE(window.contains(QPoint(565, 500))) << "the window opened elsewhere: the case is not there";

    EXPECT_TRUE(waitUntil([&] { return !panel()->frame().intersects(mainWindow()->frame()); }))
        << "the panel at " << panel()->frame().x() << ',' << panel()->frame().y() << " covers the window at "
        << window.x() << ',' << window.y() << ' ' << window.width() << 'x' << window.height();
    app.quit();
}
