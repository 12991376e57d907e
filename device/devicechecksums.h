#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// MD5 digests of served files, remembered while a file keeps its length and
// modification time, so that repeated downloads of a large file do not read
// it twice each time.
class DeviceChecksums
{
public:
    // 32 uppercase hex digits, or an empty array when the file cannot be read.
    QByteArray md5Of(const QString &filePath);

private:
    struct Entry
    {
        qint64 size;
        QDateTime modified;
        QByteArray md5;
    };
    QHash<QString, Entry> known;
};
