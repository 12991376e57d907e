// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stagedfile.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <memory>
#include <optional>

class QIODevice;
class TFileItem;
class TargetTree;
class VersionKeeper;
struct HeldCopy;

// One announced file from the data connection into its place in the mirror.
// The bytes go to a staged file, and their MD5 is taken as they arrive when
// the device gave a digest to check them against. Once they have all arrived
// the file waits, staged, until the run has judged them: it is then stored
// under its final name, or dropped, and nothing is left of it.
class DownloadReceiver
{
public:
    // What arrived.
    struct Received
    {
        qint64 bytes = 0;
        qint64 announced = 0;
        std::optional<QByteArray> given; // the device's digest field, when it gave one
        QByteArray digest;               // the MD5 of the bytes, upper case, when it did
        QString failure;   // why the file cannot be stored, whatever its bytes (too short, a local fault); empty if it can
        bool shortoflisted = false; // the failure is that fewer bytes came than were listed
        int errorNumber = 0; // the system's error number, for a local fault
        bool fatal = false;  // the mirror cannot take any file: the run cannot go on
        QString filesystem;  // the file system below the target that takes no file, when that is why
    };

    // How storing it went.
    struct Stored
    {
        bool ok = false;
        QString reason;      // why not, in a few words
        int errorNumber = 0;
        bool fatal = false;
        QString filesystem;  // as Received's
        QString keptas;      // where the copy it replaced went, if one was kept
        bool unchanged = false; // the mirrored copy had the same bytes: it stayed as it was
    };

    DownloadReceiver();
    ~DownloadReceiver();

    // Starts receiving `announced` bytes for item into its place below the
    // target of tree. If the file cannot be created the bytes are read and
    // dropped. field: the device's digest, to take the bytes' MD5 for.
    void begin(const TFileItem &item, qint64 announced, TargetTree &tree, const std::optional<QByteArray> &field = {});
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

    // Once remaining() is 0: what arrived. The file stays staged.
    Received finish();
    // Stores the staged file under its final name; a copy it replaces is kept
    // by versions, when given, and held aside by held, when given.
    Stored store(VersionKeeper *versions, HeldCopy *held = nullptr);
    // Drops the file being received or staged, if any; nothing is left behind.
    void abandon();

private:
    void failwrite();

    const TFileItem *item = nullptr; // the head of the queue, which stays in place while it is received
    std::unique_ptr<StagedFile> file;
    std::optional<QByteArray> given;
    std::optional<QCryptographicHash> hash; // while a digest is to be checked
    qint64 announced = 0;
    qint64 received = 0;
    bool receiving = false;
    QString reason;      // the first failure, when the bytes are only being dropped
    int errornumber = 0;
    bool fatal = false;
    QString filesystem;
};
