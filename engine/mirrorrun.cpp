#include "mirrorrun.h"

#include "connecthints.h"
#include "localfiles.h"
#include "printable.h"
#include "protocol.h"
#include "replyhandling.h"
#include "runview.h"
#include "sendnow.h"
#include "socketstates.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QTcpSocket>

#include <limits>

namespace {

// The step message: posted to the run's own event queue so that the next
// request goes out only after the event that finished the last exchange has returned.
class StepEvent : public QEvent
{
public:
    StepEvent(Step step, quint64 run) : QEvent(type()), step(step), run(run) { }

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    const Step step;
    const quint64 run;
};

// Bytes Qt may hold for a connection that nobody reads yet: enough to keep a
// download streaming, bounded against a device that sends what was not asked.
constexpr qint64 datareadbuffer = 1024 * 1024;

// The most a file's bytes take of one turn of the event loop.
constexpr qint64 receiveslice = 2 * 1024 * 1024;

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
    : QObject(parent)
    , view(view)
    , wscktcommand(new QTcpSocket(this))
    , wscktdata(new QTcpSocket(this))
    , planner(view, runstats, [this](Step step) { poststep(step); })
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
    wscktcommand->setReadBufferSize(commandframes.maximum());
    wscktdata->setReadBufferSize(datareadbuffer);
    connect(wscktcommand, &QIODevice::readyRead, this, &MirrorRun::wscktcommandDataAvailable);
    connect(wscktdata, &QIODevice::readyRead, this, &MirrorRun::wscktdataDataAvailable);
    connect(wscktdata, &QIODevice::bytesWritten, this, &MirrorRun::continueupload);

    inactivitytimer.setSingleShot(true);
    connect(&inactivitytimer, &QTimer::timeout, this, &MirrorRun::checkinactivity);
    greetingtimer.setSingleShot(true);
    connect(&greetingtimer, &QTimer::timeout, this, [this] {
        failrun(RunOutcome::ConnectFailed,
                QStringLiteral("Connect failed: the device at %1 did not greet within %2 seconds")
                    .arg(quoted(runoptions.address.trimmed()), QString::number(runoptions.greetingseconds)),
                timeouthint(runoptions.address));
    });
    receipttimer.setSingleShot(true);
    connect(&receipttimer, &QTimer::timeout, this, [this] {
        uploaddone(UploadEnd::Unconfirmed, {});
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

bool MirrorRun::startrun(const RunOptions &options)
{
    if (running)
        return false;
    runoptions = options;
    runstats = RunStats{};
    runstats.dryrun = options.dryrun;
    if (!planner.startrun(options))
        return false;
    if (options.debug && !options.dryrun)
        createdebugfolder();

    view.enableStart(false);
    view.clearLog();
    ++rungeneration;
    running = true;
    runclock.start();
    commandframes.clear();
    listing.abandon();
    download.abandon();
    upload.close();
    connectionstate = tea800state::ea800unconnected;
    replyexpected = true;
    connectedsockets = 0;

    // A dry run writes nothing, so it neither needs the target to itself nor makes the lock's folder.
    if (!options.dryrun) {
        const TargetLock::Result locked = targetlock.take(options.targetfolder);
        if (locked != TargetLock::Result::Taken) {
            failrun(locked == TargetLock::Result::Held ? RunOutcome::TargetBusy : RunOutcome::LocalError,
                    targetlock.message());
            return true;
        }
    }
    view.appendLog(QStringLiteral("Connect to %1:%2 and %3")
                       .arg(printable(options.address), printable(options.commandport), printable(options.dataport)));
    noteprogress();

    const std::optional<quint16> command = porttext(options.commandport);
    const std::optional<quint16> data = porttext(options.dataport);
    if (options.address.trimmed().isEmpty() || !command || !data
        || wscktdata->state() != QAbstractSocket::UnconnectedState
        || wscktcommand->state() != QAbstractSocket::UnconnectedState) {
        failrun(RunOutcome::ConnectFailed,
                QStringLiteral("Connect failed: %1:%2 and %3")
                    .arg(printable(options.address), printable(options.commandport), printable(options.dataport)));
        return true;
    }
    if (options.greetingseconds > 0)
        greetingtimer.start(options.greetingseconds * 1000);
    // A failure Qt knows at once is reported from in here; the run's end still
    // reaches the front end through the event loop.
    wscktdata->connectToHost(options.address.trimmed(), *data);
    if (running)
        wscktcommand->connectToHost(options.address.trimmed(), *command);
    return true;
}

void MirrorRun::createdebugfolder()
{
    debugfoldername = QCoreApplication::applicationDirPath() + QStringLiteral("/debug/")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) + QLatin1Char('/');
    forcedirectories(debugfoldername);
}

bool MirrorRun::event(QEvent *event)
{
    if (event->type() == StepEvent::type()) {
        const auto *step = static_cast<StepEvent *>(event);
        if (running && step->run == rungeneration)
            dostep(step->step);
        return true;
    }
    return QObject::event(event);
}

void MirrorRun::poststep(Step step)
{
    if (!step.failure.isEmpty()) {
        failrun(RunOutcome::LocalError, step.failure);
        return;
    }
    if (step.islater()) {
        // The device waits for the run's own work, which is no silence of its own.
        inactivitytimer.stop();
        return;
    }
    // Whatever the run worked out before this step was its own time, not the device's.
    noteprogress();
    QCoreApplication::postEvent(this, new StepEvent(step, rungeneration));
}

void MirrorRun::dostep(Step step)
{
    switch (step.code) {
    case steplistfile:
    case stepxmlfile: {
        const TFolderitem &item = *planner.folderlist.at(step.argument);
        connectionstate = step.code == steplistfile ? tea800state::ea800listfiles : tea800state::ea800xmlfile;
        view.setStatus(QStringLiteral("List ") + printable(planner.folderstatus(step.argument)));
        view.setProgressPosition(0);
        sendrequest(step.code == steplistfile ? protocol::listfilerequest(item.id) : protocol::xmlfilerequest(item.id));
        break;
    }
    case stepdownload: {
        const TFileItem &head = planner.downloadfilelist.front();
        connectionstate = tea800state::ea800getfile;
        view.setStatus(QStringLiteral("Down ") + printable(head.filename));
        view.setProgressPosition(0);
        sendrequest(protocol::downloadrequest(head.folderid, head.remotepath, head.filename));
        break;
    }
    case stepupload: {
        const TFileItem &head = planner.uploadfilelist.front();
        connectionstate = tea800state::ea800uploadfile;
        view.setStatus(QStringLiteral("Up ") + printable(head.filename));
        view.setProgressPosition(0);
        // The size first, then the digest: the request announces both. The
        // digest was read off the event thread unless the file changed since.
        const std::optional<FileIdentity> identity = fileidentity(head.localuploadfilename);
        const qint64 size = identity ? identity->size : -1;
        std::optional<QByteArray> digest = planner.uploaddigest(head.localuploadfilename);
        if (!digest)
            digest = filemd5(head.localuploadfilename);
        if (size < 0 || !digest || !upload.open(head.localuploadfilename, size)) {
            failrun(RunOutcome::LocalError,
                    QStringLiteral("Upload failed: cannot read %1").arg(quoted(head.localuploadfilename)));
            return;
        }
        sendrequest(protocol::uploadrequest(head.folderid, size, head.filename, *digest));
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
    // The device cannot have answered a request it has not seen: what came
    // before it was unasked and must not pass for the reply to this one.
    for (const QByteArray &unasked : commandframes.clear())
        view.appendError(QStringLiteral("Ignored a reply the device sent before it was asked: %1").arg(quoted(unasked, 200)));
    // One write per request, handed to the connection at once: a frame split
    // over two segments waits for the device's delayed acknowledgement.
    sendnow(*wscktcommand, request);
    replyexpected = true;
    noteprogress();
}

void MirrorRun::wscktcommandDataAvailable()
{
    if (!running)
        return;
    if (!commandframes.append(wscktcommand->readAll())) {
        failrun(RunOutcome::ProtocolError,
                QStringLiteral("Protocol error: the device sent more than %1 bytes on the command connection "
                               "without ending a reply that was asked for")
                    .arg(commandframes.maximum()));
        return;
    }
    handleframes();
}

void MirrorRun::handleframes()
{
    while (running && replyexpected) {
        std::optional<QByteArray> frame = commandframes.takeframe();
        if (!frame)
            return;
        noteprogress();
        const ReplyAction action = handlecommandreply(connectionstate, *frame, replysubject());
        if (action.kind == ReplyAction::Ignore)
            return;
        replyexpected = false;
        carryout(action);
    }
}

QString MirrorRun::replysubject() const
{
    switch (connectionstate) {
    case tea800state::ea800listfiles:
    case tea800state::ea800xmlfile:
        return planner.folderlabel(planner.folder);
    case tea800state::ea800getfile:
        return planner.downloadfilelist.empty() ? QString() : planner.downloadfilelist.front().filename;
    default:
        return {};
    }
}

void MirrorRun::carryout(const ReplyAction &action)
{
    switch (action.kind) {
    case ReplyAction::Ignore:
        break;
    case ReplyAction::GreetingSeen:
        connectionstate = tea800state::ea800connected1;
        replyexpected = true;
        break;
    case ReplyAction::GreetingDone:
        connectionstate = tea800state::ea800connected2;
        greetingtimer.stop();
        emit deviceGreeted();
        view.appendLog(QStringLiteral("Connected, beginning download..."));
        // The device has nothing more to say before the first request.
        commandframes.clear();
        poststep(planner.firstfolder());
        break;
    case ReplyAction::ListingEmpty:
        ++runstats.folderslisted;
        poststep(planner.nextfolder());
        break;
    case ReplyAction::ReceiveListing:
        if (action.length > runoptions.maxlistingbytes) {
            failrun(RunOutcome::ProtocolError,
                    QStringLiteral("Protocol error: the listing of %1 is announced with %2 bytes, more than the "
                                   "%3 bytes a listing may have")
                        .arg(planner.folderlabel(planner.folder), QString::number(action.length),
                             QString::number(runoptions.maxlistingbytes)));
            return;
        }
        connectionstate = connectionstate == tea800state::ea800xmlfile ? tea800state::ea800xmlingfiles
                                                                       : tea800state::ea800listingfiles;
        listing.begin(action.length);
        view.setProgressPosition(0);
        view.setProgressMaximum(action.length);
        takewaitingdata();
        break;
    case ReplyAction::FileEmpty:
        receiveemptyfile();
        break;
    case ReplyAction::ReceiveFile:
        connectionstate = tea800state::ea800gettingfile;
        download.begin(planner.downloadfilelist.front(), action.length,
                       planner.versionpath(planner.downloadfilelist.front()));
        if (const QString failure = download.failure(); !failure.isEmpty())
            view.appendError(failure);
        view.setProgressPosition(0);
        view.setProgressMaximum(action.length);
        takewaitingdata();
        break;
    case ReplyAction::SendUpload:
        view.appendDetail(action.message);
        sendupload();
        break;
    case ReplyAction::UploadRefused:
        view.appendDetail(action.message);
        uploaddone(UploadEnd::Refused, action.message);
        break;
    case ReplyAction::UploadStored:
        view.appendDetail(action.message);
        uploaddone(UploadEnd::Stored, action.message);
        break;
    case ReplyAction::UploadFailed:
        view.appendDetail(action.message);
        uploaddone(UploadEnd::Failed, action.message);
        break;
    case ReplyAction::ProtocolError:
        failrun(RunOutcome::ProtocolError, action.message);
        break;
    }
}

void MirrorRun::wscktdataDataAvailable()
{
    switch (connectionstate) {
    case tea800state::ea800listingfiles:
    case tea800state::ea800xmlingfiles:
        receivelisting();
        break;
    case tea800state::ea800gettingfile:
        receivefile();
        break;
    default:
        // Not expected yet: the bytes wait in the connection until a reply announces them.
        break;
    }
}

void MirrorRun::takewaitingdata()
{
    // Bytes that arrived before their announcing reply are not signalled
    // again: they are taken now. Taking data sends no request.
    if (wscktdata->bytesAvailable() > 0)
        wscktdataDataAvailable();
}

void MirrorRun::receivelisting()
{
    if (!listing.active())
        return;
    const qint64 count = listing.receive(*wscktdata);
    if (count == 0)
        return;
    noteprogress();
    view.addProgress(count);
    if (!listing.complete())
        return;

    if (listing.surplus() > 0) {
        view.appendError(QStringLiteral("Listing of %1 is %2 bytes longer than announced; the surplus is ignored.")
                             .arg(planner.folderlabel(planner.folder), QString::number(listing.surplus())));
        ++runstats.listingfaults;
    }
    planner.parselisting(listing.take());
    ++runstats.folderslisted;
    poststep(planner.nextfolder());
}

void MirrorRun::receivefile()
{
    if (!download.active())
        return;
    // A fast device keeps the connection full: the loop takes a slice at a
    // time so that the window repaints and timers fire during a big file.
    const qint64 count = download.receive(*wscktdata, receiveslice);
    if (const QString failure = download.failure(); !failure.isEmpty())
        view.appendError(failure);
    if (count > 0) {
        noteprogress();
        view.addProgress(count);
    }
    if (download.remaining() > 0) {
        // Bytes Qt holds already are not signalled again.
        if (count == receiveslice && wscktdata->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &MirrorRun::receivefile, Qt::QueuedConnection);
        return;
    }
    filedone();
}

void MirrorRun::filedone()
{
    // The device sends nothing on the data connection before the next request:
    // bytes waiting now belong to this file, so the announced length was short.
    const bool surplus = wscktdata->bytesAvailable() > 0;
    if (surplus)
        wscktdata->skip(wscktdata->bytesAvailable());
    fileended(download.finish(surplus));
}

void MirrorRun::receiveemptyfile()
{
    // The device announces no bytes: a file listed as empty (or without a
    // length) is empty, and the mirror gets it as such; one listed with bytes
    // did not come.
    const TFileItem &head = planner.downloadfilelist.front();
    if (head.filesize <= 0 && getfilesize(head.localdownloadfilename()) == 0) {
        ++runstats.requested;
        ++runstats.present;
        if (view.wantsQuietRecords()) {
            FileRecord record = planner.downloadrecord();
            record.outcome = FileRecord::Outcome::Present;
            view.fileDone(record, {});
        }
        planner.downloadfilelist.pop_front();
        poststep(planner.nextfile());
        return;
    }
    download.begin(head, 0, planner.versionpath(head));
    if (const QString failure = download.failure(); !failure.isEmpty())
        view.appendError(failure);
    fileended(download.finish(false));
}

void MirrorRun::fileended(const DownloadReceiver::Result &result)
{
    const TFileItem &head = planner.downloadfilelist.front();
    FileRecord record = planner.downloadrecord();
    record.bytes = result.bytes;
    ++runstats.requested;
    if (result.stored) {
        record.outcome = FileRecord::Outcome::Downloaded;
        record.versionpath = result.keptas;
        ++runstats.downloaded;
        runstats.downloadedbytes += result.bytes;
        if (!result.keptas.isEmpty())
            ++runstats.versionskept;
        view.fileDone(record, QStringLiteral("Downloaded: %1 (%2 bytes)")
                                  .arg(printable(head.filename), QString::number(head.filesize)));
    } else {
        record.outcome = FileRecord::Outcome::Failed;
        record.reason = result.reason;
        ++runstats.failed;
        view.fileDone(record, result.error);
        if (result.fatal) {
            failrun(RunOutcome::LocalError, cannottakefiles(runoptions.targetfolder, result.errorNumber));
            return;
        }
    }
    planner.downloadfilelist.pop_front();
    poststep(planner.nextfile());
    connectionstate = tea800state::ea800getfile;
}

void MirrorRun::sendupload()
{
    connectionstate = tea800state::ea800uploadingfile;
    view.setProgressMaximum(upload.size());
    continueupload();
}

void MirrorRun::continueupload()
{
    if (!running || !upload.active())
        return;
    qint64 progressed = 0;
    const UploadSender::Progress progress = upload.send(*wscktdata, progressed);
    if (progressed > 0) {
        noteprogress();
        view.addProgress(progressed);
    }
    switch (progress) {
    case UploadSender::Progress::Sending:
        break;
    case UploadSender::Progress::Handed:
        awaitreceipt();
        break;
    case UploadSender::Progress::ReadFailed:
        failrun(RunOutcome::LocalError, upload.error());
        break;
    case UploadSender::Progress::ConnectionFailed:
        failrun(RunOutcome::ConnectionLost, upload.error());
        break;
    }
}

void MirrorRun::awaitreceipt()
{
    // The device may or may not confirm an upload, in words of its own: its next
    // frame within the grace is the receipt; silence means sent, not confirmed.
    replyexpected = true;
    receipttimer.start(runoptions.uploadgracems);
    handleframes();
}

void MirrorRun::uploaddone(UploadEnd end, const QString &words)
{
    receipttimer.stop();
    replyexpected = false;
    upload.close();
    const TFileItem &head = planner.uploadfilelist.front();
    const QString name = printable(head.filename);
    const QString size = QString::number(upload.size());
    FileRecord record = planner.uploadrecord();
    record.reason = words;
    QString logline;
    switch (end) {
    case UploadEnd::Refused:
        record.outcome = FileRecord::Outcome::Refused;
        logline = QStringLiteral("Upload refused by the device: %1: %2").arg(name, words);
        ++runstats.uploadsrefused;
        break;
    case UploadEnd::Stored:
        record.outcome = FileRecord::Outcome::Uploaded;
        record.bytes = upload.size();
        logline = QStringLiteral("Uploaded: %1 (%2 bytes)").arg(name, size);
        ++runstats.uploaded;
        runstats.uploadedbytes += upload.size();
        break;
    case UploadEnd::Failed:
        record.outcome = FileRecord::Outcome::Failed;
        logline = QStringLiteral("Upload failed: the device did not store %1: %2").arg(name, words);
        ++runstats.uploadsfailed;
        break;
    case UploadEnd::Unconfirmed:
        record.outcome = FileRecord::Outcome::Unconfirmed;
        record.bytes = upload.size();
        record.reason = QStringLiteral("sent, not confirmed by the device");
        logline = QStringLiteral("Uploaded: %1 (%2 bytes), sent, not confirmed by the device").arg(name, size);
        ++runstats.unconfirmed;
        runstats.uploadedbytes += upload.size();
        break;
    }
    view.fileDone(record, logline);
    planner.uploadfilelist.pop_front();
    connectionstate = tea800state::ea800uploadfile;
    poststep(planner.nextupload());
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

void MirrorRun::failrun(RunOutcome outcome, const QString &message, const QString &hint)
{
    if (!running)
        return;
    view.appendError(message);
    if (!hint.isEmpty())
        view.appendError(hint);
    closerun();
    reportend(outcome);
    view.setStatus(QStringLiteral("Failed: ") + message);
}

void MirrorRun::closerun()
{
    running = false;
    inactivitytimer.stop();
    receipttimer.stop();
    greetingtimer.stop();
    upload.close();
    for (QTcpSocket *socket : {wscktdata, wscktcommand}) {
        // A connected socket is closed gracefully, after what it still has to
        // send; one that is still connecting is dropped at once.
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->close();
        else if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    connectionstate = tea800state::ea800unconnected;
    replyexpected = false;
    // An unfinished download leaves nothing behind: the file under its final
    // name is replaced only when all of it has arrived.
    download.abandon();
    listing.abandon();
    commandframes.clear();
    // Only a run that held the target tidies its versions/: one refused may not touch another's.
    if (targetlock.taken())
        planner.pruneversions();
    planner.endrun();
    targetlock.release();
    runstats.elapsedms = runclock.isValid() ? runclock.elapsed() : 0;
    view.setStatus(QStringLiteral("Done."));
    view.enableStart(true);
}

void MirrorRun::reportend(RunOutcome outcome)
{
    view.appendSummary(runstats.summaryline(outcome));
    // From the event loop, also when the run ended inside startrun().
    const quint64 generation = rungeneration;
    QMetaObject::invokeMethod(
        this,
        [this, outcome, generation] {
            if (generation == rungeneration)
                emit runFinished(outcome);
        },
        Qt::QueuedConnection);
}

void MirrorRun::socketstatechanged(QTcpSocket *socket, int newstate)
{
    if (newstate == notreportedsocketstate)
        return;
    int &reported = socket == wscktcommand ? commandsocketstate : datasocketstate;
    if (reported == newstate)
        return;
    view.appendDetail(QStringLiteral("%1 socket: from %2 to %3")
                          .arg(socket == wscktcommand ? QStringLiteral("Command") : QStringLiteral("Data"),
                               socketstatename(reported), socketstatename(newstate)));
    reported = newstate;
    if (socket->state() == QAbstractSocket::ConnectedState) {
        ++connectedsockets;
        noteprogress();
    }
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
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: %1 connection: %2").arg(which, reason),
                connecthint(socket->error(), reason, runoptions.address));
    } else
        failrun(RunOutcome::ConnectionLost, QStringLiteral("Connection lost: %1 connection %2").arg(which.toLower(), reason));
}

void MirrorRun::noteprogress()
{
    if (!running || runoptions.inactivityseconds <= 0)
        return;
    lastprogress.start();
    // The timer is armed once and re-armed only when it fires early: progress
    // itself costs no more than reading a clock.
    if (!inactivitytimer.isActive())
        inactivitytimer.start(inactivitylimitms());
}

int MirrorRun::inactivitylimitms() const
{
    return int(qMin<qint64>(qint64(runoptions.inactivityseconds) * 1000, std::numeric_limits<int>::max()));
}

void MirrorRun::checkinactivity()
{
    if (!running)
        return;
    const qint64 silentms = lastprogress.elapsed();
    if (receipttimer.isActive()) {
        // While an upload waits for its receipt, the receipt's grace decides.
        inactivitytimer.start(inactivitylimitms());
    } else if (silentms < inactivitylimitms()) {
        inactivitytimer.start(int(inactivitylimitms() - silentms));
    } else if (connectedsockets < 2) {
        failrun(RunOutcome::ConnectFailed,
                QStringLiteral("Connect failed: no answer from %1 within %2 seconds")
                    .arg(quoted(runoptions.address.trimmed()), QString::number(runoptions.inactivityseconds)),
                timeouthint(runoptions.address));
    } else {
        failrun(RunOutcome::Stalled, QStringLiteral("The device has not answered for %1 seconds; giving up.")
                                         .arg(runoptions.inactivityseconds));
    }
}
