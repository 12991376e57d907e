// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Creates every missing folder of path; true when the folder exists afterwards.
// An empty path is an error.
bool forcedirectories(const QString &path);

// The same, telling why not: 0 when the folder exists afterwards, otherwise
// the system's error number.
int makedirectories(const QString &path);

// Whether a failure to create a file in the target folder itself, or in the
// tool's own folder there, with this error number means that the target can
// take no file at all (a read-only or full file system, a folder that may not
// be written, a file standing where a folder should be).
bool mirrorcannottakefiles(int errornumber);

// The log line that ends a run whose mirror in target cannot take files.
QString cannottakefiles(const QString &target, int errornumber);

// Calls found(folder, name) for every regular file below root, folder with its
// trailing "/"; links are not followed. One directory read per folder, no
// status call per file where the file system tells the type.
void walkfiles(const QString &root, const std::function<void(const QString &folder, const QString &name)> &found);

// What stands at a local path: whether anything does, and the length of a
// regular file (-1 for anything else), from one stat.
struct LocalFile
{
    bool exists = false;
    qint64 size = -1;
};
LocalFile localfile(const QString &path);

// localfile() for many files of few folders: each folder is opened once and
// its files looked up by name alone; the files of a folder that is not there
// are not looked for at all.
class FolderLookup
{
public:
    FolderLookup() = default;
    ~FolderLookup();
    FolderLookup(const FolderLookup &) = delete;
    FolderLookup &operator=(const FolderLookup &) = delete;

    // What stands at folder + name (folder ends in "/").
    LocalFile look(const QString &folder, const QString &name);

private:
    int folderdescriptor(const QString &folder);

    QHash<const QChar *, int> byaddress; // a folder's shared text, without hashing it
    QHash<QString, int> bytext;          // descriptor, or -1 for a folder that is not there
    QList<QString> held;                 // keeps the texts behind byaddress alive
};

// Length of the regular file at path (a plain stat, no pattern matching), or
// -1 when there is none there: a folder or a device file of the listed length
// is not the listed file.
qint64 getfilesize(const QString &path);

// MD5 of the file's whole content as 32 uppercase hexadecimal digits, read in
// pieces; nothing when it cannot be read whole, or when stop is set meanwhile.
std::optional<QByteArray> filemd5(const QString &path, const std::atomic<bool> *stop = nullptr);

// The regular files in folder (a link to one counts), in the order the
// folder lists them, with their lengths.
struct LocalFileEntry
{
    QString name;
    qint64 size = 0;
};
QList<LocalFileEntry> listfiles(const QString &folder);

// The directory part of a file path, with its trailing "/" (empty when the
// path holds no "/").
QString directorypart(const QString &path);
