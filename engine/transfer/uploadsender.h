// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

class QIODevice;

// One upload's bytes from the local file to the data connection. Chunks are
// handed over as the connection drains, so the event loop runs between them
// and only one upload is ever in flight.
class UploadSender
{
public:
    enum class Progress {
        Sending,  // more to send once the connection has room
        Handed,   // every byte is with the connection
        ReadFailed,       // the file could not be read as announced; see error()
        ConnectionFailed, // the connection took no more; see error()
    };

    // Opens the file whose `size` bytes the request announced.
    bool open(const QString &path, qint64 size);
    // Hands chunks to the connection while it holds less than a few queued;
    // `progressed` is the count handed over by this call.
    Progress send(QIODevice &connection, qint64 &progressed);
    void close();

    bool active() const { return file.isOpen(); }
    qint64 size() const { return total; }
    // Bytes handed to the connection so far.
    qint64 handedbytes() const { return handed; }
    QString error() const { return failure; }

private:
    QFile file;
    QString name;
    qint64 total = 0;
    qint64 handed = 0;
    QString failure;
};
