// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What identifies a local file's content without reading it: if none of these
// changed, neither did its digest.
struct FileIdentity
{
    qint64 size = -1;
    qint64 mtimens = 0; // modification time, nanoseconds since the epoch
    quint64 inode = 0;

    bool operator==(const FileIdentity &other) const
    {
        return size == other.size && mtimens == other.mtimens && inode == other.inode;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// The identity of the regular file at path, or nothing.
std::optional<FileIdentity> fileidentity(const QString &path);
