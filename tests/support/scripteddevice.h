// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

// A device that answers as a test writes it, on 127.0.0.1: for the ways a
// device unlike the project's simulator may word, time or split its answers.
// It greets each command connection with two frames, then hands every request
// to `answer`, which says what goes out: frames on the command connection,
// bytes on the data connection, in order, each part after its own pause.
class ScriptedDevice : public QObject
{
public:
    struct Part
    {
        enum Kind { Frame, Data, Close };
        Kind kind;
        QByteArray bytes;
        int pausems = 0; // before this part leaves
    };
    using Answer = QList<Part>;

    static Part frame(const QByteArray &body, int pausems = 0) { return {Part::Frame, body, pausems}; }
    static Part data(const QByteArray &bytes, int pausems = 0) { return {Part::Data, bytes, pausems}; }
    static Part close(int pausems = 0) { return {Part::Close, {}, pausems}; }

    // Called with the request's number (from 1) and its bytes up to its terminator.
    std::function<Answer(int, const QByteArray &)> answer;
    QList<QByteArray> requests;

    bool listen()
    {
        connect(&commandserver, &QTcpServer::newConnection, this, [this] {
            command = commandserver.nextPendingConnection();
            connect(command, &QTcpSocket::readyRead, this, &ScriptedDevice::read);
            send({frame("EA800\nscripted"), frame("EA800\nready")});
        });
        connect(&dataserver, &QTcpServer::newConnection, this, [this] { datasocket = dataserver.nextPendingConnection(); });
        return commandserver.listen(QHostAddress::LocalHost) && dataserver.listen(QHostAddress::LocalHost);
    }
    quint16 commandport() const { return commandserver.serverPort(); }
    quint16 dataport() const { return dataserver.serverPort(); }

private:
    void read()
    {
        received += command->readAll();
        qsizetype end;
        while ((end = received.indexOf(protocol::frameterminator)) >= 0) {
            const QByteArray request = received.left(end);
            received.remove(0, end + protocol::frameterminator.size());
            requests << request;
            if (answer)
                send(answer(int(requests.size()), request));
        }
    }

    // Parts leave in order: one with a pause waits, and so do the ones after it.
    void send(const Answer &parts)
    {
        queue += parts;
        if (!sending)
            next();
    }

    void next()
    {
        sending = !queue.isEmpty();
        if (!sending)
            return;
        const Part part = queue.takeFirst();
        const auto go = [this, part] {
            switch (part.kind) {
            case Part::Frame:
                if (command)
                    command->write(part.bytes + protocol::frameterminator.toByteArray() + '\n');
                break;
            case Part::Data:
                if (datasocket)
                    datasocket->write(part.bytes);
                break;
            case Part::Close:
                if (datasocket)
                    datasocket->disconnectFromHost();
                if (command)
                    command->disconnectFromHost();
                break;
            }
            next();
        };
        if (part.pausems > 0)
            QTimer::singleShot(part.pausems, this, go);
        else
            go();
    }

    QTcpServer commandserver;
    QTcpServer dataserver;
    QPointer<QTcpSocket> command;
    QPointer<QTcpSocket> datasocket;
    QByteArray received;
    QList<Part> queue;
    bool sending = false;
};
