// SPDX-License-Identifier: GPL-3.0-or-later
#include "deviceconnection.h"

#include "connecthints.h"
#include "printable.h"
#include "sendnow.h"
#include "socketstates.h"

#include <QTcpSocket>

#include <algorithm>

namespace {

// Bytes Qt may hold for a connection that nobody reads yet: enough to keep a
// download streaming, bounded against a device that sends what was not asked.
constexpr qint64 datareadbuffer = 1024 * 1024;

// The quiet moment before a request, in round trips of the device's replies
// or in the lateness of its stray bytes so far, and its bounds. A fetch
// repeated for doubtful edges waits several moments, up to the longest wait.
constexpr qint64 settleroundtrips = 2;
constexpr qint64 shortestsettlems = 1;
constexpr qint64 longestsettlems = 1000;
constexpr qint64 longestwaitms = 4 * longestsettlems;
// However long bytes keep coming, a quiet moment ends after this long.
constexpr qint64 longestsettlingms = 10000;

// Clean transfers in a row after which requests no longer wait for a quiet connection.
constexpr int trustagainafter = 3;

// A graceful close that takes longer than this is cut short.
constexpr int closelimitms = 5000;

} // namespace

DeviceConnection::DeviceConnection(QObject *parent)
    : QObject(parent), commandsocket(new QTcpSocket(this)), datasocket(new QTcpSocket(this))
{
    for (QTcpSocket *socket : {commandsocket, datasocket}) {
        connect(socket, &QAbstractSocket::stateChanged, this, [this, socket](QAbstractSocket::SocketState state) {
            socketstatechanged(socket, socketstatenumber(state));
        });
        connect(socket, &QAbstractSocket::connected, this, [socket] {
            // Requests are single small writes: without this each one waits
            // for the device's delayed acknowledgement.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { socketfailed(socket); });
        connect(socket, &QAbstractSocket::disconnected, this, [this] {
            if (closing && isclosed()) {
                closing = false;
                closetimer.stop();
                emit closed();
            }
        });
    }
    commandsocket->setReadBufferSize(frames.maximum());
    datasocket->setReadBufferSize(datareadbuffer);
    connect(commandsocket, &QIODevice::readyRead, this, &DeviceConnection::readcommand);
    connect(datasocket, &QIODevice::readyRead, this, [this] {
        if (settletimer.isActive()) {
            // Still coming: the quiet moment starts again, and from now on
            // lasts longer than the device's stray bytes come late.
            run.droppedwhilesettling += dropdata();
            if (run.sincetransfer.isValid())
                run.latestray = std::max(run.latestray, run.sincetransfer.elapsed());
            // A device that never stops sending is not waited for without end.
            if (run.settleclock.elapsed() < longestsettlingms)
                settletimer.start();
            return;
        }
        emit dataready();
    });
    connect(datasocket, &QIODevice::bytesWritten, this, &DeviceConnection::datawritten);
    closetimer.setSingleShot(true);
    settletimer.setTimerType(Qt::PreciseTimer);
    // What has not left by then never will: the connections are dropped.
    connect(&closetimer, &QTimer::timeout, this, &DeviceConnection::abort);
    settletimer.setSingleShot(true);
    connect(&settletimer, &QTimer::timeout, this, [this] {
        run.droppedwhilesettling += dropdata();
        // Set-aside bytes that have not come by now may never come, or come late.
        run.owedmaycome = run.owedmaycome || run.owed > 0;
        run.owed = 0;
        if (settled)
            std::exchange(settled, nullptr)();
    });
}

DeviceConnection::~DeviceConnection()
{
    // No signals while the owner is going away.
    commandsocket->disconnect(this);
    datasocket->disconnect(this);
    datasocket->abort();
    commandsocket->abort();
}

void DeviceConnection::open(const QString &deviceaddress, quint16 commandport, quint16 dataport)
{
    // Nothing the device showed an earlier run carries over.
    run = Session{};
    run.address = deviceaddress;
    closing = false;
    waiting.clear();
    waitingbytes = 0;
    frames.clear();
    datasocket->connectToHost(run.address, dataport);
    if (datasocket->state() != QAbstractSocket::UnconnectedState)
        commandsocket->connectToHost(run.address, commandport);
}

void DeviceConnection::close()
{
    cancelsettle();
    closing = true;
    for (QTcpSocket *socket : {datasocket, commandsocket}) {
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->skip(socket->bytesAvailable());
            socket->disconnectFromHost();
        } else if (socket->state() != QAbstractSocket::UnconnectedState) {
            // Still connecting: dropped at once.
            socket->abort();
        }
    }
    clearframes();
    if (isclosed()) {
        closing = false;
        emit closed();
    } else {
        closetimer.start(closelimitms);
    }
}

void DeviceConnection::abort()
{
    cancelsettle();
    closetimer.stop();
    datasocket->abort();
    commandsocket->abort();
    clearframes();
    if (closing) {
        closing = false;
        emit closed();
    }
}

bool DeviceConnection::isclosed() const
{
    return datasocket->state() == QAbstractSocket::UnconnectedState
        && commandsocket->state() == QAbstractSocket::UnconnectedState;
}

QByteArrayList DeviceConnection::sendrequest(const QByteArray &request)
{
    const QByteArrayList unasked = clearframes();
    dropdata();
    // One write per request, handed to the connection at once: a frame split
    // over two segments waits for the device's delayed acknowledgement.
    sendnow(*commandsocket, request);
    run.sincerequest.start();
    return unasked;
}

void DeviceConnection::readcommand()
{
    if (!frames.append(commandsocket->readAll())) {
        emit overflowed(true);
        return;
    }
    while (std::optional<QByteArray> body = frames.takeframe()) {
        waitingbytes += body->size();
        waiting.push_back(Frame{std::move(*body), false});
    }
    // Frames nobody takes up are held no more than one long frame would be.
    if (waitingbytes + frames.buffered() > frames.maximum()) {
        clearframes();
        emit overflowed(false);
        return;
    }
    if (run.sincerequest.isValid()) {
        run.roundtripms = run.sincerequest.elapsed();
        run.sincerequest.invalidate();
        if (run.shortestroundtripms < 0 || run.roundtripms < run.shortestroundtripms)
            run.shortestroundtripms = run.roundtripms;
    }
    emit commandready();
}

std::optional<DeviceConnection::Frame> DeviceConnection::takeframe()
{
    if (waiting.empty())
        return std::nullopt;
    Frame frame = std::move(waiting.front());
    waiting.pop_front();
    waitingbytes -= frame.body.size();
    return frame;
}

QByteArrayList DeviceConnection::clearframes()
{
    QByteArrayList bodies;
    for (Frame &frame : waiting)
        bodies.append(std::move(frame.body));
    for (QByteArray &body : frames.clear())
        bodies.append(std::move(body));
    waiting.clear();
    waitingbytes = 0;
    return bodies;
}

void DeviceConnection::markframesearly()
{
    for (Frame &frame : waiting)
        frame.early = true;
}

qint64 DeviceConnection::dropdata()
{
    const qint64 available = datasocket->bytesAvailable();
    if (available <= 0)
        return 0;
    datasocket->skip(available);
    // What was set aside is dropped first; the rest is for a frame still to come to claim.
    const qint64 claimed = std::min(run.owed, available);
    run.owed -= claimed;
    run.unattributed += available - claimed;
    return available;
}

qint64 DeviceConnection::unsentdata() const
{
    return unsentbytes(*datasocket);
}

void DeviceConnection::settle(std::function<void()> then, int moments)
{
    settled = std::move(then);
    run.settleclock.start();
    run.droppedwhilesettling = dropdata();
    const qint64 moment = std::clamp(settleroundtrips * std::max(run.roundtripms, run.latestray), shortestsettlems, longestsettlems);
    settletimer.start(int(std::min(moment * std::max(moments, 1), longestwaitms)));
}

void DeviceConnection::transferbegan()
{
    run.startedowing = run.owed > 0 || run.owedmaycome;
    run.owed = 0;
    run.owedmaycome = false;
    run.unattributed = 0;
}

bool DeviceConnection::transferended(bool clean)
{
    clean = clean && !std::exchange(run.startedowing, false);
    run.sincetransfer.start();
    if (!run.suspicious)
        return clean;
    // A connection that has been clean for a while is trusted again: the waits cost every request.
    if (clean && run.droppedwhilesettling == 0) {
        if (++run.cleantransfers >= trustagainafter)
            run.suspicious = false;
    } else {
        run.cleantransfers = 0;
    }
    return clean;
}

void DeviceConnection::distrust()
{
    run.suspicious = true;
    run.cleantransfers = 0;
}

void DeviceConnection::setaside(qint64 length)
{
    if (length <= 0)
        return;
    const qint64 claimed = std::min(run.unattributed, length);
    run.unattributed -= claimed;
    run.owed += length - claimed;
}

void DeviceConnection::cancelsettle()
{
    settletimer.stop();
    settled = nullptr;
}

void DeviceConnection::socketstatechanged(QTcpSocket *socket, int newstate)
{
    if (newstate == notreportedsocketstate)
        return;
    int &reported = socket == commandsocket ? run.commandsocketstate : run.datasocketstate;
    if (reported == newstate)
        return;
    emit socketstate(QStringLiteral("%1 socket: from %2 to %3")
                          .arg(socket == commandsocket ? QStringLiteral("Command") : QStringLiteral("Data"),
                               socketstatename(reported), socketstatename(newstate)));
    reported = newstate;
    if (socket->state() == QAbstractSocket::ConnectedState && ++run.connectedsockets == 2)
        emit connected();
}

void DeviceConnection::socketfailed(QTcpSocket *socket)
{
    if (closing)
        return;
    const bool command = socket == commandsocket;
    const QString which = command ? QStringLiteral("Command") : QStringLiteral("Data");
    const QString reason = socket->error() == QAbstractSocket::RemoteHostClosedError
        ? QStringLiteral("closed by the device")
        : socket->errorString();
    if (!wereconnected()) {
        emit failed(command, QStringLiteral("%1 connection: %2").arg(which, reason),
                    connecthint(socket->error(), reason, run.address));
        return;
    }
    // What the device sent before it closed still counts: a receipt, the rest of a file.
    if (command)
        readcommand();
    else if (socket->bytesAvailable() > 0)
        emit dataready();
    const QString cause = QStringLiteral("%1 connection %2").arg(which.toLower(), reason);
    if (run.lost.isEmpty())
        run.lost = QStringLiteral("Connection lost: ") + cause;
    emit failed(command, cause, {});
}
