// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

class QIODevice;

// An announced listing, collected whole from the data connection before it is
// parsed. Everything readable is taken: the device sends nothing else on the
// data connection while a listing is announced.
class ListingReceiver
{
public:
    void begin(qint64 announced);
    bool active() const { return receiving; }

    // Reads what the connection has; returns the count read.
    qint64 receive(QIODevice &connection);
    bool complete() const { return receiving && bytes.size() >= announced; }
    // Bytes beyond the announced length.
    qint64 surplus() const { return qMax<qint64>(0, bytes.size() - announced); }

    // The announced bytes, surplus cut off; the receiver is idle again.
    QByteArray take();
    void abandon();

private:
    QByteArray bytes;
    qint64 announced = 0;
    bool receiving = false;
};
