#pragma once

#include "stagedfile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <memory>
#include <utility>

class QIODevice;
class TFileItem;
class TargetTree;
class VersionKeeper;

// One announced file from the data connection into its place in the mirror.
// The bytes go to a staged file that replaces the mirrored copy only when the
// file has arrived whole, as long as announced and listed, and with the MD5
// digest the device gave for it, if it gave one.
class DownloadReceiver
{
public:
    struct Result
    {
        bool stored = false;
        bool verified = false; // the bytes had the digest the device gave
        bool mismatch = false; // the bytes did not have the digest the device gave: nothing was stored
        QByteArray digest;     // the MD5 of the bytes received, when the device gave one to check
        std::optional<QByteArray> given; // the device's digest they were checked against
        qint64 bytes = 0;   // bytes received
        QString reason;     // why not, in a few words
        int errorNumber = 0; // the system's error number, for a local fault
        bool fatal = false;  // the mirror cannot take any file: the run cannot go on
        QString keptas;      // where the copy it replaced went, if one was kept
        bool unchanged = false; // the mirrored copy had the same bytes: it stayed as it was
    };

    // What the bytes are checked against.
    struct Check
    {
        std::optional<QByteArray> digest; // the device's MD5 of the file, upper case
        // Bytes with this MD5 are stored although they do not have the device's
        // digest: a second fetch brought the same bytes as the first, and the
        // device's field is known not to be its files' digest.
        QByteArray accepted;
    };

    DownloadReceiver();
    ~DownloadReceiver();

    // Starts receiving `announced` bytes for item into its place below the
    // target of tree. If the file cannot be created the bytes are read and
    // dropped. A copy the file replaces is kept by versions, when given.
    void begin(const TFileItem &item, qint64 announced, TargetTree &tree, VersionKeeper *versions = nullptr,
               const Check &check = {});
    bool active() const { return receiving; }
    qint64 remaining() const { return announced - received; }
    qint64 announcedlength() const { return announced; }
    qint64 receivedlength() const { return received; }
    // Why the file cannot be stored, once that is known before its end.
    QString failure() const { return reason; }

    // Reads what the connection has of the file, never beyond the announced
    // length nor beyond `limit` bytes, and writes it. Returns the count read.
    // When the file cannot be created or written, the rest of its bytes are
    // read and dropped, and finish() says why.
    qint64 receive(QIODevice &connection, qint64 limit);

    // Once remaining() is 0: stores the file, unless its digest or a short
    // file says it is not whole. surplus: bytes came beyond the announced
    // length; they are no part of the file, which is then stored only when its
    // digest or its listed size vouches for it.
    Result finish(bool surplus);

    // Drops the file being received, if any; nothing is left behind.
    void abandon();

private:
    void failwrite();

    const TFileItem *item = nullptr; // the head of the queue, which stays in place while it is received
    std::unique_ptr<StagedFile> file;
    VersionKeeper *keeper = nullptr;
    Check check;
    std::optional<QCryptographicHash> hash; // while a digest is to be checked
    qint64 announced = 0;
    qint64 received = 0;
    bool receiving = false;
    QString reason;      // the first failure, when the bytes are only being dropped
    int errornumber = 0;
    bool fatal = false;
};
