// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fileidentity.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// The MD5 digests of upload candidates and mirrored copies, kept between runs
// in the tool's own folder in the target, so that a run with nothing to upload
// reads no file whole. An entry counts only while the file's identity is
// unchanged; a cache file that cannot be read is rebuilt.
class DigestCache
{
public:
    // The largest cache file read: a line is about 200 bytes, so this holds
    // some 80,000 files, many times a device's music library with its mirrored
    // copies. A bigger file is not read but rebuilt.
    static constexpr qint64 maxfilebytes = 16 * 1024 * 1024;

    // The cache file of a target folder: TARGET/.vellumsync/digests.
    static QString pathfor(const QString &targetfolder);
    // Where earlier versions kept it: TARGET/.vellumsync-digests.
    static QString oldpathfor(const QString &targetfolder);

    // Reads the file; a missing or unreadable one gives an empty cache. When
    // path is a target's cache (pathfor()) and missing, the one an earlier
    // version kept (oldpathfor()) is read instead, and removed once this one is
    // saved. A link, anything but a regular file, or a file larger than
    // maxfilebytes is not read: the returned line says so, and the cache is
    // rebuilt; otherwise the returned text is empty.
    QString load(const QString &path);
    // Writes the entries looked up or added since load(), if anything changed,
    // making the tool's folder when missing and never writing through a link;
    // false when the file could not be written (see error()).
    bool save();
    // Why the last save() failed.
    QString error() const { return lasterror; }

    std::optional<QByteArray> lookup(const QString &path, const FileIdentity &identity);
    void insert(const QString &path, const FileIdentity &identity, const QByteArray &digest);

private:
    struct Entry
    {
        FileIdentity identity;
        char digest[32]; // hexadecimal, held in place: a cache may hold tens of thousands
        bool used = false;
    };

    // Reads the cache file at path; a line that says why it was not read, or nothing.
    QString read(const QString &path);
    void parse(QByteArrayView data);

    QString file;
    QString targetfolder; // when file is a target's cache
    QString oldfile;      // a cache of an earlier version, removed by the next save
    QHash<QByteArray, Entry> entries; // by the path as the file system's bytes
    bool changed = false;
    QString lasterror;
};
