// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <optional>

// Cuts what arrives on the command connection into frames. A frame is a body
// followed by the terminator (the six printable characters backslash, n,
// colon, colon, backslash, n). The device sends one more byte after each
// frame, a line feed as far as is known; how the bytes are split into reads
// is up to the device and the network, so that byte may come in a later read
// than its frame. Line feeds, carriage returns and NULs in front of a frame
// are therefore never part of it, whenever they arrive.
class CommandFrameReader
{
public:
    // What the reader holds unframed is bounded: a reply is a few lines.
    static constexpr qsizetype defaultlimit = 64 * 1024;

    explicit CommandFrameReader(qsizetype bound = defaultlimit) : limit(bound) { }

    // Adds bytes as they were read. False when the bytes held, framed or not,
    // exceed the limit; they are then dropped, and the connection cannot be
    // trusted any more.
    bool append(QByteArrayView bytes);

    // The body of the oldest whole frame (terminator removed), or nothing.
    std::optional<QByteArray> takeframe();

    // Drops everything held; returns the bodies of the whole frames among it.
    QByteArrayList clear();

    qsizetype buffered() const { return buffer.size() - start; }
    qsizetype maximum() const { return limit; }

private:
    void skipseparators();

    QByteArray buffer;
    qsizetype start = 0;    // where the oldest frame begins; bytes before it are consumed
    qsizetype searched = 0; // no terminator begins before this position
    qsizetype limit;
};
