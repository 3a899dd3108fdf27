/*
 * Drives AudioRecorder through AudioRecorderFixture, which starts it on a tone capture and a
 * factory of slice file writers, and records each slice the recorder hands over together with
 * whether its row was already stored and its file closed. A recording is cut into numbered slices.
 * The slice timer, a pause or a stop seals the current slice, stores its row in db and hands it
 * on, and the next slice's file opens at the swap. Most tests use the manual clock, so durations
 * are exactly what advance() added, and they compare the audio written to files with what the
 * capture delivered. Others make the writer fail to open, append or close, slow its opens, or let
 * stopLater() leave the last slice for a later event.
 */
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <gmock/gmock.h>

#include "AudioRecorderFixture.h"
#include "platform/ffmpeg/FfmpegAudioFileWriter.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// One decimal, as the stop line prints the total: 0.3 gives "0.3" and 0.9 gives "0.9".
QString totalText(double seconds)
{
    return QString::asprintf("%.1f", seconds);
}

} // namespace

class AudioRecorderTest : public AudioRecorderFixture
{
};

TEST_F(AudioRecorderTest, AShortRecordingIsOneSliceSealedAtTheStop)
{
    // Passed to start() and expected back as the row's userId.
    const QString account = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9";
    useManualClock();
    rec().sliceDuration = 5.0;
    // A slice length of 5 s is never reached here, so only the stop can seal.
    ASSERT_EQ(start(account), std::nullopt);
    // Two delivered buffers mean audio reached the slice before time moves; the manual clock then
    // makes the duration exactly the 0.3 s advanced.
    ASSERT_TRUE(waitUntil([&] { return capture().buffersDelivered() >= 2; }));
    advance(0.3);
    const double total = rec().stop();

    ASSERT_EQ(handed.size(), 1);
    EXPECT_TRUE(handed[0].rowStored);
    EXPECT_TRUE(handed[0].memoryFileClosed);
    const std::optional<Slice> row = db.fetchSlice(handed[0].slice.id);
    ASSERT_TRUE(row);
    // 36 lower-case characters: the hyphenated text form of a UUID.
    EXPECT_EQ(row->id.size(), 36);
    EXPECT_EQ(row->id, row->id.toLower());
    EXPECT_EQ(row->userId, account);
    EXPECT_EQ(row->recordingId, recordingId);
    EXPECT_EQ(row->sliceIndex, 1);
    // Date, time, recording id and the three-digit slice number, so slice 1 ends in _001.m4a.
    EXPECT_TRUE(QRegularExpression("^\\d{8}_\\d{6}_" + recordingId + "_001\\.m4a$").match(row->filename).hasMatch())
        << row->filename.toStdString();
    EXPECT_EQ(row->status, SliceStatus::pending);
    ASSERT_TRUE(row->duration);
    // The stored duration comes from the clock, not from counting frames.
    EXPECT_DOUBLE_EQ(*row->duration, 0.3);
    EXPECT_EQ(row->rawText, std::nullopt);
    EXPECT_EQ(row->provider, std::nullopt);
    EXPECT_EQ(row->error, std::nullopt);
    EXPECT_EQ(row->deletedAt, std::nullopt);
    EXPECT_EQ(handed[0].slice.filename, row->filename);

    EXPECT_DOUBLE_EQ(total, 0.3);
    EXPECT_EQ(rec().elapsedTime(), total);
    ASSERT_EQ(openedFiles().size(), 1);
    EXPECT_EQ(openedFiles()[0].path, files.recordingsDirectory() + "/" + row->filename);
    EXPECT_EQ(openedFiles()[0].format, tone.format);
    // The stop delivers the frames since the last full buffer: they are in the slice.
    EXPECT_LT(openedFiles()[0].bufferFrames.last(), AudioCapture::kBufferFrames);
    // Every frame the capture delivered landed in a file, once and in order.
    EXPECT_EQ(writtenAudio(), deliveredAudio());

    // The slice's file opens (the "writing" line) before the start is logged, and the seal line
    // rounds 0.3 s to "0s".
    EXPECT_THAT(recorderLines(), ElementsAre("INFO AudioRecorder: writing slice_001 \u2192 " + row->filename,
                                             "INFO AudioRecorder: start, recording: " + recordingId,
                                             "INFO AudioRecorder: slice ready (stop), slice_001 sealed, "
                                                 + QString::asprintf("%.0f", *row->duration) + "s",
                                             "INFO AudioRecorder: stopped, total duration: " + totalText(total) + "s"));
}

TEST_F(AudioRecorderTest, SlicesAreSealedAutomaticallyAtTheSliceLength)
{
    useManualClock();
    tone.speed = 10.0;
    rec().sliceDuration = 0.3;
    QElapsedTimer wall;
    wall.start();
    ASSERT_EQ(start(), std::nullopt);
    // Each advance of 0.3 s reaches the slice length; the wait then lets the real timer fire and
    // seal.
    for (int seals = 1; seals <= 3; ++seals) {
        advance(0.3);
        ASSERT_TRUE(waitUntil([&] { return handed.size() >= seals; }));
    }
    // The slice timer is a real timer: it never fires early.
    EXPECT_GE(wall.elapsed(), 900);
    // The stop seals a fourth slice that saw no advance, so its duration is 0.0.
    rec().stop();

    ASSERT_EQ(handed.size(), 4);
    const QList<Slice> rows = db.fetchSlices(recordingId, false);
    ASSERT_EQ(rows.size(), 4);
    QStringList expectedLines;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Slice& slice = handed[i].slice;
        EXPECT_EQ(slice.sliceIndex, i + 1);
        EXPECT_EQ(rows[i].id, slice.id);
        EXPECT_TRUE(handed[i].rowStored);
        EXPECT_TRUE(handed[i].memoryFileClosed);
        // The three timer seals give 0.3 s each and the stop's slice gives 0.0.
        EXPECT_DOUBLE_EQ(*slice.duration, i < 3 ? 0.3 : 0.0);
        const QString label = QString::asprintf("slice_%03d", i + 1);
        expectedLines << "INFO AudioRecorder: writing " + label + " \u2192 " + slice.filename;
        // The start line follows only the first slice's writing line.
        if (i == 0)
            expectedLines << "INFO AudioRecorder: start, recording: " + recordingId;
        expectedLines << "INFO AudioRecorder: slice ready (" + QString(i < 3 ? "auto" : "stop") + "), " + label
                + " sealed, " + QString::asprintf("%.0f", *slice.duration) + "s";
    }
    const QStringList lines = recorderLines();
    // mid compares the slice lines exactly; the one line after them is checked by count only.
    EXPECT_EQ(lines.mid(0, expectedLines.size()), expectedLines);
    EXPECT_EQ(lines.size(), expectedLines.size() + 1);   // and the stop's

    // Every buffer is in exactly one slice, in order.
    EXPECT_EQ(writtenAudio(), deliveredAudio());
}

// Handing a sealed slice on takes time (its file is finished, its
// transcription starts) while the next slice already records: that time
// belongs to the next slice, so the stored durations add up to the whole.
TEST_F(AudioRecorderTest, TheNextSliceStartsAtTheSwapNotAfterTheHandOff)
{
    // One time point shared by the clock and the hand-off hook, so the hook can move the
    // recorder's time. Time stands still except during slice 1's hand-off, which adds 5 s.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    timing.clock = [now] { return *now; };
    atHandOff = [now](const Slice& slice) {
        if (slice.sliceIndex == 1)
            *now += std::chrono::seconds(5);
    };
    rec().sliceDuration = 0.05;
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return handed.size() >= 2; }));
    const double total = rec().stop();

    // Slice 2 began at the swap, at time T, and the hand-off moved the clock to T+5 before slice 2
    // was sealed, giving 5.0. Slices 1 and 3 saw no change and get 0.0. Had slice 2 started after
    // the hand-off, it would be 0.0 and the three would not add up to the total of 5.0.
    ASSERT_EQ(handed.size(), 3);
    EXPECT_EQ(*handed[0].slice.duration, 0.0);
    EXPECT_EQ(*handed[1].slice.duration, 5.0);
    EXPECT_EQ(*handed[2].slice.duration, 0.0);
    EXPECT_EQ(total, 5.0);
}

TEST_F(AudioRecorderTest, NoAudioIsLostWhileTheNextSliceFileOpens)
{
    // A slow disk: every slice file takes 60 ms to open, while the capture
    // delivers a buffer every 26 ms.
    writers = [inner = writers] {
        // The init-capture copied the fixture's previous factory, so the wrapper calls that one
        // and not itself.
        QThread::msleep(60);
        return inner();
    };
    tone.speed = 10.0;
    rec().sliceDuration = 0.2;
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return handed.size() >= 3; }));
    rec().stop();

    // Three timer seals plus the stop's slice make four opens, each 60 ms late, with no audio
    // missing.
    EXPECT_EQ(openedFiles().size(), 4);
    EXPECT_EQ(writtenAudio(), deliveredAudio());
}

TEST_F(AudioRecorderTest, PausesEndSlicesAndAreLeftOutOfTheElapsedTime)
{
    // Elapsed time counts only recording: 0.4 before the pause plus 0.5 after the resume gives
    // 0.9, and the 0.3 advanced while paused is left out.
    useManualClock();
    rec().sliceDuration = 5.0;
    QSignalSpy published(&rec(), &AudioRecorder::elapsedTimeChanged);
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return capture().buffersDelivered() >= 1; }));
    advance(0.4);
    // elapsedTimeChanged goes out on a tick, not on advance(), so this wait makes sure the 0.4 was
    // published before the pause.
    ASSERT_TRUE(waitUntil([&] { return published.size() == 1; }));   // the next tick
    rec().pause();
    const double atPause = rec().elapsedTime();
    EXPECT_DOUBLE_EQ(atPause, 0.4);
    // The pause sealed slice 1 at once.
    ASSERT_EQ(handed.size(), 1);

    advance(0.3);   // time passes while paused
    spinFor(300);
    EXPECT_EQ(rec().elapsedTime(), atPause);
    // No tick publishes while paused, even though the clock moved.
    EXPECT_EQ(published.size(), 1);

    ASSERT_EQ(rec().resume(), std::nullopt);
    const int buffersAtResume = capture().buffersDelivered();
    // Waits until the capture delivers again, so slice 2 holds audio before time moves.
    ASSERT_TRUE(waitUntil([&] { return capture().buffersDelivered() > buffersAtResume; }));
    advance(0.5);
    ASSERT_TRUE(waitUntil([&] { return published.size() == 2; }));
    const double total = rec().stop();
    EXPECT_DOUBLE_EQ(total, 0.9);
    EXPECT_EQ(rec().elapsedTime(), total);
    // Each tick while recording publishes the clock's time, once per change.
    ASSERT_EQ(published.size(), 2);
    EXPECT_DOUBLE_EQ(published[0][0].toDouble(), 0.4);
    EXPECT_DOUBLE_EQ(published[1][0].toDouble(), 0.9);

    ASSERT_EQ(handed.size(), 2);
    const double recorded[] = {0.4, 0.5};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handed[i].slice.sliceIndex, i + 1);
        EXPECT_DOUBLE_EQ(*handed[i].slice.duration, recorded[i]);
        EXPECT_TRUE(handed[i].rowStored);
        EXPECT_TRUE(handed[i].memoryFileClosed);
    }
    EXPECT_EQ(db.fetchSlices(recordingId, false).size(), 2);

    // What the pause and the stop flushed from the input ended up in the slice
    // they closed: nothing is lost.
    ASSERT_EQ(openedFiles().size(), 2);
    for (const MemoryAudioFileWriter::File& file : openedFiles())
        EXPECT_LT(file.bufferFrames.last(), AudioCapture::kBufferFrames);
    EXPECT_EQ(writtenAudio(), deliveredAudio());

    // The line rounds the slice's length to whole seconds.
    const auto sealedSeconds = [&](int i) { return QString::asprintf("%.0f", *handed[i].slice.duration); };
    // The order shows that slice 2's file opens at the resume, after "paused", and not at the
    // pause.
    EXPECT_THAT(recorderLines(),
                ElementsAre("INFO AudioRecorder: writing slice_001 \u2192 " + handed[0].slice.filename,
                            "INFO AudioRecorder: start, recording: " + recordingId,
                            "INFO AudioRecorder: slice ready (pause), slice_001 sealed, "
                                + sealedSeconds(0) + "s",
                            "INFO AudioRecorder: paused",
                            "INFO AudioRecorder: writing slice_002 \u2192 " + handed[1].slice.filename,
                            "INFO AudioRecorder: resume, writing slice_002",
                            "INFO AudioRecorder: slice ready (stop), slice_002 sealed, "
                                + sealedSeconds(1) + "s",
                            "INFO AudioRecorder: stopped, total duration: " + totalText(total) + "s"));
}

TEST_F(AudioRecorderTest, StopWhilePausedSealsNothingMoreAndReturnsTheTimeAtThePause)
{
    // A stop while paused finds the slice already sealed by the pause: no new slice, no new row,
    // and the total stays the paused time.
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitForElapsed(0.2));
    rec().pause();
    const double atPause = rec().elapsedTime();
    spinFor(150);
    // Reading the lines takes them, so this bare call leaves only what the stop logs.
    recorderLines();

    EXPECT_EQ(rec().stop(), atPause);
    EXPECT_EQ(handed.size(), 1);
    EXPECT_EQ(db.fetchSlices(recordingId, false).size(), 1);
    EXPECT_THAT(recorderLines(), ElementsAre("INFO AudioRecorder: stopped, total duration: " + totalText(atPause) + "s"));
}

TEST_F(AudioRecorderTest, ASecondRecordingStartsAgainAtSliceOneAndNoTime)
{
    // The first recording gets two slices, one sealed by the pause and one by the stop; the second
    // recording's only slice must be numbered 1 under the new id, with the clock back at zero.
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitForElapsed(0.2));
    rec().pause();
    ASSERT_EQ(rec().resume(), std::nullopt);
    rec().stop();
    const QString first = recordingId;

    recordingId = newRecordId();
    ASSERT_EQ(start("local"), std::nullopt);
    EXPECT_EQ(rec().elapsedTime(), 0.0);
    ASSERT_TRUE(waitForElapsed(0.1));
    rec().stop();

    // A new capture for each recording.
    EXPECT_EQ(captures.size(), 2);   // a new capture per recording
    ASSERT_EQ(handed.size(), 3);
    EXPECT_EQ(handed[1].slice.recordingId, first);
    EXPECT_EQ(handed[1].slice.sliceIndex, 2);
    EXPECT_EQ(handed[2].slice.recordingId, recordingId);
    EXPECT_EQ(handed[2].slice.sliceIndex, 1);
    EXPECT_EQ(db.fetchSlices(recordingId, false).size(), 1);
}

TEST_F(AudioRecorderTest, AFailedOpenOfTheNextSliceIsLoggedAndTriedAgainAtTheNextTick)
{
    // made counts the writers built; only the second one, slice_002's, fails to open.
    int made = 0;
    writers = [&] {
        MemoryAudioFileWriter::Failures failures;
        if (++made == 2)
            failures.openError = "No space left on device";
        return std::make_unique<MemoryAudioFileWriter>(written, failures);
    };
    useManualClock();
    tone.speed = 10.0;
    rec().sliceDuration = 0.25;
    ASSERT_EQ(start(), std::nullopt);
    // The first seal time: slice_002 cannot open, so slice_001 keeps recording.
    advance(0.25);
    ASSERT_TRUE(waitUntil([&] { return !log.lines().filter("cannot open slice_002").isEmpty(); }));
    // Slice 1 takes the audio until the next tick can open a file.
    advance(0.25);
    // At 0.5 the next tick opens slice 2 and seals slice 1.
    ASSERT_TRUE(waitUntil([&] { return handed.size() >= 1; }));
    advance(0.25);
    ASSERT_TRUE(waitUntil([&] { return handed.size() >= 2; }));
    rec().stop();

    ASSERT_EQ(handed.size(), 3);
    EXPECT_EQ(handed[0].slice.sliceIndex, 1);
    // 0.25 + 0.25 of manual time, because the failed swap kept slice 1 open. Slice 2 then runs the
    // normal 0.25, and the failed open used up no slice number.
    EXPECT_DOUBLE_EQ(*handed[0].slice.duration, 0.5);
    EXPECT_EQ(handed[1].slice.sliceIndex, 2);
    EXPECT_DOUBLE_EQ(*handed[1].slice.duration, 0.25);
    EXPECT_EQ(handed[2].slice.sliceIndex, 3);
    EXPECT_EQ(writtenAudio(), deliveredAudio());
    // A single error line, naming both the slice that could not open and the one that went on.
    EXPECT_EQ(recorderLines().filter("ERROR"),
              QStringList{"ERROR AudioRecorder: cannot open slice_002, slice_001 goes on: No space left on device"});
}

TEST_F(AudioRecorderTest, BuffersThatCannotBeWrittenAreToldAtTheFirstCountedAndLoggedAtTheSeal)
{
    MemoryAudioFileWriter::Failures failures;
    // The writer accepts two appends and refuses every later one.
    failures.appendsBeforeFailure = 2;
    writers = MemoryAudioFileWriter::factory(written, failures);
    tone.speed = 10.0;
    QSignalSpy told(&rec(), &AudioRecorder::writeFailed);
    ASSERT_EQ(start(), std::nullopt);
    // At least six buffers delivered means at least four refused (6 − 2), as checked below.
    ASSERT_TRUE(waitUntil([&] { return capture().buffersDelivered() >= 6; }));
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    rec().stop();
    spinFor(50);
    // Told at the first refused buffer only: the controller stops there.
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0][0].toString(), "MemoryAudioFileWriter: append failed as told");

    ASSERT_EQ(openedFiles().size(), 1);
    const int failed = openedFiles()[0].failedAppends;
    EXPECT_GE(failed, 4);
    // The slice is still sealed and stored although part of its audio is missing.
    ASSERT_EQ(handed.size(), 1);
    EXPECT_TRUE(handed[0].rowStored);
    const QStringList lines = recorderLines();
    const qsizetype sealed = lines.indexOf("INFO AudioRecorder: slice ready (stop), slice_001 sealed, "
                                           + QString::asprintf("%.0f", *handed[0].slice.duration) + "s");
    ASSERT_GE(sealed, 0) << lines.join('\n').toStdString();
    // The error line comes right after the seal line and gives the count of refused buffers.
    EXPECT_EQ(lines.value(sealed + 1), "ERROR AudioRecorder: slice_001: " + QString::number(failed)
                                           + " buffer(s) could not be written: MemoryAudioFileWriter: append failed as told");
    EXPECT_EQ(rec().writeFailure(), "MemoryAudioFileWriter: append failed as told");
}

// A file that cannot be finished lacks its last fragment: the same loss as a
// refused buffer. It is known at once when its slice is sealed, and told from
// the event loop, so that the news does not re-enter the caller's pause or
// stop. The next recording starts without it.
TEST_F(AudioRecorderTest, AFileThatCannotBeFinishedIsToldAfterItsSealAndKeptUntilTheNextStart)
{
    MemoryAudioFileWriter::Failures failures;
    // Every writer this factory builds fails at close, in both recordings below.
    failures.closeError = "No space left on device";
    writers = MemoryAudioFileWriter::factory(written, failures);
    tone.speed = 10.0;
    QSignalSpy told(&rec(), &AudioRecorder::writeFailed);
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return capture().buffersDelivered() >= 2; }));
    EXPECT_EQ(rec().writeFailure(), std::nullopt) << "nothing is lost until the seal";

    rec().pause();
    // The pause sealed slice 1 and its close failed, so writeFailure() is set at once, inside
    // pause().
    EXPECT_EQ(rec().writeFailure(), "No space left on device");
    EXPECT_TRUE(told.isEmpty()) << "not within pause()";
    // The signal comes later from the event loop; wait() spins it.
    ASSERT_TRUE(told.wait(1000));
    EXPECT_EQ(told[0][0].toString(), "No space left on device");
    EXPECT_EQ(recorderLines().filter("ERROR"),
              QStringList{"ERROR AudioRecorder: slice_001 was not finished: No space left on device"});
    rec().stop();

    recordingId = newRecordId();
    ASSERT_EQ(start(), std::nullopt);
    // The new recording starts without the old loss, though its writer carries the same failure.
    EXPECT_EQ(rec().writeFailure(), std::nullopt);
    rec().stop();
    spinFor(50);
    // The second stop sealed a slice whose close failed too, so the signal came a second time.
    EXPECT_EQ(told.size(), 2) << "each recording's loss told once";
}

TEST_F(AudioRecorderTest, AFailedStartLeavesNoFileNoRowAndNoRunningClock)
{
    MemoryAudioFileWriter::Failures unwritable;
    unwritable.openError = "Permission denied";
    // Writes real files, so a file left behind would show in listAllRecordingFiles().
    const AudioFileWriterFactory ffmpeg = [] { return std::make_unique<FfmpegAudioFileWriter>(); };
    const struct
    {
        const char* name;
        AudioFormat format;
        QString startError;
        AudioFileWriterFactory writers;
        QString expected;
    } cases[] = {
        {"no input device", AudioFormat{}, {}, ffmpeg, "No audio input device"},
        // The slice file is already open when the input refuses to start.
        {"input cannot start", tone.format, "Device or resource busy", ffmpeg,
         "Device or resource busy"},
        {"slice file cannot be opened", tone.format, {}, MemoryAudioFileWriter::factory(written, unwritable),
         "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recordingId = newRecordId();
        tone.format = c.format;
        tone.startError = c.startError;
        writers = c.writers;
        // The spy is made after dropRecorder(), on the recorder rec() returns next.
        dropRecorder();
        QSignalSpy published(&rec(), &AudioRecorder::elapsedTimeChanged);
        // Drains the lines of earlier cases.
        recorderLines();

        EXPECT_EQ(start(), c.expected);
        // Gives stray buffers, ticks or seals time to show.
        spinFor(250);
        EXPECT_EQ(capture().buffersDelivered(), 0);
        // In the "input cannot start" case the file was already open, yet none may remain.
        EXPECT_THAT(files.listAllRecordingFiles(), IsEmpty());
        EXPECT_THAT(db.fetchSlices(recordingId, true), IsEmpty());
        EXPECT_EQ(published.size(), 0);
        EXPECT_EQ(rec().elapsedTime(), 0.0);
        EXPECT_THAT(recorderLines(), IsEmpty());
        EXPECT_THAT(handed, IsEmpty());
    }

    // The next start begins afresh with slice 1.
    tone = ToneCapture::Options{};
    writers = MemoryAudioFileWriter::factory(written);
    dropRecorder();
    ASSERT_EQ(start(), std::nullopt);
    rec().stop();
    ASSERT_EQ(handed.size(), 1);
    // After failed starts, numbering still begins at 1.
    EXPECT_EQ(handed[0].slice.sliceIndex, 1);
}

TEST_F(AudioRecorderTest, AFailedResumeKeepsTheRecordingPausedAndLeavesNoFile)
{
    // A real writer, so the files on disk can be listed.
    writers = [] { return std::make_unique<FfmpegAudioFileWriter>(); };
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitForElapsed(0.2));
    rec().pause();
    const double atPause = rec().elapsedTime();
    // The input fails while paused; waiting for the logged error shows the recorder saw it.
    capture().failWith("input unplugged");
    ASSERT_TRUE(waitUntil([&] {
        return log.lines().contains("ERROR AudioRecorder: audio input failed: input unplugged");
    }));
    recorderLines();

    // The resume reports the capture's error and the recording stays paused.
    EXPECT_EQ(rec().resume(), "ToneCapture: already stopped");
    spinFor(250);
    EXPECT_EQ(rec().elapsedTime(), atPause);
    EXPECT_THAT(recorderLines(), IsEmpty());
    ASSERT_EQ(handed.size(), 1);
    // Only slice 1's file exists: the failed resume left no file for slice 2.
    EXPECT_EQ(files.listAllRecordingFiles(), QStringList{handed[0].slice.filename});

    // The stop then returns the paused time and seals nothing more.
    EXPECT_EQ(rec().stop(), atPause);
    EXPECT_EQ(handed.size(), 1);
    EXPECT_EQ(db.fetchSlices(recordingId, false).size(), 1);
}

// stopLater() leaves the capture's end and the last slice's row and file for
// later, but never loses them: whatever comes first finishes them, and the
// slice is stored, closed and handed over exactly once.
enum class DeferredStopEnd { eventLoop, stopRightAfter, nextRecordingsStart, resume, recordersEnd };

// Each parameter names the event that must finish the work stopLater() left pending.
class AudioRecorderStopLater : public AudioRecorderFixture, public testing::WithParamInterface<DeferredStopEnd>
{
protected:
    // Finishes the stop as the parameter says; false when the recorder is gone afterwards.
    bool finish()
    {
        switch (GetParam()) {
        case DeferredStopEnd::eventLoop:
            return waitUntil([&] { return !handed.isEmpty(); });
        case DeferredStopEnd::stopRightAfter:
            rec().stop();
            return true;
        case DeferredStopEnd::nextRecordingsStart: {
            // The next recording's first slice must not get the last one's audio or row.
            const QString first = std::exchange(recordingId, newRecordId());
            EXPECT_EQ(start(), std::nullopt);
            EXPECT_EQ(handed.size(), 1);
            // The new recording counts its own sealed slices from zero.
            EXPECT_EQ(rec().sealedSliceCount(), 0);
            rec().stop();
            EXPECT_EQ(db.fetchSlices(recordingId, false).size(), 1);
            // Restored so the checks read the deferred slice's recording. false skips the checks
            // on handed, which now also holds the new recording's slice.
            recordingId = first;
            return false;
        }
        case DeferredStopEnd::resume:
            // A resume after stopLater() finds no recording, yet it must still finish the pending
            // stop.
            EXPECT_EQ(rec().resume(), "No recording to resume");
            return true;
        case DeferredStopEnd::recordersEnd:
            // Even the recorder's end must store the row and close the file; the checks after
            // finish() read both from db and the writer.
            dropRecorder();
            return false;
        }
        // Reached only for a value outside the enum.
        return false;
    }
};

TEST_P(AudioRecorderStopLater, StoresAndClosesTheLastSliceOnce)
{
    // stopLater() returns the total at once, counts the slice as sealed and calls
    // onSliceFinishing, but stores and hands over nothing until finish().
    useManualClock();
    rec().sliceDuration = 5.0;
    QList<std::pair<QString, int>> finishing;
    // Records each call so the test can check below that it happens exactly once.
    rec().onSliceFinishing = [&](const QString& id, int index) { finishing.append({id, index}); };
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return capture().buffersDelivered() >= 2; }));
    advance(0.3);

    EXPECT_DOUBLE_EQ(rec().stopLater(), 0.3);
    EXPECT_EQ(rec().elapsedTime(), 0.3);
    EXPECT_EQ(rec().sealedSliceCount(), 1) << "the slice still to be stored counts";
    EXPECT_EQ(finishing, (QList<std::pair<QString, int>>{{recordingId, 1}}));
    EXPECT_THAT(handed, IsEmpty());
    EXPECT_THAT(db.fetchSlices(recordingId, false), IsEmpty());

    const bool recorderKept = finish();

    const QList<Slice> rows = db.fetchSlices(recordingId, false);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].sliceIndex, 1);
    EXPECT_EQ(rows[0].status, SliceStatus::pending);
    // value_or(0) turns a missing duration into a failed comparison with 0.3 instead of a throw.
    EXPECT_DOUBLE_EQ(rows[0].duration.value_or(0), 0.3);
    ASSERT_FALSE(openedFiles().isEmpty());
    EXPECT_TRUE(openedFiles()[0].closed);
    EXPECT_EQ(openedFiles()[0].path, slicePath(rows[0]));
    if (!recorderKept)
        return;
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0].slice.id, rows[0].id);
    EXPECT_TRUE(handed[0].rowStored);
    EXPECT_TRUE(handed[0].memoryFileClosed);
    EXPECT_EQ(rec().sealedSliceCount(), 1);
    spinFor(50);   // the queued finish, if still posted, must do nothing more
    EXPECT_EQ(db.fetchSlices(recordingId, false).size(), 1);
    EXPECT_EQ(handed.size(), 1);
    EXPECT_EQ(finishing.size(), 1);
}

std::string deferredStopEndName(const testing::TestParamInfo<DeferredStopEnd>& info)
{
    // Indexed by the enum's value, so the order must follow the enum's declaration.
    constexpr const char* names[] = {"ByTheEventLoop", "ByAStopRightAfter", "ByTheNextRecordingsStart", "ByAResume",
                                     "ByTheRecordersEnd"};
    return names[int(info.param)];
}

// Runs the test once for each way of finishing, named by deferredStopEndName.
INSTANTIATE_TEST_SUITE_P(Finished, AudioRecorderStopLater,
                         testing::Values(DeferredStopEnd::eventLoop, DeferredStopEnd::stopRightAfter,
                                         DeferredStopEnd::nextRecordingsStart, DeferredStopEnd::resume,
                                         DeferredStopEnd::recordersEnd),
                         deferredStopEndName);
