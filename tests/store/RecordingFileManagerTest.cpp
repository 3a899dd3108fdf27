/*
 * Tests for RecordingFileManager, run against a temporary home folder: where its folders are made
 * and that a later launch keeps what is there, that folders become 0700 and files 0600 whatever
 * the umask, how slice file names are built from the local start time, what the listing and size
 * count, where the disk warning starts, which log entries the clean-up removes, and which names
 * sliceFilePath accepts. The helpers plant files, list folders, read creation times and capture
 * log output. Each test builds its own manager after setting up the disk, because the manager does
 * its work when it is constructed.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

#include "store/RecordId.h"
#include "store/RecordingFileManager.h"
#include "store/ScopedTimeZone.h"
#include "support/ScopedUmask.h"
#include "support/TempHome.h"

namespace {

// 10 × 1024³ bytes; the threshold tests probe one byte below it, the value itself, and the largest
// 64-bit value.
constexpr quint64 kTenGiB = 10'737'418'240ULL;

// Makes the parent folders first, so that one call can plant a file deep inside a tree. Returns
// false if the file cannot be opened or fewer bytes were written than given.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // An empty array writes 0 bytes and still counts as success; the sparse-file test depends on
    // that before it resizes the file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entriesOf(const QString& dir)
{
    // Hidden and System are included so that dot-files and special entries show up as well.
    // Sorting by name lets the tests compare against an ordered QStringList.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// The time the clean-up judges an entry by.
QDateTime createdAt(const QString& path)
{
    const QFileInfo info(path);
    // Some file systems record no birth time, and then the time is invalid; the modification time
    // is used in its place.
    return info.birthTime().isValid() ? info.birthTime() : info.lastModified();
}

// Filled by captureMessage while it is installed as the Qt message handler; each test that uses it
// clears it first.
QStringList captured;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    captured << text;
}

}

// Two managers are built in turn on the same data home: the first must create the tree and the
// second must find it and change nothing.
TEST(RecordingFileManager, FirstLaunchCreatesTheFoldersAndASecondCreatesNothing)
{
    TempHome home;
    // The data home is read anew at each launch, and missing parents are made.
    const QString dataHome = home.path() + "/not/yet/there";
    // Set before the manager is built, so that the constructor resolves its base folder from this
    // value.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    const QString base = dataHome + "/Talvex";

    const RecordingFileManager first;
    EXPECT_EQ(first.baseDirectory(), base);
    EXPECT_EQ(first.recordingsDirectory(), base + "/recordings");
    EXPECT_EQ(first.logsDirectory(), base + "/logs");
    for (const QString& dir : {base, base + "/recordings", base + "/logs"})
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    // Exactly these two entries, so the first launch makes nothing else in the base folder.
    EXPECT_EQ(entriesOf(base), QStringList({"logs", "recordings"}));

    // These planted files must still be there after the second launch, with nothing added beside
    // them.
    ASSERT_TRUE(writeFile(base + "/recordings/a.m4a", "audio"));
    ASSERT_TRUE(writeFile(base + "/logs/2025-03-04.log", "line\n"));
    const RecordingFileManager second;
    EXPECT_EQ(second.baseDirectory(), base);
    EXPECT_EQ(entriesOf(base), QStringList({"logs", "recordings"}));
    EXPECT_EQ(entriesOf(base + "/recordings"), QStringList({"a.m4a"}));
    EXPECT_EQ(entriesOf(base + "/logs"), QStringList({"2025-03-04.log"}));
}

// Everything there holds what the user said or typed: no other user may
// open it, whatever the umask, also in an installation made before.
TEST(RecordingFileManager, FoldersAndFilesAreTheUsersAloneAlsoFromAnEarlierVersion)
{
    // Under umask 022, new folders would be 0755 and new files 0644, so any 0700 or 0600 seen
    // below can only come from the manager.
    const ScopedUmask usual(022);
    TempHome home;
    const QString base = home.talvexDataDir();
    {
        const RecordingFileManager fresh;
        for (const QString& dir : {base, base + "/recordings", base + "/logs"})
            EXPECT_EQ(permissionBits(dir), 0700) << dir.toStdString();
    }

    // As an earlier version left them under that umask.
    const QString outside = home.path() + "/elsewhere.txt";
    // The database with its two side files, a log, a plain recording, a hidden temporary file and
    // a recording in a nested folder: each must end up 0600.
    const QStringList files = {base + "/talvex.db", base + "/talvex.db-wal", base + "/talvex.db-shm",
                               base + "/logs/2025-03-04.log", base + "/recordings/a.m4a",
                               base + "/recordings/.b.m4a.remux.m4a", base + "/recordings/old/c.m4a"};
    for (const QString& file : files)
        ASSERT_TRUE(writeFile(file, "private"));
    ASSERT_TRUE(writeFile(outside, "not ours"));
    // A symbolic link inside recordings that points outside the data folder. The check at the end
    // shows that its target keeps 0644.
    ASSERT_TRUE(QFile::link(outside, base + "/recordings/link.m4a"));
    const QStringList folders = {base, base + "/recordings", base + "/logs", base + "/recordings/old"};
    for (const QString& dir : folders)
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    for (const QString& file : files)
        ASSERT_EQ(permissionBits(file), 0644);

    const RecordingFileManager mended;
    for (const QString& dir : folders)
        EXPECT_EQ(permissionBits(dir), 0700) << dir.toStdString();
    for (const QString& file : files)
        EXPECT_EQ(permissionBits(file), 0600) << file.toStdString();
    EXPECT_EQ(permissionBits(outside), 0644) << "a link's target is not ours to change";
}

// The program makes the data folder private before this manager exists, so
// that folder being private says nothing of what it holds; a folder below it
// that is not private yet is gone through, and one that is private was (or
// was made so) and keeps its contents from every other user.
TEST(RecordingFileManager, AnEarlierVersionsFilesAreMendedAlsoInAPrivateDataFolder)
{
    const ScopedUmask usual(022);
    TempHome home;
    const QString base = home.talvexDataDir();
    const QStringList files = {base + "/talvex.db", base + "/logs/2025-03-04.log", base + "/recordings/a.m4a",
                               base + "/recordings/old/c.m4a"};
    for (const QString& file : files)
        ASSERT_TRUE(writeFile(file, "private"));
    for (const QString& dir : {base + "/logs", base + "/recordings", base + "/recordings/old"})
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
    // The base is already private, so the manager must still go into the 0755 folders below it
    // rather than stop at the top.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0700), 0);

    const RecordingFileManager mended;
    for (const QString& dir : {base, base + "/logs", base + "/recordings", base + "/recordings/old"})
        EXPECT_EQ(permissionBits(dir), 0700) << dir.toStdString();
    for (const QString& file : files)
        EXPECT_EQ(permissionBits(file), 0600) << file.toStdString();
}

TEST(RecordingFileManager, APlainFileNamedRecordingsBlocksThatFolderSilently)
{
    TempHome home;
    const QString base = home.talvexDataDir();
    // A regular file sits where the recordings folder should be made.
    ASSERT_TRUE(writeFile(base + "/recordings", "not a folder"));

    captured.clear();
    // Output is captured only while the manager is being constructed. The previous handler is put
    // back straight after, so that later output is not swallowed.
    const auto previous = qInstallMessageHandler(captureMessage);
    const RecordingFileManager files;
    qInstallMessageHandler(previous);

    // The blocked folder must not produce a single log message.
    EXPECT_TRUE(captured.isEmpty()) << captured.join('\n').toStdString();
    const QFileInfo recordings(base + "/recordings");
    EXPECT_TRUE(recordings.isFile());
    // 12 is the length of "not a folder", so the file was neither replaced nor truncated.
    EXPECT_EQ(recordings.size(), 12);
    EXPECT_TRUE(QFileInfo(base + "/logs").isDir());   // the other folders are still made
    // The blocked folder reads as empty: nothing is listed and the size is 0, with no error.
    EXPECT_TRUE(files.listAllRecordingFiles().isEmpty());
    EXPECT_EQ(files.recordingsDirectorySize(), 0u);
}

TEST(RecordingFileManager, SliceFilenamesUseLocalStartTimeAndAtLeastThreeDigits)
{
    // In POSIX TZ notation the sign is inverted, so "CST-8" means eight hours ahead of UTC.
    const ScopedTimeZone zone("CST-8");   // UTC+8, no daylight saving
    const QDateTime local(QDate(2025, 3, 4), QTime(9, 5, 3));
    // Guards the cases below: if the zone did not take effect, every expected name would be wrong
    // for an unrelated reason.
    ASSERT_EQ(local.toUTC().time(), QTime(1, 5, 3)) << "time zone not applied";
    // A real id from newRecordId must pass through unchanged between the time and the index.
    const QString uuid = newRecordId();

    // Format: yyyyMMdd_HHmmss of the local time, then the id, then the index zero-padded to three
    // digits. Larger indices widen, e.g. 1000 gives "_1000" and 12345 gives "_12345".
    const struct {
        QString id;
        int index;
        QDateTime date;
        QString expected;
    } cases[] = {
        {"r", 7, local, "20250304_090503_r_007.m4a"},
        {"r", 1, local, "20250304_090503_r_001.m4a"},
        {"r", 42, local, "20250304_090503_r_042.m4a"},
        {"r", 999, local, "20250304_090503_r_999.m4a"},
        {"r", 1000, local, "20250304_090503_r_1000.m4a"},
        {"r", 12345, local, "20250304_090503_r_12345.m4a"},
        {uuid, 3, local, "20250304_090503_" + uuid + "_003.m4a"},
        // A time given in UTC is named by its local clock and day.
        {"r", 7, QDateTime(QDate(2025, 3, 4), QTime(1, 5, 3), Qt::UTC), "20250304_090503_r_007.m4a"},
        {"r", 2, QDateTime(QDate(2025, 3, 4), QTime(16, 30, 0), Qt::UTC), "20250305_003000_r_002.m4a"},
        {"r", 1, QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::UTC), "20250101_075959_r_001.m4a"},
    };
    // UTC inputs are converted to local time first. For example, 16:30 UTC on 4 March is 00:30 on
    // 5 March here, and 23:59:59 UTC on 31 December 2024 falls on 1 January 2025 at 07:59:59.
    for (const auto& c : cases) {
        EXPECT_EQ(RecordingFileManager::generateSliceFilename(c.id, c.index, c.date), c.expected)
            << c.index << " " << c.date.toString(Qt::ISODate).toStdString();
    }
}

// Lists only the top level of the recordings folder, with hidden entries and subfolders named as
// single entries.
TEST(RecordingFileManager, ListingNamesEveryEntryIncludingHiddenOnes)
{
    TempHome home;
    const RecordingFileManager files;
    EXPECT_TRUE(files.listAllRecordingFiles().isEmpty());

    const QString dir = files.recordingsDirectory();
    ASSERT_TRUE(writeFile(dir + "/20250304_090503_r_001.m4a", "a"));
    ASSERT_TRUE(writeFile(dir + "/.hidden.m4a", "b"));
    // The file inside "sub" is not listed itself; only "sub" appears in the listing.
    ASSERT_TRUE(writeFile(dir + "/sub/inside.m4a", "c"));   // only "sub" itself is listed
    const QStringList names = files.listAllRecordingFiles();
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()),
              QSet<QString>({"20250304_090503_r_001.m4a", ".hidden.m4a", "sub"}));
    // The set comparison would hide duplicates; checking the count rules them out.
    EXPECT_EQ(names.size(), 3);

    // With the folder itself gone, the listing must be empty rather than an error.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    EXPECT_TRUE(files.listAllRecordingFiles().isEmpty());
}

// The size adds up the files at every depth, hidden ones too, and leaves out what symbolic links
// point to.
TEST(RecordingFileManager, SizeCountsEveryFileBelowTheFolderAndNoLinkedOnes)
{
    TempHome home;
    const RecordingFileManager files;
    const QString dir = files.recordingsDirectory();
    EXPECT_EQ(files.recordingsDirectorySize(), 0u);

    ASSERT_TRUE(writeFile(dir + "/a.m4a", QByteArray(10, 'a')));
    ASSERT_TRUE(writeFile(dir + "/.hidden", QByteArray(5, 'h')));
    ASSERT_TRUE(writeFile(dir + "/sub/deeper/b.m4a", QByteArray(7, 'b')));
    ASSERT_TRUE(writeFile(dir + "/.hiddenSub/c.m4a", QByteArray(3, 'c')));
    // An empty folder contributes nothing to the sum.
    ASSERT_TRUE(QDir().mkpath(dir + "/empty"));
    // Links to bytes held elsewhere do not count.
    ASSERT_TRUE(writeFile(home.path() + "/outside/big", QByteArray(1000, 'x')));
    ASSERT_TRUE(QFile::link(home.path() + "/outside", dir + "/linkedFolder"));
    ASSERT_TRUE(QFile::link(home.path() + "/outside/big", dir + "/linkedFile"));
    // 25 = 10 + 5 + 7 + 3. The 1000-byte file reached through both links is not counted.
    EXPECT_EQ(files.recordingsDirectorySize(), 25u);

    // A missing folder has size 0.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    EXPECT_EQ(files.recordingsDirectorySize(), 0u);
}

TEST(RecordingFileManager, DiskWarningStartsAtExactlyTenGiB)
{
    EXPECT_FALSE(RecordingFileManager::reachesDiskWarningThreshold(0));
    EXPECT_FALSE(RecordingFileManager::reachesDiskWarningThreshold(kTenGiB - 1));
    EXPECT_TRUE(RecordingFileManager::reachesDiskWarningThreshold(kTenGiB));
    // The largest 64-bit value must not wrap round and read as below the threshold.
    EXPECT_TRUE(RecordingFileManager::reachesDiskWarningThreshold(UINT64_MAX));

    // A real folder of that size, from sparse files (no disk space used).
    TempHome home;
    const RecordingFileManager files;
    const QString dir = files.recordingsDirectory();
    // Hidden and inside a subfolder, so the size must descend into the subfolder and include
    // dot-files to reach the total.
    ASSERT_TRUE(writeFile(dir + "/sub/.big", {}));
    ASSERT_TRUE(QFile::resize(dir + "/sub/.big", qint64(kTenGiB - 1)));
    // The size counts each file's logical length, not the disk blocks it occupies.
    EXPECT_EQ(files.recordingsDirectorySize(), kTenGiB - 1);
    EXPECT_FALSE(RecordingFileManager::reachesDiskWarningThreshold(files.recordingsDirectorySize()));

    // One more byte brings the total to exactly kTenGiB, where the warning starts.
    ASSERT_TRUE(writeFile(dir + "/one", "1"));
    EXPECT_EQ(files.recordingsDirectorySize(), kTenGiB);
    EXPECT_TRUE(RecordingFileManager::reachesDiskWarningThreshold(files.recordingsDirectorySize()));
}

// cleanOldLogs is given "now". An entry is removed only when its creation time is more than seven
// days before that.
TEST(RecordingFileManager, CleanOldLogsRemovesEntriesCreatedMoreThanSevenDaysBefore)
{
    TempHome home;
    const RecordingFileManager files;
    const QString logs = files.logsDirectory();
    // The name is not read: this file is new, whatever its name says.
    const QString log = logs + "/2020-01-01.log";
    ASSERT_TRUE(writeFile(log, "line\n"));
    const QDateTime created = createdAt(log);
    ASSERT_TRUE(created.isValid());

    // "Now" is exactly seven days after creation, so the file is kept; the bound is exclusive.
    files.cleanOldLogs(created.addDays(7));
    EXPECT_TRUE(QFile::exists(log)) << "exactly 7 days old stays";
    files.cleanOldLogs(created.addDays(7).addSecs(1));
    EXPECT_FALSE(QFile::exists(log)) << "a second older goes";
    // Only the entries inside the logs folder are removed; the folder itself stays.
    EXPECT_TRUE(QFileInfo(logs).isDir());
}

// Every kind of entry in the logs folder is judged by its own time: a hidden file, a nested folder
// with its contents, and a symbolic link.
TEST(RecordingFileManager, CleanOldLogsJudgesEachEntryByItsOwnCreationTime)
{
    TempHome home;
    const RecordingFileManager files;
    const QString logs = files.logsDirectory();
    ASSERT_TRUE(writeFile(logs + "/old.log", "old\n"));
    ASSERT_TRUE(writeFile(logs + "/.hidden", "h"));
    ASSERT_TRUE(writeFile(logs + "/folder/inside/notes.txt", "n"));
    ASSERT_TRUE(writeFile(home.path() + "/outside/keep.txt", "keep"));
    ASSERT_TRUE(QFile::link(home.path() + "/outside", logs + "/link"));
    const QDateTime oldest = createdAt(logs + "/old.log");
    // Let the clock move on (file times lag it by a few ms), so the next file is younger.
    while (QDateTime::currentDateTime() <= oldest.addMSecs(20)) {}
    ASSERT_TRUE(writeFile(logs + "/new.log", "new\n"));
    const QDateTime newest = createdAt(logs + "/new.log");
    // If the two times were equal, the cut below would not separate old entries from new.log.
    ASSERT_GT(newest, oldest);

    // With "now" set seven days after new.log, every entry created before new.log is more than
    // seven days old, while new.log is exactly seven days old and stays.
    files.cleanOldLogs(newest.addDays(7));
    EXPECT_EQ(entriesOf(logs), QStringList({"new.log"}));
    // A link goes by itself; what it points to is left alone.
    EXPECT_TRUE(QFile::exists(home.path() + "/outside/keep.txt"));
}

// sliceFilePath returns the path inside the recordings folder only for a name that is a single
// path component.
TEST(RecordingFileManager, OnlyPlainFileNamesHaveASliceFilePath)
{
    TempHome home;
    const RecordingFileManager files;
    const QString dir = files.recordingsDirectory();

    // Names that are accepted: dot-prefixed, with ".." inside the name, "..." on its own, a
    // backslash, spaces, non-ASCII text.
    for (const QString& name : {QString("20250304_090503_r_007.m4a"), QString(".hidden.m4a"),
                                QString("a..b.m4a"), QString("..."), QString("back\\slash.m4a"),
                                QString("with space.m4a"), QString("中文.m4a")}) {
        EXPECT_EQ(files.sliceFilePath(name), std::optional(dir + "/" + name)) << name.toStdString();
    }
    // A NUL followed by a traversal must not be cut at the NUL into an acceptable "a.m4a".
    const QString withNul = QString("a.m4a") + QChar(u'\0') + QString("../../x");
    // Names that are refused: empty, "." and "..", absolute paths, a parent reference, a slash
    // inside or at the end, the root, and the NUL name.
    for (const QString& name : {QString(), QString("."), QString(".."), QString("/etc/passwd"),
                                QString("../talvex.db"), QString("sub/a.m4a"), QString("a.m4a/"),
                                QString("/"), withNul}) {
        EXPECT_EQ(files.sliceFilePath(name), std::nullopt) << name.toStdString();
    }
}
