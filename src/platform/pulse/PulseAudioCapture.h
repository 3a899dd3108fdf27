#pragma once

#include <QString>
#include <atomic>
#include <memory>

#include "platform/AudioBufferAssembler.h"
#include "platform/AudioCapture.h"

class PulseConnection;
struct PulseSource;
struct pa_stream;

// AudioCapture on the sound server (PulseAudio, or PipeWire's PulseAudio
// service) through libpulse, on a connection of its own: each capture
// connects anew and records from the server's default input of that moment,
// so the microphone comes back once a server that stopped runs again, and a
// change of the default input is followed from the next capture on. The
// connection's thread is the capture thread; the server's pieces (about
// 50 ms each) are gathered into 4096-frame buffers there.
class PulseAudioCapture final : public AudioCapture
{
public:
    // Connects and looks up the default input now.
    PulseAudioCapture();
    ~PulseAudioCapture() override;

    // Whether the sound server has an input to record from now (asked on a
    // connection of its own).
    static bool inputExists();

    AudioFormat format() const override { return m_format; }
    bool start() override;
    void pause() override;
    void stop() override;
    bool isRunning() const override;

private:
    enum class Phase { idle, running, paused, stopped };

    // The connection and the input found on it, or why there is none.
    struct Found
    {
        std::unique_ptr<PulseConnection> connection;
        std::unique_ptr<const PulseSource> source;
        QString noInput;
    };
    static Found findInput();
    explicit PulseAudioCapture(Found found);

    // With the connection's lock held.
    bool openStream();
    bool resumeStream();
    void closeStream();

    // On the capture thread.
    static void onReadable(pa_stream* stream, size_t bytes, void* capture);
    static void onStreamState(pa_stream* stream, void* capture);
    // Hands on what the server has sent so far.
    void takeAvailable();
    void fail(const QString& reason);

    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<const PulseSource> m_source;   // none: no input to record from
    QString m_noInput;                             // why there is none
    AudioFormat m_format;
    AudioBufferAssembler m_assembler;
    pa_stream* m_stream = nullptr;
    Phase m_phase = Phase::idle;
    // Both under the connection's lock. The stream is connected, and a
    // failure of it ends the capture.
    bool m_streamOpen = false;
    // Paused: whatever the server still sends is not the user's to keep.
    bool m_paused = false;
    // Set on the capture thread when the input fails mid-capture; the text
    // is read only after m_failed was seen true.
    QString m_failure;
    std::atomic<bool> m_failed = false;
};
