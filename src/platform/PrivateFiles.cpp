#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kFolderMode = S_IRWXU;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

// Changes the mode of `path` unless it already has it; never follows a link.
void setMode(const QString& path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(name.constData(), &status) != 0 || S_ISLNK(status.st_mode)
        || (status.st_mode & 07777) == mode)
        return;
    ::chmod(name.constData(), mode);
}

// The mode bits of `path` itself; none when it cannot be read.
std::optional<mode_t> modeOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return status.st_mode & 07777;
}

// Mends what `folder` holds: files, then each folder that is not private yet
// with its contents first, so that an interrupted pass leaves no private
// folder with unmended contents behind.
void restrictContents(const QString& folder)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : entries) {
        if (info.isDir()) {
            const std::optional<mode_t> mode = modeOf(info.filePath());
            if (mode == kFolderMode)
                continue;
            // One its owner cannot list is opened up first (and so private).
            if (mode && (*mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR))
                setMode(info.filePath(), kFolderMode);
            restrictContents(info.filePath());
            setMode(info.filePath(), kFolderMode);
        } else if (info.isFile()) {
            setMode(info.filePath(), kFileMode);
        }
    }
}

}  // namespace

bool PrivateFiles::makeFolder(const QString& path)
{
    // The missing folders on the way are made private too: under a loose
    // umask they would be open to every user.
    QStringList missing;
    for (QString at = QDir::cleanPath(QDir(path).absolutePath()); !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), kFolderMode) != 0 && errno != EEXIST)
            return false;
        setMode(folder, kFolderMode);
    }
    if (!QFileInfo(path).isDir())
        return false;
    setMode(path, kFolderMode);
    return true;
}

bool PrivateFiles::createFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0)
        return false;
    const bool restricted = ::fchmod(fd, kFileMode) == 0;
    ::close(fd);
    return restricted;
}

void PrivateFiles::restrictTree(const QString& folder)
{
    if (!QFileInfo(folder).isDir() || QFileInfo(folder).isSymLink())
        return;
    restrictContents(folder);
    setMode(folder, kFolderMode);
}
