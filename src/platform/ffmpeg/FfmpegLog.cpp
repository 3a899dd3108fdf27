#include "platform/ffmpeg/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

void keepFfmpegLogToWarnings()
{
    // Once, so that a later deliberate choice (a developer raising the level
    // while debugging) is not undone by the next slice.
    [[maybe_unused]] static const bool set = [] {
        av_log_set_level(AV_LOG_WARNING);
        return true;
    }();
}
