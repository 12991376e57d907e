// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Local file names and paths are bytes; the engine holds them as text. A name
// is decoded as UTF-8, and each byte that is not part of a valid UTF-8
// sequence becomes the lone surrogate U+DC80 + (byte - 0x80) (as Python's
// "surrogateescape" does), so that names which differ only in such bytes stay
// different and every byte comes back when the text is encoded again. Every
// path the engine hands to the file system, and every name it sends back to
// the device, goes through encodename(); what it reads from the file system
// or a line listing comes through decodename(). Names shown to the user still
// go through printable(), which writes an escaped byte as \xNN.

// The bytes of text: UTF-8, escaped bytes as themselves. Any other lone
// surrogate is encoded as Qt encodes it, as "?".
QByteArray encodename(QStringView text);

// The text of bytes, every byte that is not valid UTF-8 escaped as above.
QString decodename(QByteArrayView bytes);

// Whether text[at] is an escaped byte: U+DC80 to U+DCFF, and not the second
// half of a surrogate pair (U+10080 is D800 DC80).
inline bool isescapedbyte(QStringView text, qsizetype at)
{
    const char16_t unit = text[at].unicode();
    return unit >= 0xdc80 && unit <= 0xdcff && !(at > 0 && QChar::isHighSurrogate(text[at - 1].unicode()));
}
