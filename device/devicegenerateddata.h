// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIODevice>

#include <functional>

// Bytes made while they are read, for transfers too large to hold: a head,
// count records of equal length made one at a time by a function, and a tail.
class DeviceGeneratedData : public QIODevice
{
public:
    using Record = std::function<QByteArray(qint64 index)>;

    // record(i) must be recordLength bytes long for every i below count.
    DeviceGeneratedData(QByteArray head, Record record, qint64 recordLength, qint64 count, QByteArray tail);

    bool isSequential() const override;
    qint64 size() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray head;
    Record record;
    qint64 recordLength;
    qint64 count;
    QByteArray tail;
    qint64 position = 0;
    qint64 cachedIndex = -1;
    QByteArray cachedRecord;
};
