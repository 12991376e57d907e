/*
 * Keeps file digests in a text file between runs, so that unchanged files need not be hashed
 * again. load() fills the table with every entry unused; lookup() and insert() mark the ones this
 * run needs; save() writes only those. Entries for files no longer asked about thus disappear, and
 * a save before the lookups would drop them all.
 */
#include "digestcache.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace {

// A file that does not begin with exactly this line is not parsed at all.
const QByteArray header = QByteArrayLiteral("vellumsync digests 1\n");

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

} // namespace

QString DigestCache::pathfor(const QString &targetfolder)
{
    return targetfolder + QStringLiteral("/.vellumsync-digests");
}

void DigestCache::load(const QString &path)
{
    file = path;
    entries.clear();
    changed = false;
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly))
        return;
    // One line per file: size, modification time, inode, digest, path; tab-separated, the path last.
    const QByteArray data = input.readAll();
    if (!data.startsWith(header)) {
        // Makes the next save() replace the file even if nothing is inserted.
        changed = true;
        return;
    }
    for (QByteArrayView rest = QByteArrayView(data).sliced(header.size()); !rest.isEmpty();) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView line = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        const QList<QByteArray> fields = line.toByteArray().split('\t');
        bool sizeok = false, timeok = false, inodeok = false;
        Entry entry;
        if (fields.size() == 5) {
            entry.identity.size = fields[0].toLongLong(&sizeok);
            entry.identity.mtimens = fields[1].toLongLong(&timeok);
            entry.identity.inode = fields[2].toULongLong(&inodeok);
            entry.digest = fields[3];
        }
        // With a field count other than 5 the flags stay false, so the test stops before it
        // reaches fields[4].
        if (!sizeok || !timeok || !inodeok || !isdigest(entry.digest) || fields[4].isEmpty()) {
            // A damaged file is rebuilt from what is read again.
            entries.clear();
            changed = true;
            return;
        }
        entries.insert(QFile::decodeName(fields[4]), entry);
    }
}

bool DigestCache::save()
{
    // An unused entry has to leave the file, so it forces a write even when nothing was inserted.
    bool dropped = false;
    for (const Entry &entry : std::as_const(entries))
        dropped = dropped || !entry.used;
    if (file.isEmpty() || (!changed && !dropped))
        return true;
    QByteArray data = header;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!it->used)
            continue;
        const QByteArray path = QFile::encodeName(it.key());
        // Names with a tab or line break are not kept: such a line would not read back.
        if (path.contains('\t') || path.contains('\n'))
            continue;
        data += QByteArray::number(it->identity.size) + '\t' + QByteArray::number(it->identity.mtimens) + '\t'
            + QByteArray::number(it->identity.inode) + '\t' + it->digest + '\t' + path + '\n';
    }
    // QSaveFile replaces the old file only on commit, so a failed write leaves the previous cache
    // in place.
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly) || output.write(data) != data.size() || !output.commit())
        return false;
    changed = false;
    return true;
}

std::optional<QByteArray> DigestCache::lookup(const QString &path, const FileIdentity &identity)
{
    const auto it = entries.find(path);
    // A changed file misses here and its entry stays unused, until insert() overwrites it with the
    // new digest.
    if (it == entries.end() || it->identity != identity)
        return std::nullopt;
    it->used = true;
    return it->digest;
}

void DigestCache::insert(const QString &path, const FileIdentity &identity, const QByteArray &digest)
{
    entries.insert(path, Entry{identity, digest, true});
    changed = true;
}
