#include "devicefolders.h"

#include <QFileInfo>
#include <QHash>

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
            while (base.endsWith(QLatin1Char('/')))
                base.chop(1);
            return base + QString::fromUtf8(folder.path);
        }
    }
    return std::nullopt;
}

std::optional<QString> fileInFolder(const QString &folderDirectory, const QByteArray &relativePath)
{
    QByteArray path = relativePath;
    while (path.startsWith('/'))
        path.remove(0, 1);
    if (path.isEmpty() || path.contains('\0') || path.split('/').contains(QByteArrayLiteral("..")))
        return std::nullopt;
    const QFileInfo file(folderDirectory + QLatin1Char('/') + QString::fromUtf8(path));
    if (!file.isFile())
        return std::nullopt;
    // The folders are few and do not move while the device runs: their real
    // paths are looked up once.
    static QHash<QString, QString> canonicalFolders;
    auto folder = canonicalFolders.constFind(folderDirectory);
    if (folder == canonicalFolders.cend())
        folder = canonicalFolders.insert(folderDirectory, QFileInfo(folderDirectory).canonicalFilePath() + QLatin1Char('/'));
    if (!file.canonicalFilePath().startsWith(*folder))
        return std::nullopt;
    return file.absoluteFilePath();
}

bool isPlainFileName(const QByteArray &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}
