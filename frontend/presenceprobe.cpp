// SPDX-License-Identifier: GPL-3.0-or-later
#include "presenceprobe.h"

#include <QTcpSocket>

namespace {

// How long a connection made waits for the device's greeting before it is closed.
constexpr int greetingwaitms = 1000;

} // namespace

PresenceProbe::PresenceProbe(QObject *parent) : QObject(parent), socket(new QTcpSocket(this))
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (present)
            close();
        else
            failed(QStringLiteral("no answer within %1 seconds").arg(timeoutseconds));
    });
    connect(socket, &QAbstractSocket::connected, this, &PresenceProbe::connected);
    // The greeting is read and dropped: the probe only wanted to see it come.
    connect(socket, &QIODevice::readyRead, this, [this] {
        socket->readAll();
        close();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (present)
            close(); // the device closed first: it was there all the same
        else
            failed(socket->errorString());
    });
}

void PresenceProbe::check(const QString &address, quint16 commandport, quint16 dataport, int timeoutms)
{
    cancel();
    checking = true;
    present = false;
    switch (devicelock.take(address, commandport, dataport, true)) {
    case DeviceLock::Result::Taken:
        break;
    case DeviceLock::Result::Held:
        // Another process is talking to the device: it is there, and a connection would end that conversation.
        checking = false;
        report(true, QStringLiteral("%1 is talking to it").arg(devicelock.message()));
        return;
    case DeviceLock::Result::Failed:
        // Without the lock no connection is opened; the run that follows says why, and is retried as failed runs are.
        checking = false;
        report(true, devicelock.message());
        return;
    }
    timeoutseconds = (timeoutms + 999) / 1000;
    timer.start(timeoutms);
    socket->connectToHost(address.trimmed(), commandport);
}

void PresenceProbe::cancel()
{
    ++generation;
    checking = false;
    timer.stop();
    socket->abort();
    devicelock.release();
}

void PresenceProbe::connected()
{
    present = true;
    timer.start(greetingwaitms);
}

void PresenceProbe::failed(const QString &reason)
{
    if (!checking)
        return;
    cancel();
    report(false, reason);
}

void PresenceProbe::close()
{
    if (!checking)
        return;
    checking = false;
    timer.stop();
    // A socket still closing is cut off by the next check's abort().
    socket->disconnectFromHost();
    devicelock.release();
    report(true, {});
}

void PresenceProbe::report(bool present, const QString &reason)
{
    // Always from the event loop, also when the socket failed inside check();
    // a check cancelled or begun anew since then drops the answer.
    const quint64 number = generation;
    QMetaObject::invokeMethod(
        this,
        [this, number, present, reason] {
            if (number == generation)
                emit answered(present, reason);
        },
        Qt::QueuedConnection);
}
