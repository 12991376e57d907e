#pragma once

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

// The regular file at relativePath (device bytes, UTF-8, "/"-separated, leading
// "/" ignored) inside folderDirectory, or nothing when there is none or the
// path would lead outside the folder (a ".." component, a NUL, a link out).
std::optional<QString> fileInFolder(const QString &folderDirectory, const QByteArray &relativePath);

// Whether name can be stored as a file directly in a folder: not empty, not
// "." or "..", and without "/" or NUL.
bool isPlainFileName(const QByteArray &name);
