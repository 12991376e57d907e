// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small tmpfs on a folder of the test's own, for a disk that runs full (or
// one that is read-only). The test process first moves into a mount namespace
// of its own, so the mount is seen only by it and the programs it starts, and
// goes when they end. Where that is not allowed (not root, no namespaces) the
// caller skips.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

class SmallFileSystem
{
public:
    SmallFileSystem(const QString &folder, int kib, bool readonly = false) : folder(QFile::encodeName(folder))
    {
        if (!privatemounts())
            return;
        const QByteArray options = "size=" + QByteArray::number(kib) + "k";
        const unsigned long flags = MS_NOSUID | (readonly ? MS_RDONLY : 0);
        if (::mount("tmpfs", this->folder.constData(), "tmpfs", flags, options.constData()) != 0) {
            whynot = QStringLiteral("no tmpfs can be mounted here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        ismounted = true;
    }
    ~SmallFileSystem()
    {
        if (ismounted)
            ::umount2(folder.constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return ismounted; }
    // Why there is no file system, for QSKIP.
    QByteArray reason() const { return whynot.toUtf8(); }

    // Fills the file system with one file until nothing more fits, then gives
    // back about leave bytes (whole pages). False when it did not fill.
    bool fill(qint64 leave = 0)
    {
        const QByteArray path = folder + "/.filler";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(4096, 'f');
        qint64 size = 0;
        ssize_t written = 0;
        while ((written = ::write(fd, chunk.constData(), size_t(chunk.size()))) > 0)
            size += written;
        bool full = written < 0 && errno == ENOSPC;
        if (full && leave > 0 && ::ftruncate(fd, qMax<qint64>(0, size - leave)) != 0)
            full = false;
        ::close(fd);
        return full;
    }

private:
    // Once per process: this process's mounts are its own from now on.
    bool privatemounts()
    {
        static const QString failure = [] {
            if (::unshare(CLONE_NEWNS) != 0)
                return QStringLiteral("no mount namespace of the test's own: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("mounts cannot be made private: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }();
        whynot = failure;
        return failure.isEmpty();
    }

    QByteArray folder;
    bool ismounted = false;
    QString whynot;
};
