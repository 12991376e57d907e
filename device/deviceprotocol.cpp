// SPDX-License-Identifier: GPL-3.0-or-later
#include "deviceprotocol.h"

#include <cstring>

namespace DeviceProtocol {

QByteArray frame(const QByteArray &body)
{
    return body + terminator + lineFeed;
}

namespace {

// Where the first terminator in bytes starts, or -1. Backslashes are rare
// before the terminator, so looking for them first is several times cheaper on
// a short request than a general search.
qsizetype indexOfTerminator(QByteArrayView bytes)
{
    const qsizetype length = terminator.size();
    for (qsizetype from = 0; from + length <= bytes.size(); ++from) {
        // Searches only where a whole terminator still fits, so the comparison below cannot read
        // past the end: in 10 bytes, from 0, that is positions 0 to 4.
        const void *found = std::memchr(bytes.data() + from, '\\', size_t(bytes.size() - length + 1 - from));
        if (!found)
            return -1;
        // Jumps to the backslash found. If no terminator starts there, the search goes on one byte
        // later, so a terminator right after a stray backslash is still found.
        from = static_cast<const char *>(found) - bytes.data();
        if (std::memcmp(bytes.data() + from, terminator.constData(), size_t(length)) == 0)
            return from;
    }
    return -1;
}

} // namespace

std::optional<QByteArray> takeRequest(QByteArray &buffer)
{
    const qsizetype end = indexOfTerminator(buffer);
    if (end < 0)
        return std::nullopt;
    const qsizetype length = end + terminator.size();
    // The request keeps its terminator; what follows stays in buffer for the next call.
    QByteArray request = buffer.left(length);
    buffer.remove(0, length);
    return request;
}

RequestLines requestLines(QByteArrayView request)
{
    if (request.endsWith(terminator))
        request.chop(terminator.size());
    // Drops the line feed before the terminator, which would otherwise add an empty last line.
    if (request.endsWith(lineFeed))
        request.chop(1);
    RequestLines lines;
    for (qsizetype start = 0;;) {
        const qsizetype end = request.indexOf(lineFeed, start);
        if (end < 0) {
            // Also reached for an empty body, so there is always at least one line and callers may
            // take the first.
            lines.append(request.sliced(start));
            return lines;
        }
        lines.append(request.sliced(start, end - start));
        start = end + 1;
    }
}

std::optional<QByteArrayView> fieldValue(const RequestLines &lines, QByteArrayView key)
{
    // The first match wins, and the value is a view that lives only as long as the request's
    // bytes.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith(key))
            return lines[i].sliced(key.size());
    }
    return std::nullopt;
}

std::optional<qint64> decimal(QByteArrayView text)
{
    // Checked by hand because toLongLong also accepts surrounding spaces and a plus sign. Empty
    // text and a lone "-" fail here, and numbers beyond 64 bits in the conversion.
    const qsizetype digitsFrom = text.startsWith('-') ? 1 : 0;
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace DeviceProtocol
