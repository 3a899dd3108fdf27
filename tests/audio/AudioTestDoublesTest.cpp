// The doubles that later tests of the recorder stand on: they must behave
// like the real capture and writer in what those tests rely on.
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>

#include "support/EventLoop.h"
#include "support/MemoryAudioFileWriter.h"
#include "support/ToneCapture.h"

namespace {

// Collects what a capture hands to its handlers. Those run on the capture's thread, so every field
// is read and written under the mutex.
struct Delivered
{
    mutable std::mutex mutex;
    QByteArray data;
    std::vector<int> frames;
    std::vector<QString> failures;
    std::set<std::thread::id> threads;

    // Each handler also records its thread id, so tests can check that buffers and failures come
    // from one thread.
    void connect(AudioCapture& capture)
    {
        capture.setBufferHandler([this](const AudioBuffer& b) {
            std::lock_guard lock(mutex);
            data += b.data;
            frames.push_back(b.frameCount());
            threads.insert(std::this_thread::get_id());
        });
        capture.setFailureHandler([this](const QString& message) {
            std::lock_guard lock(mutex);
            failures.push_back(message);
            threads.insert(std::this_thread::get_id());
        });
    }
    // Each buffer adds one entry to frames, so its size is the number of buffers.
    size_t buffers() const { std::lock_guard lock(mutex); return frames.size(); }
};

// Returns 16 kHz stereo float32 at `speed` times real time. At 20, a 4096-frame buffer takes
// 1000·4096/16000/20 = 12.8 ms.
ToneCapture::Options fast(double speed = 20.0)
{
    ToneCapture::Options options;
    options.format = {16000, 2, AudioSampleFormat::float32};
    options.speed = speed;
    return options;
}

} // namespace

TEST(ToneCapture, DeliversAContinuousToneIn4096FrameBuffersAtItsPaceOnItsOwnThread)
{
    const ToneCapture::Options options = fast();
    ToneCapture capture(options);
    Delivered delivered;
    delivered.connect(capture);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(capture.start());
    EXPECT_TRUE(capture.isRunning());
    ASSERT_TRUE(waitUntil([&] { return delivered.buffers() >= 5; }));
    // That is 12.8 ms with fast(), so five buffers must take at least 5·12.8·0.9 ≈ 57.6 ms,
    // allowing 10 % for timer slack.
    const double perBuffer = 1000.0 * AudioCapture::kBufferFrames / 16000 / options.speed;
    EXPECT_GE(clock.elapsed(), 5 * perBuffer * 0.9) << "faster than its pace";
    capture.stop();
    EXPECT_FALSE(capture.isRunning());

    std::lock_guard lock(delivered.mutex);
    ASSERT_GE(delivered.frames.size(), 5u);
    for (size_t i = 0; i + 1 < delivered.frames.size(); ++i)
        EXPECT_EQ(delivered.frames[i], AudioCapture::kBufferFrames);
    // After stop, the last buffer is the shorter remainder; every earlier one is full.
    EXPECT_LT(delivered.frames.back(), AudioCapture::kBufferFrames);
    const qint64 total = capture.framesDelivered();
    EXPECT_EQ(delivered.data.size(), total * options.format.bytesPerFrame());
    // Matching the tone generated from frame 0 to the total shows there are no gaps or repeats
    // across buffers.
    EXPECT_TRUE(delivered.data == ToneCapture::tone(options.format, options.signal, 0, int(total)).data);
    ASSERT_EQ(delivered.threads.size(), 1u);
    EXPECT_EQ(*delivered.threads.begin(), capture.captureThreadId());
    EXPECT_NE(capture.captureThreadId(), std::this_thread::get_id());
}

TEST(ToneCapture, PauseHandsOnTheRemainderAndResumeContinuesTheTone)
{
    const ToneCapture::Options options = fast();
    ToneCapture capture(options);
    Delivered delivered;
    delivered.connect(capture);
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(waitUntil([&] { return delivered.buffers() >= 2; }));
    capture.pause();
    EXPECT_FALSE(capture.isRunning());
    const size_t atPause = delivered.buffers();
    // While paused for 100 ms, no buffer may arrive.
    spinFor(100);
    EXPECT_EQ(delivered.buffers(), atPause);
    const qint64 framesAtPause = capture.framesDelivered();
    QElapsedTimer sinceResume;
    sinceResume.start();
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(waitUntil([&] { return delivered.buffers() >= atPause + 2; }));
    capture.stop();
    // The most frames the tone could reach since resuming: seconds × speed × rate. For example,
    // 0.1 s gives 0.1·20·16000 = 32000.
    const double heardSinceResume = sinceResume.nsecsElapsed() / 1e9 * options.speed * options.format.sampleRate;

    std::lock_guard lock(delivered.mutex);
    // The pause's 100 ms were not heard: the tone goes on where it stopped,
    // and no more came after the resume than the time since then holds.
    EXPECT_TRUE(delivered.data
                == ToneCapture::tone(options.format, options.signal, 0, int(capture.framesDelivered())).data);
    EXPECT_LE(double(capture.framesDelivered() - framesAtPause), heardSinceResume + 1);   // + rounding
}

TEST(ToneCapture, StagedFailures)
{
    ToneCapture::Options refusing = fast();
    // A start error makes start() fail and report this text through errorString().
    refusing.startError = "No audio input device";
    ToneCapture refused(refusing);
    Delivered nothing;
    nothing.connect(refused);
    EXPECT_FALSE(refused.start());
    EXPECT_EQ(refused.errorString(), "No audio input device");
    EXPECT_FALSE(refused.isRunning());
    // Stop on a capture that never started is called to show it delivers nothing.
    refused.stop();
    EXPECT_EQ(nothing.buffers(), 0u);

    ToneCapture failing(fast());
    Delivered delivered;
    delivered.connect(failing);
    ASSERT_TRUE(failing.start());
    ASSERT_TRUE(waitUntil([&] { return delivered.buffers() >= 1; }));
    // The failure is reported through the failure handler, and the capture stops running.
    failing.failWith("The audio input stopped");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(delivered.mutex);
        return !delivered.failures.empty();
    }));
    EXPECT_FALSE(failing.isRunning());
    failing.stop();
    std::lock_guard lock(delivered.mutex);
    EXPECT_EQ(delivered.failures, std::vector<QString>{"The audio input stopped"});
    // The failure came from the same capture thread that delivered the buffers.
    EXPECT_EQ(delivered.threads, std::set<std::thread::id>{failing.captureThreadId()});
}

TEST(MemoryAudioFileWriter, KeepsEveryWritersAudioAndFailsAsTold)
{
    // Mono int16 is 2 bytes per frame, so the 200 bytes appended below are 100 frames, giving
    // {4096, 100}.
    const AudioFormat format{16000, 1, AudioSampleFormat::int16};
    const AudioBuffer buffer = ToneCapture::tone(format, {}, 0, 4096);
    auto log = std::make_shared<MemoryAudioFileWriter::Log>();
    {
        const AudioFileWriterFactory factory = MemoryAudioFileWriter::factory(log);
        std::unique_ptr<AudioFileWriter> first = factory();
        ASSERT_TRUE(first->open("/slices/1.m4a", format));
        EXPECT_TRUE(first->append(buffer));
        EXPECT_TRUE(first->append(AudioBuffer{format, buffer.data.left(200)}));
        std::unique_ptr<AudioFileWriter> second = factory();
        ASSERT_TRUE(second->open("/slices/2.m4a", format));
    }
    MemoryAudioFileWriter::Failures failures;
    // After one good append every further append fails. Both failures are counted, and close()
    // then reports failure.
    failures.appendsBeforeFailure = 1;
    std::unique_ptr<AudioFileWriter> failing = MemoryAudioFileWriter::factory(log, failures)();
    ASSERT_TRUE(failing->open("/slices/3.m4a", format));
    EXPECT_TRUE(failing->append(buffer));
    EXPECT_FALSE(failing->append(buffer));
    EXPECT_FALSE(failing->append(buffer));
    EXPECT_EQ(failing->failedAppends(), 2);
    EXPECT_FALSE(failing->close());

    // The options are cleared so each writer fails only in the way it is set up to.
    failures = {};
    failures.openError = "Cannot open slice file";
    std::unique_ptr<AudioFileWriter> refused = MemoryAudioFileWriter::factory(log, failures)();
    EXPECT_FALSE(refused->open("/slices/4.m4a", format));
    EXPECT_EQ(refused->errorString(), "Cannot open slice file");

    failures = {};
    failures.closeError = "No space left on device";
    std::unique_ptr<AudioFileWriter> unfinished = MemoryAudioFileWriter::factory(log, failures)();
    ASSERT_TRUE(unfinished->open("/slices/5.m4a", format));
    EXPECT_TRUE(unfinished->append(buffer));
    EXPECT_FALSE(unfinished->close());
    EXPECT_FALSE(unfinished->close()) << "the same result again";
    EXPECT_EQ(unfinished->errorString(), "No space left on device");
    EXPECT_EQ(unfinished->failedAppends(), 0);

    // The log keeps all five writers in creation order, including the one whose open was refused.
    const QList<MemoryAudioFileWriter::File> files = log->files();
    ASSERT_EQ(files.size(), 5);
    EXPECT_EQ(files[0].path, "/slices/1.m4a");
    EXPECT_EQ(files[0].bufferFrames, (QList<int>{4096, 100}));
    EXPECT_EQ(files[0].frames(), 4196);
    EXPECT_TRUE(files[0].closed) << "released writers are closed";
    EXPECT_EQ(files[1].frames(), 0);
    // The failing writer keeps only its one successful append.
    EXPECT_EQ(files[2].frames(), 4096);
    EXPECT_EQ(files[2].failedAppends, 2);
    EXPECT_FALSE(files[3].opened);
    EXPECT_EQ(files[4].frames(), 4096);
    EXPECT_TRUE(files[4].closed);
}
