/*
 * Checks PulseAudioCapture against a private sound server that the fixture starts afresh in a
 * temporary home for each test. Each test builds a capture, hooks a Captured collector to its
 * buffer and failure handlers, pushes known PCM through the server, and compares what arrives:
 * bytes, frames per buffer, formats, delivering threads and error texts. Captured is filled on the
 * capture thread and read on the test thread, so every access goes through its one mutex. The
 * cases cover a missing server, one killed or frozen mid-run, a restarted one, and a changing
 * default source.
 */
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

#include "platform/ffmpeg/FfmpegAudioFileWriter.h"
#include "platform/pulse/PulseAudioCapture.h"
#include "support/DecodedAudio.h"
#include "support/EventLoop.h"
#include "support/PulseTestServer.h"
#include "support/QStringPrinter.h"
#include "support/RisingTone.h"
#include "support/TempHome.h"

namespace {

// What a capture handed to its handlers, gathered on the capture thread.
class Captured
{
public:
    // The handlers keep a raw `this`, so each call appends into this object while the capture
    // runs.
    void connect(AudioCapture& capture)
    {
        // Per buffer this records the raw bytes, the frame count, the format text and the calling
        // thread. Formats and threads go into sets, so a set of size one proves that every buffer
        // shared one format or came from one thread.
        capture.setBufferHandler([this](const AudioBuffer& buffer) {
            std::lock_guard lock(m_mutex);
            m_data += buffer.data;
            m_bufferFrames.push_back(buffer.frameCount());
            m_formats.insert(buffer.format.description());
            m_threads.insert(QThread::currentThread());
        });
        // Failures are kept in order and not merged, so a test can see that a failure was reported
        // exactly once.
        capture.setFailureHandler([this](const QString& message) {
            std::lock_guard lock(m_mutex);
            m_failures.push_back(message);
        });
    }

    // Each accessor returns a copy made under the lock, so the test thread can inspect results
    // while buffers may still be arriving.
    QByteArray data() const { std::lock_guard lock(m_mutex); return m_data; }
    std::vector<int> bufferFrames() const { std::lock_guard lock(m_mutex); return m_bufferFrames; }
    std::set<QString> formats() const { std::lock_guard lock(m_mutex); return m_formats; }
    std::set<QThread*> threads() const { std::lock_guard lock(m_mutex); return m_threads; }
    std::vector<QString> failures() const { std::lock_guard lock(m_mutex); return m_failures; }
    // Returns only the size, so a polling loop in waitUntil does not copy the whole byte array on
    // each poll.
    qsizetype bytes() const { std::lock_guard lock(m_mutex); return m_data.size(); }

private:
    // Mutable so that the const accessors can still lock it.
    mutable std::mutex m_mutex;
    QByteArray m_data;
    std::vector<int> m_bufferFrames;
    std::set<QString> m_formats;
    std::set<QThread*> m_threads;
    std::vector<QString> m_failures;
};

// Mono s16le frames of a pattern that never repeats within a test, so that
// any lost, doubled or reordered piece shows.
QByteArray pattern(int frames, quint32 seed)
{
    // Two bytes per mono int16 frame; left uninitialized because the loop writes every byte.
    QByteArray pcm(frames * 2, Qt::Uninitialized);
    quint32 state = seed;
    for (int i = 0; i < frames; ++i) {
        // A linear congruential step that wraps modulo 2^32 through quint32 overflow; different
        // seeds give streams that differ at every position.
        state = state * 1664525u + 1013904223u;
        // The high 16 bits are used because they vary more than the low bits in this kind of
        // generator.
        const qint16 sample = qint16(state >> 16);
        // memcpy writes the sample at any offset without alignment concerns, in the host's byte
        // order.
        std::memcpy(pcm.data() + 2 * i, &sample, 2);
    }
    return pcm;
}

// Every buffer is a full 4096 frames except those that end a capture run.
void expectWholeBuffersExceptAt(const std::vector<int>& frames, const std::set<size_t>& shortAllowed)
{
    // shortAllowed holds buffer indexes, not frame counts. For example, {9} lets the tenth buffer
    // be shorter, while all others must be exactly kBufferFrames.
    for (size_t i = 0; i < frames.size(); ++i) {
        if (shortAllowed.count(i))
            EXPECT_LE(frames[i], AudioCapture::kBufferFrames) << "buffer " << i;
        else
            EXPECT_EQ(frames[i], AudioCapture::kBufferFrames) << "buffer " << i;
    }
}

class PulseAudioCaptureSoundServer : public testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT failure in SetUp stops the test before its body runs, so no test starts
        // without a server.
        const QString error = server.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    TempHome home;
    // Members are built in declaration order, so home exists before the server takes its runtime
    // path from it.
    PulseTestServer server{home.path() + "/runtime"};
};

} // namespace

TEST(PulseAudioCapture, StartFailsAtOnceWithAClearErrorWhenNoServerRuns)
{
    TempHome home;
    // The server is only given its path and never started, so nothing answers on the socket.
    PulseTestServer notStarted(home.path() + "/runtime");
    QElapsedTimer clock;
    clock.start();

    PulseAudioCapture capture;
    Captured captured;
    captured.connect(capture);
    EXPECT_FALSE(capture.format().isValid());
    EXPECT_FALSE(capture.start());
    EXPECT_TRUE(capture.errorString().startsWith("No audio input device (the sound server cannot be reached: "))
        << capture.errorString().toStdString();
    EXPECT_FALSE(capture.isRunning());
    capture.stop();
    // The 5000 ms bound shows that start gave up at once instead of waiting on a long timeout.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(captured.data().isEmpty());
    // A failed start is reported only through errorString; the failure handler stays silent.
    EXPECT_TRUE(captured.failures().empty());
}

TEST_F(PulseAudioCaptureSoundServer, DeliversTheFedPcmIn4096FrameBuffersOnTheCaptureThread)
{
    PulseAudioCapture capture;
    const AudioFormat expected{PulseTestServer::kRate, 1, AudioSampleFormat::int16};
    ASSERT_EQ(capture.format(), expected);
    Captured captured;
    captured.connect(capture);
    ASSERT_TRUE(capture.start()) << capture.errorString().toStdString();
    EXPECT_TRUE(capture.isRunning());

    // 9 × 4096 + 1500 = 38364 frames, which should arrive as nine full buffers plus a 1500-frame
    // remainder.
    const int frames = 9 * AudioCapture::kBufferFrames + 1500;
    const QByteArray fed = pattern(frames, 7);
    const QString fedError = server.feed(fed, 4.0);
    ASSERT_TRUE(fedError.isEmpty()) << fedError.toStdString();
    ASSERT_TRUE(waitUntil([&] { return captured.bufferFrames().size() >= 9; }));
    // The last 1500 frames are on their way through the server; nothing
    // observable tells when they have reached the input, so give them time.
    spinFor(500);
    // Still nine after the wait shows that the partial remainder is held back while the capture
    // runs.
    EXPECT_EQ(captured.bufferFrames().size(), 9u) << "a short buffer before stop";

    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    const std::vector<int> buffers = captured.bufferFrames();
    ASSERT_EQ(buffers.size(), 10u);
    expectWholeBuffersExceptAt(buffers, {9});
    EXPECT_EQ(buffers.back(), 1500) << "stop delivers the remainder";
    // Byte-for-byte equality with the fed pattern rules out any lost, repeated or reordered piece.
    EXPECT_TRUE(captured.data() == fed) << "captured bytes differ from the fed PCM";
    EXPECT_EQ(captured.formats(), std::set<QString>{expected.description()});
    ASSERT_EQ(captured.threads().size(), 1u);
    // The only delivering thread must differ from the test's own thread.
    EXPECT_NE(*captured.threads().begin(), QThread::currentThread());
    EXPECT_TRUE(captured.failures().empty());
    EXPECT_FALSE(capture.start()) << "a stopped capture does not start again";
}

TEST_F(PulseAudioCaptureSoundServer, PauseDeliversWhatCameAndResumeGoesOnWithoutLoss)
{
    PulseAudioCapture capture;
    Captured captured;
    captured.connect(capture);
    ASSERT_TRUE(capture.start()) << capture.errorString().toStdString();

    // 3 × 4096 + 700 frames: three full buffers, then 700 frames that only pause can flush.
    const QByteArray before = pattern(3 * AudioCapture::kBufferFrames + 700, 11);
    ASSERT_TRUE(server.feed(before, 4.0).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return captured.bufferFrames().size() >= 3; }));
    spinFor(500);
    capture.pause();
    EXPECT_FALSE(capture.isRunning());
    const size_t atPause = captured.bufferFrames().size();
    EXPECT_EQ(captured.data(), before) << "pause delivers everything captured so far";
    spinFor(300);
    // The count stays at its paused value, which proves the stream was halted and not merely
    // buffered.
    EXPECT_EQ(captured.bufferFrames().size(), atPause) << "nothing is delivered while paused";

    ASSERT_TRUE(capture.start()) << capture.errorString().toStdString();
    EXPECT_TRUE(capture.isRunning());
    const QByteArray after = pattern(2 * AudioCapture::kBufferFrames + 300, 13);
    ASSERT_TRUE(server.feed(after, 4.0).isEmpty());
    // Waits for two full buffers of the new feed, 2 × 4096 frames × 2 bytes; the last 300 frames
    // arrive only at stop.
    ASSERT_TRUE(waitUntil([&] { return captured.bytes() >= before.size() + 2 * 4096 * 2; }));
    spinFor(500);
    capture.stop();

    EXPECT_TRUE(captured.data() == before + after) << "audio lost or doubled across the pause";
    // Two short buffers are allowed: the 700-frame flush at pause and the 300-frame flush at stop.
    expectWholeBuffersExceptAt(captured.bufferFrames(), {atPause - 1, captured.bufferFrames().size() - 1});
}

TEST_F(PulseAudioCaptureSoundServer, ReportsTheServerDyingMidCapture)
{
    PulseAudioCapture capture;
    Captured captured;
    captured.connect(capture);
    ASSERT_TRUE(capture.start()) << capture.errorString().toStdString();
    // 4096 + 2000 frames, so one full buffer plus a remainder is pending when the server dies.
    ASSERT_TRUE(server.feed(pattern(AudioCapture::kBufferFrames + 2000, 17), 4.0).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !captured.bufferFrames().empty(); }));
    spinFor(300);

    server.kill();
    ASSERT_TRUE(waitUntil([&] { return !captured.failures().empty(); }));
    EXPECT_FALSE(capture.isRunning());
    ASSERT_EQ(captured.failures().size(), 1u);
    EXPECT_TRUE(captured.failures().front().contains("stopped: the sound server failed"))
        << captured.failures().front().toStdString();
    // (4096 + 2000) × 2 = 12192 bytes, so the failure path also hands over the remainder it held.
    EXPECT_EQ(captured.bytes(), (AudioCapture::kBufferFrames + 2000) * 2)
        << "what came before the failure is delivered";
    EXPECT_FALSE(capture.start()) << "a failed input does not claim to run again";
    // After a failure, errorString and the failure handler carry the same message.
    EXPECT_EQ(capture.errorString(), captured.failures().front());
    capture.stop();
    // Stopping a capture that has already failed adds no second report.
    EXPECT_EQ(captured.failures().size(), 1u);
}

TEST_F(PulseAudioCaptureSoundServer, StartFailsAtOnceWhenTheServerWentAwayAfterTheDeviceWasFound)
{
    PulseAudioCapture capture;
    // A valid format means the device was found at construction, so only the open can fail after
    // the kill.
    ASSERT_TRUE(capture.format().isValid());
    server.kill();
    Captured captured;
    captured.connect(capture);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(capture.start());
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(capture.errorString().startsWith("Could not open the audio input"))
        << capture.errorString().toStdString();
    EXPECT_FALSE(capture.isRunning());
    capture.stop();
    EXPECT_TRUE(captured.data().isEmpty());
    EXPECT_TRUE(captured.failures().empty());
}

// A sound server that stopped and came back (a resume from sleep, PulseAudio
// or PipeWire restarted): a capture made while it is away says why at once,
// and the next one made once it is back records the microphone again, in
// the same process.
TEST_F(PulseAudioCaptureSoundServer, TheNextCaptureAfterTheServerRestartedRecords)
{
    {
        PulseAudioCapture before;
        Captured captured;
        captured.connect(before);
        ASSERT_TRUE(before.start()) << before.errorString().toStdString();
        ASSERT_TRUE(server.feed(pattern(AudioCapture::kBufferFrames, 19), 4.0).isEmpty());
        ASSERT_TRUE(waitUntil([&] { return !captured.bufferFrames().empty(); }));
        server.kill();
        ASSERT_TRUE(waitUntil([&] { return !captured.failures().empty(); }));
    }
    // The static probe sees the loss as well, without a capture instance.
    EXPECT_FALSE(PulseAudioCapture::inputExists());
    {
        PulseAudioCapture meanwhile;
        EXPECT_FALSE(meanwhile.format().isValid());
        EXPECT_FALSE(meanwhile.start());
        EXPECT_TRUE(meanwhile.errorString().startsWith("No audio input device (the sound server cannot be reached: "))
            << meanwhile.errorString().toStdString();
    }

    ASSERT_EQ(server.start(), QString());
    EXPECT_TRUE(PulseAudioCapture::inputExists());
    server.startFeeding(RisingTone::pcm);
    const QString path = home.path() + "/after-restart.m4a";
    FfmpegAudioFileWriter writer;
    PulseAudioCapture after;
    ASSERT_TRUE(writer.open(path, after.format())) << writer.errorString().toStdString();
    after.setBufferHandler([&](const AudioBuffer& buffer) { writer.append(buffer); });
    ASSERT_TRUE(after.start()) << after.errorString().toStdString();
    // Positions are counted in seconds of the feed, so the decoded tone can be placed on the same
    // scale.
    const double startedAt = double(server.framesFed()) / RisingTone::kRate;
    ASSERT_TRUE(waitUntil([&] { return double(server.framesFed()) / RisingTone::kRate > startedAt + 2.0; }));
    after.stop();
    const double stoppedAt = double(server.framesFed()) / RisingTone::kRate;
    ASSERT_TRUE(writer.close()) << writer.errorString().toStdString();

    // Decoded back: the microphone's tone, as fed while this capture ran.
    const DecodedAudio audio = DecodedAudio::decode(path);
    ASSERT_TRUE(audio.error.isEmpty()) << audio.error.toStdString();
    EXPECT_GT(audio.seconds(), 1.5);
    // The middle sample's feed time lying between start and stop shows the file holds this
    // capture's audio, not stale audio.
    const std::optional<double> middle = RisingTone::fedTimeOfSample(audio, qsizetype(audio.samples.size()) / 2);
    ASSERT_TRUE(middle) << "no clean tone: not the microphone's audio";
    EXPECT_GT(*middle, startedAt);
    EXPECT_LT(*middle, stoppedAt);
}

// Each capture records from the server's default input of its moment; a
// monitor of an output is no microphone, and a format a slice file does not
// take as it is comes converted.
TEST_F(PulseAudioCaptureSoundServer, EachCaptureTakesTheDefaultInputOfItsMoment)
{
    // The source is s24le, 22050 Hz, stereo; the cases expect it to be offered as float32 at the
    // same rate and channel count.
    ASSERT_EQ(server.pactl({"load-module", "module-null-source", "source_name=headset", "format=s24le",
                            "rate=22050", "channels=2"}),
              QString());
    const struct {
        const char* defaultSource;
        AudioFormat expected;
    } cases[] = {
        {"headset", {22050, 2, AudioSampleFormat::float32}},
        {"fifomic", {PulseTestServer::kRate, 1, AudioSampleFormat::int16}},
        {"auto_null.monitor", {PulseTestServer::kRate, 1, AudioSampleFormat::int16}},   // the first microphone
        {"headset", {22050, 2, AudioSampleFormat::float32}},
    };
    // A fresh capture each pass shows that the format is read from whichever default source is set
    // when it is constructed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.defaultSource);
        ASSERT_EQ(server.pactl({"set-default-source", c.defaultSource}), QString());
        PulseAudioCapture capture;
        EXPECT_EQ(capture.format().description(), c.expected.description());
    }
    // The converted one records: the null source plays silence in real time.
    PulseAudioCapture capture;
    Captured captured;
    captured.connect(capture);
    ASSERT_TRUE(capture.start()) << capture.errorString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !captured.bufferFrames().empty(); }));
    capture.stop();
    const AudioFormat converted{22050, 2, AudioSampleFormat::float32};
    EXPECT_EQ(captured.formats(), std::set<QString>{converted.description()});
    // 2 channels × 4 bytes per float32 sample means the data must be whole frames, a multiple of 8
    // bytes.
    EXPECT_EQ(captured.data().size() % (2 * 4), 0);
}

// A server that hangs holds no start for ever: the capture gives up on it and
// says so, and the next one records once it answers again.
TEST_F(PulseAudioCaptureSoundServer, AHungServerIsGivenUpOn)
{
    server.freeze(true);
    {
        PulseAudioCapture capture;
        EXPECT_FALSE(capture.format().isValid());
        EXPECT_FALSE(capture.start());
        // The exact text, including the 2 s limit, is checked because the hang is reported as a
        // timeout rather than as an unreachable server.
        EXPECT_EQ(capture.errorString(), "No audio input device (the sound server did not answer within 2 s)");
    }
    EXPECT_FALSE(PulseAudioCapture::inputExists());
    // Unfreezing the same server, without a restart, must let the next capture record.
    server.freeze(false);

    PulseAudioCapture capture;
    Captured captured;
    captured.connect(capture);
    ASSERT_TRUE(capture.start()) << capture.errorString().toStdString();
    ASSERT_TRUE(server.feed(pattern(AudioCapture::kBufferFrames, 23), 4.0).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !captured.bufferFrames().empty(); }));
    capture.stop();
}
