// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicefolders.h"

#include <QFile>

// Turns a folder number into a local directory below a chosen root. A fixed table pairs numbers
// with device paths, one function joins a table path to the root, and a class does this once for
// each row and answers later lookups from its own copies. The file name check stands apart from
// the table.
const std::array<DeviceFolder, 15> &deviceFolders()
{
    static const std::array<DeviceFolder, 15> folders{{
        {0, "/eTablet/var/ebook/"},
        {2, "/eTablet/var/photos/"},
        {4, "/eTablet/var/enotes/"},
        {5, "/mnt/extsdcard/note/"},
        {6, "/eTablet/var/music/"},
        {8, "/eTablet/var/voicememo/"},
        {12, "/eTablet/etc/db/"},
        {14, "/eTablet/etc/template/"},
        {31, "/eTablet/"},
        {32, "/usr/local/eTablet/bin/"},
        {33, "/eTablet/etc/"},
        {34, "/eTablet/var/"},
        {35, "/usr/local/eTablet/lib/"},
        {36, "/mnt/extsdcard/"},
        {37, "/usr/local/eTablet/bin/ebookreader/"},
    }};
    return folders;
}

std::optional<QString> deviceFolderDirectory(const QString &root, qint32 id)
{
    for (const DeviceFolder &folder : deviceFolders()) {
        if (folder.id == id) {
            QString base = root;
            // Table paths begin with "/", so the root "/tmp/dev/" is cut to "/tmp/dev" to avoid a
            // double slash, and the root "/" becomes empty.
            while (base.endsWith(QLatin1Char('/')))
                base.chop(1);
            return base + QString::fromUtf8(folder.path);
        }
    }
    return std::nullopt;
}

DeviceFolderDirectories::DeviceFolderDirectories(const QString &root)
{
    for (size_t row = 0; row < deviceFolders().size(); ++row) {
        const DeviceFolder &folder = deviceFolders()[row];
        // The result always holds a value, because the id comes from the very table that is
        // searched.
        const QString path = *deviceFolderDirectory(root, folder.id);
        directories[row] = {folder.id, QByteArray(folder.path), path, QFile::encodeName(path)};
    }
}

const DeviceFolderDirectories::Directory *DeviceFolderDirectories::find(qint32 id) const
{
    for (const Directory &directory : directories) {
        if (directory.id == id)
            return &directory;
    }
    // A found pointer leads into this object's own array, so it must not outlive the object.
    return nullptr;
}

bool isPlainFileName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}
