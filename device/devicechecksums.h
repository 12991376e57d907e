// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>

#include <utility>

class DeviceFile;

// MD5 digests of served files, remembered while a file keeps its length and
// modification time, so that repeated downloads do not read a file twice each time.
class DeviceChecksums
{
public:
    // 32 uppercase hex digits, or an empty array when the file cannot be read.
    // Reads from the file's start without moving its read position.
    QByteArray md5Of(const DeviceFile &file);

private:
    struct Entry
    {
        qint64 size;
        qint64 modifiedNs;
        QByteArray md5;
    };
    QHash<std::pair<quint64, quint64>, Entry> known; // by device and inode
};
