#pragma once

#include "stagedfile.h"

#include <QString>

#include <memory>
#include <utility>

class QIODevice;
class TFileItem;

// One announced file from the data connection into its place in the mirror.
// The bytes go to a staged file that replaces the mirrored copy only when the
// file has arrived whole and exactly as long as announced and listed.
class DownloadReceiver
{
public:
    struct Result
    {
        bool stored = false;
        qint64 bytes = 0;   // bytes received
        QString error;      // the log line when not stored, unless failure() told it already
        QString reason;     // why not, in a few words
        int errorNumber = 0; // the system's error number, for a local fault
        bool fatal = false;  // the mirror cannot take any file: the run cannot go on
        QString keptas;      // where the copy it replaced went, if one was kept
    };

    DownloadReceiver();
    ~DownloadReceiver();

    // Starts receiving `announced` bytes for item. If the file cannot be
    // created the bytes are read and dropped (see failure()). A copy the file
    // replaces is kept as keepas, when given.
    void begin(const TFileItem &item, qint64 announced, const QString &keepas = {});
    bool active() const { return receiving; }
    qint64 remaining() const { return announced - received; }

    // Reads what the connection has of the file, never beyond the announced
    // length nor beyond `limit` bytes, and writes it. Returns the count read.
    qint64 receive(QIODevice &connection, qint64 limit);

    // Once remaining() is 0: stores the file, unless surplus (bytes waiting
    // beyond the announced length) or a short file says it is not whole.
    Result finish(bool surplus);

    // Drops the file being received, if any; nothing is left behind.
    void abandon();

    // A failure to create or write the file, once, as soon as it happens; the
    // rest of the file's bytes are then read and dropped.
    QString failure() { return std::exchange(pendingfailure, QString()); }

private:
    void failwrite(const QString &what);

    const TFileItem *item = nullptr; // the head of the queue, which stays in place while it is received
    std::unique_ptr<StagedFile> file;
    QString keepas;
    qint64 announced = 0;
    qint64 received = 0;
    bool receiving = false;
    QString error;       // the first failure, when the bytes are only being dropped
    QString reason;
    QString pendingfailure;
    int errornumber = 0;
    bool fatal = false;
};
