#include "localfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

bool forcedirectories(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QDir().mkpath(path);
}

qint64 getfilesize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

std::optional<QByteArray> filemd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex().toUpper();
}

QString directorypart(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}
