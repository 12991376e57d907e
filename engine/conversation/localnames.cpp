// SPDX-License-Identifier: GPL-3.0-or-later
#include "localnames.h"

#include <cstring>

namespace {

// The length of the valid UTF-8 sequence that starts at data[at], or 0 when
// none does: overlong forms, encoded surrogates and code points beyond
// U+10FFFF are not valid (RFC 3629).
qsizetype validsequence(const uchar *data, qsizetype size, qsizetype at)
{
    const uchar lead = data[at];
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    uchar low = 0x80;
    uchar high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0; // no overlong form
        else if (lead == 0xed)
            high = 0x9f; // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90; // no overlong form
        else if (lead == 0xf4)
            high = 0x8f; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + length > size)
        return 0;
    if (data[at + 1] < low || data[at + 1] > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (data[at + i] < 0x80 || data[at + i] > 0xbf)
            return 0;
    }
    return length;
}

} // namespace

QString decodename(QByteArrayView bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    // Most names are ASCII: looked at eight bytes at a time, and read as Latin-1,
    // which decodes ASCII as UTF-8 does, only faster.
    qsizetype at = 0;
    for (quint64 word; at + qsizetype(sizeof word) <= size; at += sizeof word) {
        std::memcpy(&word, data + at, sizeof word);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (at < size && data[at] < 0x80)
        ++at;
    if (at == size)
        return QString::fromLatin1(bytes);
    // Almost every other name is valid UTF-8: one check, and Qt decodes it.
    while (at < size) {
        const qsizetype length = validsequence(data, size, at);
        if (length == 0)
            break;
        at += length;
    }
    if (at == size)
        return QString::fromUtf8(bytes);

    QString text = QString::fromUtf8(bytes.first(at));
    text.reserve(size);
    while (at < size) {
        const qsizetype start = at;
        qsizetype length = 0;
        while (at < size && (length = validsequence(data, size, at)) > 0)
            at += length;
        if (at > start)
            text += QString::fromUtf8(bytes.sliced(start, at - start));
        if (at < size) {
            text += QChar(char16_t(0xdc00 + data[at]));
            ++at;
        }
    }
    return text;
}

QByteArray encodename(QStringView text)
{
    const auto escaped = [text](qsizetype at) { return isescapedbyte(text, at); };
    qsizetype first = 0;
    while (first < text.size() && !escaped(first))
        ++first;
    if (first == text.size())
        return text.toUtf8();

    QByteArray bytes;
    bytes.reserve(text.size() * 3);
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype start = at;
        while (at < text.size() && !escaped(at))
            ++at;
        if (at > start)
            bytes += text.sliced(start, at - start).toUtf8();
        while (at < text.size() && escaped(at)) {
            bytes += char(text[at].unicode() - 0xdc00);
            ++at;
        }
    }
    return bytes;
}
