// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QSignalSpy>
#include <QTcpSocket>

// The tool's two connections with nothing of the tool behind them: raw bytes
// in, raw bytes out, for checking exactly what a simulated device sends.
class RawDeviceClient : public QObject
{
    Q_OBJECT

public:
    static inline const QByteArray terminator = QByteArrayLiteral("\\n::\\n");

    RawDeviceClient()
    {
        connect(&command, &QTcpSocket::readyRead, this, [this] {
            const QByteArray bytes = command.readAll();
            commandBytes += bytes;
            emit commandRead(bytes);
            emit changed();
        });
        connect(&data, &QTcpSocket::readyRead, this, [this] {
            dataBytes += data.readAll();
            emit changed();
        });
        for (QTcpSocket *socket : {&command, &data})
            connect(socket, &QTcpSocket::stateChanged, this, &RawDeviceClient::changed);
    }

    // Runs the event loop until done() holds; false when it does not within timeoutMs.
    template<typename Condition>
    bool waitUntil(Condition done, int timeoutMs = 5000)
    {
        QSignalSpy spy(this, &RawDeviceClient::changed);
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired() || !spy.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
                return done();
        }
        return true;
    }

    // Opens the data connection first, then the command connection, as the tool does.
    bool connectTo(quint16 commandPort, quint16 dataPort)
    {
        return connectData(dataPort) && connectCommand(commandPort);
    }
    bool connectData(quint16 port)
    {
        data.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this] { return data.state() == QAbstractSocket::ConnectedState; });
    }
    bool connectCommand(quint16 port)
    {
        command.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this] { return command.state() == QAbstractSocket::ConnectedState; });
    }

    void send(const QByteArray &request)
    {
        command.write(request);
        command.flush();
    }

    // The next whole frame (body, terminator and the byte after it, or as many
    // bytes after it as given), or an empty array when none arrives in time.
    QByteArray takeFrame(int timeoutMs = 5000, qsizetype bytesAfterTerminator = 1)
    {
        auto complete = [&] {
            const qsizetype end = commandBytes.indexOf(terminator);
            return end >= 0 && commandBytes.size() >= end + terminator.size() + bytesAfterTerminator;
        };
        if (!waitUntil(complete, timeoutMs))
            return {};
        const qsizetype length = commandBytes.indexOf(terminator) + terminator.size() + bytesAfterTerminator;
        const QByteArray frame = commandBytes.left(length);
        commandBytes.remove(0, length);
        return frame;
    }

    // The first count bytes of the data connection, or what has come when they do not arrive in time.
    QByteArray takeData(qsizetype count, int timeoutMs = 5000)
    {
        [[maybe_unused]] const bool complete = waitUntil([&] { return dataBytes.size() >= count; }, timeoutMs);
        const QByteArray bytes = dataBytes.left(count);
        dataBytes.remove(0, bytes.size());
        return bytes;
    }

    // Bytes the data connection holds beyond what was taken. A device answers
    // one request at a time, so after the reply to a later request every byte
    // belonging to an earlier one has arrived.
    QByteArray leftoverDataAfterNextReply()
    {
        send("nothing\n" + terminator);
        takeFrame();
        return dataBytes;
    }

    static QByteArray frame(const QByteArray &body) { return body + terminator + '\n'; }

    QTcpSocket command;
    QTcpSocket data;
    QByteArray commandBytes;
    QByteArray dataBytes;

signals:
    // Bytes arrived or a connection changed state.
    void changed();
    // One read of the command connection.
    void commandRead(const QByteArray &bytes);
};
