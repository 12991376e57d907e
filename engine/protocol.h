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

// The length a reply body announces, or nothing when its text does not convert.
std::optional<qint32> announcedlength(QByteArrayView body, ReplyKind kind);

// Whether a reply says no: one of its words is refused, error, failed, busy
// or denied, in any case. Every other answer to an upload counts as yes: the
// device's exact wording is not known.
bool saysno(QByteArrayView body);

} // namespace protocol
