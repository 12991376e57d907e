// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicegenerateddata.h"

#include <cstring>

// Streams a head, records made on demand and a tail as one read-only sequential device. Each read
// moves a private position through these three regions, and just the latest record is kept, so
// memory use does not grow with the number of records.
DeviceGeneratedData::DeviceGeneratedData(QByteArray head, Record record, qint64 recordLength, qint64 count,
                                         QByteArray tail)
    : head(std::move(head))
    , record(std::move(record))
    , recordLength(recordLength)
    , count(recordLength > 0 ? count : 0)
    , tail(std::move(tail))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool DeviceGeneratedData::isSequential() const
{
    return true;
}

qint64 DeviceGeneratedData::size() const
{
    return head.size() + recordLength * count + tail.size();
}

qint64 DeviceGeneratedData::readData(char *data, qint64 maxSize)
{
    const qint64 recordsEnd = head.size() + recordLength * count;
    qint64 done = 0;
    while (done < maxSize && position < size()) {
        const char *from = nullptr;
        qint64 available = 0;
        if (position < head.size()) {
            from = head.constData() + position;
            available = head.size() - position;
        } else if (position < recordsEnd) {
            // The divisor is above zero here, since the constructor sets count to 0 for any other
            // record length and this branch is then never reached. With a head of 10 bytes and
            // records of 4, position 17 is offset 3 of record 1.
            const qint64 index = (position - head.size()) / recordLength;
            const qint64 offset = (position - head.size()) % recordLength;
            // Small reads can fall in the same record several times, so it is made again only when
            // the index changes.
            if (index != cachedIndex) {
                cachedRecord = record(index);
                cachedIndex = index;
                Q_ASSERT(cachedRecord.size() == recordLength);
            }
            from = cachedRecord.constData() + offset;
            available = recordLength - offset;
        } else {
            from = tail.constData() + (position - recordsEnd);
            available = tail.size() - (position - recordsEnd);
        }
        // One pass copies from a single region or record; the loop carries on into the next.
        const qint64 taken = qMin(available, maxSize - done);
        std::memcpy(data + done, from, size_t(taken));
        done += taken;
        position += taken;
    }
    return done;
}

qint64 DeviceGeneratedData::writeData(const char *, qint64)
{
    return -1;
}
