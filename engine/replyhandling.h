#pragma once

#include "connectionstate.h"

#include <QByteArrayView>
#include <QString>

// What a frame from the device means in the state the run is in, and what the
// run does next. No sockets, files or views: the run controller carries it out.
struct ReplyAction
{
    enum Kind {
        Ignore,         // no frame is expected in this state; it waits until one is
        GreetingSeen,   // the first greeting frame: wait for the second
        GreetingDone,   // the device is ready: list the first folder
        ListingEmpty,   // no listing follows: on to the next folder
        ReceiveListing, // `length` bytes of listing follow on the data connection
        FileEmpty,      // the device announces no bytes for the file
        ReceiveFile,    // `length` bytes of the file follow
        SendUpload,     // the device takes the upload: send its bytes
        UploadRefused,  // the device will not take the file: skip it
        UploadStored,   // the device's receipt: it has the file
        UploadFailed,   // the device's receipt: it did not keep the file
        ProtocolError,  // the run cannot go on: `message` says why
    };

    Kind kind = Ignore;
    qint64 length = 0;
    // ProtocolError: the whole log line. Upload kinds: the device's words, printable.
    QString message;
};

// subject names what the reply is about in messages: "folder ID (PATH)" for a
// listing, the file's name for a download.
ReplyAction handlecommandreply(tea800state state, QByteArrayView body, const QString &subject = {});
