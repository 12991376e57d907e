// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicechecksums.h"
#include "devicehistory.h"
#include "deviceoptions.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class DeviceSession;

// A simulated e-note device: a command port and a data port on one address,
// serving the folders found below the options' root. One session at a time:
// the latest command connection is paired with the latest data connection,
// and a new connection replaces the older one of its kind.
class DeviceSimulator : public QObject
{
    Q_OBJECT

public:
    explicit DeviceSimulator(DeviceOptions options, QObject *parent = nullptr);
    ~DeviceSimulator() override;

    // Opens both ports; false (see errorString()) when one cannot be opened.
    bool listen();
    QString errorString() const;
    quint16 commandPort() const;
    quint16 dataPort() const;

    const DeviceOptions &options() const;
    // Changed faults apply from the next request on (greeting faults from the next connection).
    void setFaults(const DeviceFaults &faults);

    // Every request received, as raw bytes up to and including the terminator, in order.
    QList<QByteArray> receivedRequests() const;
    void clearReceivedRequests();

    // Bytes written on the current command connection that have not left the device yet.
    qint64 commandBytesQueued() const;

    // Closes both connections of the current session, as a device that goes away.
    void dropConnections();

signals:
    void commandConnectionAccepted();
    void dataConnectionAccepted();
    void requestReceived(const QByteArray &request);
    void uploadStored(const QString &filePath);
    void uploadFailed(const QString &name, const QString &reason);

private:
    void acceptCommandConnections();
    void acceptDataConnections();
    void configureSocket(QTcpSocket *socket);

    DeviceOptions settings;
    DeviceChecksums checksums;
    DeviceHistory history;
    QTcpServer commandServer;
    QTcpServer dataServer;
    QString lastError;
    QPointer<DeviceSession> session;
    QPointer<QTcpSocket> dataSocket;
    QList<QByteArray> requests;
};
