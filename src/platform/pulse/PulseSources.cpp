/*
 * Reads the server's default source name, then its list of sources, through two operations run one
 * after the other with PulseConnection::finish. The callbacks fill a Reading on the connection's
 * thread. input picks the source to record from out of that snapshot.
 */
#include "platform/pulse/PulseSources.h"

#include <pulse/pulseaudio.h>

#include "platform/pulse/PulseConnection.h"

namespace {

struct Reading
{
    PulseConnection* connection;
    PulseSources sources;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    // Without a default source name, defaultName stays empty.
    if (info && info->default_source_name)
        reading->sources.defaultName = info->default_source_name;
    reading->connection->signal();
}

void onSourceInfo(pa_context*, const pa_source_info* info, int last, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    // A non-zero last ends the list (negative on error); the wait ends with it.
    if (last || !info) {
        reading->connection->signal();
        return;
    }
    // One whose format no stream can take cannot be recorded from.
    if (reading->sources.sources.size() >= PulseSources::kMaxSources || !pa_sample_spec_valid(&info->sample_spec))
        return;
    PulseSource source;
    source.name = info->name ? QByteArray(info->name) : QByteArray();
    // With no description the name is shown instead.
    source.description = QString::fromUtf8(info->description ? info->description : info->name);
    source.spec = info->sample_spec;
    source.channelMap = info->channel_map;
    // A source that monitors an output names the sink it listens to.
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    reading->sources.sources << source;
}

}  // namespace

Result<PulseSources, QString> PulseSources::read(PulseConnection& connection)
{
    Reading reading{&connection, {}};
    pa_context* context = connection.context();
    if (!connection.isReady())
        return PulseConnection::serverGone();
    // The source list is asked for only once the server info is done; both waits release the
    // caller's lock.
    if (!connection.finish(pa_context_get_server_info(context, onServerInfo, &reading))
        || !connection.finish(pa_context_get_source_info_list(context, onSourceInfo, &reading))) {
        // A context still ready means the wait timed out; otherwise the server went away.
        return connection.isReady() ? PulseConnection::noAnswer()
                                    : PulseConnection::serverGone();
    }
    return reading.sources;
}

std::optional<PulseSource> PulseSources::input() const
{
    // Two passes: the default source when it is no monitor, else the first non-monitor in the
    // server's order.
    for (const PulseSource& source : sources) {
        if (source.name == defaultName && !source.isMonitor)
            return source;
    }
    for (const PulseSource& source : sources) {
        if (!source.isMonitor)
            return source;
    }
    return std::nullopt;
}
