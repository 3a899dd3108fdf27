#!/usr/bin/python3
"""scripts/check-includes on small source trees, one include each.

Usage: check_includes_test.py PATH_TO_CHECK_INCLUDES
"""

import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# (file, its include line, whether the check must refuse it)
CASES = [
    ("store/Logger.cpp", '#include "platform/Preferences.h"', False),
    ("session/AudioRecorder.h", '#include "sync/SyncManager.h"', False),
    ("platform/x11/X11Window.cpp", '#include "platform/x11/X11Connection.h"', False),
    ("platform/pulse/PulseAudioCapture.h", '#include "platform/AudioCapture.h"', False),
    ("app/main.cpp", '#include "platform/ffmpeg/FfmpegAudioFileWriter.h"', False),
    ("platform/BrowserWebAuthSession.cpp", '#include "BrowserWebAuthSession.moc"', False),
    ("platform/Preferences.h", '#include "store/Logger.h"', True),
    ("platform/ffmpeg/Mp4Remux.cpp", '#include "store/Logger.h"', True),
    ("sync/SyncManager.h", '#include "transcription/Provider.h"', True),
    ("transcription/Provider.cpp", '#include "sync/SyncManager.h"', True),
    ("ui/MainWindow.cpp", '#include "app/ApplicationShell.h"', True),
    ("ui/MainWindow.cpp", '#include "platform/x11/X11Connection.h"', True),
    ("session/AudioRecorder.cpp", '#include "platform/ffmpeg/FfmpegAudioFileWriter.h"', True),
    ("platform/atspi/AtspiThread.cpp", '#include "platform/x11/X11Connection.h"', True),
    ("platform/x11/LinuxPermissionProvider.cpp", '#include "platform/pulse/PulseAudioCapture.h"', True),
    ("session/AudioRecorder.cpp", "#include <ui/MainWindow.h>", True),
    ("store/Logger.cpp", '#  include "session/SessionManager.h"', True),
    ("session/AudioRecorder.cpp", '#include "../ui/MainWindow.h"', True),
    ("extras/Tool.cpp", '#include "platform/Preferences.h"', True),
]


def run_on(tree):
    return subprocess.run([SCRIPT, str(tree)], capture_output=True, text=True)


class CheckIncludes(unittest.TestCase):
    def test_each_include(self):
        for file, include, refused in CASES:
            with self.subTest(file=file, include=include), tempfile.TemporaryDirectory() as root:
                src = pathlib.Path(root) / "src"
                for name in (file, "ui/MainWindow.h", "platform/Preferences.h"):
                    (src / name).parent.mkdir(parents=True, exist_ok=True)
                    (src / name).touch()
                (src / file).write_text(f"#pragma once\n\n{include}\n")
                result = run_on(src)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout + result.stderr)
                self.assertEqual(f"{src / file}:" in result.stdout, refused, result.stdout)

    def test_a_missing_tree_is_an_error_not_a_pass(self):
        with tempfile.TemporaryDirectory() as root:
            self.assertEqual(run_on(pathlib.Path(root) / "src").returncode, 2)


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main()
