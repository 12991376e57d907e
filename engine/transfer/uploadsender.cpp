// SPDX-License-Identifier: GPL-3.0-or-later
#include "uploadsender.h"

#include "localnames.h"
#include "printable.h"
#include "protocol.h"

#include <QIODevice>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Upload chunks kept queued in the connection at once.
constexpr qint64 queuedchunks = 8;

} // namespace

bool UploadSender::open(const QString &path, qint64 size)
{
    close();
    total = size;
    handed = 0;
    failure.clear();
    // Opened by the bytes of its name, which Qt would not give back.
    const int fd = ::open(encodename(path).constData(), O_RDONLY | O_CLOEXEC);
    const int openerror = errno;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        failure = QStringLiteral("Upload failed: cannot read %1: %2")
                      .arg(quoted(path), fd < 0 ? qt_error_string(openerror) : file.errorString());
        if (fd >= 0 && !file.isOpen())
            ::close(fd);
        return false;
    }
    name = path;
    return true;
}

UploadSender::Progress UploadSender::send(QIODevice &connection, qint64 &progressed)
{
    progressed = 0;
    char buffer[protocol::transferchunk];
    while (handed < total && connection.bytesToWrite() < queuedchunks * protocol::transferchunk) {
        const qint64 count = file.read(buffer, qMin(protocol::transferchunk, total - handed));
        if (count <= 0) {
            // The request announced the size: a file that shrank since cannot be sent as announced.
            failure = QStringLiteral("Upload failed: %1 could not be read whole (%2 of %3 bytes)")
                          .arg(quoted(name), QString::number(handed), QString::number(total));
            close();
            return Progress::ReadFailed;
        }
        if (connection.write(buffer, count) != count) {
            failure = QStringLiteral("Connection lost: data connection %1").arg(connection.errorString());
            close();
            return Progress::ConnectionFailed;
        }
        handed += count;
        progressed += count;
    }
    if (handed < total)
        return Progress::Sending;
    close();
    return Progress::Handed;
}

void UploadSender::close()
{
    if (file.isOpen())
        file.close();
}
