#pragma once

#include <QtGlobal>

// The most a cloud service's answer may hold, in bytes, for recognition,
// polishing and the service test alike. A transcript of the longest slice, a
// polished text or a probe's answer is text or JSON of some KB; a few MiB
// leave room for any of them and bound what a broken or hostile service costs.
inline constexpr qint64 kServiceAnswerLimit = 4 * 1024 * 1024;
