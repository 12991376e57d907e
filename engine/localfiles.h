#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Creates every missing folder of path; true when the folder exists afterwards.
// An empty path is an error.
bool forcedirectories(const QString &path);

// Length of the regular file at path (a plain stat, no pattern matching), or
// -1 when there is none there: a folder or a device file of the listed length
// is not the listed file.
qint64 getfilesize(const QString &path);

// MD5 of the file's whole content as 32 uppercase hexadecimal digits, or
// nothing when the file cannot be read.
std::optional<QByteArray> filemd5(const QString &path);

// The directory part of a file path, with its trailing "/" (empty when the
// path holds no "/").
QString directorypart(const QString &path);
