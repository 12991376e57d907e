#include "mirrorrun.h"

#include "localfiles.h"
#include "protocol.h"
#include "runview.h"
#include "socketstates.h"
#include "stagedfile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QTcpSocket>

namespace {

// The step message: posted to the run's own event queue so that the next
// request goes out only after the event that finished the last exchange has returned.
class StepEvent : public QEvent
{
public:
    StepEvent(int code, int argument, quint64 run)
        : QEvent(type()), code(code), argument(argument), run(run)
    {
    }

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    const int code;
    const int argument;
    const quint64 run; // steps of an earlier run are dropped
};

constexpr qsizetype readchunk = 20000;

std::optional<quint16> porttext(const QString &text)
{
    bool ok = false;
    const uint port = text.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

MirrorRun::MirrorRun(RunView &view, QObject *parent)
    : QObject(parent), view(view), wscktcommand(new QTcpSocket(this)), wscktdata(new QTcpSocket(this))
{
    for (QTcpSocket *socket : {wscktcommand, wscktdata}) {
        connect(socket, &QAbstractSocket::stateChanged, this,
                [this, socket](QAbstractSocket::SocketState state) {
                    socketstatechanged(socket, socketstatenumber(state));
                });
        connect(socket, &QAbstractSocket::connected, this, [socket] {
            // Requests are single small writes: without this each one waits
            // for the device's delayed acknowledgement.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        });
        connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { socketfailed(socket); });
    }
    connect(wscktcommand, &QIODevice::readyRead, this, &MirrorRun::wscktcommandDataAvailable);
    connect(wscktdata, &QIODevice::readyRead, this, &MirrorRun::wscktdataDataAvailable);
    connect(wscktdata, &QIODevice::bytesWritten, this, [this] {
        noteactivity();
        if (uploadsource)
            continueupload();
    });
    inactivitytimer.setSingleShot(true);
    connect(&inactivitytimer, &QTimer::timeout, this, [this] {
        failrun(RunOutcome::Stalled,
                QStringLiteral("The device has not answered for %1 seconds; giving up.").arg(inactivitylimit));
    });
}

MirrorRun::~MirrorRun()
{
    // No log lines or signals while the run's owner is going away.
    running = false;
    wscktcommand->disconnect(this);
    wscktdata->disconnect(this);
    wscktdata->abort();
    wscktcommand->abort();
}

void MirrorRun::setInactivityLimit(int seconds)
{
    inactivitylimit = qMax(0, seconds);
    if (inactivitylimit > 0)
        inactivitytimer.setInterval(inactivitylimit * 1000);
    else
        inactivitytimer.stop();
}

bool MirrorRun::startrun(const QString &address, const QString &commandport, const QString &dataport)
{
    if (running)
        return false;

    folder = -1;
    targetfolder = view.targetFolder();
    try {
        folderlist = buildfolderlist(view.exploreChecked(), maxexplore, targetfolder);
    } catch (const FolderListError &error) {
        view.showError(error.message);
        return false;
    }
    if (view.debugChecked() && !dryrun)
        createdebugfolder();

    view.enableStart(false);
    view.clearLog();
    view.appendLog(QStringLiteral("Connect to %1:%2 and %3").arg(address, commandport, dataport));

    ++rungeneration;
    runstats = RunStats{};
    runstats.dryrun = dryrun;
    plannedsizes.clear();
    runclock.start();
    commandbuffer.clear();
    replyawaited = false;
    databuffer.clear();
    downloadfile.reset();
    downloadbytes = 0;
    connectionstate = tea800state::ea800unconnected;

    const std::optional<quint16> command = porttext(commandport);
    const std::optional<quint16> data = porttext(dataport);
    if (address.trimmed().isEmpty() || !command || !data
        || wscktdata->state() != QAbstractSocket::UnconnectedState
        || wscktcommand->state() != QAbstractSocket::UnconnectedState) {
        view.appendError(QStringLiteral("Connect failed: %1:%2 and %3").arg(address, commandport, dataport));
        running = true;
        endrun(RunOutcome::ConnectFailed);
        return false;
    }

    running = true;
    connectedsockets = 0;
    noteactivity();
    wscktdata->connectToHost(address.trimmed(), *data);
    wscktcommand->connectToHost(address.trimmed(), *command);
    return true;
}

void MirrorRun::createdebugfolder()
{
    debugfoldername = QCoreApplication::applicationDirPath() + QStringLiteral("/debug/")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) + QLatin1Char('/');
    forcedirectories(debugfoldername);
}

void MirrorRun::closerun()
{
    running = false;
    inactivitytimer.stop();
    uploadsource.reset();
    for (QTcpSocket *socket : {wscktdata, wscktcommand}) {
        // A connected socket is closed gracefully, after what it still has to
        // send; one that is still connecting is dropped at once.
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->close();
        else if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    connectionstate = tea800state::ea800unconnected;
    replyawaited = false;
    // An unfinished download leaves nothing behind: the file under its final
    // name is replaced only when all of it has arrived.
    downloadfile.reset();
    discarding = false;
    uploadwritten = false;
    downloadfilelist.clear();
    folderlist.clear();
    uploadfilelist.clear();
    runstats.elapsedms = runclock.isValid() ? runclock.elapsed() : 0;
    view.setStatus(QStringLiteral("Done."));
    view.enableStart(true);
}

void MirrorRun::finishrun()
{
    const bool wasrunning = running;
    closerun();
    if (wasrunning) {
        view.appendLog(QStringLiteral("Run abandoned."));
        reportend(RunOutcome::Abandoned);
    }
}

void MirrorRun::abandonrun(const QString &reason)
{
    if (running)
        failrun(RunOutcome::Abandoned, reason);
}

void MirrorRun::failrun(RunOutcome outcome, const QString &message)
{
    if (!running)
        return;
    view.appendError(message);
    endrun(outcome);
    view.setStatus(QStringLiteral("Failed: ") + message);
}

void MirrorRun::endrun(RunOutcome outcome)
{
    closerun();
    reportend(outcome);
}

void MirrorRun::reportend(RunOutcome outcome)
{
    view.appendLog(runstats.summaryline());
    emit runFinished(outcome);
}

void MirrorRun::noteactivity()
{
    if (running && inactivitylimit > 0)
        inactivitytimer.start();
}

void MirrorRun::socketstatechanged(QTcpSocket *socket, int newstate)
{
    if (newstate == notreportedsocketstate)
        return;
    int &reported = socket == wscktcommand ? commandsocketstate : datasocketstate;
    if (reported == newstate)
        return;
    view.appendLog(QStringLiteral("%1 socket: from %2 to %3")
                       .arg(socket == wscktcommand ? QStringLiteral("Command") : QStringLiteral("Data"),
                            socketstatename(reported), socketstatename(newstate)));
    reported = newstate;
    if (socket->state() == QAbstractSocket::ConnectedState)
        ++connectedsockets;
}

void MirrorRun::socketfailed(QTcpSocket *socket)
{
    if (!running)
        return;
    const QString which = socket == wscktcommand ? QStringLiteral("Command") : QStringLiteral("Data");
    const QString reason = socket->error() == QAbstractSocket::RemoteHostClosedError
        ? QStringLiteral("closed by the device")
        : socket->errorString();
    if (connectedsockets < 2) {
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: %1 connection: %2").arg(which, reason));
    } else {
        failrun(RunOutcome::ConnectionLost, QStringLiteral("Connection lost: %1 connection %2").arg(which.toLower(), reason));
    }
}

bool MirrorRun::event(QEvent *event)
{
    if (event->type() == StepEvent::type()) {
        const auto *step = static_cast<StepEvent *>(event);
        if (running && step->run == rungeneration)
            dostep(step->code, step->argument);
        return true;
    }
    return QObject::event(event);
}

void MirrorRun::poststep(int code, int argument)
{
    QCoreApplication::postEvent(this, new StepEvent(code, argument, rungeneration));
}

void MirrorRun::dostep(int code, int argument)
{
    switch (code) {
    case steplistfile:
    case stepxmlfile: {
        const TFolderitem &item = *folderlist.at(argument);
        connectionstate = code == steplistfile ? tea800state::ea800listfiles : tea800state::ea800xmlfile;
        view.setStatus(QStringLiteral("List ") + item.downloadpath.mid(targetfolder.size()).left(400));
        view.setProgressPosition(0);
        sendrequest(code == steplistfile ? protocol::listfilerequest(item.id) : protocol::xmlfilerequest(item.id));
        break;
    }
    case stepdownload: {
        const TFileItem &head = *downloadfilelist.front();
        connectionstate = tea800state::ea800getfile;
        view.setStatus(QStringLiteral("Down ") + head.filename);
        view.setProgressPosition(0);
        sendrequest(protocol::downloadrequest(head.folderid, head.remotepath, head.filename));
        break;
    }
    case stepupload: {
        const TFileItem &head = *uploadfilelist.front();
        connectionstate = tea800state::ea800uploadfile;
        view.setStatus(QStringLiteral("Up ") + head.filename);
        view.setProgressPosition(0);
        // The size first, then the digest: the request announces both.
        uploadsize = getfilesize(head.localuploadfilename);
        const std::optional<QByteArray> digest = filemd5(head.localuploadfilename);
        if (uploadsize < 0 || !digest) {
            failrun(RunOutcome::LocalError,
                    QStringLiteral("Upload failed: cannot read %1").arg(head.localuploadfilename));
            return;
        }
        sendrequest(protocol::uploadrequest(head.folderid, uploadsize, head.filename, *digest));
        break;
    }
    case stepfinish:
        closerun();
        view.appendLog(QStringLiteral("Done. Disconnecting."));
        reportend(RunOutcome::Completed);
        break;
    }
}

void MirrorRun::sendrequest(const QByteArray &request)
{
    if (wscktcommand->state() != QAbstractSocket::ConnectedState) {
        failrun(RunOutcome::ConnectionLost, QStringLiteral("Connection lost: command connection is not connected"));
        return;
    }
    // The device cannot have answered a request it has not seen: what is still
    // in the buffer came unasked and must not pass for the reply to this one.
    const qsizetype unasked = commandbuffer.indexOf(protocol::frameterminator);
    if (unasked >= 0) {
        view.appendError(QStringLiteral("Ignored a reply the device sent before it was asked: %1")
                             .arg(printablereply(commandbuffer.left(unasked))));
    }
    commandbuffer.clear();
    // One write per request: a frame split over two segments waits for the
    // device's delayed acknowledgement.
    wscktcommand->write(request);
    replyawaited = true;
}

void MirrorRun::wscktcommandDataAvailable()
{
    noteactivity();
    commandbuffer += wscktcommand->readAll();
    handlecommandframes();
}

void MirrorRun::handlecommandframes()
{
    // A frame that arrives in a state that expects none stays in the buffer
    // until a state takes it; a pass that consumes nothing ends the loop.
    while (running && commandbuffer.contains(protocol::frameterminator)) {
        if (!handlecommandreply())
            break;
    }
}

void MirrorRun::consumeframe(qsizetype terminatorat)
{
    commandbuffer.remove(0, terminatorat + protocol::frameterminator.size() + protocol::bytesafterterminator);
}

bool MirrorRun::handlecommandreply()
{
    const qsizetype at = commandbuffer.indexOf(protocol::frameterminator);
    if (at < 0)
        return false;
    // Past the greeting, a frame is a reply only while a request waits for one;
    // until the next request goes out it stays in the buffer.
    const bool greeting = connectionstate == tea800state::ea800unconnected
        || connectionstate == tea800state::ea800connected1;
    if (!greeting && !replyawaited)
        return false;

    switch (connectionstate) {
    case tea800state::ea800unconnected:
        consumeframe(at);
        connectionstate = tea800state::ea800connected1;
        return true;

    case tea800state::ea800connected1:
        connectionstate = tea800state::ea800connected2;
        view.appendLog(QStringLiteral("Connected, beginning download..."));
        folder = 0;
        commandbuffer.clear();
        poststep(steplistfile, 0);
        return true;

    case tea800state::ea800listfiles:
    case tea800state::ea800xmlfile: {
        const bool xml = connectionstate == tea800state::ea800xmlfile;
        const QByteArray body = commandbuffer.left(at);
        consumeframe(at);
        replyawaited = false;
        const std::optional<qint32> length = protocol::announcedlength(
            body, xml ? protocol::ReplyKind::XmlListing : protocol::ReplyKind::Listing);
        if (!length) {
            failrun(RunOutcome::ProtocolError,
                    QStringLiteral("Protocol error: the listing reply for %1 announces no length: %2")
                        .arg(folderlabel(folder), printablereply(body)));
            return true;
        }
        if (*length == 0) {
            ++runstats.folderslisted;
            nextfolder();
            return true;
        }
        downloadbytes = *length;
        view.setProgressPosition(0);
        view.setProgressMaximum(downloadbytes);
        connectionstate = xml ? tea800state::ea800xmlingfiles : tea800state::ea800listingfiles;
        takewaitingdata();
        return true;
    }

    case tea800state::ea800getfile: {
        const QByteArray body = commandbuffer.left(at);
        consumeframe(at);
        replyawaited = false;
        const std::optional<qint32> length = protocol::announcedlength(body, protocol::ReplyKind::Download);
        const TFileItem &head = *downloadfilelist.front();
        if (!length || *length < 0) {
            failrun(RunOutcome::ProtocolError,
                    QStringLiteral("Protocol error: the download reply for %1 announces %2: %3")
                        .arg(head.filename, length ? QStringLiteral("a negative length") : QStringLiteral("no length"),
                             printablereply(body)));
            return true;
        }
        if (*length == 0) {
            downloadfilelist.pop_front();
            nextfile();
            return true;
        }
        downloadbytes = *length;
        downloadreceived = 0;
        view.setProgressPosition(0);
        view.setProgressMaximum(downloadbytes);
        connectionstate = tea800state::ea800gettingfile;
        takewaitingdata();
        return true;
    }

    case tea800state::ea800uploadfile: {
        // Only this frame is taken: the device's receipt for a short upload
        // can arrive in the same read.
        const QByteArray body = commandbuffer.left(at);
        view.appendLog(QString::fromUtf8(commandbuffer.left(at + protocol::frameterminator.size())));
        consumeframe(at);
        const QByteArray word = protocol::replyword(body);
        if (word == "refused" || word == "error") {
            replyawaited = false;
            const TFileItem &head = *uploadfilelist.front();
            view.appendError(QStringLiteral("Upload refused by the device: %1").arg(head.filename));
            ++runstats.refused;
            uploadfilelist.pop_front();
            poststep(uploadfilelist.empty() ? stepfinish : stepupload);
            return true;
        }
        // The device's receipt for the bytes is still to come.
        sendupload();
        return true;
    }

    case tea800state::ea800uploadingfile:
        // The device's receipt for an upload counts only once every byte is out.
        if (!uploadwritten)
            return false;
        finishupload(at);
        return true;

    default:
        return false;
    }
}

QString MirrorRun::folderlabel(int folderindex) const
{
    if (folderindex < 0 || folderindex >= int(folderlist.size()))
        return QStringLiteral("folder index %1").arg(folderindex);
    return QStringLiteral("folder %1 (%2)").arg(folderlist[folderindex]->id).arg(folderlist[folderindex]->downloadpath);
}

QString MirrorRun::printablereply(const QByteArray &body)
{
    QString text = QString::fromUtf8(body.left(200));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\x0a"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}
