// The start-up recovery over a data folder an earlier run left behind: the
// status of interrupted recordings and of every slice, the large-folder
// warning and the removal of old logs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "platform/ffmpeg/FfmpegAudioFileWriter.h"
#include "store/RecordId.h"
#include "support/DecodedAudio.h"
#include "support/Mp4Boxes.h"

using namespace sessiontest;

namespace {

// An account user id other than "local"; recovery is expected to treat rows and files of this user
// the same way as local ones.
const QString kAccountId = "9F1C2B1E-6D4A-4C8B-9E2F-3A5B7C9D1E0F";

// An old time, so that a fresh stamp is always later.
QDateTime longAgo() { return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC); }

// One slice to plant. It holds the slice's stored status, whether its row carries raw text, and
// whether an audio file is written for it in the recordings folder.
struct PlantedSlice
{
    SliceStatus status;
    bool text;
    bool file;
};

// Fixture helpers that write rows straight into the store before the session is built. Every row
// is stamped longAgo, so a later updatedAt after start-up shows that recovery rewrote it.
class SessionStartupRecoveryTest : public SessionFixture
{
protected:
    // The error text set here lets each test check that recovery leaves a recording's error field
    // as it was, even when it changes the status.
    static Recording addRecording(DatabaseManager& db, RecordingStatus status,
                                  const QString& userId = "local")
    {
        Recording r;
        r.id = newRecordId();
        r.userId = userId;
        r.createdAt = r.updatedAt = longAgo();
        r.status = status;
        r.error = "left by an earlier run";
        db.insertRecording(r);
        return r;
    }

    // The filename comes from generateSliceFilename for this recording, index and time, so a
    // planted file sits where recovery looks for it. The file holds only three bytes, not real
    // audio. The status cases depend on whether the file exists, not on what it contains.
    static Slice addSlice(DatabaseManager& db, const RecordingFileManager& files, const Recording& r,
                          int index, const PlantedSlice& spec)
    {
        Slice s;
        s.id = newRecordId();
        s.userId = r.userId;
        s.recordingId = r.id;
        s.sliceIndex = index;
        s.filename = RecordingFileManager::generateSliceFilename(r.id, index, longAgo());
        s.status = spec.status;
        if (spec.text)
            s.rawText = "text " + QString::number(index);
        s.duration = 30;
        s.updatedAt = longAgo();
        db.insertSlice(s);
        if (spec.file) {
            QFile audio(files.recordingsDirectory() + "/" + s.filename);
            // ASSERT_ macros only compile in functions returning void. addSlice returns a Slice,
            // so EXPECT_TRUE records a failed open and carries on.
            EXPECT_TRUE(audio.open(QIODevice::WriteOnly));
            audio.write("m4a");
        }
        return s;
    }
};

// One recording to plant. It holds the stored status, whether the recording row itself carries raw
// or cleaned text, its slices (indexed from 1), and the status recovery must leave. userId
// defaults to the local user.
struct RecordingCase
{
    const char* name;
    RecordingStatus stored;
    bool rawText;
    bool cleanedText;
    QList<PlantedSlice> slices;
    RecordingStatus expected;
    QString userId = "local";
};

// From these cases, for a recording or paused row: raw and cleaned text give completed; raw text
// alone gives transcribed; a text on every slice gives transcribed; otherwise any slice file still
// on disk gives recorded; and no slices or no files give failed. Rows in any other status keep it,
// even with their files gone.
const QList<RecordingCase> kRecordingCases = {
    {"two slice files, no texts", RecordingStatus::recording, false, false,
     {{SliceStatus::pending, false, true}, {SliceStatus::processing, false, true}},
     RecordingStatus::recorded},
    {"paused, every slice has a text", RecordingStatus::paused, false, false,
     {{SliceStatus::completed, true, true}, {SliceStatus::completed, true, false}},
     RecordingStatus::transcribed},
    {"raw and cleaned text", RecordingStatus::recording, true, true,
     {{SliceStatus::completed, true, true}}, RecordingStatus::completed},
    {"raw text only", RecordingStatus::paused, true, false, {}, RecordingStatus::transcribed},
    {"no slices (a failed start)", RecordingStatus::recording, false, false, {},
     RecordingStatus::failed},
    {"no slice file left", RecordingStatus::recording, false, false,
     {{SliceStatus::pending, false, false}}, RecordingStatus::failed},
    {"some texts and one file", RecordingStatus::paused, false, false,
     {{SliceStatus::completed, true, false}, {SliceStatus::failed, false, true}},
     RecordingStatus::recorded},
    {"another user's", RecordingStatus::recording, false, false,
     {{SliceStatus::pending, false, true}}, RecordingStatus::recorded, kAccountId},
    // Not interrupted: left as they are.
    {"completed, its files deleted", RecordingStatus::completed, true, true,
     {{SliceStatus::completed, true, false}}, RecordingStatus::completed},
    {"recorded, its files deleted", RecordingStatus::recorded, false, false,
     {{SliceStatus::pending, false, false}}, RecordingStatus::recorded},
};

// Only recording and paused count as interrupted. Eight of the ten cases are, so the summary line
// must read "found 8 interrupted recording(s)".
bool interrupted(RecordingStatus status)
{
    return status == RecordingStatus::recording || status == RecordingStatus::paused;
}

}  // namespace

// Every case is planted in one store and recovered by a single start-up, so the cases must not
// depend on one another.
TEST_F(SessionStartupRecoveryTest, DeducesTheStatusOfInterruptedRecordings)
{
    QStringList ids;
    prepareStore([&](DatabaseManager& db, RecordingFileManager& files) {
        for (const RecordingCase& c : kRecordingCases) {
            Recording r = addRecording(db, c.stored, c.userId);
            // addRecording inserted the row without text, so an update is needed only when a case
            // carries some. A flag that is off leaves that field as nullopt.
            if (c.rawText || c.cleanedText) {
                r.rawText = c.rawText ? std::optional<QString>("raw") : std::nullopt;
                r.cleanedText = c.cleanedText ? std::optional<QString>("Clean.") : std::nullopt;
                db.updateRecording(r);
            }
            for (int i = 0; i < c.slices.size(); ++i)
                addSlice(db, files, r, i + 1, c.slices[i]);
            // ids follows the order of kRecordingCases, so the check loop finds each case's row by
            // the same index.
            ids << r.id;
        }
    });
    // The expected count comes from the table, so adding a case keeps the summary check correct
    // without editing it.
    const auto interruptedCount = std::count_if(kRecordingCases.begin(), kRecordingCases.end(),
                                                [](const RecordingCase& c) { return interrupted(c.stored); });

    buildReady();

    const QStringList lines = logLines();
    // The filter must leave exactly one line: a single summary for the whole store, with the count
    // worked out above.
    EXPECT_EQ(lines.filter("interrupted recording(s)"),
              QStringList{QString("INFO SessionManager: found %1 interrupted recording(s)").arg(interruptedCount)});
    for (int i = 0; i < kRecordingCases.size(); ++i) {
        const RecordingCase& c = kRecordingCases[i];
        SCOPED_TRACE(c.name);
        const std::optional<Recording> r = session->database().fetchRecording(ids[i]);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.expected);
        EXPECT_EQ(r->error, "left by an earlier run") << "the error is not touched";
        // Each corrected line names the recording, then the old and new status texts joined by an
        // arrow.
        const QString corrected = "INFO Consistency: recording " + ids[i] + " status corrected: "
            + toText(c.stored) + " \u2192 " + toText(c.expected);
        // A changed status must bring an updatedAt later than longAgo and exactly one Consistency
        // line naming the row. An unchanged row keeps longAgo exactly and is not named at all.
        if (c.expected != c.stored) {
            EXPECT_GT(r->updatedAt, longAgo());
            EXPECT_EQ(lines.filter(ids[i]).filter("Consistency: "), QStringList{corrected});
        } else {
            EXPECT_EQ(r->updatedAt, longAgo());
            EXPECT_TRUE(lines.filter(ids[i]).filter("Consistency: ").isEmpty());
        }
    }
    // Recovered recordings are not processed further.
    EXPECT_TRUE(services.openAI.requests().isEmpty());
}

namespace {

// One slice to plant under a finished recording, and the status recovery must give it.
struct SliceCase
{
    const char* name;
    PlantedSlice stored;
    SliceStatus expected;
};

// The rules these cases pin down: a slice with text becomes completed whether or not its file
// exists. Without text, it becomes pending when its file exists and lost when it does not. This
// holds whatever status was stored, lost included.
const QList<SliceCase> kSliceCases = {
    {"failed without text, file present", {SliceStatus::failed, false, true}, SliceStatus::pending},
    {"failed without text, file gone", {SliceStatus::failed, false, false}, SliceStatus::lost},
    {"processing, file present", {SliceStatus::processing, false, true}, SliceStatus::pending},
    {"pending, file gone", {SliceStatus::pending, false, false}, SliceStatus::lost},
    {"lost, file back", {SliceStatus::lost, false, true}, SliceStatus::pending},
    {"processing with text, file gone", {SliceStatus::processing, true, false}, SliceStatus::completed},
    {"failed with text", {SliceStatus::failed, true, true}, SliceStatus::completed},
    {"completed, file gone", {SliceStatus::completed, true, false}, SliceStatus::completed},
    {"completed without text, file present", {SliceStatus::completed, false, true}, SliceStatus::pending},
    {"completed without text, file gone", {SliceStatus::completed, false, false}, SliceStatus::lost},
};

}  // namespace

// The test name asks that updatedAt is kept. Each row is therefore compared whole against the
// planted row with only its status replaced.
TEST_F(SessionStartupRecoveryTest, DeducesEverySlicesStatusKeepingItsUpdatedTime)
{
    QList<Slice> stored;
    Slice ofDeletedRecording;
    Slice deleted;
    prepareStore([&](DatabaseManager& db, RecordingFileManager& files) {
        // A finished recording, so that only the slice pass looks at it.
        const Recording r = addRecording(db, RecordingStatus::completed);
        // Slice indexes run from 1 to the number of cases, in table order, so stored[i] matches
        // kSliceCases[i].
        for (int i = 0; i < kSliceCases.size(); ++i)
            stored << addSlice(db, files, r, i + 1, kSliceCases[i].stored);
        // Index 99 keeps this slice apart from the case indexes. As a live slice, failed without
        // text but with a file, it would turn pending; soft-deleted, it must stay exactly as
        // stored.
        deleted = addSlice(db, files, r, 99, {SliceStatus::failed, false, true});
        deleted.deletedAt = longAgo();
        db.updateSlice(deleted);

        // The same pending-making plant, this time under a recording of another user that is then
        // soft-deleted. Its slice must also be left alone.
        const Recording gone = addRecording(db, RecordingStatus::completed, kAccountId);
        ofDeletedRecording = addSlice(db, files, gone, 1, {SliceStatus::failed, false, true});
        db.softDeleteRecording(gone.id);
        // The row is fetched again after softDeleteRecording, so the comparison expects whatever
        // that call wrote to the slice and nothing more.
        ofDeletedRecording = *db.fetchSlice(ofDeletedRecording.id);
    });

    buildReady();

    DatabaseManager& db = session->database();
    for (int i = 0; i < kSliceCases.size(); ++i) {
        SCOPED_TRACE(kSliceCases[i].name);
        Slice expected = stored[i];
        expected.status = kSliceCases[i].expected;
        // describe renders the whole row, so any change to updatedAt or another field fails here,
        // not just a wrong status.
        EXPECT_EQ(describe(db.fetchSlice(stored[i].id)), describe(expected));
    }
    EXPECT_EQ(describe(db.fetchSlice(deleted.id)), describe(deleted)) << "a deleted slice";
    EXPECT_EQ(describe(db.fetchSlice(ofDeletedRecording.id)), describe(ofDeletedRecording))
        << "a slice of a deleted recording";
    // Pending slices are left to wait, so start-up sends no request to the transcription service.
    EXPECT_TRUE(services.openAI.requests().isEmpty()) << "pending slices wait for a retry";
}

namespace {

// A size for one planted file, and whether the folder warning is expected.
struct FolderSizeCase
{
    const char* name;
    qint64 bytes;
    bool warned;
};

// Google Test calls PrintTo to show a parameter in failure messages; printing the name keeps them
// readable.
void PrintTo(const FolderSizeCase& c, std::ostream* out) { *out << c.name; }

// Reuses the recovery fixture's set-up, with one size case per instance.
class SessionStartupFolderSize : public SessionStartupRecoveryTest,
                                 public testing::WithParamInterface<FolderSizeCase>
{
};

}  // namespace

TEST_P(SessionStartupFolderSize, WarnsFromTenGibibytesOnAndDeletesNothing)
{
    const FolderSizeCase c = GetParam();
    QString path;
    prepareStore([&](DatabaseManager&, RecordingFileManager& files) {
        path = files.recordingsDirectory() + "/sparse.m4a";
        QFile big(path);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // resize sets the file's length without writing data, so a 10 GiB case costs no real I/O.
        ASSERT_TRUE(big.resize(c.bytes));   // sparse: no disk space is used
    });

    buildReady();

    // The log text says 10GB, but the threshold is in binary units: 10 × 1024³ = 10,737,418,240
    // bytes warns, and one byte less does not.
    EXPECT_EQ(logLines().filter("SessionManager: recordings directory exceeds 10GB"),
              c.warned ? QStringList{"WARN SessionManager: recordings directory exceeds 10GB"}
                       : QStringList());
    // The size check only warns; the oversized file is still there at its full size afterwards.
    EXPECT_EQ(QFileInfo(path).size(), c.bytes);
}

// The lambda names each instance after its case, so the test names read Threshold/…/Exactly10GiB
// and OneByteLess.
INSTANTIATE_TEST_SUITE_P(Threshold, SessionStartupFolderSize,
                         testing::Values(FolderSizeCase{"Exactly10GiB", 10'737'418'240LL, true},
                                         FolderSizeCase{"OneByteLess", 10'737'418'239LL, false}),
                         [](const testing::TestParamInfo<FolderSizeCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// The parameter chooses whether the start-up clock is moved to a week after the first log file was
// created.
class SessionStartupLogCleanUp : public SessionStartupRecoveryTest,
                                 public testing::WithParamInterface<bool>
{
};

}  // namespace

// A file's creation time cannot be set, so the clock is moved instead: to
// just over 7 days after the first planted log was created, and before the
// second one was.
TEST_P(SessionStartupLogCleanUp, RemovesLogsCreatedMoreThanSevenDaysAgo)
{
    const bool weekLater = GetParam();
    QString older;
    QString newer;
    prepareStore([&](DatabaseManager&, RecordingFileManager& files) {
        // Both names carry an old date, yet the newer file is kept in both runs. So the file
        // name's date is not what decides removal.
        older = files.logsDirectory() + "/2024-01-01.log";
        newer = files.logsDirectory() + "/2024-01-02.log";
        QFile(older).open(QIODevice::WriteOnly);
        // The 60 ms gap puts the newer file's creation at least 60 ms after the older one's, which
        // the 30 ms margin below relies on.
        spinFor(60);
        QFile(newer).open(QIODevice::WriteOnly);
    });
    const QFileInfo info(older);
    // QFileInfo::birthTime is invalid where the file system does not record creation times, so the
    // modification time, set by the same open, stands in.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    ASSERT_TRUE(created.isValid());
    if (weekLater)
        startupTiming.clock = [created] { return created.addMSecs(30).addDays(7); };
    spinFor(60);

    buildReady();
    // The flush makes sure this run's log file exists on disk before its presence is checked.
    session->logger().flush();

    EXPECT_EQ(QFileInfo::exists(older), !weekLater);
    EXPECT_TRUE(QFileInfo::exists(newer));
    // Today's log is named from the real date, not the moved clock, so it is never among the files
    // removed.
    const QString today = session->fileManager().logsDirectory() + "/"
        + QDate::currentDate().toString("yyyy-MM-dd") + ".log";
    EXPECT_TRUE(QFileInfo::exists(today)) << "this run's own log stays";
}

// Instances are named AWeekLater and Now after the clock setting.
INSTANTIATE_TEST_SUITE_P(Clock, SessionStartupLogCleanUp, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AWeekLater" : "Now");
                         });

// ---- slice files without a row: what a process that died while recording leaves ----

namespace {

// 16 kHz, mono, 16-bit samples: the format the tone is written in.
const AudioFormat kMicrophone{16000, 1, AudioSampleFormat::int16};

// `seconds` of a tone through the project's slice writer, into a file that
// is either finished (a slice sealed, its row never stored) or cut off with
// the writer still open, as a killed process leaves it: the fragmented file
// up to its last fragment, with `tornBytes` of that fragment missing.
enum class Cut { none, killed };

// ASSERT_ failures inside this void helper return from it early. The calling test still goes on
// unless it checks for a fatal failure.
void writeSliceFile(const QString& path, double seconds, Cut cut, qint64 tornBytes = 0)
{
    QTemporaryDir scratch;
    // A finished file is written in place. A killed one is written in a scratch folder and copied
    // to path while the writer is still open.
    const QString open = cut == Cut::none ? path : scratch.filePath("open.m4a");
    FfmpegAudioFileWriter writer;
    ASSERT_TRUE(writer.open(open, kMicrophone)) << writer.errorString().toStdString();
    // e.g. 2.7 s × 16000 = 43200 frames. Tone buffers are appended kBufferFrames at a time, so the
    // last one can reach past that count, up to the next whole buffer.
    const auto frames = qint64(seconds * kMicrophone.sampleRate);
    for (qint64 at = 0; at < frames; at += AudioCapture::kBufferFrames)
        ASSERT_TRUE(writer.append(ToneCapture::tone(kMicrophone, {}, at, AudioCapture::kBufferFrames)));
    if (cut == Cut::killed) {
        // The copy holds only what the writer has put on disk so far, without the closing steps
        // close() performs. Cutting tornBytes off its end then leaves part of the last fragment
        // missing.
        ASSERT_TRUE(QFile::copy(open, path));
        ASSERT_TRUE(QFile(path).resize(QFileInfo(path).size() - tornBytes));
    }
    // The writer is closed only after the copy, so the planted file keeps the unfinished state.
    // The scratch copy goes away with scratch.
    ASSERT_TRUE(writer.close()) << writer.errorString().toStdString();
}

class SessionStartupAdoptionTest : public SessionStartupRecoveryTest
{
protected:
    // Slice index `index` of `r`, named as the recorder names it.
    static QString sliceName(const Recording& r, int index)
    {
        // longAgo is fixed, so the same recording and index always give the same name. The checks
        // rely on this to rebuild the names of adopted files.
        return RecordingFileManager::generateSliceFilename(r.id, index, longAgo().addSecs(index));
    }

    static QString pathOf(const RecordingFileManager& files, const QString& name)
    {
        return files.recordingsDirectory() + "/" + name;
    }

    // A sealed slice with its row and a finished file of `seconds`.
    static void addSealedSlice(DatabaseManager& db, const RecordingFileManager& files, const Recording& r,
                               int index, double seconds)
    {
        // The row is inserted first without a file. It then gets the duration of the finished file
        // written under its own filename.
        Slice s = addSlice(db, files, r, index, {SliceStatus::pending, false, false});
        s.duration = seconds;
        db.updateSlice(s);
        writeSliceFile(pathOf(files, s.filename), seconds, Cut::none);
    }

    // What the test expects of an adopted row (its id and time are new).
    static std::string adoptedRow(const Slice& row, const Recording& r, int index, const QString& name)
    {
        // The expected row takes rawText and error from the adopted row itself, so only the user,
        // recording, index, filename and pending status are fixed. The id and times are checked
        // apart.
        return QStringList{r.userId, r.id, QString::number(index), name, toText(SliceStatus::pending),
                           text(row.rawText), text(row.error)}
            .join(" | ")
            .toStdString();
    }
    static std::string rowOf(const Slice& row)
    {
        // The same fields in the same order as adoptedRow, so the two strings compare field by
        // field.
        return QStringList{row.userId, row.recordingId, QString::number(row.sliceIndex), row.filename,
                           toText(row.status), text(row.rawText), text(row.error)}
            .join(" | ")
            .toStdString();
    }

    QStringList adoptionLines()
    {
        // The pattern catches both adopted-file lines and the warnings about slice files left as
        // they are.
        return logLines().filter(QRegularExpression("Consistency: (adopted|slice file)"));
    }
};

}  // namespace

TEST_F(SessionStartupAdoptionTest, TheFilesOfInterruptedAndFailedRecordingsBecomePendingSlices)
{
    Recording killedMidSecond;   // recording: slice 1 sealed, slice 2 killed
    Recording pausedTorn;        // paused, another user's: slices 1 and 2 killed, the second torn
    Recording failedFullDisk;    // failed (its slice 2 row could not be stored): a finished file
    QString torn;
    prepareStore([&](DatabaseManager& db, RecordingFileManager& files) {
        killedMidSecond = addRecording(db, RecordingStatus::recording);
        addSealedSlice(db, files, killedMidSecond, 1, 2.0);
        // Slice 2 has a file cut at 2.7 s but no row, as when the process died mid-slice.
        writeSliceFile(pathOf(files, sliceName(killedMidSecond, 2)), 2.7, Cut::killed);

        pausedTorn = addRecording(db, RecordingStatus::paused, kAccountId);
        writeSliceFile(pathOf(files, sliceName(pausedTorn, 1)), 1.5, Cut::killed);
        torn = sliceName(pausedTorn, 2);
        // 2500 bytes are cut off the end of this killed file, so part of its last fragment is
        // lost.
        writeSliceFile(pathOf(files, torn), 3.1, Cut::killed, 2500);

        failedFullDisk = addRecording(db, RecordingStatus::failed);
        addSealedSlice(db, files, failedFullDisk, 1, 1.0);
        // A finished file with no row, beside a recording stored as failed.
        writeSliceFile(pathOf(files, sliceName(failedFullDisk, 2)), 1.2, Cut::none);
    });

    buildReady();

    DatabaseManager& db = session->database();
    const RecordingFileManager& files = session->fileManager();
    // The failed recording keeps its status but still takes its orphan file. The interrupted ones
    // become recorded once they hold audio. Each ends with two slices.
    const struct
    {
        const Recording& recording;
        RecordingStatus status;
        QList<int> adopted;
        int slices;
    } expectations[] = {
        {killedMidSecond, RecordingStatus::recorded, {2}, 2},
        {pausedTorn, RecordingStatus::recorded, {1, 2}, 2},
        {failedFullDisk, RecordingStatus::failed, {2}, 2},
    };
    QStringList expectedLines;
    for (const auto& e : expectations) {
        SCOPED_TRACE(toText(e.recording.status).toStdString());
        const QList<Slice> rows = db.fetchSlices(e.recording.id, false);
        ASSERT_EQ(rows.size(), e.slices);
        double seconds = 0.0;
        for (const Slice& row : rows) {
            // Every row, adopted or not, must carry a duration, since their sum must equal the
            // recording's duration.
            ASSERT_TRUE(row.duration);
            seconds += *row.duration;
            if (!e.adopted.contains(row.sliceIndex))
                continue;
            const QString name = sliceName(e.recording, row.sliceIndex);
            EXPECT_EQ(rowOf(row), adoptedRow(row, e.recording, row.sliceIndex, name));
            // An adopted id is new: lower case and never the recording's own id.
            EXPECT_EQ(row.id, row.id.toLower());
            EXPECT_NE(row.id, e.recording.id);
            EXPECT_GT(row.updatedAt, longAgo());
            // Finished as the writer would have: a plain m4a, index first.
            EXPECT_EQ(topLevelMp4Boxes(pathOf(files, name)).mid(0, 2), (QStringList{"ftyp", "moov"}));
            EXPECT_FALSE(topLevelMp4Boxes(pathOf(files, name)).contains("moof"));
            // All the audio the file plays, cut or torn as it is.
            const DecodedAudio audio = DecodedAudio::decode(pathOf(files, name));
            ASSERT_GT(audio.seconds(), 0.5);
            // The stored duration must equal what the rewritten file decodes to, whatever the cut
            // left of it.
            EXPECT_NEAR(*row.duration, audio.seconds(), 1e-6);
            // The index is zero-padded to three digits and the duration given to one decimal
            // place, e.g. index 2 reads slice_002.
            expectedLines << QString("INFO Consistency: adopted slice file %1 as slice_%2 of recording %3 (%4s)")
                                 .arg(name, QString::asprintf("%03d", row.sliceIndex), e.recording.id,
                                      QString::number(*row.duration, 'f', 1));
        }
        const std::optional<Recording> r = db.fetchRecording(e.recording.id);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, e.status);
        // Slice count and duration must be recounted over old and adopted slices together.
        EXPECT_EQ(r->sliceCount, e.slices);
        ASSERT_TRUE(r->duration);
        EXPECT_NEAR(*r->duration, seconds, 1e-6);
        EXPECT_EQ(r->error, "left by an earlier run");
        EXPECT_GT(r->updatedAt, longAgo());
    }
    // A cut file holds all that was written before the cut; a torn one
    // less than that, and only whole packets count.
    EXPECT_GT(*db.fetchSlices(killedMidSecond.id, false)[1].duration, 2.7 - 0.2);
    EXPECT_LT(*db.fetchSlices(pausedTorn.id, false)[1].duration, 3.1);
    QStringList lines = adoptionLines();
    // Both lists are sorted, so the order in which recovery visits files does not matter.
    lines.sort();
    expectedLines.sort();
    EXPECT_EQ(lines, expectedLines);
    EXPECT_TRUE(services.openAI.requests().isEmpty()) << "recovered audio waits for a retry";
}

// Whether a row names a file is asked of the recording's own slices first,
// deleted ones included, and then of every slice of a live recording.
TEST_F(SessionStartupAdoptionTest, AFileThatARowOfALiveRecordingNamesIsNotTakenAgain)
{
    Recording failed;
    QString namedByDeletedSlice, namedByAnotherRecording, namedByDeletedRecording;
    prepareStore([&](DatabaseManager& db, RecordingFileManager& files) {
        failed = addRecording(db, RecordingStatus::failed);
        const Recording other = addRecording(db, RecordingStatus::completed);
        const Recording gone = addRecording(db, RecordingStatus::completed);
        namedByDeletedSlice = sliceName(failed, 1);
        namedByAnotherRecording = sliceName(failed, 2);
        namedByDeletedRecording = sliceName(failed, 3);
        const auto naming = [&](const Recording& r, int index, const QString& name) {
            Slice s;
            s.id = newRecordId();
            s.userId = r.userId;
            s.recordingId = r.id;
            s.sliceIndex = index;
            s.filename = name;
            s.status = SliceStatus::completed;
            s.rawText = "text";
            s.updatedAt = longAgo();
            db.insertSlice(s);
            return s;
        };
        // A soft-deleted slice of the same recording still owns its file, so slice 1's file is not
        // adopted.
        Slice deleted = naming(failed, 1, namedByDeletedSlice);
        deleted.deletedAt = longAgo();
        db.updateSlice(deleted);
        // A live recording's row names slice 2's file, so that file is not taken either.
        naming(other, 1, namedByAnotherRecording);
        // Once this recording is soft-deleted, its row no longer counts. The file is adopted under
        // the index in its own name, 3.
        naming(gone, 1, namedByDeletedRecording);
        db.softDeleteRecording(gone.id);
        for (const QString& name : {namedByDeletedSlice, namedByAnotherRecording, namedByDeletedRecording})
            writeSliceFile(pathOf(files, name), 1.0, Cut::none);
    });

    buildReady();

    // Only the file named by a deleted recording's slice alone had no row.
    const QList<Slice> rows = session->database().fetchSlices(failed.id, false);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].filename, namedByDeletedRecording);
    // The adopted row takes its index from the file name, not from the row that once named it.
    EXPECT_EQ(rows[0].sliceIndex, 3);
    const QStringList lines = adoptionLines();
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("INFO Consistency: adopted slice file " + namedByDeletedRecording))
        << lines[0].toStdString();
}

TEST_F(SessionStartupAdoptionTest, FilesItCannotTakeAreLeftAsTheyAre)
{
    struct Planted
    {
        const char* what;
        QString name;
        // A default QByteArray is null, while QByteArray("") is empty but not null. So "empty"
        // writes a zero-byte file, and entries left as {} get a killed slice.
        QByteArray bytes;   // written as they are when set, else a killed slice
    };
    Recording interrupted;
    Recording deleted;
    Recording completed;
    QList<Planted> planted;
    QList<Planted> unreadable;
    prepareStore([&](DatabaseManager& db, RecordingFileManager& files) {
        interrupted = addRecording(db, RecordingStatus::recording);
        deleted = addRecording(db, RecordingStatus::recording);
        db.softDeleteRecording(deleted.id);
        completed = addRecording(db, RecordingStatus::completed);

        unreadable = {
            {"not audio", sliceName(interrupted, 1), "this is not an m4a file"},
            {"empty", sliceName(interrupted, 2), QByteArray("")},
        };
        QTemporaryDir scratch;
        // The writer is opened but never given audio, and its file is read while the writer is
        // still open. What is read is only what open() wrote.
        FfmpegAudioFileWriter header;   // opened and killed before its first buffer
        ASSERT_TRUE(header.open(scratch.filePath("h.m4a"), kMicrophone));
        QFile headerOnly(scratch.filePath("h.m4a"));
        ASSERT_TRUE(headerOnly.open(QIODevice::ReadOnly));
        unreadable.append({"no audio yet", sliceName(interrupted, 3), headerOnly.readAll()});
        // Only the unreadable files are logged; the other planted files are skipped without a
        // line.
        planted = unreadable;
        planted += {
            {"a deleted recording's", sliceName(deleted, 1), {}},
            {"a completed recording's", sliceName(completed, 1), {}},
            {"an unknown recording's", RecordingFileManager::generateSliceFilename(newRecordId(), 1, longAgo()), {}},
            {"the remux file", FfmpegAudioFileWriter::remuxTempPath(pathOf(files, sliceName(interrupted, 4))).section('/', -1), {}},
            {"not a slice name", "notes_" + interrupted.id + "_001.m4a", {}},
        };
        for (const Planted& p : planted) {
            if (p.bytes.isNull()) {
                writeSliceFile(pathOf(files, p.name), 1.0, Cut::killed);
            } else {
                QFile file(pathOf(files, p.name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(p.bytes);
            }
        }
    });
    // Each planted file's bytes are read before start-up, so any rewrite, truncation or removal
    // shows up afterwards.
    QMap<QString, QByteArray> before;
    for (const Planted& p : planted) {
        QFile file(home.talvexDataDir() + "/recordings/" + p.name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << p.what;
        before[p.name] = file.readAll();
    }

    buildReady();

    DatabaseManager& db = session->database();
    // None of the three recordings gains a slice row from any planted file.
    for (const Recording& r : {interrupted, deleted, completed})
        EXPECT_TRUE(db.fetchSlices(r.id, true).isEmpty()) << toText(r.status).toStdString();
    for (const Planted& p : planted) {
        QFile file(home.talvexDataDir() + "/recordings/" + p.name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << p.what;
        EXPECT_EQ(file.readAll(), before[p.name]) << p.what;
    }
    // Left without audio, the interrupted recording has failed; each file
    // it could not read is named in the log.
    EXPECT_EQ(db.fetchRecording(interrupted.id)->status, RecordingStatus::failed);
    EXPECT_EQ(db.fetchRecordingIncludingDeleted(deleted.id)->status, RecordingStatus::recording);
    const QStringList lines = adoptionLines();
    // Lines are matched by index, so the warnings must come in the order of the unreadable list,
    // which follows slice indexes 1, 2 and 3.
    ASSERT_EQ(lines.size(), unreadable.size()) << lines.join('\n').toStdString();
    for (int i = 0; i < unreadable.size(); ++i) {
        SCOPED_TRACE(unreadable[i].what);
        EXPECT_TRUE(lines[i].startsWith("WARN Consistency: slice file " + unreadable[i].name + " of recording "
                                        + interrupted.id + " left as it is: Cannot read audio file "))
            << lines[i].toStdString();
    }
}
