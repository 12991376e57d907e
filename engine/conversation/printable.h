// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text that came from outside (names the device lists, its replies, local file
// names) as it may be shown in a log line, a terminal or log.txt: control
// characters (C0, DEL, C1), line and paragraph separators and the bidi
// controls that reorder what follows them are written as \xNN or \uNNNN, and
// very long text is cut with "...". Nothing from outside reaches a view
// without passing through here.
QString printable(QStringView text, qsizetype maxlength = 300);

// The same for bytes, decoded as UTF-8 first.
QString printable(QByteArrayView bytes, qsizetype maxlength = 300);

// printable() in double quotes.
QString quoted(QStringView text, qsizetype maxlength = 300);
QString quoted(QByteArrayView bytes, qsizetype maxlength = 300);

// True for the characters printable() makes visible; names holding one are refused.
bool isunsafecharacter(char32_t c);
