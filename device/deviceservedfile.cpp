// SPDX-License-Identifier: GPL-3.0-or-later
#include "deviceservedfile.h"

namespace {

// source as it is, except for the byte at offset, whose bits are inverted as it passes.
class ByteInvertingDevice : public QIODevice
{
public:
    ByteInvertingDevice(std::unique_ptr<QIODevice> source, qint64 offset)
        : source(std::move(source))
        , offset(offset)
    {
        // Only this device is opened here; source has to be open already.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = source->read(data, maxSize);
        // The offset counts from the start of source, whatever the size of the reads: with offset
        // 5 and reads of 4 bytes, the second starts at 4 and changes data[1].
        if (count > 0 && offset >= position && offset < position + count)
            data[offset - position] = char(~data[offset - position]);
        // A failed read gives -1 and must not move the position back.
        position += qMax<qint64>(count, 0);
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> source;
    const qint64 offset;
    qint64 position = 0;
};

} // namespace

void invertMiddleByte(ServedFile &file)
{
    if (file.length == 0)
        return;
    // Always a valid index: 2 for a length of 5, 0 for a length of 1.
    const qint64 middle = file.length / 2;
    if (file.source) {
        file.source = std::make_unique<ByteInvertingDevice>(std::move(file.source), middle);
        if (file.reopen) {
            // A reopened source starts again from 0, so it needs a wrapper of its own to change
            // the same byte.
            file.reopen = [reopen = std::move(file.reopen), middle] {
                return std::make_unique<ByteInvertingDevice>(reopen(), middle);
            };
        }
    } else {
        file.bytes[middle] = char(~file.bytes[middle]);
    }
}
