// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicefaults.h"

#include <QHostAddress>
#include <QString>

// How a simulated device is set up: where its file system lives, where it
// listens, and which faults it shows.
struct DeviceOptions
{
    QString root;                          // the directory that plays the device's "/"
    QHostAddress host = QHostAddress::LocalHost;
    quint16 commandPort = 20000;           // 0 picks a free port
    quint16 dataPort = 20001;              // 0 picks a free port
    DeviceFaults faults;
};
