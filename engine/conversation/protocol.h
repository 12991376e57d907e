// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The device's command connection: requests and replies are frames ending in
// these six printable characters (backslash, n, colon, colon, backslash, n;
// literal characters, not line feeds). CommandFrameReader cuts replies.
namespace protocol {

inline constexpr QByteArrayView frameterminator("\\n::\\n");

// Data-connection transfers move through buffers of this size; it is also the upload chunk.
inline constexpr qint64 transferchunk = 20000;

QByteArray listfilerequest(qint32 folderid);
QByteArray xmlfilerequest(qint32 folderid);
QByteArray downloadrequest(qint32 folderid, const QString &remotepath, const QString &filename);
QByteArray uploadrequest(qint32 folderid, qint64 size, const QString &filename, const QByteArray &digest);

// Where the length of the following data stands in an announcing reply.
enum class ReplyKind {
    Listing,    // "listfile": the third line, nothing after it
    XmlListing, // "xmlfile": the third line, optionally followed by LF and a short tail
    Download,   // "downloadfile": the third line, followed by LF and a short tail
};

// The text after a reply's first two lines, where an announcing reply gives its length.
QByteArrayView lengthtext(QByteArrayView body);

// The length a reply body announces, or nothing when its text does not convert.
std::optional<qint64> announcedlength(QByteArrayView body, ReplyKind kind);

// The text after a download reply's length, when it is the MD5 digest of the
// file's bytes: 32 hexadecimal digits, returned in upper case.
std::optional<QByteArray> announceddigest(QByteArrayView body);

// Whether text is 32 hexadecimal digits (either case).
bool isdigest(QByteArrayView text);

// The request words: a reply's first line names the request it answers, when
// the device says it at all.
inline constexpr QByteArrayView requestwords[] = {"listfile", "xmlfile", "downloadfile", "uploadfile"};

// A reply's first and second line. A stray byte in front of the first line
// (the byte a device sends after each terminator, when it is not a line
// feed) is not part of it when the line names a request without it.
QByteArrayView firstline(QByteArrayView body);
QByteArrayView secondline(QByteArrayView body);

// Whether a reply says no: one of its words is refused, error, failed, busy
// or denied, in any case, also the first word behind a stray byte. Every
// other answer to an upload counts as yes: the device's exact wording is not known.
bool saysno(QByteArrayView body);

} // namespace protocol
