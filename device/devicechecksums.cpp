#include "devicechecksums.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

QByteArray DeviceChecksums::md5Of(const QString &filePath)
{
    const QFileInfo info(filePath);
    const auto cached = known.constFind(filePath);
    if (cached != known.cend() && cached->size == info.size() && cached->modified == info.lastModified())
        return cached->md5;

    QFile file(filePath);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    const QByteArray md5 = hash.result().toHex().toUpper();
    known.insert(filePath, {info.size(), info.lastModified(), md5});
    return md5;
}
