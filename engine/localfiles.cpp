/*
 * Small helpers for the local disk: making folders, measuring and hashing files, and splitting off
 * a path's directory.
 */
#include "localfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

bool forcedirectories(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QDir().mkpath(path);
}

qint64 getfilesize(const QString &path)
{
    // One stat call: it runs for every listed file, on every run.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return status.st_size;
}

std::optional<QByteArray> filemd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    // False when reading fails part way, so the digest of half a file is never returned.
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex().toUpper();
}

QString directorypart(const QString &path)
{
    // For "a/b.txt" the slash is at 1 and two characters are kept; without a slash, -1 + 1 keeps
    // none.
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}
