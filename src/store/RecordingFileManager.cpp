#include "store/RecordingFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PrivateFiles.h"

namespace {

QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Talvex");
}

// When the entry came into being. File systems that keep no birth time get
// the modification time, so old logs still go there; with neither, no time.
QDateTime creationTime(const QFileInfo& info)
{
    const QDateTime born = info.birthTime();
    return born.isValid() ? born : info.lastModified();
}

bool isDotOrDotDot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Bytes of the regular files in the open folder `folder` and in the folders
// below it (links not followed), which it closes. One status read per file,
// relative to its folder; a folder's own type comes from its listing.
quint64 bytesBelow(int folder)
{
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return 0;
    }
    quint64 total = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (isDotOrDotDot(entry->d_name) || entry->d_type == DT_LNK)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (!isFolder) {
            struct stat status {};
            if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(status.st_mode))
                total += static_cast<quint64>(qMax<qint64>(0, status.st_size));
            isFolder = S_ISDIR(status.st_mode);
        }
        if (isFolder) {
            const int below = ::openat(::dirfd(listing), entry->d_name,
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0)
                total += bytesBelow(below);
        }
    }
    ::closedir(listing);
    return total;
}

void removeEntry(const QFileInfo& info)
{
    // A link goes by itself: following one to a folder would empty its target.
    if (info.isDir() && !info.isSymLink())
        QDir(info.filePath()).removeRecursively();
    else
        QFile::remove(info.filePath());
}

}

RecordingFileManager::RecordingFileManager()
    : m_baseDirectory(dataFolder())
    , m_recordingsDirectory(m_baseDirectory + QStringLiteral("/recordings"))
    , m_logsDirectory(m_baseDirectory + QStringLiteral("/logs"))
{
    createDirectoriesIfNeeded();
}

void RecordingFileManager::createDirectoriesIfNeeded() const
{
    for (const QString& dir : {m_baseDirectory, m_recordingsDirectory, m_logsDirectory}) {
        if (!QFileInfo::exists(dir))
            PrivateFiles::makeFolder(dir);
    }
    // Earlier versions left the folders and files readable by every user.
    PrivateFiles::restrictTree(m_baseDirectory);
}

QString RecordingFileManager::generateSliceFilename(const QString& recordingId, int sliceIndex,
                                                    const QDateTime& date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QLatin1Char('_')
        + recordingId + QLatin1Char('_')
        + QStringLiteral("%1").arg(sliceIndex, 3, 10, QLatin1Char('0')) + QStringLiteral(".m4a");
}

bool RecordingFileManager::isPlainFileName(const QString& filename)
{
    return !filename.isEmpty() && filename != QLatin1String(".") && filename != QLatin1String("..")
        && !filename.contains(QLatin1Char('/')) && !filename.contains(QChar(u'\0'));
}

std::optional<QString> RecordingFileManager::sliceFilePath(const QString& filename) const
{
    if (!isPlainFileName(filename))
        return std::nullopt;
    return m_recordingsDirectory + QLatin1Char('/') + filename;
}

QStringList RecordingFileManager::listAllRecordingFiles() const
{
    // The names as the folder gives them, without looking at each entry:
    // the folder holds a file per slice of the whole history.
    QStringList names;
    DIR* folder = ::opendir(QFile::encodeName(m_recordingsDirectory).constData());
    if (!folder)
        return names;
    while (const dirent* entry = ::readdir(folder)) {
        if (!isDotOrDotDot(entry->d_name))
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(folder);
    return names;
}

quint64 RecordingFileManager::recordingsDirectorySize() const
{
    const int folder = ::open(QFile::encodeName(m_recordingsDirectory).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return folder < 0 ? 0 : bytesBelow(folder);
}

bool RecordingFileManager::reachesDiskWarningThreshold(quint64 sizeBytes)
{
    return sizeBytes >= kDiskWarningThresholdBytes;
}

void RecordingFileManager::cleanOldLogs(const QDateTime& now) const
{
    const QDateTime cutOff = now.toLocalTime().addDays(-7);
    const QFileInfoList entries = QDir(m_logsDirectory)
        .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QDateTime created = creationTime(entry);
        if (created.isValid() && created < cutOff)
            removeEntry(entry);
    }
}
