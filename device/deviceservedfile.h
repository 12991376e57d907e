// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIODevice>

#include <functional>
#include <memory>

// A file as a download serves it: its length, its digest (empty when the
// device gives none) and its bytes, held in memory or, when source is set,
// read from source while they are sent; reopen then gives the same bytes
// from the start again, for a device that sends them twice.
struct ServedFile
{
    qint64 length = 0;
    QByteArray md5;
    QByteArray bytes;
    std::unique_ptr<QIODevice> source;
    std::function<std::unique_ptr<QIODevice>()> reopen;
};

// Changes one byte of the file, the same one the same way on every serving:
// the byte in the middle (at length / 2) gets every bit inverted. An empty
// file stays as it is.
void invertMiddleByte(ServedFile &file);
