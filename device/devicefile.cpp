// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicefile.h"

#include <QFile>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace {

constexpr int readFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // a FIFO must not block the device

// Whether "/"-separated path has a ".." component.
bool hasParentComponent(QByteArrayView path)
{
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = path.indexOf('/', start);
        if (end < 0)
            end = path.size();
        if (path.sliced(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// Opens relativePath below the folder open as folderHandle, letting the kernel
// refuse every way out (links included) while it resolves the path. -1 with
// errno EXDEV when the path leads out or through an absolute link, ENOSYS
// where the kernel cannot do this.
int openBeneath(int folderHandle, const char *relativePath)
{
#if defined(__linux__) && defined(SYS_openat2)
    open_how how = {};
    how.flags = readFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return int(::syscall(SYS_openat2, folderHandle, relativePath, &how, sizeof how));
#else
    Q_UNUSED(folderHandle);
    Q_UNUSED(relativePath);
    errno = ENOSYS;
    return -1;
#endif
}

// Where the file open as handle (found at path) really is, as the kernel
// tells it, else as the path's links resolve.
QByteArray realPathOf(int handle, const QByteArray &path)
{
    char link[32] = "/proc/self/fd/";
    *std::to_chars(link + 14, link + sizeof link - 1, handle).ptr = '\0';
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length > 0 && length < ssize_t(sizeof target))
        return QByteArray(target, length);
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.constData(), nullptr), &std::free);
    return resolved ? QByteArray(resolved.get()) : QByteArray();
}

// The slower way, for links the kernel's check refuses although they may stay
// inside (absolute ones) and for kernels without that check: the file is
// opened following every link, and kept only when it lies inside the folder.
int openCheckingRealPaths(int folderHandle, const QByteArray &folderDirectory, const QByteArray &relativePath)
{
    const int handle = ::openat(folderHandle, relativePath.constData(), readFlags);
    if (handle < 0)
        return -1;
    const QByteArray folder = realPathOf(folderHandle, folderDirectory);
    const QByteArray file = realPathOf(handle, folderDirectory + '/' + relativePath);
    const bool inside = !folder.isEmpty()
                        && (folder.endsWith('/') ? file.startsWith(folder)
                                                 : file.startsWith(folder) && file.size() > folder.size()
                                                       && file[folder.size()] == '/');
    if (inside)
        return handle;
    ::close(handle);
    return -1;
}

} // namespace

DeviceFile DeviceFile::openInFolder(const QByteArray &folderDirectory, QByteArrayView relativePath)
{
    while (relativePath.startsWith('/'))
        relativePath = relativePath.sliced(1);
    if (relativePath.isEmpty() || relativePath.contains('\0') || hasParentComponent(relativePath))
        return {};
    const QByteArray relative = relativePath.toByteArray(); // ends in NUL for the system calls
    const int folder = ::open(folderDirectory.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return {};
    int handle = openBeneath(folder, relative.constData());
    if (handle < 0 && (errno == EXDEV || errno == ENOSYS || errno == EPERM || errno == E2BIG))
        handle = openCheckingRealPaths(folder, folderDirectory, relative);
    ::close(folder);
    if (handle < 0)
        return {};
    struct stat status;
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(handle);
        return {};
    }
    return DeviceFile(handle, status);
}

DeviceFile::DeviceFile(int descriptor, const struct stat &status)
    : descriptor(descriptor)
    , fileStatus(status)
{
}

DeviceFile::DeviceFile(DeviceFile &&other) noexcept
    : descriptor(std::exchange(other.descriptor, -1))
    , fileStatus(other.fileStatus)
{
}

DeviceFile &DeviceFile::operator=(DeviceFile &&other) noexcept
{
    if (this != &other) {
        close();
        descriptor = std::exchange(other.descriptor, -1);
        fileStatus = other.fileStatus;
    }
    return *this;
}

DeviceFile::~DeviceFile()
{
    close();
}

bool DeviceFile::isOpen() const
{
    return descriptor >= 0;
}

int DeviceFile::handle() const
{
    return descriptor;
}

qint64 DeviceFile::size() const
{
    return fileStatus.st_size;
}

const struct stat &DeviceFile::status() const
{
    return fileStatus;
}

bool DeviceFile::readAll(QByteArray &bytes)
{
    bytes.resize(size());
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(descriptor, bytes.data() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

std::unique_ptr<QIODevice> DeviceFile::takeDevice()
{
    auto file = std::make_unique<QFile>();
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return nullptr;
    descriptor = -1;
    return file;
}

void DeviceFile::close()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}
