// SPDX-License-Identifier: GPL-3.0-or-later
#include "digestcache.h"

#include "localnames.h"
#include "printable.h"
#include "publishedfile.h"
#include "toolfolder.h"


#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds digests by path in a hash that load() fills from a tab-separated text file and save()
// writes back. lookup() and insert() mark an entry as used, and save() leaves out the unmarked
// ones, so files no longer asked about drop out of the cache. The flag changed forces a rewrite
// even when every entry was used. In a target's own cache, load() may take its entries from the
// older file, which save() removes once the new one is written.
const QByteArray header = QByteArrayLiteral("vellumsync digests 1\n");
const QString filename = QStringLiteral("/digests");

// Capital hexadecimal digits only: the same digest in small letters is refused, by parse() and
// insert() alike.
bool isdigest(QByteArrayView text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The next tab-separated field of line, taken off its front.
QByteArrayView takefield(QByteArrayView &line)
{
    // Without a further tab the rest of the line is the field and nothing remains, so a line with
    // too few fields gives empty ones, which parse() refuses.
    const qsizetype tab = line.indexOf('\t');
    const QByteArrayView field = tab < 0 ? line : line.first(tab);
    line = tab < 0 ? QByteArrayView() : line.sliced(tab + 1);
    return field;
}

bool isregularfile(const QString &path)
{
    struct stat status;
    // lstat() looks at the link itself, so a symbolic link to a regular file does not count as
    // one.
    return ::lstat(encodename(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

QString DigestCache::pathfor(const QString &targetfolder)
{
    return toolfolderpath(targetfolder) + filename;
}

QString DigestCache::oldpathfor(const QString &targetfolder)
{
    QString target = toolfolderpath(targetfolder);
    // Only the folder's name is cut off and the slash stays: "/music/.vellumsync" becomes
    // "/music/", then "/music/.vellumsync-digests".
    target.chop(qsizetype(qstrlen(".vellumsync")));
    return target + QStringLiteral(".vellumsync-digests");
}

QString DigestCache::load(const QString &path)
{
    file = path;
    targetfolder.clear();
    oldfile.clear();
    entries.clear();
    changed = false;
    lasterror.clear();

    // The target is known from the cache's own path: pathfor() made it.
    const QString ownsuffix = QStringLiteral("/.vellumsync") + filename;
    if (path.endsWith(ownsuffix)) {
        // For "/music/.vellumsync/digests" this leaves "/music". With any other path targetfolder
        // stays empty, and save() then makes no folder.
        targetfolder = path.chopped(ownsuffix.size());
        if (isregularfile(oldpathfor(targetfolder))) {
            oldfile = oldpathfor(targetfolder);
            // Makes save() write the new file even if no entry changes; otherwise the old one
            // would never be carried over.
            changed = true;
        }
        // What is not the tool's own folder is not looked into.
        struct stat folder;
        const QString folderpath = toolfolderpath(targetfolder);
        if (::lstat(encodename(folderpath).constData(), &folder) == 0 && !S_ISDIR(folder.st_mode)) {
            // Forgetting the old file here keeps save() from removing it.
            oldfile.clear();
            changed = true;
            return QStringLiteral("The tool's own folder %1 is no folder of its own: the digest cache is neither "
                                  "read nor written there.")
                .arg(quoted(folderpath));
        }
    }
    struct stat status;
    // Only a file that is surely missing leads to the older cache; after any other error read()
    // finds out what is wrong with this one.
    if (::lstat(encodename(path).constData(), &status) != 0 && errno == ENOENT)
        return oldfile.isEmpty() ? QString() : read(oldfile);
    return read(path);
}

QString DigestCache::read(const QString &path)
{
    const ToolFileRead read = readtoolfilewhole(path, maxfilebytes);
    switch (read.kind) {
    case ToolFileRead::Read:
        parse(read.data);
        return {};
    case ToolFileRead::Missing:
        return {};
    case ToolFileRead::Link:
        changed = true;
        return QStringLiteral("The digest cache %1 is a symbolic link: it is neither read nor written through.")
            .arg(quoted(path));
    case ToolFileRead::NotRegular:
        changed = true;
        return QStringLiteral("The digest cache %1 is not a regular file: it is neither read nor replaced.").arg(quoted(path));
    case ToolFileRead::TooLarge:
        changed = true;
        // A file that grew while it was read is simply rebuilt.
        if (read.size <= maxfilebytes)
            return {};
        return QStringLiteral("The digest cache %1 has %2 bytes, more than the %3 it may have: it is not read, "
                              "but rebuilt from the files.")
            .arg(quoted(path), QString::number(read.size), QString::number(maxfilebytes));
    }
    return {};
}

// One line per file: size, modification time, inode, digest, path;
// tab-separated, the path last. Each line is looked at once, in place.
void DigestCache::parse(QByteArrayView data)
{
    if (!data.startsWith(header)) {
        changed = true;
        return;
    }
    // A guess at the number of lines that saves regrowing the hash: 1,000,000 bytes reserve room
    // for 10,000 entries.
    entries.reserve(data.size() / 100);
    for (QByteArrayView rest = data.sliced(header.size()); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        bool sizeok = false, timeok = false, inodeok = false;
        Entry entry;
        entry.identity.size = takefield(line).toLongLong(&sizeok);
        entry.identity.mtimens = takefield(line).toLongLong(&timeok);
        entry.identity.inode = takefield(line).toULongLong(&inodeok);
        const QByteArrayView digest = takefield(line);
        const QByteArrayView name = line;
        // After four fields the rest is the path, so a tab still in it means the line has a field
        // too many.
        if (!sizeok || !timeok || !inodeok || !isdigest(digest) || name.isEmpty() || name.contains('\t')) {
            // A damaged file is rebuilt from what is read again.
            entries.clear();
            changed = true;
            return;
        }
        // isdigest() has made sure of exactly 32 characters; the array holds no terminating null.
        std::memcpy(entry.digest, digest.data(), sizeof entry.digest);
        entries.insert(name.toByteArray(), entry);
    }
}

bool DigestCache::save()
{
    // An entry nobody looked up is still in the file on disk, so its presence alone is reason to
    // write.
    bool dropped = false;
    for (const Entry &entry : std::as_const(entries))
        dropped = dropped || !entry.used;
    if (file.isEmpty() || (!changed && !dropped))
        return true;
    QByteArray data = header;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!it->used)
            continue;
        const QByteArray &path = it.key();
        // Names with a tab or line break are not kept: such a line would not read back.
        if (path.contains('\t') || path.contains('\n'))
            continue;
        data += QByteArray::number(it->identity.size) + '\t' + QByteArray::number(it->identity.mtimens) + '\t'
            + QByteArray::number(it->identity.inode) + '\t';
        // The length must be given, as the digest has no terminating null to stop at.
        data.append(it->digest, sizeof it->digest);
        data += '\t' + path + '\n';
    }
    if (!targetfolder.isEmpty()) {
        if (const ToolFolder folder = maketoolfolder(targetfolder); !folder.ok()) {
            lasterror = QStringLiteral("%1: %2").arg(quoted(folder.path), folder.reason);
            return false;
        }
    }
    if (const PublishResult published = publishfile(file, data, PublishAt::ToolFile); !published.ok()) {
        lasterror = QStringLiteral("%1: %2").arg(quoted(file), published.reason);
        return false;
    }
    // Reached only after the new file is in place: a failed save keeps both the flag and the old
    // file, so nothing is lost and a later save tries again.
    changed = false;
    // Carried over: the earlier version's file goes, if it is still a plain file.
    if (!oldfile.isEmpty() && isregularfile(oldfile))
        ::unlink(encodename(oldfile).constData());
    oldfile.clear();
    return true;
}

std::optional<QByteArray> DigestCache::lookup(const QString &path, const FileIdentity &identity)
{
    const auto it = entries.find(encodename(path));
    // An entry with another identity stays unmarked, so it is left out by the next save unless
    // insert() replaces it.
    if (it == entries.end() || it->identity != identity)
        return std::nullopt;
    it->used = true;
    return QByteArray(it->digest, sizeof it->digest);
}

void DigestCache::insert(const QString &path, const FileIdentity &identity, const QByteArray &digest)
{
    // Only what a cache line can hold: 32 hexadecimal digits.
    if (!isdigest(digest))
        return;
    Entry entry;
    entry.identity = identity;
    std::memcpy(entry.digest, digest.constData(), sizeof entry.digest);
    entry.used = true;
    // Replaces any entry of the same path; the key is encoded just as in lookup(), or the two
    // would not meet.
    entries.insert(encodename(path), entry);
    changed = true;
}
