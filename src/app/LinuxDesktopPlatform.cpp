/*
 * Fills a SessionPlatform with the Linux back ends: factories for audio capture and file writing,
 * and single owned instances for hot keys, windows, accessibility, key synthesis, clipboard,
 * permissions and alerts.
 */
#include "app/LinuxDesktopPlatform.h"

#include "platform/atspi/AtspiAccessibility.h"
#include "platform/ffmpeg/FfmpegAudioFileProbe.h"
#include "platform/ffmpeg/FfmpegAudioFileWriter.h"
#include "platform/qt/MessageBoxAlertPresenter.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "platform/x11/LinuxPermissionProvider.h"
#include "platform/x11/X11ClipboardReader.h"
#include "platform/x11/X11DesktopWindows.h"
#include "platform/x11/X11HotkeyBackend.h"
#include "platform/x11/X11KeySynthesizer.h"

SessionPlatform linuxDesktopPlatform()
{
    SessionPlatform platform;
    // A capture of its own per recording: a connection made anew finds a
    // sound server that was restarted, and its default input of the moment.
    platform.audioCapture = [] { return std::make_unique<PulseAudioCapture>(); };
    // A factory as well, returning a fresh writer on each call.
    platform.audioFileWriter = [] { return std::make_unique<FfmpegAudioFileWriter>(); };
    platform.hotkeys = std::make_unique<X11HotkeyBackend>();
    platform.windows = std::make_unique<X11DesktopWindows>();
    platform.accessibility = std::make_unique<AtspiAccessibility>();
    platform.keys = std::make_unique<X11KeySynthesizer>();
    platform.clipboardReader = std::make_unique<X11ClipboardReader>();
    // The permission provider asks about a microphone through the capture class's static
    // inputExists, not through any capture instance.
    platform.permissions = std::make_unique<LinuxPermissionProvider>(&PulseAudioCapture::inputExists);
    platform.alerts = std::make_unique<MessageBoxAlertPresenter>();
    platform.leftoverAudio = finishLeftoverAudioFile;
    return platform;
}
