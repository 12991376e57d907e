// SPDX-License-Identifier: GPL-3.0-or-later
#include "printable.h"

#include "localnames.h"

#include <algorithm>

bool isunsafecharacter(char32_t c)
{
    // The common case first: printable ASCII and most of Unicode above the C1 block.
    if ((c >= 0x20 && c < 0x7f) || (c >= 0xa0 && c < 0x061c))
        return false;
    return c < 0x20 || (c >= 0x7f && c <= 0x9f)             // C0, DEL, C1
        || c == 0x061c || c == 0x200e || c == 0x200f        // bidi marks
        || (c >= 0x202a && c <= 0x202e)                     // bidi embeddings and overrides
        || (c >= 0x2066 && c <= 0x2069)                     // bidi isolates
        || c == 0x2028 || c == 0x2029;                      // line and paragraph separators
}

QString printable(QStringView text, qsizetype maxlength)
{
    // Most text needs nothing: it is shown as it is.
    if (text.size() <= maxlength && std::none_of(text.begin(), text.end(), [](QChar c) {
            return isunsafecharacter(c.unicode()) || c.isLowSurrogate();
        }))
        return text.toString();
    const bool cut = text.size() > maxlength;
    if (cut)
        text = text.first(maxlength);
    QString shown;
    shown.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text[at];
        const char16_t unit = c.unicode();
        // A byte of a local name that is not UTF-8 is shown as that byte.
        if (isescapedbyte(text, at))
            shown += QStringLiteral("\\x%1").arg(unsigned(unit - 0xdc00), 2, 16, QLatin1Char('0'));
        else if (!isunsafecharacter(unit))
            shown += c;
        else if (unit < 0x100)
            shown += QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0'));
        else
            shown += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
    }
    if (cut)
        shown += QStringLiteral("...");
    return shown;
}

QString printable(QByteArrayView bytes, qsizetype maxlength)
{
    // Decoding a few bytes more than shown is enough to know the text is cut.
    const bool cut = bytes.size() > 4 * maxlength;
    QString text = QString::fromUtf8(cut ? bytes.first(4 * maxlength) : bytes);
    if (cut && text.size() <= maxlength)
        text += QStringLiteral("...");
    return printable(QStringView(text), maxlength);
}

QString quoted(QStringView text, qsizetype maxlength)
{
    return QLatin1Char('"') + printable(text, maxlength) + QLatin1Char('"');
}

QString quoted(QByteArrayView bytes, qsizetype maxlength)
{
    return QLatin1Char('"') + printable(bytes, maxlength) + QLatin1Char('"');
}
