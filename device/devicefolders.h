// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// One folder the device knows by number.
struct DeviceFolder
{
    qint32 id;
    const char *path; // absolute device path with leading and trailing "/"
};

// The device's own folder table. It is kept apart from the mirror tool's copy
// on purpose: a wrong row on either side then shows up as a failed mirror.
const std::array<DeviceFolder, 15> &deviceFolders();

// The local directory that holds device folder id below root (ending in "/"),
// or nothing when the device has no folder of that number.
std::optional<QString> deviceFolderDirectory(const QString &root, qint32 id);

// The local directories of every device folder below one root, worked out
// once for the life of a connection instead of on every request.
class DeviceFolderDirectories
{
public:
    struct Directory
    {
        qint32 id;
        QByteArray devicePath; // the folder's path on the device, as in the table
        QString path;          // the local directory, as deviceFolderDirectory() gives it
        QByteArray localPath;  // the same in the file system's encoding
    };

    explicit DeviceFolderDirectories(const QString &root);

    // Null when the device has no folder of that number.
    const Directory *find(qint32 id) const;

private:
    std::array<Directory, 15> directories;
};

// Whether name can be stored as a file directly in a folder: not empty, not
// "." or "..", and without "/" or NUL.
bool isPlainFileName(const QByteArray &name);
