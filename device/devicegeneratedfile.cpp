// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicegeneratedfile.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

// Computes file content from a path and an offset instead of storing it. The path is hashed into a
// seed, the seed and a word index are mixed into eight bytes, and the content is these words end
// to end, low byte first. Bulk filling, single bytes and the seekable device draw on the same
// words, so they agree at every offset.
constexpr qint64 wordBytes = 8;

// A content of size bytes, read in pieces as they are asked for.
class GeneratedFileDevice : public QIODevice
{
public:
    GeneratedFileDevice(QByteArrayView devicePath, qint64 size)
        : content(devicePath)
        , length(size)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    qint64 size() const override { return length; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // With length 100, position 96 and maxSize 16 this gives 4; at or past the end it gives 0.
        const qint64 count = qBound<qint64>(0, qMin(maxSize, length - pos()), std::numeric_limits<qsizetype>::max());
        content.fill(pos(), data, qsizetype(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const GeneratedFileContent content;
    const qint64 length;
};

} // namespace

GeneratedFileContent::GeneratedFileContent(QByteArrayView devicePath)
    : seed(14695981039346656037ull) // FNV-1a over the path
{
    for (const char c : devicePath) {
        seed ^= uchar(c);
        seed *= 1099511628211ull;
    }
}

// Word index of the content: the path's seed and the index mixed as SplitMix64 does.
quint64 GeneratedFileContent::word(qint64 index) const
{
    // Unsigned arithmetic wraps modulo 2^64, which the mixing relies on. Changing any step or
    // constant changes the content of every generated file.
    quint64 z = seed + (quint64(index) + 1) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void GeneratedFileContent::fill(qint64 offset, char *bytes, qsizetype count) const
{
    qint64 index = offset / wordBytes;
    qsizetype done = 0;
    auto copyPartOfWord = [&](qint64 skip) {
        const quint64 littleEndian = qToLittleEndian(word(index++));
        const qsizetype taken = qsizetype(qMin<qint64>(wordBytes - skip, count - done));
        std::memcpy(bytes + done, reinterpret_cast<const char *>(&littleEndian) + skip, size_t(taken));
        done += taken;
    };
    // Offset 13 with count 20 takes the last 3 bytes of word 1, words 2 and 3 whole, then 1 byte
    // of word 4.
    if (offset % wordBytes != 0 && count > 0)
        copyPartOfWord(offset % wordBytes);
    for (; count - done >= wordBytes; done += wordBytes) {
        const quint64 littleEndian = qToLittleEndian(word(index++));
        std::memcpy(bytes + done, &littleEndian, wordBytes);
    }
    if (done < count)
        copyPartOfWord(0);
}

char GeneratedFileContent::byteAt(qint64 offset) const
{
    // The shift picks the byte that fill() puts at this offset, whatever the host's byte order:
    // offset 13 is word 1 shifted right by 40 bits.
    return char(word(offset / wordBytes) >> (8 * (offset % wordBytes)));
}

char generatedFileByte(QByteArrayView devicePath, qint64 offset)
{
    return GeneratedFileContent(devicePath).byteAt(offset);
}

std::unique_ptr<QIODevice> generatedFileDevice(QByteArrayView devicePath, qint64 size)
{
    return std::make_unique<GeneratedFileDevice>(devicePath, size);
}
