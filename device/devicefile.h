// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>

#include <memory>

#include <sys/stat.h>

// A regular file of a device folder, open for reading. It is looked up inside
// the folder's directory, so that no request reaches a file outside it.
class DeviceFile
{
public:
    // The regular file at relativePath (device bytes, "/"-separated, leading
    // "/" ignored) inside folderDirectory (a local path); not open when there
    // is none or the path would lead outside the folder (a ".." component, a
    // NUL, a link out).
    static DeviceFile openInFolder(const QByteArray &folderDirectory, QByteArrayView relativePath);

    DeviceFile() = default;
    DeviceFile(DeviceFile &&other) noexcept;
    DeviceFile &operator=(DeviceFile &&other) noexcept;
    DeviceFile(const DeviceFile &) = delete;
    DeviceFile &operator=(const DeviceFile &) = delete;
    ~DeviceFile();

    bool isOpen() const;
    int handle() const;
    qint64 size() const;
    // Which file it is and when it was last written, as found when it was opened.
    const struct stat &status() const;
    // Reads size() bytes from the current position into bytes (resized to
    // them); false when the file ends early or cannot be read.
    bool readAll(QByteArray &bytes);
    // The file as a device that reads it in pieces; this object is closed afterwards.
    std::unique_ptr<QIODevice> takeDevice();

private:
    DeviceFile(int descriptor, const struct stat &status);
    void close();

    int descriptor = -1;
    struct stat fileStatus = {};
};
