/*
 * Records from the sound server's chosen input over a PulseConnection of its own. findInput
 * connects and picks a source once, at construction. start opens a record stream on that source,
 * or uncorks it after a pause. The connection's thread then pulls each piece the server sends into
 * the assembler, which hands full buffers to deliver. pause and stop run one last takeAvailable
 * and flush on that thread, so nothing gathered before them is lost, and stop also drops the
 * connection, ending its thread. A stream that goes bad mid-capture becomes, in onStreamState, a
 * stored failure that every later start reports.
 */
#include "platform/pulse/PulseAudioCapture.h"

#include <pulse/pulseaudio.h>

#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseSources.h"

namespace {

constexpr auto kStreamName = "Dictation";
// How much the server gathers before it sends a piece: what a pause or a
// stop may still find on its way.
constexpr std::chrono::microseconds kPiece{20000};

// The sample format the stream asks for: the source's own where a slice file
// takes it as it is, else 32-bit float, which the server converts to.
pa_sample_format_t streamSampleFormat(pa_sample_format_t source)
{
    // Only the four native-endian formats that toSampleFormat can name pass through; a source in
    // 24-bit, or in 16-bit of the other byte order, gets a float32 stream instead.
    switch (source) {
    case PA_SAMPLE_U8:
    case PA_SAMPLE_S16NE:
    case PA_SAMPLE_S32NE:
    case PA_SAMPLE_FLOAT32NE:
        return source;
    default:
        return PA_SAMPLE_FLOAT32NE;
    }
}

// Maps exactly the set streamSampleFormat keeps, so a spec made by streamSpec never maps to
// unknown.
AudioSampleFormat toSampleFormat(pa_sample_format_t format)
{
    switch (format) {
    case PA_SAMPLE_U8: return AudioSampleFormat::uint8;
    case PA_SAMPLE_S16NE: return AudioSampleFormat::int16;
    case PA_SAMPLE_S32NE: return AudioSampleFormat::int32;
    case PA_SAMPLE_FLOAT32NE: return AudioSampleFormat::float32;
    default: return AudioSampleFormat::unknown;
    }
}

pa_sample_spec streamSpec(const PulseSource& source)
{
    // Rate and channel count stay the source's; only the format may change, e.g. 48000 Hz, 2
    // channels, 24-bit becomes 48000 Hz, 2 channels, float32.
    pa_sample_spec spec = source.spec;
    spec.format = streamSampleFormat(spec.format);
    return spec;
}

AudioFormat formatOf(const PulseSource* source)
{
    // With no source the format is a value-initialised AudioFormat, which the constructor also
    // hands to the assembler.
    if (!source)
        return {};
    const pa_sample_spec spec = streamSpec(*source);
    return {int(spec.rate), int(spec.channels), toSampleFormat(spec.format)};
}

// Why the server refused what was asked of it.
QString refusal(const PulseConnection& connection)
{
    // Once the context has left the ready state, libpulse's last error code is not reported; the
    // generic serverGone text is given instead.
    return connection.isReady() ? connection.lastError() : PulseConnection::serverGone();
}

}  // namespace

PulseAudioCapture::Found PulseAudioCapture::findInput()
{
    Found found;
    // Made even when it fails to connect, so its connectError can be read; it goes back in Found
    // either way.
    found.connection = std::make_unique<PulseConnection>();
    if (!found.connection->wasConnected()) {
        found.noInput = QStringLiteral("No audio input device (%1)").arg(found.connection->connectError());
        return found;
    }
    // PulseSources::read needs the connection's lock held.
    PulseConnection::Lock lock(*found.connection);
    const Result<PulseSources, QString> sources = PulseSources::read(*found.connection);
    if (!sources.ok())
        found.noInput = QStringLiteral("No audio input device (%1)").arg(sources.error());
    else if (const std::optional<PulseSource> input = sources.value().input())
        found.source = std::make_unique<const PulseSource>(*input);
    else
        found.noInput = QStringLiteral("No audio input device (the sound server has none)");
    // Every path leaves either a source or a non-empty noInput.
    return found;
}

bool PulseAudioCapture::inputExists()
{
    // Starts and tears down a whole connection and its thread on each call, so each answer is the
    // server's at that moment.
    return findInput().source != nullptr;
}

PulseAudioCapture::PulseAudioCapture()
    : PulseAudioCapture(findInput())
{
}

PulseAudioCapture::PulseAudioCapture(Found found)
    : m_connection(std::move(found.connection))
    , m_source(std::move(found.source))
    , m_noInput(std::move(found.noInput))
    , m_format(formatOf(m_source.get()))
    , m_assembler(m_format, kBufferFrames, [this](const AudioBuffer& buffer) { deliver(buffer); })
{
    // Nothing to record from: no thread to keep.
    if (!m_source)
        m_connection.reset();
}

PulseAudioCapture::~PulseAudioCapture()
{
    // Drains and flushes a running or paused capture and ends the connection's thread before the
    // assembler that its callbacks use is destroyed.
    stop();
}

bool PulseAudioCapture::start()
{
    // A failure recorded on the capture thread outranks the phase: once failed, start never
    // succeeds again, not even from paused.
    if (m_failed) {
        setErrorString(m_failure);
        return false;
    }
    switch (m_phase) {
    case Phase::running:
        return true;
    case Phase::stopped:
        setErrorString(QStringLiteral("This audio capture has been stopped; a recording needs a new one"));
        return false;
    case Phase::paused: {
        // A paused capture keeps its stream and only uncorks it; nothing is reopened.
        PulseConnection::Lock lock(*m_connection);
        if (!resumeStream())
            return false;
        m_phase = Phase::running;
        return true;
    }
    case Phase::idle:
        break;
    }
    if (!m_source) {
        setErrorString(m_noInput);
        return false;
    }
    // The lock is taken only after the source check: with no source the constructor reset
    // m_connection, and Lock would dereference null.
    PulseConnection::Lock lock(*m_connection);
    if (!openStream())
        return false;
    m_phase = Phase::running;
    return true;
}

void PulseAudioCapture::pause()
{
    // Idle, paused and stopped captures are left as they are.
    if (m_phase != Phase::running)
        return;
    PulseConnection::Lock lock(*m_connection);
    // Once the server has stopped the stream, all it captured before is here.
    if (m_streamOpen)
        m_connection->finish(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    // Runs on the capture thread so it cannot interleave with onReadable: drain what is left,
    // flush the partial buffer, then set m_paused so pieces still arriving are dropped.
    m_connection->runOnThread([this] {
        takeAvailable();
        m_assembler.flush();
        m_paused = true;
    });
    m_phase = Phase::paused;
}

void PulseAudioCapture::stop()
{
    // An idle or stopped capture has no stream to drain.
    if (m_phase == Phase::running || m_phase == Phase::paused) {
        PulseConnection::Lock lock(*m_connection);
        m_connection->runOnThread([this] {
            takeAvailable();
            m_assembler.flush();
        });
        // Closed only after the drain, since takeAvailable peeks at the stream.
        closeStream();
    }
    // Also from idle, so a capture that never started cannot start later.
    m_phase = Phase::stopped;
    // Its thread ends with it: no handler runs after this.
    m_connection.reset();
}

bool PulseAudioCapture::isRunning() const
{
    // False as soon as the capture thread records a failure, even while the phase still says
    // running.
    return m_phase == Phase::running && !m_failed;
}

bool PulseAudioCapture::openStream()
{
    // Closes whatever was made before the failure, so m_stream is null again on every failing
    // path.
    const auto failed = [this](const QString& why) {
        setErrorString(QStringLiteral("Could not open the audio input \"%1\": %2").arg(m_source->description, why));
        closeStream();
        return false;
    };
    // The server may have gone since the input was looked up.
    if (!m_connection->isReady())
        return failed(PulseConnection::serverGone());
    const pa_sample_spec spec = streamSpec(*m_source);
    pa_channel_map channels = m_source->channelMap;
    // A source map that does not fit the spec (invalid, or another channel count) is replaced by
    // the default map for spec.channels.
    if (!pa_channel_map_compatible(&channels, &spec))
        pa_channel_map_init_auto(&channels, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    m_stream = pa_stream_new(m_connection->context(), kStreamName, &spec, &channels);
    if (!m_stream)
        return failed(refusal(*m_connection));
    // Set before connecting so the first state change already wakes the wait below.
    pa_stream_set_state_callback(m_stream, &PulseAudioCapture::onStreamState, this);
    pa_stream_set_read_callback(m_stream, &PulseAudioCapture::onReadable, this);

    pa_buffer_attr attributes;
    // Minus one leaves each of these to the server; only the piece size is asked for.
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    // kPiece in bytes at the stream spec: at 48000 Hz, 2 channels, float32 (8 bytes a frame), 20
    // ms is 960 frames, 7680 bytes.
    attributes.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(kPiece.count()), &spec));
    // Connects to the source by the name looked up in findInput, not to whatever the default is
    // now.
    if (pa_stream_connect_record(m_stream, m_source->name.constData(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
        return failed(refusal(*m_connection));
    // The lock is released while waiting; onStreamState signals each state change, and the wait
    // ends at kTimeout at the latest.
    const bool settled = m_connection->waitUntil([this] {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled)
        return failed(PulseConnection::noAnswer());
    // Settled but not ready means the stream failed or was terminated.
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return failed(refusal(*m_connection));
    // Set only now, so onStreamState's failure path stays silent for a stream that fails while
    // opening; failed reports that one.
    m_streamOpen = true;
    return true;
}

bool PulseAudioCapture::resumeStream()
{
    // Cleared before uncorking so the first pieces after resuming are kept; restored on failure,
    // so the capture stays paused.
    m_paused = false;
    // A stream that fail has ended cannot be uncorked; finish gives up after kTimeout.
    if (m_streamOpen && m_connection->finish(pa_stream_cork(m_stream, 0, nullptr, nullptr)))
        return true;
    m_paused = true;
    setErrorString(QStringLiteral("Could not resume the audio input \"%1\": %2")
                       .arg(m_source->description, refusal(*m_connection)));
    return false;
}

void PulseAudioCapture::closeStream()
{
    m_streamOpen = false;
    if (!m_stream)
        return;
    // Callbacks are detached first, so the state change caused by disconnecting reaches neither
    // onStreamState (which would call fail) nor signal.
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    // A stream already failed or terminated is only unreferenced.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseAudioCapture::onReadable(pa_stream*, size_t, void* capture)
{
    // The byte count is ignored; takeAvailable drains everything available.
    static_cast<PulseAudioCapture*>(capture)->takeAvailable();
}

void PulseAudioCapture::onStreamState(pa_stream* stream, void* capture)
{
    auto* self = static_cast<PulseAudioCapture*>(capture);
    // Signals on every change so openStream's wait sees each state.
    self->m_connection->signal();
    // Only a stream that was open counts as failing mid-capture.
    if (self->m_streamOpen && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        self->fail(refusal(*self->m_connection));
}

void PulseAudioCapture::takeAvailable()
{
    // Ends when peek fails or has nothing, or when the stream is no longer open.
    while (m_streamOpen) {
        const void* data = nullptr;
        size_t size = 0;
        if (pa_stream_peek(m_stream, &data, &size) < 0 || size == 0)
            return;
        // No data with a size is a hole in the stream: nothing to keep.
        if (data && !m_paused)
            m_assembler.append(static_cast<const char*>(data), qsizetype(size));
        // Holes and paused pieces are dropped too, else peek would return the same piece again.
        pa_stream_drop(m_stream);
    }
}

void PulseAudioCapture::fail(const QString& reason)
{
    // Whatever was gathered before the failure goes on, then why capture ended.
    m_streamOpen = false;
    m_assembler.flush();
    // Written before m_failed is set, so a thread that sees m_failed true reads the whole text.
    m_failure = QStringLiteral("The audio input \"%1\" stopped: %2").arg(m_source->description, reason);
    m_failed = true;
    reportFailure(m_failure);
}
