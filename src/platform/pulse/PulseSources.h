#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <pulse/channelmap.h>
#include <pulse/sample.h>

#include "platform/Result.h"

class PulseConnection;

// One source of the sound server: a microphone, or the monitor of an output.
struct PulseSource
{
    QByteArray name;
    QString description;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
    bool isMonitor = false;
};

// The sound server's sources and the one it records from by default, as
// read at one moment.
struct PulseSources
{
    // Sources beyond this many are not read: no desktop has that many.
    static constexpr int kMaxSources = 256;

    QByteArray defaultName;
    QList<PulseSource> sources;

    // Reads them through `connection`, whose lock the caller holds; the
    // error in libpulse's words.
    static Result<PulseSources, QString> read(PulseConnection& connection);

    // The input to record from: the default source, unless that is the
    // monitor of an output (what the speakers play is no microphone); then
    // the first source that is not one. None when there is no such source.
    std::optional<PulseSource> input() const;
};
