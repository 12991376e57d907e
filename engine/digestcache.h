#pragma once

#include "fileidentity.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// The MD5 digests of upload candidates and mirrored copies, kept between runs
// in a file in the target folder, so that a run with nothing to upload reads
// no file whole. An entry counts only while the file's identity is unchanged;
// a cache file that cannot be read is rebuilt.
class DigestCache
{
public:
    // The cache file of a target folder.
    static QString pathfor(const QString &targetfolder);

    // Reads the file; a missing or unreadable one gives an empty cache.
    void load(const QString &path);
    // Writes the entries looked up or added since load(), if anything changed;
    // false when the file could not be written.
    bool save();

    // The digest of path if known for exactly this identity.
    std::optional<QByteArray> lookup(const QString &path, const FileIdentity &identity);
    void insert(const QString &path, const FileIdentity &identity, const QByteArray &digest);

private:
    struct Entry
    {
        FileIdentity identity;
        QByteArray digest;
        bool used = false;
    };

    QString file;
    QHash<QString, Entry> entries;
    bool changed = false;
};
