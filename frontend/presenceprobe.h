// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicelock.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

// Whether the device is still there, asked gently between runs: a connection
// to its command port that sends nothing, waits for the greeting the device
// sends on every new connection (or a moment), and is then closed in the
// ordinary way, so the device never writes into a connection reset under it.
// The connection is opened only while the check holds the device's lock: a
// device that holds one conversation at a time would drop another process's
// run for it. A device another process is talking to is there, unasked.
class PresenceProbe : public QObject
{
    Q_OBJECT

public:
    explicit PresenceProbe(QObject *parent = nullptr);

    // One check; answered() follows from the event loop. A connection that is
    // not made within timeoutms counts as absence.
    void check(const QString &address, quint16 commandport, quint16 dataport, int timeoutms);
    void cancel();
    bool isChecking() const { return checking; }

signals:
    // reason says how the connection failed when the device is not there;
    // when it counts as there because another process is talking to it, it
    // names that process, and when the device's lock cannot be used, why.
    void answered(bool present, const QString &reason);

private:
    void connected();
    void failed(const QString &reason);
    void close();
    void report(bool present, const QString &reason);

    QTcpSocket *socket;
    DeviceLock devicelock; // held while the check's connection is open
    QTimer timer;
    bool checking = false;
    bool present = false;
    int timeoutseconds = 0;
    quint64 generation = 0; // answers of earlier checks are dropped
};
