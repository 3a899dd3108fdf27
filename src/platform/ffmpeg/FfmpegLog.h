#pragma once

// Keeps FFmpeg's own log to its warnings and errors. At its default level it
// prints a few lines of progress to standard error for every slice (the
// encoder's average quantiser, the muxer's second pass); those say nothing
// to a user, while a warning or an error still does. The level is the
// process's: every entry into FFmpeg calls this first; only the first call
// sets it.
void keepFfmpegLogToWarnings();
