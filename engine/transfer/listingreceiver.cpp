// SPDX-License-Identifier: GPL-3.0-or-later
#include "listingreceiver.h"

#include <QIODevice>

// Gathers a listing in memory until the announced length is there, then hands it over cut to that
// length. take() empties the buffer, so surplus() has to be asked before it.
void ListingReceiver::begin(qint64 length)
{
    bytes.clear();
    announced = length;
    receiving = true;
}

qint64 ListingReceiver::receive(QIODevice &connection)
{
    const QByteArray read = connection.readAll();
    if (bytes.isEmpty())
        bytes = read;
    else
        bytes += read;
    return read.size();
}

QByteArray ListingReceiver::take()
{
    receiving = false;
    if (bytes.size() > announced)
        bytes.truncate(announced);
    return std::exchange(bytes, QByteArray());
}

void ListingReceiver::abandon()
{
    receiving = false;
    bytes = QByteArray();
}
