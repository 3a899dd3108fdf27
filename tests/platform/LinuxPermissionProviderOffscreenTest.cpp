#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

#include "platform/x11/LinuxPermissionProvider.h"
#include "support/EventLoop.h"
#include "support/HangGuard.h"
#include "support/QStringPrinter.h"

namespace {

// Points PATH at a folder of stand-in settings programs for one test; each
// writes its name and arguments into `launched` when run.
class SettingsPrograms
{
public:
    SettingsPrograms()
        : m_savedPath(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(m_dir.path()));
    }
    ~SettingsPrograms() { qputenv("PATH", m_savedPath); }

    void add(const QString& name)
    {
        QFile script(m_dir.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"${0##*/} $*\" > '" + QFile::encodeName(launchedPath()) + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The command line of the program that ran, once it has run.
    QString launched()
    {
        QFile file(launchedPath());
        waitUntil([&] { return file.exists() && file.size() > 0; }, 3000);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

private:
    QString launchedPath() const { return m_dir.filePath("launched"); }

    QTemporaryDir m_dir;
    QByteArray m_savedPath;
};

// The microphone is not what these tests look at.
bool noInput()
{
    return false;
}

}

TEST(LinuxPermissionProvider, IsNotTrustedWithoutAnXServer)
{
    LinuxPermissionProvider provider(noInput);
    EXPECT_FALSE(provider.isAccessibilityTrusted(false));
    EXPECT_FALSE(provider.isAccessibilityTrusted(true));
}

// Asked afresh each time: an input that appears later (a sound server that
// started after the program) is found, and one that goes is missed.
TEST(LinuxPermissionProvider, TheMicrophoneFollowsTheInputNeverUndetermined)
{
    bool input = false;
    LinuxPermissionProvider provider([&] { return input; });
    for (const bool exists : {false, true, false}) {
        input = exists;
        EXPECT_EQ(provider.microphoneAuthorization(),
                  exists ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied);
        std::optional<bool> answer;
        provider.requestMicrophoneAccess([&](bool granted) { answer = granted; });
        EXPECT_EQ(answer, exists) << "answered at once";
    }
}

// A sound server that hangs holds its question, not the main thread: the
// check gives the last answer known meanwhile and asks nothing more until the
// server has answered, and then gives that answer.
TEST(LinuxPermissionProvider, AServerThatHangsHoldsItsQuestionNotTheCheck)
{
    std::mutex mutex;
    std::condition_variable released;
    bool hung = false;
    bool answer = true;
    std::atomic<int> asked = 0;
    LinuxPermissionProvider provider([&] {
        ++asked;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !hung; });
        return answer;
    });
    ASSERT_EQ(provider.microphoneAuthorization(), MicrophoneAuthorization::authorized);

    {
        const std::lock_guard lock(mutex);
        hung = true;
        answer = false;
    }
    {
        const HangGuard guard(std::chrono::seconds(10), "a check while the sound server hangs");
        for (int check = 0; check < 3; ++check)
            EXPECT_EQ(provider.microphoneAuthorization(), MicrophoneAuthorization::authorized) << check;
    }
    EXPECT_EQ(asked, 2) << "one question at a time";

    {
        const std::lock_guard lock(mutex);
        hung = false;
    }
    released.notify_all();
    EXPECT_TRUE(waitUntil([&] { return provider.microphoneAuthorization() == MicrophoneAuthorization::denied; },
                          5000));
}

TEST(LinuxPermissionProvider, OpensTheDesktopsSoundSettings)
{
    const struct {
        QStringList installed;
        QString expected;
    } cases[] = {
        {{"pavucontrol"}, "pavucontrol"},
        {{"pavucontrol", "gnome-control-center"}, "gnome-control-center sound"},
        {{"pavucontrol", "systemsettings"}, "systemsettings kcm_pulseaudio"},
    };
    for (const auto& c : cases) {
        SettingsPrograms programs;
        for (const QString& name : c.installed)
            programs.add(name);
        LinuxPermissionProvider provider(noInput);
        EXPECT_TRUE(provider.openMicrophoneSettings()) << c.expected.toStdString();
        EXPECT_EQ(programs.launched(), c.expected);
    }
}

TEST(LinuxPermissionProvider, OpensTheDesktopsAccessibilitySettings)
{
    const struct {
        QStringList installed;
        QString expected;
    } cases[] = {
        {{"gnome-control-center"}, "gnome-control-center universal-access"},
        {{"systemsettings"}, "systemsettings kcm_access"},
    };
    for (const auto& c : cases) {
        SettingsPrograms programs;
        for (const QString& name : c.installed)
            programs.add(name);
        LinuxPermissionProvider provider(noInput);
        EXPECT_TRUE(provider.openAccessibilitySettings()) << c.expected.toStdString();
        EXPECT_EQ(programs.launched(), c.expected);
    }
}

TEST(LinuxPermissionProvider, ReportsWhenNoSettingsProgramExists)
{
    SettingsPrograms programs;
    programs.add("pavucontrol");   // a sound mixer is no accessibility setting
    LinuxPermissionProvider provider(noInput);
    EXPECT_FALSE(provider.openAccessibilitySettings());

    SettingsPrograms none;
    EXPECT_FALSE(provider.openMicrophoneSettings());
}
