// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversions.h"

#include <limits>

namespace {

int unit(QStringView text, qsizetype i)
{
    return text[i].unicode();
}

int unit(QByteArrayView text, qsizetype i)
{
    return static_cast<unsigned char>(text[i]);
}

int digitvalue(int c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

template<typename Integer, typename Text>
std::optional<Integer> convert(Text text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && unit(text, i) == ' ')
        ++i;

    bool negative = false;
    if (i < n && (unit(text, i) == '-' || unit(text, i) == '+')) {
        negative = unit(text, i) == '-';
        ++i;
    }

    int base = 10;
    if (i < n && (unit(text, i) == '$' || unit(text, i) == 'x' || unit(text, i) == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && unit(text, i) == '0' && (unit(text, i + 1) == 'x' || unit(text, i + 1) == 'X')) {
        base = 16;
        i += 2;
    }

    if (i == n)
        return std::nullopt;

    // One past the largest magnitude: the negative end of the range.
    constexpr quint64 limit = quint64(std::numeric_limits<Integer>::max()) + 1;
    // Divided once, not for every digit: every listed size and folder passes here.
    const quint64 largestprefix = limit / quint64(base);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const int digit = digitvalue(unit(text, i), base);
        // A prefix up to largestprefix keeps magnitude below limit + base: no wrap.
        if (digit < 0 || magnitude > largestprefix)
            return std::nullopt;
        magnitude = magnitude * quint64(base) + quint64(digit);
        if (magnitude > limit)
            return std::nullopt;
    }
    if (!negative && magnitude == limit)
        return std::nullopt;
    // Two's complement: the magnitude of the smallest value negates to itself.
    return negative ? Integer(0 - magnitude) : Integer(magnitude);
}

} // namespace

std::optional<qint32> strtoint(QStringView text)
{
    return convert<qint32>(text);
}

std::optional<qint32> strtoint(QByteArrayView text)
{
    return convert<qint32>(text);
}

std::optional<qint64> strtoint64(QByteArrayView text)
{
    return convert<qint64>(text);
}

qint32 strtointdef(QStringView text, qint32 defaultvalue)
{
    return strtoint(text).value_or(defaultvalue);
}

qint64 saturatingadd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}
