#include "devicelistings.h"

#include "deviceprotocol.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace {

bool byName(const ListedFile &a, const ListedFile &b)
{
    return a.name < b.name;
}

// The characters XML 1.0 allows in a document.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

bool isPlainAscii(const QByteArray &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The characters of text decoded as UTF-8, with U+FFFD for bytes that are not
// UTF-8 and for characters XML cannot carry.
QList<char32_t> xmlCharacters(const QByteArray &text)
{
    QList<char32_t> characters;
    for (const char32_t c : QString::fromUtf8(text).toUcs4())
        characters.append(isXmlCharacter(c) ? c : char32_t(0xfffd));
    return characters;
}

} // namespace

QList<ListedFile> listedFiles(const QString &directory)
{
    QList<ListedFile> files;
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        files.append({QByteArray::number(entry.size()), entry.fileName().toUtf8(),
                      QByteArray::number(entry.lastModified().toSecsSinceEpoch())});
    }
    std::sort(files.begin(), files.end(), byName);
    return files;
}

QList<ListedFolder> listedFolderTree(const QString &directory)
{
    // Absolute: taken relative to a relative directory, every subfolder's name would keep the whole path.
    const QDir root(QFileInfo(directory).absoluteFilePath());
    if (!root.exists())
        return {};
    QList<QByteArray> relativeNames{QByteArray()};
    QDirIterator subfolders(root.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
    while (subfolders.hasNext())
        relativeNames.append(root.relativeFilePath(subfolders.next()).toUtf8());
    std::sort(relativeNames.begin(), relativeNames.end());

    QList<ListedFolder> folders;
    for (const QByteArray &relativeName : relativeNames)
        folders.append({relativeName, listedFiles(root.filePath(QString::fromUtf8(relativeName)))});
    return folders;
}

QByteArray lineRecord(const ListedFile &file, const QByteArray &folderField)
{
    const char lf = DeviceProtocol::lineFeed;
    return file.size + lf + folderField + lf + file.name + lf + file.modified + lf + QByteArrayLiteral("0")
           + DeviceProtocol::recordMark;
}

QByteArray lineListing(qint32 folderId, const QList<ListedFile> &files)
{
    const QByteArray folderField = QByteArray::number(folderId);
    QByteArray listing;
    for (const ListedFile &file : files)
        listing += lineRecord(file, folderField);
    return listing;
}

QByteArray xmlListing(qint32 folderId, const QList<ListedFolder> &folders)
{
    const QByteArray id = QByteArray::number(folderId);
    QByteArray xml = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n");
    for (const ListedFolder &folder : folders) {
        xml += "<folder id=\"" + id + "\" name=\"" + xmlEscaped(folder.relativeName) + "\">\n";
        for (const ListedFile &file : folder.files)
            xml += "<file size=\"" + xmlEscaped(file.size) + "\" name=\"" + xmlEscaped(file.name) + "\"/>\n";
        xml += "</folder>\n";
    }
    xml += "</filelist>\n";
    return xml;
}

QByteArray xmlEscaped(const QByteArray &text)
{
    QByteArray escaped;
    escaped.reserve(text.size());
    auto append = [&escaped](char32_t c) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        default:
            if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x7f && c <= 0x9f))
                escaped += "&#x" + QByteArray::number(uint(c), 16).toUpper() + ';';
            else if (c < 0x80)
                escaped += char(c);
            else
                escaped += QString::fromUcs4(&c, 1).toUtf8();
        }
    };
    // Plain ASCII, by far the most common, is not decoded at all.
    if (isPlainAscii(text)) {
        for (const char c : text)
            append(char32_t(c));
    } else {
        for (const char32_t c : xmlCharacters(text))
            append(c);
    }
    return escaped;
}

QByteArray xmlReadBack(const QByteArray &text)
{
    if (isPlainAscii(text))
        return text;
    const QList<char32_t> characters = xmlCharacters(text);
    return QString::fromUcs4(characters.constData(), characters.size()).toUtf8();
}
