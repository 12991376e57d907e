#include "deviceprotocol.h"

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
    QByteArray request = buffer.left(length);
    buffer.remove(0, length);
    return request;
}

QList<QByteArray> requestLines(const QByteArray &request)
{
    QByteArray body = request;
    if (body.endsWith(terminator))
        body.chop(terminator.size());
    if (body.endsWith(lineFeed))
        body.chop(1);
    return body.split(lineFeed);
}

std::optional<QByteArray> fieldValue(const QList<QByteArray> &lines, const QByteArray &key)
{
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].startsWith(key))
            return lines[i].mid(key.size());
    }
    return std::nullopt;
}

std::optional<qint64> decimal(const QByteArray &text)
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
