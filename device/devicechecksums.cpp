// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicechecksums.h"

#include "devicefile.h"

#include <QCryptographicHash>

#include <cerrno>

#include <unistd.h>

// Looks the file up by device and inode and returns the remembered MD5 if length and modification
// time still match; otherwise hashes it from start to end and stores the result for the next call.
QByteArray DeviceChecksums::md5Of(const DeviceFile &file)
{
    const struct stat &status = file.status();
    const std::pair<quint64, quint64> key(status.st_dev, status.st_ino);
    // Whole seconds alone would miss a rewrite of equal length within the same second.
    const qint64 modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    const auto cached = known.constFind(key);
    if (cached != known.cend() && cached->size == file.size() && cached->modifiedNs == modifiedNs)
        return cached->md5;

    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (qint64 offset = 0;;) {
        const ssize_t count = ::pread(file.handle(), buffer.data(), size_t(buffer.size()), off_t(offset));
        if (count < 0 && errno == EINTR)
            continue;
        // A failed read stores nothing, so the next call tries again.
        if (count < 0)
            return {};
        if (count == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), count));
        offset += count;
    }
    const QByteArray md5 = hash.result().toHex().toUpper();
    known.insert(key, {file.size(), modifiedNs, md5});
    return md5;
}
