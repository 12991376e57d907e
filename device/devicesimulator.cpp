// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicesimulator.h"

#include "devicesession.h"

// Listens on a command port and a data port and pairs the newest connection of each kind in one
// session, which does the actual talking. Either kind may connect first: whichever arrives second
// completes the pair. Sessions keep references to the settings, checksums and history held here,
// so no session may outlive those members. Both QPointers turn null when their object is deleted,
// which is how the other methods notice that a peer has gone.
DeviceSimulator::DeviceSimulator(DeviceOptions options, QObject *parent)
    : QObject(parent)
    , settings(std::move(options))
{
    connect(&commandServer, &QTcpServer::newConnection, this, &DeviceSimulator::acceptCommandConnections);
    connect(&dataServer, &QTcpServer::newConnection, this, &DeviceSimulator::acceptDataConnections);
}

DeviceSimulator::~DeviceSimulator()
{
    // Sockets closing during destruction must not call back into a half-destroyed simulator.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
        disconnect(socket, nullptr, this, nullptr);
    // Deleted by hand because child objects are otherwise destroyed only after this class's
    // members, which the session still refers to.
    delete session;
}

bool DeviceSimulator::listen()
{
    if (!commandServer.listen(settings.host, settings.commandPort)) {
        lastError = QStringLiteral("command port %1: %2").arg(settings.commandPort).arg(commandServer.errorString());
        return false;
    }
    if (!dataServer.listen(settings.host, settings.dataPort)) {
        lastError = QStringLiteral("data port %1: %2").arg(settings.dataPort).arg(dataServer.errorString());
        // Listening is all or nothing: a failed data port also gives the command port back.
        commandServer.close();
        return false;
    }
    return true;
}

QString DeviceSimulator::errorString() const
{
    return lastError;
}

quint16 DeviceSimulator::commandPort() const
{
    return commandServer.serverPort();
}

quint16 DeviceSimulator::dataPort() const
{
    return dataServer.serverPort();
}

const DeviceOptions &DeviceSimulator::options() const
{
    return settings;
}

void DeviceSimulator::setFaults(const DeviceFaults &faults)
{
    // Assigned in place, so a running session sees the change through its reference to the
    // settings.
    settings.faults = faults;
}

QList<QByteArray> DeviceSimulator::receivedRequests() const
{
    return requests;
}

void DeviceSimulator::clearReceivedRequests()
{
    requests.clear();
}

qint64 DeviceSimulator::commandBytesQueued() const
{
    return session ? session->commandBytesQueued() : 0;
}

void DeviceSimulator::dropConnections()
{
    if (session)
        session->closeConnections();
    else if (dataSocket)
        dataSocket->disconnectFromHost();
}

void DeviceSimulator::acceptCommandConnections()
{
    // The tool opens its data connection first; take it if it is still waiting
    // to be accepted, so that it is not paired after this command connection.
    dataServer.waitForNewConnection(0);

    // One signal may stand for several waiting connections, so the queue is drained; the last one
    // keeps the session.
    while (QTcpSocket *socket = commandServer.nextPendingConnection()) {
        configureSocket(socket);
        if (session) {
            // The data connection stays for the new session; only the old command connection goes.
            session->setDataSocket(nullptr);
            session->closeConnections();
            session->deleteLater();
        }
        session = new DeviceSession(socket, settings, checksums, history, this);
        connect(session, &DeviceSession::requestReceived, this, [this](const QByteArray &request) {
            requests.append(request);
            emit requestReceived(request);
        });
        connect(session, &DeviceSession::uploadStored, this, &DeviceSimulator::uploadStored);
        connect(session, &DeviceSession::uploadFailed, this, &DeviceSimulator::uploadFailed);
        DeviceSession *owner = session;
        // Bound to this particular session, so a late disconnect of a replaced socket cannot
        // delete its successor.
        connect(socket, &QTcpSocket::disconnected, owner, &QObject::deleteLater);
        session->setDataSocket(dataSocket);
        emit commandConnectionAccepted();
        // Greeting comes last, once the signals are connected and any data connection is paired.
        session->greet();
    }
}

void DeviceSimulator::acceptDataConnections()
{
    while (QTcpSocket *socket = dataServer.nextPendingConnection()) {
        configureSocket(socket);
        if (dataSocket) {
            QTcpSocket *old = dataSocket;
            // Cleared before closing, so that the old socket's disconnect handler finds no match
            // and leaves the session alone.
            dataSocket = nullptr;
            old->disconnectFromHost();
            old->deleteLater();
        }
        dataSocket = socket;
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (dataSocket == socket) {
                dataSocket = nullptr;
                if (session)
                    session->setDataSocket(nullptr);
            }
            socket->deleteLater();
        });
        if (session)
            session->setDataSocket(socket);
        emit dataConnectionAccepted();
    }
}

void DeviceSimulator::configureSocket(QTcpSocket *socket)
{
    // Moves ownership from the server to the simulator, whose destructor looks for sockets among
    // its direct children.
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}
