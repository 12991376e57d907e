// SPDX-License-Identifier: GPL-3.0-or-later
#include "localfiles.h"

#include "filedescriptor.h"
#include "localnames.h"
#include "printable.h"

#include <QCryptographicHash>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Works on local files and folders by path: makes folders, walks and lists them, measures files
// and hashes their content. Names pass through encodename() on the way to the system and through
// decodename() on the way back. The free functions keep no state between calls, while FolderLookup
// holds folder descriptors open until it is destroyed. Failures come back as values, such as an
// error number, -1 or an empty result, and a folder that cannot be opened simply yields no files.
bool forcedirectories(const QString &path)
{
    return makedirectories(path) == 0;
}

int makedirectories(const QString &path)
{
    if (path.isEmpty())
        return ENOENT;
    const QByteArray encoded = encodename(path);
    struct stat status;
    // The usual case costs one call. stat() follows links, so a link to a folder counts as the
    // folder.
    if (::stat(encoded.constData(), &status) == 0)
        return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
    // Each missing folder from the outermost in; one that appears meanwhile is fine.
    for (qsizetype at = 1; at <= encoded.size(); ++at) {
        // Cuts at each "/" and at the end: "/a/b" gives "/a" at 2 and "/a/b" at 4. Starting at 1
        // passes over the leading "/".
        if (at < encoded.size() && encoded.at(at) != '/')
            continue;
        const QByteArray part = encoded.left(at);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    // EEXIST is also what mkdir() says when a file has the name, so only this second look tells
    // whether a folder stands there.
    if (::stat(encoded.constData(), &status) != 0)
        return errno;
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

bool mirrorcannottakefiles(int errornumber)
{
    switch (errornumber) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case ENOTDIR:
        return true;
    default:
        return false;
    }
}

QString cannottakefiles(const QString &target, int errornumber)
{
    return QStringLiteral("The mirror in %1 cannot take files: %2; the run stops.")
        .arg(quoted(target), qt_error_string(errornumber));
}

void walkfiles(const QString &root, const std::function<void(const QString &folder, const QString &name)> &found)
{
    // A stack instead of recursion: subfolders wait here as text and one directory is open at a
    // time, so a deep tree does not use up descriptors.
    QStringList folders{root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        const QByteArray encoded = encodename(folder);
        DIR *directory = ::opendir(encoded.constData());
        if (!directory)
            continue;
        while (const dirent *entry = ::readdir(directory)) {
            const char *name = entry->d_name;
            // Without this the walk would enter "." and ".." and never end. Other names with a
            // leading dot are kept.
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat status;
                if (::fstatat(::dirfd(directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                // A link stays DT_UNKNOWN here, so it is neither entered nor reported, just as
                // when the file system itself says DT_LNK.
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR)
                folders.append(folder + decodename(name) + QLatin1Char('/'));
            else if (type == DT_REG)
                found(folder, decodename(name));
        }
        ::closedir(directory);
    }
}

LocalFile localfile(const QString &path)
{
    struct stat status;
    if (::stat(encodename(path).constData(), &status) != 0)
        return {};
    return {true, S_ISREG(status.st_mode) ? qint64(status.st_size) : -1};
}

// Closes through bytext alone: byaddress holds the same numbers, and going through both would
// close a descriptor twice. Folders that could not be opened are stored as negative values and
// passed over.
FolderLookup::~FolderLookup()
{
    for (const int descriptor : std::as_const(bytext)) {
        if (descriptor >= 0)
            ::close(descriptor);
    }
}

LocalFile FolderLookup::look(const QString &folder, const QString &name)
{
    // A name with folders of its own is looked up by its full path, so those folders get no
    // descriptor here.
    if (name.contains(QLatin1Char('/')))
        return localfile(folder + name);
    const int descriptor = folderdescriptor(folder);
    if (descriptor < 0)
        return {};
    struct stat status;
    if (::fstatat(descriptor, encodename(name).constData(), &status, 0) != 0)
        return {};
    return {true, S_ISREG(status.st_mode) ? qint64(status.st_size) : -1};
}

// Looks by the address of the text first, which is cheap while callers pass the same shared
// string, then by its content. Equal texts in two buffers thus get two entries in byaddress but
// share one descriptor.
int FolderLookup::folderdescriptor(const QString &folder)
{
    if (const auto known = byaddress.constFind(folder.constData()); known != byaddress.cend())
        return *known;
    auto found = bytext.constFind(folder);
    // A failed open is remembered as -1 too, so a folder made later stays absent for this object.
    if (found == bytext.cend())
        found = bytext.insert(folder, ::open(encodename(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The copy shares the text's buffer and keeps it from being freed or changed in place.
    // Otherwise another folder's text could come to stand at the same address and be given this
    // descriptor.
    held.append(folder);
    byaddress.insert(folder.constData(), *found);
    return *found;
}

qint64 getfilesize(const QString &path)
{
    // One stat call: it runs for every listed file, on every run.
    struct stat status;
    if (::stat(encodename(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return status.st_size;
}

std::optional<QByteArray> filemd5(const QString &path, const std::atomic<bool> *stop)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe; the
    // regular file test then turns it away.
    const FileDescriptor file(::open(encodename(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    // stop is asked before each read of at most 1 MiB. Only reaching the end of the file gives a
    // digest, so a stopped read never passes for a whole one.
    while (!stop || !stop->load(std::memory_order_relaxed)) {
        const ssize_t count = ::read(file.get(), buffer.data(), size_t(buffer.size()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            return hash.result().toHex().toUpper();
        hash.addData(QByteArrayView(buffer.constData(), count));
    }
    return std::nullopt;
}

QList<LocalFileEntry> listfiles(const QString &folder)
{
    QList<LocalFileEntry> files;
    DIR *directory = ::opendir(encodename(folder).constData());
    if (!directory)
        return files;
    while (const dirent *entry = ::readdir(directory)) {
        // Links are followed here, unlike in walkfiles(); "." and ".." drop out because they are
        // folders.
        struct stat status;
        if (::fstatat(::dirfd(directory), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode))
            files.append(LocalFileEntry{decodename(QByteArrayView(entry->d_name)), qint64(status.st_size)});
    }
    ::closedir(directory);
    return files;
}

QString directorypart(const QString &path)
{
    // "a/b.txt" has its last "/" at 1, so two characters stay: "a/". With no "/" the index is -1
    // and nothing stays.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}
