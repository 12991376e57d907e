// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "framereader.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>

class QTcpSocket;

// The two TCP connections of a run: the command connection, cut into frames,
// and the data connection, whose bytes belong to an announced transfer or to
// nothing. It opens them, sends requests, drops what cannot answer a request,
// waits for the data connection to go quiet when asked, and closes them so that
// nothing sent is lost. It knows nothing of what the frames mean.
class DeviceConnection : public QObject
{
    Q_OBJECT

public:
    explicit DeviceConnection(QObject *parent = nullptr);
    ~DeviceConnection() override;

    // Opens the data connection, then the command connection. A failure Qt
    // knows at once is signalled from in here.
    void open(const QString &address, quint16 commandport, quint16 dataport);
    // Closes both gracefully, after what they still have to send; closed()
    // follows, at once when nothing is open. Unread bytes are dropped first:
    // a close with unread bytes would reset the connection and lose what is
    // still on its way to the device.
    void close();
    // Drops both at once, and everything held.
    void abort();
    bool isclosed() const;

    // Sends a request in one write. Frames and data bytes that came before it
    // cannot answer it: they are dropped, the frames returned.
    QByteArrayList sendrequest(const QByteArray &request);

    // A whole frame from the device; early: it came while an upload's bytes
    // had not all reached the device, so it cannot be that upload's receipt.
    struct Frame
    {
        QByteArray body;
        bool early = false;
    };
    // The oldest whole frame from the device, if any.
    std::optional<Frame> takeframe();
    // The whole frames waiting, oldest first.
    const std::deque<Frame> &waitingframes() const { return waiting; }
    // Drops the frames held; returns their bodies.
    QByteArrayList clearframes();
    // The frames waiting now came before an upload's bytes reached the device.
    void markframesearly();

    QTcpSocket &data() { return *datasocket; }
    // Drops the data bytes waiting; returns how many there were.
    qint64 dropdata();
    // Bytes the data connection has not yet got to the device.
    qint64 unsentdata() const;

    // Calls then() once the data connection has been quiet for a moment (a
    // few round trips of the device's replies, times `moments`), dropping what
    // comes meanwhile.
    void settle(std::function<void()> then, int moments = 1);
    // An announced transfer begins, or has ended with or without bytes around
    // it: stray bytes are timed from its end, and a few clean transfers in a
    // row end the waits for a quiet connection. Returns whether the transfer
    // was clean: it also is not when data bytes an unasked frame announced
    // may have been among its own.
    void transferbegan();
    bool transferended(bool clean);
    void cancelsettle();
    // What settle() dropped since it was called.
    qint64 settledbytes() const { return run.droppedwhilesettling; }
    // The quickest answer of the run, from a request to the first bytes of its
    // answer: the device's round trip when nothing else is on its way.
    std::chrono::milliseconds shortestroundtrip() const { return std::chrono::milliseconds(std::max<qint64>(run.shortestroundtripms, 0)); }
    // From the last request to the first bytes of its answer.
    std::chrono::milliseconds lastroundtrip() const { return std::chrono::milliseconds(run.roundtripms); }

    // A frame nobody asked for announced `length` data bytes: they are no
    // part of any transfer. Stray bytes dropped since the last transfer began
    // count first; the rest are dropped by a quiet moment before the next
    // request, and a transfer that begins before they all came is not clean.
    void setaside(qint64 length);
    // Whether the next request must wait for a quiet connection first.
    bool needsquiet() const { return run.suspicious || run.owed > 0; }

    // Whether both connections were open at once: a failure before that is
    // a failure to connect, after it a lost connection.
    bool wereconnected() const { return run.connectedsockets >= 2; }
    // How the device closed a connection, once it has: empty while both are open.
    QString lostreason() const { return run.lost; }

    // Once the device has sent data bytes outside a transfer, each request
    // waits for the data connection to be quiet first (settle()), until a
    // few transfers in a row come clean.
    void distrust();
    bool distrusted() const { return run.suspicious; }

signals:
    // Bytes came on the command connection (frames may be whole now), or on the data connection.
    void commandready();
    void dataready();
    // The upload's bytes were handed to the system.
    void datawritten();
    // Both connections are open; the device's greeting follows.
    void connected();
    // A connection changed its state, in the words of the log: "Command socket: from Closed to Opened".
    void socketstate(const QString &line);
    // A connection failed or the device closed it: cause says how, in a
    // few words ("Data connection: Connection refused"); hint what to try.
    void failed(bool command, const QString &cause, const QString &hint);
    // More came on the command connection than the run holds: a frame without
    // its end (unframed), or frames nobody reads.
    void overflowed(bool unframed);
    // Both connections are closed after close().
    void closed();

private:
    void readcommand();
    void socketstatechanged(QTcpSocket *socket, int newstate);
    void socketfailed(QTcpSocket *socket);

    QTcpSocket *commandsocket;
    QTcpSocket *datasocket;
    CommandFrameReader frames;
    std::deque<Frame> waiting;
    qsizetype waitingbytes = 0;
    bool closing = false;
    QTimer settletimer;
    QTimer closetimer; // the longest the connections may take to close gracefully
    std::function<void()> settled;

    // What the connections of this run have shown of the device: a fresh
    // value each time they are opened.
    struct Session
    {
        QString address;
        int commandsocketstate = 8; // last state written to the log, as numbered there
        int datasocketstate = 8;
        int connectedsockets = 0;
        bool suspicious = false;
        QString lost;
        QElapsedTimer sincerequest; // from the last request to its answer
        qint64 roundtripms = 0;
        qint64 shortestroundtripms = -1;
        QElapsedTimer sincetransfer; // from the end of the last announced transfer
        qint64 latestray = 0;        // the latest stray bytes came this long after a transfer
        int cleantransfers = 0;      // clean transfers in a row while distrusted
        qint64 unattributed = 0;     // stray bytes dropped since the last transfer began
        qint64 owed = 0;             // data bytes set aside that have not come yet
        bool owedmaycome = false;    // some never came by the end of a quiet moment: they may still
        bool startedowing = false;   // the transfer under way began while bytes were owed
        QElapsedTimer settleclock;   // from the start of the quiet moment waited for
        qint64 droppedwhilesettling = 0;
    };
    Session run;
};
