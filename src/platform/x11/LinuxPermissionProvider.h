#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <future>

#include "platform/PermissionProvider.h"

// PermissionProvider for a Linux X11 desktop, which asks for neither
// permission: the microphone counts as authorized while an audio input
// exists (denied otherwise, never undetermined), and accessibility as
// trusted while the X server offers XTest, the extension the synthetic
// paste needs (never under the offscreen platform). The settings links start
// the desktop's sound or accessibility settings program found on PATH.
class LinuxPermissionProvider final : public PermissionProvider
{
public:
    // How long a check waits for the sound server's answer before it gives
    // the last one known: the checks run on the main thread every 2 s, and
    // a server that hangs takes its own time-out to give up on.
    static constexpr std::chrono::milliseconds kInputAnswerWait{250};

    // `inputExists` asks the sound server, afresh at each check, on a thread
    // of its own; a question still unanswered is not asked again.
    explicit LinuxPermissionProvider(std::function<bool()> inputExists);

    MicrophoneAuthorization microphoneAuthorization() const override;
    // Answers at once with the current authorisation: there is no prompt.
    void requestMicrophoneAccess(AccessAnswer answer) override;
    // There is no trust prompt either; `prompt` changes nothing.
    bool isAccessibilityTrusted(bool prompt) override;
    bool openMicrophoneSettings() override;
    bool openAccessibilitySettings() override;

private:
    const std::function<bool()> m_inputExists;
    mutable std::future<bool> m_inputQuestion;   // valid while unanswered
    mutable bool m_inputSeen = false;            // the last answer

    struct SettingsProgram
    {
        QString program;
        QStringList arguments;
    };
    // Starts the first of `candidates` found on PATH.
    static bool startFirstFound(const QList<SettingsProgram>& candidates);
};
