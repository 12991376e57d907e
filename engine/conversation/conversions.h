// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QStringView>

#include <optional>

// Text to a signed 32-bit integer: leading blanks and one sign are allowed, and
// hexadecimal follows a "$", "x" or "0x" prefix (either case). Empty text,
// trailing characters of any kind (blanks, a carriage return) and values out
// of range do not convert.
std::optional<qint32> strtoint(QStringView text);
std::optional<qint32> strtoint(QByteArrayView text);

// The same, with a default for text that does not convert.
qint32 strtointdef(QStringView text, qint32 defaultvalue);

// The same rules for a signed 64-bit integer: the sizes and lengths the device
// states (a file on its memory card may be larger than 2 GiB).
std::optional<qint64> strtoint64(QByteArrayView text);

// a + b for counts of bytes that must not wrap: the largest value when the sum would not fit.
qint64 saturatingadd(qint64 a, qint64 b);
