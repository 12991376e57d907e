// SPDX-License-Identifier: GPL-3.0-or-later
#include "framereader.h"

#include "protocol.h"

namespace {

// Cuts a byte stream into bodies with one buffer and two positions. append adds bytes, takeframe
// cuts at start and resumes its search at searched, and both skip separators afterwards, so late
// ones vanish too. Consumed bytes stay in front of start until the buffer is used up or start
// passes limit.
bool isseparator(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

} // namespace

bool CommandFrameReader::append(QByteArrayView bytes)
{
    if (buffered() + bytes.size() > limit) {
        clear();
        return false;
    }
    if (start > 0 && start == buffer.size()) {
        buffer.clear();
        start = searched = 0;
    }
    buffer.append(bytes);
    skipseparators();
    return true;
}

std::optional<QByteArray> CommandFrameReader::takeframe()
{
    const qsizetype at = buffer.indexOf(protocol::frameterminator, qMax(start, searched));
    // Ten bytes without a terminator, from start 0, set searched to 5: the six-byte terminator
    // could begin there.
    if (at < 0) {
        // Only the last few bytes can still begin a terminator: the search is
        // linear in the bytes received, however they are split.
        searched = qMax(start, buffer.size() - protocol::frameterminator.size() + 1);
        return std::nullopt;
    }
    QByteArray body = buffer.sliced(start, at - start);
    start = at + protocol::frameterminator.size();
    searched = start;
    skipseparators();
    if (start == buffer.size()) {
        buffer.clear();
        start = searched = 0;
    } else if (start > limit) {
        // At most limit bytes remain, fewer than are removed, so moving them stays cheap.
        buffer.remove(0, start);
        searched -= start;
        start = 0;
    }
    return body;
}

QByteArrayList CommandFrameReader::clear()
{
    QByteArrayList frames;
    while (std::optional<QByteArray> frame = takeframe())
        frames.append(*frame);
    buffer.clear();
    start = searched = 0;
    return frames;
}

void CommandFrameReader::skipseparators()
{
    while (start < buffer.size() && isseparator(buffer.at(start)))
        ++start;
    searched = qMax(searched, start);
}
