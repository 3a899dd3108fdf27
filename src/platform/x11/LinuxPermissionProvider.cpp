/*
 * Answers the permission questions on a Linux X11 desktop from facts, not prompts. The microphone
 * counts as authorized while the injected inputExists check finds an input, asked on a background
 * thread so a slow server never blocks more than kInputAnswerWait. Accessibility counts as trusted
 * while the X server offers XTest, and the settings calls start the first known settings program
 * found.
 */
#include "platform/x11/LinuxPermissionProvider.h"

#include <QProcess>
#include <QStandardPaths>
#include <xcb/xtest.h>

#include "platform/x11/X11Connection.h"

LinuxPermissionProvider::LinuxPermissionProvider(std::function<bool()> inputExists)
    : m_inputExists(std::move(inputExists))
{
}

MicrophoneAuthorization LinuxPermissionProvider::microphoneAuthorization() const
{
    // An answered future is invalid after get, so each check after an answer asks anew; an
    // unanswered one is left running.
    if (!m_inputQuestion.valid())
        m_inputQuestion = std::async(std::launch::async, m_inputExists);
    // Not ready within 250 ms: the last answer stands, denied before any answer came.
    if (m_inputQuestion.wait_for(kInputAnswerWait) == std::future_status::ready)
        m_inputSeen = m_inputQuestion.get();
    return m_inputSeen ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
}

void LinuxPermissionProvider::requestMicrophoneAccess(AccessAnswer answer)
{
    answer(microphoneAuthorization() == MicrophoneAuthorization::authorized);
}

bool LinuxPermissionProvider::isAccessibilityTrusted(bool)
{
    // No X connection from Qt means no trust.
    const std::optional<X11Connection> x11 = X11Connection::fromQt();
    if (!x11)
        return false;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x11->get(), &xcb_test_id);
    return xtest && xtest->present;
}

bool LinuxPermissionProvider::openMicrophoneSettings()
{
    // Tried in order; a program found but failing to start falls through to the next.
    return startFirstFound({
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
        {"pavucontrol", {}},
    });
}

bool LinuxPermissionProvider::openAccessibilitySettings()
{
    return startFirstFound({
        {"gnome-control-center", {"universal-access"}},
        {"systemsettings", {"kcm_access"}},
    });
}

bool LinuxPermissionProvider::startFirstFound(const QList<SettingsProgram>& candidates)
{
    for (const SettingsProgram& candidate : candidates) {
        const QString path = QStandardPaths::findExecutable(candidate.program);
        if (!path.isEmpty() && QProcess::startDetached(path, candidate.arguments))
            return true;
    }
    return false;
}
