// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelistings.h"

#include "devicebytewriter.h"
#include "deviceprotocol.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte order, as QByteArray's own comparison, without its call per comparison.
inline bool lessBytes(const QByteArray &a, const QByteArray &b)
{
    // memcmp compares bytes as unsigned, so UTF-8 names sort after ASCII ones; when the common
    // part is equal the shorter name comes first, "a" before "a.txt". The order has to match
    // QByteArray's own, with which addGeneratedFiles() searches these lists.
    const int order = std::memcmp(a.constData(), b.constData(), size_t(qMin(a.size(), b.size())));
    return order < 0 || (order == 0 && a.size() < b.size());
}

// Function objects rather than function pointers, so that the sort inlines them.
constexpr auto byName = [](const ListedFile &a, const ListedFile &b) { return lessBytes(a.name, b.name); };
constexpr auto byRelativeName = [](const ListedFolder &a, const ListedFolder &b) {
    return lessBytes(a.relativeName, b.relativeName);
};

bool isDotOrDotDot(const char *name)
{
    // Each test runs only when the one before has found a character, so nothing past the closing
    // NUL is read. Other names that start with a dot are listed.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the open directory (taking over its handle): the regular files into
// files, unsorted, and, when asked, the names of its subfolders. Links are
// neither listed nor followed. One status call per file and none per folder
// where the directory entry already tells the kind.
void readDirectory(int handle, QList<ListedFile> &files, QList<QByteArray> *subfolders)
{
    // The stream owns the handle only when this succeeds, so a failure has to close it here;
    // otherwise closedir does. Callers must not close or use the handle afterwards.
    DIR *stream = ::fdopendir(handle);
    if (!stream) {
        ::close(handle);
        return;
    }
    while (const dirent *entry = ::readdir(stream)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        if (entry->d_type == DT_DIR) {
            // Without a list to fill, the caller wants the files of this one folder only.
            if (subfolders)
                subfolders->append(QByteArray(entry->d_name));
            continue;
        }
        // Some file systems do not tell the kind and give DT_UNKNOWN; the status call below then
        // decides. Links, sockets and other special files end here.
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat status;
        // The status is that of the entry itself, so a link of unknown kind is neither a file nor
        // a folder below. An entry that has vanished since it was read is skipped.
        if (::fstatat(::dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(status.st_mode))
            files.append({qint64(status.st_size), QByteArray(entry->d_name), qint64(status.st_mtim.tv_sec)});
        else if (S_ISDIR(status.st_mode) && subfolders)
            subfolders->append(QByteArray(entry->d_name));
    }
    ::closedir(stream);
}

// Adds the folder open as handle, named relativeName, and every folder below it.
void addFolderTree(int handle, const QByteArray &relativeName, QList<ListedFolder> &folders)
{
    // A second handle for the subfolders: the first goes with the directory stream.
    const int subfolderBase = ::dup(handle);
    QList<QByteArray> subfolders;
    // Added before it is read, so that a folder whose reading fails still appears, without files.
    // The reference to its files is used up before the recursion appends more folders, which may
    // move it.
    folders.append({relativeName, {}});
    readDirectory(handle, folders.last().files, &subfolders);
    // The folder and its files are already listed; only what lies below it is left out.
    if (subfolderBase < 0)
        return;
    // The names were gathered first, so the directory stream is closed before the descent and each
    // level keeps just one handle open.
    for (const QByteArray &name : std::as_const(subfolders)) {
        // Opened relative to the parent's handle, and only if it is still a real directory: one
        // replaced by a link since the read fails to open.
        const int subfolder = ::openat(subfolderBase, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The listed folder has an empty name, so its children get no leading slash: "Camera",
        // then "Camera/2024".
        const QByteArray subfolderName = relativeName.isEmpty() ? name : relativeName + '/' + name;
        if (subfolder >= 0)
            addFolderTree(subfolder, subfolderName, folders);
        else
            folders.append({subfolderName, {}}); // there, but not readable
    }
    ::close(subfolderBase);
}

int openDirectory(const QByteArray &directory)
{
    // Unlike a subfolder, the listed directory itself may be reached through a link.
    return ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The characters XML 1.0 allows in a document.
bool isXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
           || (c >= 0x10000 && c <= 0x10ffff);
}

bool isPlainAscii(QByteArrayView text)
{
    // Bytes from 0x80 up fail whether char is signed (then they are negative) or not.
    return std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Printable ASCII that needs no entity: by far the most common name. One
// table look-up per byte.
bool needsNoEscaping(QByteArrayView text)
{
    // Built once, on the first call. Control characters, DEL and bytes from 0x80 up keep the
    // initial false and so take the slower ways.
    static const auto plain = [] {
        std::array<bool, 256> table{};
        for (int c = 0x20; c < 0x7f; ++c)
            table[c] = c != '&' && c != '<' && c != '>' && c != '"';
        return table;
    }();
    // Without the cast a signed char from 0x80 up would be a negative index.
    return std::all_of(text.cbegin(), text.cend(), [](char c) { return plain[uchar(c)]; });
}

// The characters of text decoded as UTF-8, with U+FFFD for bytes that are not
// UTF-8 and for characters XML cannot carry.
QList<char32_t> xmlCharacters(QByteArrayView text)
{
    QList<char32_t> characters;
    // Decoding already puts U+FFFD for malformed bytes. UCS-4 gives a character beyond U+FFFF as
    // one value rather than two surrogates, which the check would reject.
    for (const char32_t c : QString::fromUtf8(text).toUcs4())
        characters.append(isXmlCharacter(c) ? c : char32_t(0xfffd));
    return characters;
}

void appendXmlCharacter(DeviceByteWriter &out, char32_t c)
{
    switch (c) {
    case '&': out << "&amp;"; break;
    case '<': out << "&lt;"; break;
    case '>': out << "&gt;"; break;
    case '"': out << "&quot;"; break;
    default:
        // A reader turns a literal TAB or line feed in an attribute into a space, so these are
        // written by number; DEL becomes a reference with the digits 7F.
        if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x7f && c <= 0x9f))
            out << "&#x" << QByteArray::number(uint(c), 16).toUpper() << ';';
        else if (c < 0x80)
            out << char(c);
        else
            out << QString::fromUcs4(&c, 1).toUtf8();
    }
}

void appendXmlEscaped(DeviceByteWriter &out, QByteArrayView text)
{
    // From the cheapest way to the dearest: copy the whole text, escape it byte by byte, or decode
    // it first.
    if (needsNoEscaping(text)) {
        out << text;
    } else if (isPlainAscii(text)) {
        // In plain ASCII each byte is its own code point, so no decoding is needed.
        for (const char c : text)
            appendXmlCharacter(out, char32_t(c));
    } else {
        for (const char32_t c : xmlCharacters(text))
            appendXmlCharacter(out, c);
    }
}

void appendLineRecord(DeviceByteWriter &out, const ListedFile &file, QByteArrayView folderField,
                      const std::optional<QByteArray> &sizeText)
{
    const char lf = DeviceProtocol::lineFeed;
    if (sizeText)
        out << *sizeText;
    else
        out.appendNumber(file.size);
    // The order is size, folder, name, time and a constant 0, with line feeds between them and the
    // two-character record mark directly after the 0. The name goes out byte for byte.
    out << lf << folderField << lf << file.name << lf;
    out.appendNumber(file.modified) << lf << '0' << DeviceProtocol::recordMark;
}

} // namespace

QList<ListedFile> listedFiles(const QByteArray &directory)
{
    QList<ListedFile> files;
    const int handle = openDirectory(directory);
    // A directory that cannot be opened gives the same empty list as one without files.
    if (handle < 0)
        return files;
    readDirectory(handle, files, nullptr);
    std::sort(files.begin(), files.end(), byName);
    return files;
}

QList<ListedFolder> listedFolderTree(const QByteArray &directory)
{
    QList<ListedFolder> folders;
    const int handle = openDirectory(directory);
    if (handle < 0)
        return folders;
    addFolderTree(handle, QByteArray(), folders);
    // The walk goes depth first, which is not byte order: "Camera-old" belongs between "Camera"
    // and "Camera/2024", as '-' is less than '/'. listingOf() needs the listed folder first, and
    // its empty name sorts there.
    std::sort(folders.begin(), folders.end(), byRelativeName);
    for (ListedFolder &folder : folders)
        std::sort(folder.files.begin(), folder.files.end(), byName);
    return folders;
}

QByteArray lineRecord(const ListedFile &file, QByteArrayView folderField, const std::optional<QByteArray> &sizeText)
{
    QByteArray record;
    DeviceByteWriter out(record);
    appendLineRecord(out, file, folderField, sizeText);
    return record;
}

QByteArray lineListing(qint32 folderId, const QList<ListedFile> &files, const std::optional<QByteArray> &sizeText)
{
    const QByteArray folderField = QByteArray::number(folderId);
    QByteArray listing;
    {
        // Sizes, times and the other fields take about 24 bytes beside a name.
        DeviceByteWriter out(listing, files.size() * 48);
        for (const ListedFile &file : files)
            appendLineRecord(out, file, folderField, sizeText);
    }
    return listing;
}

QByteArray xmlListing(qint32 folderId, const QList<ListedFolder> &folders, const std::optional<QByteArray> &sizeText)
{
    const QByteArray id = QByteArray::number(folderId);
    // Counted beforehand for the size handed to the writer: two folders with three files between
    // them give 96 + 128 + 168 = 392 bytes.
    qsizetype fileCount = 0;
    for (const ListedFolder &folder : folders)
        fileCount += folder.files.size();
    QByteArray xml;
    {
        DeviceByteWriter out(xml, 96 + folders.size() * 64 + fileCount * 56);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n";
        // Every folder element carries the id of the listed folder; only the relative name tells
        // them apart.
        for (const ListedFolder &folder : folders) {
            out << "<folder id=\"" << id << "\" name=\"";
            appendXmlEscaped(out, folder.relativeName);
            out << "\">\n";
            for (const ListedFile &file : folder.files) {
                out << "<file size=\"";
                // The size text can hold anything, so it is escaped to keep it within its
                // attribute.
                if (sizeText)
                    appendXmlEscaped(out, *sizeText);
                else
                    out.appendNumber(file.size);
                out << "\" name=\"";
                appendXmlEscaped(out, file.name);
                out << "\"/>\n";
            }
            out << "</folder>\n";
        }
        out << "</filelist>\n";
    }
    return xml;
}

QByteArray listingOf(const QList<ListedFolder> &tree, ListingFormat format, qint32 folderId,
                     const std::optional<QByteArray> &sizeText)
{
    // In XML this tells a missing folder from an empty one, which still gets its folder element.
    // In line format both give an empty listing.
    if (tree.isEmpty())
        return QByteArray();
    if (format == ListingFormat::Line)
        return lineListing(folderId, tree.first().files, sizeText);
    return xmlListing(folderId, tree, sizeText);
}

QByteArray xmlEscaped(QByteArrayView text)
{
    QByteArray escaped;
    {
        DeviceByteWriter out(escaped, text.size());
        appendXmlEscaped(out, text);
    }
    return escaped;
}

QByteArray xmlReadBack(const QByteArray &text)
{
    // Nothing in plain ASCII is replaced, and the entities written for it read back as the same
    // characters.
    if (isPlainAscii(text))
        return text;
    // Uses the same replacement as xmlEscaped(), so the two cannot disagree: a lone byte 0xFF
    // comes back as the three bytes of U+FFFD.
    const QList<char32_t> characters = xmlCharacters(text);
    return QString::fromUcs4(characters.constData(), characters.size()).toUtf8();
}
