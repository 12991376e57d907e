// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QSaveFile>
#include <QString>

#include <memory>

// One file arriving on the data connection. The bytes go to a temporary file
// beside the target, which replaces the target only when the whole file has
// arrived with the announced digest; otherwise any earlier file stays as it was.
// An upload that is not to be kept writes nothing at all.
class DeviceUpload
{
public:
    enum class Outcome { Stored, DigestMismatch, WriteError, Discarded };

    // Opens the temporary file (none when the file is not to be kept); false when it cannot be created.
    bool begin(const QString &filePath, qint64 size, const QByteArray &announcedMd5, bool keep = true);
    qint64 remaining() const;
    void write(const QByteArray &bytes);
    // After the last byte: keeps or drops the file.
    Outcome finish();
    void discard();
    QString filePath() const;
    QByteArray receivedMd5() const; // 32 uppercase hex digits, after finish()
    QString errorString() const;

private:
    std::unique_ptr<QSaveFile> file;
    QString targetPath;
    QCryptographicHash hash{QCryptographicHash::Md5};
    QByteArray expectedMd5;
    QByteArray digest;
    qint64 bytesLeft = 0;
    bool writeFailed = false;
};
