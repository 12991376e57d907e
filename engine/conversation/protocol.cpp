// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol.h"

#include "conversions.h"
#include "localnames.h"

namespace protocol {

namespace {

// Builds the request frames sent to the device and takes its reply bodies apart; nothing is kept
// between calls. In a reply, the position of a line decides its meaning: the readers skip two
// lines to reach the length, and a digest may follow on the line after it. The views that
// firstline(), secondline() and lengthtext() return point into the caller's bytes, which must
// outlive them.
constexpr char lf = '\n';

// How many characters of a reply's tail, its LF included, are dropped after the length.
constexpr qsizetype lengthtail = 255;

// Names in a request go out as the bytes they were listed or found with.
QByteArray frame(const QString &text)
{
    return encodename(text) + frameterminator.toByteArray();
}

// Text without an LF is left whole rather than emptied, so a body of the single line "1500" still
// gives "1500" as its length text after two calls.
void skipline(QByteArrayView &text)
{
    const qsizetype end = text.indexOf(lf);
    if (end >= 0)
        text = text.sliced(end + 1);
}

QByteArray droptail(QByteArrayView text)
{
    const qsizetype end = text.indexOf(lf);
    if (end < 0)
        return text.toByteArray();
    QByteArray cut = text.toByteArray();
    cut.remove(end, lengthtail);
    return cut;
}

} // namespace

QByteArray listfilerequest(qint32 folderid)
{
    return frame(QStringLiteral("listfile\n%1\n").arg(folderid));
}

QByteArray xmlfilerequest(qint32 folderid)
{
    return frame(QStringLiteral("xmlfile\n%1\n").arg(folderid));
}

QByteArray downloadrequest(qint32 folderid, const QString &remotepath, const QString &filename)
{
    // One request per file: made in one buffer.
    QByteArray request;
    // An upper bound, so the buffer does not have to grow: the fixed parts and the longest folder
    // number take 13 + 11 + 6 + 1 + 6 = 37 bytes, and a UTF-16 unit encodes to at most 3 bytes.
    request.reserve(40 + 3 * (remotepath.size() + filename.size()));
    request += "downloadfile\n";
    request += QByteArray::number(folderid);
    request += "\nPath=";
    // Path and name are joined with nothing between them, so a non-empty remotepath has to bring
    // its own closing separator.
    request += encodename(remotepath);
    request += encodename(filename);
    request += '\n';
    request += frameterminator;
    return request;
}

QByteArray uploadrequest(qint32 folderid, qint64 size, const QString &filename, const QByteArray &digest)
{
    // Name and digest go in last and in one arg() call, which fills their places in a single pass:
    // a file called "a%4" keeps its %4 instead of receiving the digest there.
    return frame(QStringLiteral("uploadfile\n%1\nSize=%2\nPath=%3\nName=%3\nPathType=0\nmd5=%4\n")
                     .arg(folderid)
                     .arg(size)
                     .arg(filename, QString::fromLatin1(digest)));
}

QByteArrayView lengthtext(QByteArrayView body)
{
    skipline(body);
    skipline(body);
    const qsizetype end = body.indexOf(lf);
    return end < 0 ? body : body.first(end);
}

std::optional<qint64> announcedlength(QByteArrayView body, ReplyKind kind)
{
    switch (kind) {
    case ReplyKind::Listing: {
        skipline(body);
        skipline(body);
        // The leading 0 leaves a number's value unchanged and makes an empty third line read as
        // length 0; listingreply() uses lengthtext() to tell that from a 0 the device wrote.
        return strtoint64(QByteArray("0") + body.toByteArray());
    }
    case ReplyKind::XmlListing: {
        skipline(body);
        skipline(body);
        return strtoint64(QByteArray("0") + droptail(body));
    }
    case ReplyKind::Download: {
        // The terminator's first byte (a backslash) is read with the body, so
        // a length line without its LF does not convert.
        QByteArray text = body.toByteArray() + frameterminator.first(1).toByteArray();
        QByteArrayView rest(text);
        skipline(rest);
        skipline(rest);
        return strtoint64(droptail(rest));
    }
    }
    return std::nullopt;
}

bool isdigest(QByteArrayView text)
{
    if (text.size() != 32)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::optional<QByteArray> announceddigest(QByteArrayView body)
{
    skipline(body);
    skipline(body);
    const qsizetype end = body.indexOf(lf);
    if (end < 0)
        return std::nullopt;
    const QByteArrayView tail = body.sliced(end + 1).trimmed();
    if (!isdigest(tail))
        return std::nullopt;
    return tail.toByteArray().toUpper();
}

QByteArrayView firstline(QByteArrayView body)
{
    const qsizetype end = body.indexOf(lf);
    const QByteArrayView line = end < 0 ? body : body.first(end);
    // An empty line has to stop here, because sliced(1) below would be out of range for it.
    if (line.size() < 2)
        return line;
    for (const QByteArrayView word : requestwords) {
        if (line == word)
            return line;
    }
    for (const QByteArrayView word : requestwords) {
        if (line.sliced(1) == word)
            return line.sliced(1);
    }
    return line;
}

QByteArrayView secondline(QByteArrayView body)
{
    const qsizetype start = body.indexOf(lf);
    if (start < 0)
        return {};
    const QByteArrayView rest = body.sliced(start + 1);
    const qsizetype end = rest.indexOf(lf);
    return end < 0 ? rest : rest.first(end);
}

bool saysno(QByteArrayView body)
{
    static constexpr QByteArrayView nowords[] = {"refused", "error", "failed", "busy", "denied"};
    const auto isletter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isnoword = [](QByteArrayView word) {
        for (const QByteArrayView no : nowords) {
            if (word.compare(no, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    // A stray letter in front of the frame glues onto its first word.
    qsizetype firstend = 0;
    while (firstend < body.size() && isletter(body[firstend]))
        ++firstend;
    // For "xerror" firstend is 6, and the five letters from index 1 spell error. A stray byte that
    // is not a letter needs no such step: the loop below treats it as a separator.
    if (firstend > 1 && isnoword(body.sliced(1, firstend - 1)))
        return true;
    for (qsizetype at = 0; at < body.size();) {
        if (!isletter(body[at])) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < body.size() && isletter(body[end]))
            ++end;
        if (isnoword(body.sliced(at, end - at)))
            return true;
        at = end;
    }
    return false;
}

} // namespace protocol
