#include "deviceprotocol.h"

#include <utility>

namespace DeviceProtocol {

QByteArray frame(const QByteArray &body)
{
    return body + terminator + lineFeed;
}

std::optional<QByteArray> takeRequest(QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf(terminator);
    if (end < 0)
        return std::nullopt;
    const qsizetype length = end + terminator.size();
    // Mostly the buffer holds this one request and nothing else: it is handed over whole.
    if (length == buffer.size())
        return std::exchange(buffer, QByteArray());
    QByteArray request = buffer.left(length);
    buffer.remove(0, length);
    return request;
}

QList<QByteArrayView> requestLines(QByteArrayView request)
{
    if (request.endsWith(terminator))
        request.chop(terminator.size());
    if (request.endsWith(lineFeed))
        request.chop(1);
    QList<QByteArrayView> lines;
    lines.reserve(8);
    for (qsizetype start = 0;;) {
        const qsizetype end = request.indexOf(lineFeed, start);
        if (end < 0) {
            lines.append(request.sliced(start));
            return lines;
        }
        lines.append(request.sliced(start, end - start));
        start = end + 1;
    }
}

std::optional<QByteArrayView> fieldValue(const QList<QByteArrayView> &lines, QByteArrayView key)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith(key))
            return lines[i].sliced(key.size());
    }
    return std::nullopt;
}

std::optional<qint64> decimal(QByteArrayView text)
{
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
