// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloadreceiver.h"

#include "folders.h"
#include "protocol.h"

#include <QIODevice>

#include <algorithm>

// Takes one announced file from the data connection through begin(), repeated receive() calls,
// finish(), and then store() or abandon(). A local fault goes through failwrite(), which records
// the reason and drops the staged file, while receive() goes on reading so that the connection
// stays in step with the announced length. finish() looks at item and store() clears it, so
// finish() has to come first.
DownloadReceiver::DownloadReceiver() = default;

DownloadReceiver::~DownloadReceiver() = default;

void DownloadReceiver::begin(const TFileItem &fileitem, qint64 length, TargetTree &tree,
                             const std::optional<QByteArray> &field)
{
    item = &fileitem;
    given = field;
    hash.reset();
    if (given)
        hash.emplace(QCryptographicHash::Md5);
    announced = length;
    received = 0;
    receiving = true;
    reason.clear();
    errornumber = 0;
    fatal = false;
    filesystem.clear();
    file = std::make_unique<StagedFile>(tree, item->localdownloadfilename());
    if (!file->open(item->localabsent))
        failwrite();
}

qint64 DownloadReceiver::receive(QIODevice &connection, qint64 limit)
{
    char buffer[protocol::transferchunk];
    qint64 taken = 0;
    while (received < announced && taken < limit) {
        // With 100 bytes still announced and 40 left of the limit, at most 40 are asked for; what
        // follows the file stays in the connection.
        const qint64 count = connection.read(buffer, std::min({announced - received, protocol::transferchunk, limit - taken}));
        if (count <= 0)
            break;
        received += count;
        taken += count;
        // Hashed even after a write has failed, so the digest covers all bytes received.
        if (hash)
            hash->addData(QByteArrayView(buffer, count));
        if (file && !file->write(buffer, count))
            failwrite();
    }
    return taken;
}

DownloadReceiver::Received DownloadReceiver::finish()
{
    Received result;
    result.bytes = received;
    result.announced = announced;
    result.given = given;
    if (hash)
        result.digest = hash->result().toHex().toUpper();
    // A negative listed size skips this check, and an earlier local fault keeps its own reason.
    // With 1000 bytes listed, 900 received are too few even if only 900 were announced.
    if (reason.isEmpty() && item->filesize >= 0 && received < item->filesize) {
        reason = QStringLiteral("the device sent %1 of the %2 bytes listed").arg(QString::number(received),
                                                                                QString::number(item->filesize));
        result.shortoflisted = true;
    }
    result.failure = reason;
    result.errorNumber = errornumber;
    result.fatal = fatal;
    result.filesystem = filesystem;
    receiving = false;
    return result;
}

DownloadReceiver::Stored DownloadReceiver::store(VersionKeeper *versions, HeldCopy *held)
{
    Stored stored;
    // The reason finish() sets for a short file also leads here, so that file is not committed.
    if (!file || !reason.isEmpty()) {
        stored.reason = reason.isEmpty() ? QStringLiteral("cannot store it") : reason;
        stored.errorNumber = errornumber;
        stored.fatal = fatal;
        stored.filesystem = filesystem;
    } else if (!file->commit(versions, held)) {
        failwrite();
        stored.reason = reason;
        stored.errorNumber = errornumber;
        stored.fatal = fatal;
        stored.filesystem = filesystem;
    } else {
        stored.ok = true;
        stored.keptas = file->keptas();
        stored.unchanged = file->unchanged();
    }
    abandon();
    return stored;
}

void DownloadReceiver::abandon()
{
    file.reset();
    hash.reset();
    receiving = false;
    item = nullptr;
}

void DownloadReceiver::failwrite()
{
    // The first failure is the one worth telling; the rest of the bytes are dropped.
    if (reason.isEmpty()) {
        errornumber = file->errorNumber();
        fatal = file->fatal();
        filesystem = file->filesystem();
        reason = file->errorString();
    }
    // Comes last because the fault is read from the staged file above; from here on receive() only
    // counts and hashes.
    file.reset();
}
