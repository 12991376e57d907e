/*
 * Takes one announced file off a connection and stores it through a staged file. begin() opens
 * that file, receive() is called until the announced bytes are in, and finish() judges them and
 * commits, or abandon() drops them. A local fault does not stop the reading: failwrite() notes the
 * first one and releases the staged file, and finish() reports it.
 */
#include "downloadreceiver.h"

#include "folders.h"
#include "printable.h"
#include "protocol.h"

#include <QIODevice>

#include <algorithm>

DownloadReceiver::DownloadReceiver() = default;

DownloadReceiver::~DownloadReceiver() = default;

void DownloadReceiver::begin(const TFileItem &fileitem, qint64 length, TargetTree &tree, VersionKeeper *versions,
                             const Check &checkwith)
{
    item = &fileitem;
    keeper = versions;
    check = checkwith;
    hash.reset();
    if (check.digest)
        hash.emplace(QCryptographicHash::Md5);
    announced = length;
    received = 0;
    receiving = true;
    reason.clear();
    errornumber = 0;
    fatal = false;
    // Opened after reason is cleared, because failwrite() records a fault only while reason is
    // empty.
    file = std::make_unique<StagedFile>(tree, item->localdownloadfilename());
    if (!file->open(item->localabsent))
        failwrite();
}

qint64 DownloadReceiver::receive(QIODevice &connection, qint64 limit)
{
    char buffer[protocol::transferchunk];
    qint64 taken = 0;
    while (received < announced && taken < limit) {
        // With 10 bytes left of the announced length and a limit of 50, at most 10 are asked for:
        // what follows the file stays in the connection.
        const qint64 count = connection.read(buffer, std::min({announced - received, protocol::transferchunk, limit - taken}));
        if (count <= 0)
            break;
        // Counted and hashed even after a write fault, so that remaining() still reaches 0.
        received += count;
        taken += count;
        if (hash)
            hash->addData(QByteArrayView(buffer, count));
        if (file && !file->write(buffer, count))
            failwrite();
    }
    return taken;
}

DownloadReceiver::Result DownloadReceiver::finish(bool surplus)
{
    Result result;
    result.bytes = received;
    result.given = check.digest;
    // hash is set exactly when check.digest is, so the digest can be dereferenced here.
    if (hash) {
        result.digest = hash->result().toHex().toUpper();
        result.verified = result.digest == *check.digest;
        result.mismatch = !result.verified && result.digest != check.accepted;
    }
    // A reason from begin() or receive() means the staged file is already gone, so there is
    // nothing to commit.
    if (reason.isEmpty()) {
        if (result.mismatch) {
            reason = QStringLiteral("its bytes do not have the MD5 digest the device gave (%1, not %2)")
                         .arg(QString::fromLatin1(result.digest), QString::fromLatin1(*check.digest));
        } else if (surplus && !result.verified && item->filesize < 0) {
            reason = QStringLiteral("the device sent more than the %1 bytes it announced, and neither a digest nor a "
                                    "listed size tells whether they are all of it")
                         .arg(announced);
        } else if (item->filesize >= 0 && received < item->filesize) {
            // A matching digest does not excuse a short file: 80 bytes received of 100 listed are
            // refused.
            reason = QStringLiteral("the device sent %1 of the %2 bytes listed").arg(QString::number(received),
                                                                                    QString::number(item->filesize));
        } else if (!file->commit(keeper)) {
            failwrite();
        } else {
            result.stored = true;
            result.keptas = file->keptas();
            result.unchanged = file->unchanged();
        }
    }
    result.reason = reason;
    result.errorNumber = errornumber;
    result.fatal = fatal;
    file.reset();
    receiving = false;
    item = nullptr;
    return result;
}

void DownloadReceiver::abandon()
{
    file.reset();
    keeper = nullptr;
    receiving = false;
    item = nullptr;
}

void DownloadReceiver::failwrite()
{
    // The first failure is the one worth telling; the rest of the bytes are dropped.
    if (reason.isEmpty()) {
        errornumber = file->errorNumber();
        fatal = file->fatal();
        reason = file->errorString();
    }
    file.reset();
}
