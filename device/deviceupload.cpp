// SPDX-License-Identifier: GPL-3.0-or-later
#include "deviceupload.h"

// Feeds each arriving block to a running MD5 and a countdown, then lets finish() settle the upload
// from the digest. begin() resets that state, so one object can take uploads in turn.
bool DeviceUpload::begin(const QString &filePath, qint64 size, const QByteArray &announcedMd5, bool keep)
{
    targetPath = filePath;
    hash.reset();
    // finish() compares hex text, so case must agree: an announced "9af0" becomes "9AF0".
    expectedMd5 = announcedMd5.toUpper();
    digest.clear();
    bytesLeft = size;
    writeFailed = false;
    if (!keep) {
        file.reset();
        return true;
    }
    file = std::make_unique<QSaveFile>(filePath);
    return file->open(QIODevice::WriteOnly);
}

qint64 DeviceUpload::remaining() const
{
    return bytesLeft;
}

void DeviceUpload::write(const QByteArray &bytes)
{
    hash.addData(bytes);
    bytesLeft -= bytes.size();
    // After a failed write the rest is still taken from the connection, so the
    // next request is not mistaken for file bytes.
    if (file && !writeFailed && file->write(bytes) != bytes.size())
        writeFailed = true;
}

DeviceUpload::Outcome DeviceUpload::finish()
{
    digest = hash.result().toHex().toUpper();
    if (!file)
        return Outcome::Discarded;
    // Tested before the digest, which covers the bytes received, not those stored: it could match
    // although the file is incomplete.
    if (writeFailed) {
        discard();
        return Outcome::WriteError;
    }
    if (digest != expectedMd5) {
        discard();
        return Outcome::DigestMismatch;
    }
    // The file object is kept after a failed commit, so errorString() can still give the reason.
    if (!file->commit())
        return Outcome::WriteError;
    return Outcome::Stored;
}

void DeviceUpload::discard()
{
    if (file && file->isOpen())
        file->cancelWriting();
    file.reset();
}

QString DeviceUpload::filePath() const
{
    return targetPath;
}

QByteArray DeviceUpload::receivedMd5() const
{
    return digest;
}

QString DeviceUpload::errorString() const
{
    return file ? file->errorString() : QString();
}
