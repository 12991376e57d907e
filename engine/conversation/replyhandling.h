// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "connectionstate.h"
#include "protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// What the device has shown, in this run's replies, of how it answers: whether
// it names the request it answers in the first line of a reply, and the
// request's folder number in the second. Nothing of its wording is assumed
// before it has shown it; an unknown device is read as the device tool
// always read it.
class DeviceHabits
{
public:
    // Why body cannot be the answer to a request named word for folder, or an
    // empty text when it can be. A receipt, which follows an upload's bytes
    // rather than a request, only must not name another request.
    QString mismatch(QByteArrayView word, qint32 folder, QByteArrayView body, bool receipt = false) const;
    // Takes note of body, which was taken as the answer to a request named word for folder.
    void learn(QByteArrayView word, qint32 folder, QByteArrayView body);
    // Whether the device has shown yet whether its answers to word name it.
    bool knows(QByteArrayView word) const;

private:
    struct Echo
    {
        int echoes = 0;     // answers that began with the request's word
        bool varies = false; // an answer did not
    };
    // The replies that announce data (to listings and downloads) go together;
    // the answers to uploads on their own: a device may word them otherwise.
    Echo &echoof(QByteArrayView word) { return word == "uploadfile" ? uploads : announcing; }
    const Echo &echoof(QByteArrayView word) const { return word == "uploadfile" ? uploads : announcing; }

    Echo announcing;
    Echo uploads;
    bool folderechoed = false; // a reply named the request's folder number (other than 0)
    bool foldersvary = false;  // a reply had something else in its second line
};

// What a frame from the device means in the state the run is in, and what the
// run does next. No sockets, files or views: the run controller carries it out.
struct ReplyAction
{
    enum Kind {
        Unasked,        // a frame that answers nothing asked, or not what was asked: `message` says why; not acted on
        GreetingSeen,   // the first greeting frame: wait for the second
        GreetingDone,   // the device is ready: list the first folder
        ListingEmpty,   // no listing follows: on to the next folder
        // A frame that does not name the listing request and announces no
        // length: it cannot be read as the answer, and a folder is never taken
        // for empty on its word. `message` says why; the folder fails.
        ListingUnreadable,
        ReceiveListing, // `length` bytes of listing follow on the data connection
        FileEmpty,      // the device announces no bytes for the file
        ReceiveFile,    // `length` bytes of the file follow; `digest` is their MD5 when the device gave it
        SendUpload,     // the device takes the upload: send its bytes
        UploadRefused,  // the device will not take the file: skip it
        UploadStored,   // the device's receipt: it has the file
        UploadFailed,   // the device's receipt: it did not keep the file
        ProtocolError,  // the run cannot go on: `message` says why
        ListingTooLong, // the listing announced is longer than the run takes: `message` says so; the run ends
    };

    Kind kind = Unasked;
    qint64 length = 0;
    // ProtocolError: the whole log line. Unasked: why. Upload kinds: the device's words, printable.
    QString message;
    std::optional<QByteArray> digest; // ReceiveFile: 32 upper-case hexadecimal digits
};

// What a reply is checked against.
struct ReplyContext
{
    // Names what the reply is about in messages: "folder ID (PATH)" for a
    // listing, the file's name for a download.
    QString subject;
    qint32 folder = 0;                   // the folder number the request named
    const DeviceHabits *habits = nullptr; // what the device has shown so far, if anything
    qint64 maxlisting = 0;               // the longest listing the run takes; 0: no limit
};

// The device's words of a frame, as the log shows them: one line, its line
// breaks as " | ", printable.
QString deviceswords(QByteArrayView body);

// The request word a reply is awaited for in state, or an empty view.
QByteArrayView awaitedword(tea800state state);

// Whether body names the request word for folder: its first line is the word,
// and its second line, where it is a number, the folder's.
bool namesrequest(QByteArrayView body, QByteArrayView word, qint32 folder);

ReplyAction handlecommandreply(tea800state state, QByteArrayView body, const ReplyContext &context = {});
