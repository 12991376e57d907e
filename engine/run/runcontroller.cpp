// SPDX-License-Identifier: GPL-3.0-or-later
#include "runcontroller.h"

#include "connecthints.h"
#include "devicememory.h"
#include "enginelog.h"
#include "localfiles.h"
#include "printable.h"
#include "protocol.h"
#include "runview.h"
#include "userfolders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QTcpSocket>

#include <new>

namespace {

// The step message: posted to the run's own event queue so that the next
// request goes out only after the event that finished the last exchange has returned.
class StepEvent : public QEvent
{
public:
    StepEvent(Step posted, int quietmoments, quint64 ofrun)
        : QEvent(type()), step(posted), quiet(quietmoments), run(ofrun)
    {
    }

    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }

    const Step step;
    const int quiet;
    const quint64 run;
};

// The most a file's bytes take of one turn of the event loop.
constexpr qint64 receiveslice = 2 * 1024 * 1024;

// How often to look whether an upload's last bytes have reached the device.
constexpr int unsentpollms = 2;

// Log lines about bytes that came around transfers, at most; the summary counts them all.
constexpr int shownsurpluslines = 20;

// The wait after a frame that may not be the answer, in round trips of the request, and its bounds.
constexpr qint64 holdroundtrips = 4;
constexpr qint64 shortestholdms = 50;
constexpr qint64 longestholdms = 200;

// How often a run waiting its turn looks whether the device is free.
constexpr int devicepollms = 100;
// The longest a run waits for another process's check that the device is there
// (a check gives up on a connection after 5 s, and on a greeting after 1 s).
constexpr qint64 checkwaitms = 8000;

// A duration as the messages give it: "60", "0.3".
QString secondstext(std::chrono::milliseconds duration)
{
    return QString::number(duration.count() / 1000.0, 'g', 6);
}

} // namespace

RunController::RunController(RunView &runview, QObject *parent)
    : QObject(parent), view(runview),
      planner(runview, mirror, [this](const Next &next) { post(next); })
{
    connect(&connection, &DeviceConnection::commandready, this, &RunController::handleframes);
    connect(&connection, &DeviceConnection::dataready, this, &RunController::takedata);
    connect(&connection, &DeviceConnection::datawritten, this, &RunController::continueupload);
    connect(&connection, &DeviceConnection::connected, this, &RunController::noteprogress);
    connect(&connection, &DeviceConnection::socketstate, this, [this](const QString &line) { view.logLine(LogLine::detail(line)); });
    connect(&connection, &DeviceConnection::failed, this, &RunController::connectionfailed);
    connect(&connection, &DeviceConnection::closed, this, &RunController::closed);
    connect(&connection, &DeviceConnection::overflowed, this, [this](bool unframed) {
        failrun(RunOutcome::ProtocolError,
                unframed ? QStringLiteral("Protocol error: the device sent more than %1 bytes on the command "
                                          "connection without ending a frame")
                               .arg(CommandFrameReader::defaultlimit)
                         : QStringLiteral("Protocol error: the device sent more than %1 bytes of frames on the "
                                          "command connection that nothing asked for")
                               .arg(CommandFrameReader::defaultlimit));
    });
    devicetimer.setSingleShot(true);
    devicetimer.setInterval(devicepollms);
    connect(&devicetimer, &QTimer::timeout, this, &RunController::trydevice);
    waittimer.setSingleShot(true);
    connect(&waittimer, &QTimer::timeout, this, &RunController::waitover);
    inactivitytimer.setSingleShot(true);
    connect(&inactivitytimer, &QTimer::timeout, this, &RunController::checkinactivity);
}

RunController::~RunController()
{
    // No log lines or signals while the run's owner is going away.
    state = RunState::Idle;
    connection.disconnect(this);
}

void RunController::setstate(RunState next)
{
    if (next == state)
        return;
    qCDebug(lcEngine).noquote() << "run:" << statename(state) << "->" << statename(next);
    state = next;
}

tea800state RunController::conversationstate() const
{
    return connectionstateof(state, planner.listingxml());
}

bool RunController::startrun(const RunOptions &options)
{
    if (state != RunState::Idle)
        return false;
    run = Conversation{};
    run.options = options;
    run.devicekey = DeviceMemory::keyfor(options.address, options.commandport, options.dataport);
    mirror.startrun(options.targetfolder, QDateTime::currentDateTime());
    if (!planner.startrun(options, mirror.recalldevice(run.devicekey)))
        return false;
    QString debugerror;
    if (options.debug && !options.dryrun) {
        // An installed program keeps it in the user's state folder, a build beside its executable.
        const UserFolder root = debugroot();
        if (root.path.isEmpty()) {
            debugerror = QStringLiteral("Debug output has no folder: %1.").arg(root.error);
        } else {
            run.debugfolder = root.path + QLatin1Char('/')
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss")) + QLatin1Char('/');
            forcedirectories(run.debugfolder);
        }
    }

    ++rungeneration;
    runclock.start();
    listing.abandon();
    download.abandon();
    upload.close();
    // One conversation with the device at a time: nothing is opened while another process talks to it.
    setstate(RunState::DeviceWait);
    devicewaitclock.start();
    view.runStarted(RunStart{options, run.debugfolder});
    if (!debugerror.isEmpty())
        view.logLine(LogLine::error(debugerror));
    switch (devicelock.take(options.address, options.commandport, options.dataport)) {
    case DeviceLock::Result::Taken:
        opendevice();
        break;
    case DeviceLock::Result::Failed:
        failrun(RunOutcome::LocalError, devicelock.message() + QStringLiteral("; the run stops."));
        break;
    case DeviceLock::Result::Held:
        devicebusy();
        break;
    }
    return true;
}

void RunController::devicebusy()
{
    // Another's check that the device is there lets go within seconds: the run waits for it, unsaid.
    if (devicelock.holder().checking && devicewaitclock.elapsed() < checkwaitms) {
        devicetimer.start();
        return;
    }
    const QString busy = QStringLiteral("The device at %1 (ports %2 and %3) is busy: %4 is talking to it")
                             .arg(quoted(run.options.address.trimmed()), QString::number(run.options.commandport),
                                  QString::number(run.options.dataport), devicelock.message());
    if (!run.options.waitfordevice) {
        failrun(RunOutcome::DeviceBusy, busy + QStringLiteral(". This run does not start."), {},
                QStringLiteral("busy: %1 is talking to it").arg(devicelock.message()));
        return;
    }
    if (run.busyholder != devicelock.message()) {
        run.busyholder = devicelock.message();
        view.logLine(LogLine::plain(busy + QStringLiteral("; this run waits its turn.")));
        run.progress.begin(RunProgress::Activity::DeviceWait, run.busyholder);
        showprogress(true);
        emit deviceBusy(run.busyholder);
    }
    devicetimer.start();
}

void RunController::trydevice()
{
    if (state != RunState::DeviceWait)
        return;
    switch (devicelock.take(run.options.address, run.options.commandport, run.options.dataport)) {
    case DeviceLock::Result::Taken:
        if (!run.busyholder.isEmpty()) {
            run.busyholder.clear();
            emit deviceBusy({});
        }
        opendevice();
        break;
    case DeviceLock::Result::Failed:
        failrun(RunOutcome::LocalError, devicelock.message() + QStringLiteral("; the run stops."));
        break;
    case DeviceLock::Result::Held:
        devicebusy();
        break;
    }
}

void RunController::opendevice()
{
    const RunOptions &options = run.options;
    setstate(RunState::Greeting);

    const QString target = QStringLiteral("%1:%2 and %3")
                               .arg(printable(options.address), QString::number(options.commandport),
                                    QString::number(options.dataport));
    view.logLine(LogLine::plain(QStringLiteral("Connect to ") + target));
    noteprogress();
    run.progress.begin(RunProgress::Activity::Connecting, printable(options.address));
    showprogress(true);

    if (options.address.trimmed().isEmpty() || options.commandport == 0 || options.dataport == 0) {
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: ") + target, {}, target);
        return;
    }
    if (options.greeting.count() > 0)
        waittimer.start(options.greeting);
    // A failure Qt knows at once is reported from in here; the run's end still
    // reaches the front end through the event loop.
    connection.open(options.address.trimmed(), options.commandport, options.dataport);
}

bool RunController::holdtarget()
{
    // A dry run writes nothing, so it neither needs the target to itself nor makes the lock's folder.
    if (run.options.dryrun)
        return true;
    switch (mirror.hold()) {
    case LocalMirror::Hold::Held:
        break;
    case LocalMirror::Hold::Busy:
        failrun(RunOutcome::TargetBusy, mirror.message());
        return false;
    case LocalMirror::Hold::Failed:
        failrun(RunOutcome::LocalError, mirror.message());
        return false;
    }
    if (mirror.stalefiles() > 0)
        view.logLine(LogLine::plain(QStringLiteral("Removed %1 temporary files left by an interrupted run.").arg(mirror.stalefiles())));
    return true;
}

bool RunController::event(QEvent *event)
{
    if (event->type() == StepEvent::type()) {
        const auto *step = static_cast<StepEvent *>(event);
        if (running() && step->run == rungeneration)
            dostep(step->step, step->quiet);
        return true;
    }
    return QObject::event(event);
}

void RunController::post(const Next &next)
{
    if (!running())
        return;
    switch (next.kind) {
    case Next::Kind::Stop:
        failrun(next.outcome, next.failure);
        return;
    case Next::Kind::Later:
        // The device waits for the run's own work, which is no silence of its own.
        setstate(RunState::Working);
        inactivitytimer.stop();
        return;
    case Next::Kind::Post:
        setstate(RunState::Working);
        // Whatever the run worked out before this step was its own time, not the device's.
        noteprogress();
        QCoreApplication::postEvent(this, new StepEvent(next.step, next.quiet, rungeneration));
        return;
    }
}

void RunController::dostep(const Step &step, int quiet)
{
    if (step.code != Step::Code::Finish) {
        // A connection the device closed in between is needed now.
        if (failediflost())
            return;
        if (connection.needsquiet() || quiet > 0) {
            // Data bytes still on their way from an earlier transfer must not
            // pass for the answer to this request.
            setstate(RunState::Settling);
            connection.settle(
                [this, step] {
                    noteprogress();
                    notestray(connection.settledbytes());
                    if (failediflost())
                        return;
                    sendstep(step);
                },
                quiet);
            return;
        }
    }
    sendstep(step);
}

void RunController::sendstep(const Step &step)
{
    switch (step.code) {
    case Step::Code::ListFile:
    case Step::Code::XmlFile: {
        const qint32 id = planner.currentfolder().id;
        run.progress.begin(RunProgress::Activity::Listing, printable(planner.folderstatus()));
        ask(step.code == Step::Code::ListFile ? protocol::listfilerequest(id) : protocol::xmlfilerequest(id),
            RunState::ListAsked);
        readheldlisting();
        break;
    }
    case Step::Code::Download: {
        const TFileItem &head = planner.currentdownload();
        run.progress.begin(RunProgress::Activity::Downloading, printable(head.filename));
        ask(protocol::downloadrequest(head.folderid, head.remotepath, head.filename), RunState::FileAsked);
        break;
    }
    case Step::Code::Upload: {
        const TFileItem &head = planner.currentupload();
        // The size first, then the digest: the request announces both. The
        // digest was read off the event thread unless the file changed since.
        const std::optional<FileIdentity> identity = fileidentity(head.localuploadfilename);
        const qint64 size = identity ? identity->size : -1;
        std::optional<QByteArray> digest = planner.uploaddigest(head.localuploadfilename);
        if (!digest)
            digest = filemd5(head.localuploadfilename);
        if (size < 0 || !digest || !upload.open(head.localuploadfilename, size)) {
            const QString failure = QStringLiteral("Upload failed: cannot read %1").arg(quoted(head.localuploadfilename));
            planner.uploadinterrupted(QStringLiteral("cannot read it"), 0);
            failrun(RunOutcome::LocalError, failure);
            return;
        }
        run.receipts.asked(head.filename, *digest);
        run.progress.begin(RunProgress::Activity::Uploading, printable(head.filename));
        ask(protocol::uploadrequest(head.folderid, size, head.filename, *digest), RunState::UploadAsked);
        break;
    }
    case Step::Code::Finish:
        endrun(RunOutcome::Completed);
        break;
    }
}

void RunController::ask(const QByteArray &request, RunState asked)
{
    showprogress(true);
    // The device cannot have answered a request it has not seen: what came
    // before it was unasked and must not pass for the answer to this one.
    dropstray();
    for (const QByteArray &unasked : connection.sendrequest(request))
        reportunasked(unasked, QStringLiteral("it came before the request"));
    setstate(asked);
    noteprogress();
}

void RunController::handleframes()
{
    // Frames that came while an upload's bytes were still on their way to the
    // device cannot be its receipt, whatever they say.
    if (state == RunState::UploadSending && (upload.active() || connection.unsentdata() > 0))
        connection.markframesearly();
    while (awaitsframe(state)) {
        if (!chooseanswer())
            return;
        const std::optional<DeviceConnection::Frame> frame = connection.takeframe();
        if (!frame)
            return;
        if (frame->early && state == RunState::UploadReceipt) {
            earlyframe(frame->body);
            continue;
        }
        answer(frame->body);
    }
}

bool RunController::chooseanswer()
{
    const bool held = state == RunState::ListAnswerHeld || state == RunState::FileAnswerHeld;
    if (state != RunState::ListAsked && state != RunState::FileAsked && state != RunState::UploadAsked && !held)
        return true;
    const std::deque<DeviceConnection::Frame> &waiting = connection.waitingframes();
    if (waiting.empty())
        return false;
    const QByteArrayView word = awaitedword(conversationstate());
    const qint32 folder = replycontext().folder;
    const auto named = std::find_if(waiting.cbegin(), waiting.cend(), [&](const DeviceConnection::Frame &frame) {
        return namesrequest(frame.body, word, folder);
    });
    if (named != waiting.cend()) {
        // The device's answer is the frame that names the request; what came before it is not.
        for (auto unasked = std::distance(waiting.cbegin(), named); unasked > 0; --unasked)
            reportunasked(connection.takeframe()->body, QStringLiteral("the device's answer to the request follows it"));
        if (held) {
            waittimer.stop();
            setstate(state == RunState::ListAnswerHeld ? RunState::ListAsked : RunState::FileAsked);
        }
        return true;
    }
    if (held)
        return false;
    // A device whose habits are not known yet may have sent something else
    // first: its answer, if it names the request, follows at once.
    if (state != RunState::UploadAsked && !run.habits.knows(word)) {
        setstate(state == RunState::ListAsked ? RunState::ListAnswerHeld : RunState::FileAnswerHeld);
        const qint64 wait = std::clamp<qint64>(holdroundtrips * connection.lastroundtrip().count(), shortestholdms,
                                               longestholdms);
        waittimer.start(int(wait));
        return false;
    }
    return true;
}

void RunController::answer(const QByteArray &frame)
{
    const ReplyAction action = handlecommandreply(conversationstate(), frame, replycontext());
    if (action.kind == ReplyAction::Unasked) {
        // Not the answer: the run goes on waiting for it, and the frame is no sign of progress.
        reportunasked(frame, action.message);
        return;
    }
    noteprogress();
    if (state == RunState::ListAsked || state == RunState::FileAsked || state == RunState::UploadAsked)
        run.habits.learn(awaitedword(conversationstate()), replycontext().folder, frame);
    carryout(action, frame);
}

bool RunController::answeredtwice() const
{
    const QByteArrayView word = awaitedword(connectionstateof(
        state == RunState::Listing ? RunState::ListAsked : RunState::FileAsked, planner.listingxml()));
    const qint32 folder = state == RunState::Listing ? planner.currentfolder().id : planner.currentdownload().folderid;
    const std::deque<DeviceConnection::Frame> &waiting = connection.waitingframes();
    return std::any_of(waiting.cbegin(), waiting.cend(),
                       [&](const DeviceConnection::Frame &frame) { return namesrequest(frame.body, word, folder); });
}

ReplyContext RunController::replycontext() const
{
    ReplyContext context;
    context.habits = &run.habits;
    context.maxlisting = run.options.maxlistingbytes;
    switch (state) {
    case RunState::ListAsked:
    case RunState::ListAnswerHeld:
    case RunState::Listing:
        context.subject = planner.folderlabel();
        context.folder = planner.currentfolder().id;
        break;
    case RunState::FileAsked:
    case RunState::FileAnswerHeld:
    case RunState::FileReceiving:
        context.subject = planner.currentdownload().filename;
        context.folder = planner.currentdownload().folderid;
        break;
    case RunState::UploadAsked:
    case RunState::UploadAnswerHeld:
    case RunState::UploadReceipt:
        context.folder = planner.currentupload().folderid;
        break;
    default:
        break;
    }
    return context;
}

void RunController::reportunasked(const QByteArray &frame, const QString &why)
{
    // A frame that announces data has that many data bytes on their way: they
    // are no part of the next transfer.
    const QByteArrayView word = protocol::firstline(frame);
    const auto kind = word == "listfile"      ? std::optional(protocol::ReplyKind::Listing)
                      : word == "xmlfile"      ? std::optional(protocol::ReplyKind::XmlListing)
                      : word == "downloadfile" ? std::optional(protocol::ReplyKind::Download)
                                               : std::nullopt;
    if (kind) {
        if (const std::optional<qint64> length = protocol::announcedlength(frame, *kind); length && *length > 0)
            connection.setaside(*length);
    }
    // A device that chatters must not flood the log: the first few are shown, all are counted.
    constexpr int shown = 20;
    const int count = planner.noteunasked();
    if (count <= shown)
        view.logLine(LogLine::error(QStringLiteral("Ignored a frame the device sent unasked (%1): %2").arg(why, quoted(frame, 200))));
    else if (count == shown + 1)
        view.logLine(LogLine::error(QStringLiteral("More frames the device sent unasked are not shown; the summary counts them.")));
}

void RunController::carryout(const ReplyAction &action, const QByteArray &frame)
{
    switch (action.kind) {
    case ReplyAction::Unasked: // handleframes() reports these, and takes up no more
        break;
    case ReplyAction::GreetingSeen:
        setstate(RunState::GreetedOnce);
        break;
    case ReplyAction::GreetingDone:
        waittimer.stop();
        setstate(RunState::Working);
        emit deviceGreeted();
        view.logLine(LogLine::plain(QStringLiteral("Connected, beginning download...")));
        // The device has nothing more to say before the first request.
        connection.clearframes();
        if (!holdtarget())
            return;
        post(planner.firstfolder());
        break;
    case ReplyAction::ListingEmpty:
        dropstray();
        try {
            post(planner.listed({}));
        } catch (const std::bad_alloc &) {
            outofmemory();
        }
        break;
    case ReplyAction::ListingUnreadable:
        dropstray();
        try {
            post(planner.listingfailed(action.message));
        } catch (const std::bad_alloc &) {
            outofmemory();
        }
        break;
    case ReplyAction::ReceiveListing:
        if (failediflost())
            return;
        setstate(RunState::Listing);
        connection.transferbegan();
        listing.begin(action.length);
        run.progress.announce(action.length);
        takedata();
        break;
    case ReplyAction::FileEmpty:
        dropstray();
        receiveemptyfile();
        break;
    case ReplyAction::ReceiveFile:
        if (failediflost())
            return;
        setstate(RunState::FileReceiving);
        connection.transferbegan();
        download.begin(planner.currentdownload(), action.length, mirror.tree(),
                       planner.digestevidence() == DigestEvidence::NotDigest ? std::nullopt : action.digest);
        run.progress.announce(action.length);
        takedata();
        break;
    case ReplyAction::SendUpload:
    case ReplyAction::UploadRefused:
        uploadanswer(run.receipts.answer(frame), action.message);
        break;
    case ReplyAction::UploadStored:
    case ReplyAction::UploadFailed:
        uploadreceipt(run.receipts.receipt(frame), action.message);
        break;
    case ReplyAction::ProtocolError:
        failrun(RunOutcome::ProtocolError, action.message);
        break;
    case ReplyAction::ListingTooLong:
        failrun(RunOutcome::OverLimit, action.message);
        break;
    }
}

void RunController::takedata()
{
    if (connection.data().bytesAvailable() <= 0)
        return;
    switch (state) {
    case RunState::Listing:
        receivelisting();
        break;
    case RunState::FileReceiving:
        receivefile();
        break;
    case RunState::UploadAsked:
    case RunState::UploadAnswerHeld:
    case RunState::UploadSending:
    case RunState::UploadReceipt:
        // The device sends nothing on the data connection during an upload.
        dropstray();
        break;
    default:
        // The bytes wait in the connection: the reply that announces them may
        // be read after them. The next request drops whatever answers nothing.
        break;
    }
}

void RunController::dropstray()
{
    const qint64 stray = connection.dropdata();
    if (stray <= 0)
        return;
    connection.distrust();
    if (planner.stats().straybytes == 0)
        view.logLine(LogLine::error(QStringLiteral("The device sent data bytes that no request asked for; they are not part of any "
                                        "file, and requests now wait for the data connection to be quiet.")));
    notestray(stray);
}

void RunController::notestray(qint64 bytes)
{
    if (bytes > 0)
        planner.notestray(bytes);
}

void RunController::reportsurplus(qint64 bytes, const QString &what)
{
    notestray(bytes);
    connection.distrust();
    if (++run.shownsurplus <= shownsurpluslines)
        view.logLine(LogLine::error(QStringLiteral("The device sent %1 bytes more than it announced for %2; they are not part of "
                                        "it.")
                             .arg(QString::number(bytes), what)));
    else if (run.shownsurplus == shownsurpluslines + 1)
        view.logLine(LogLine::error(QStringLiteral("More transfers came with bytes around them; the summary counts the bytes.")));
}

void RunController::receivelisting()
{
    // However the run's listings are bounded, the machine may have less
    // memory than they take: the run then ends as any other, with its summary.
    try {
        takelisting();
    } catch (const std::bad_alloc &) {
        outofmemory();
    }
}

void RunController::readheldlisting()
{
    try {
        const std::optional<Next> stop = planner.readheldlisting();
        // Reading it was the run's own time, not the device's.
        noteprogress();
        if (stop)
            post(*stop);
    } catch (const std::bad_alloc &) {
        outofmemory();
    }
}

void RunController::outofmemory()
{
    listing.abandon();
    failrun(RunOutcome::LocalError, QStringLiteral("This computer has no memory left for the listing of %1 and the "
                                                   "files listed before it; the run stops.")
                                        .arg(planner.listinglabel()));
}

void RunController::takelisting()
{
    const qint64 count = listing.receive(connection.data());
    if (count == 0)
        return;
    noteprogress();
    run.progress.add(count);
    showprogress();
    if (listing.complete())
        listingdone();
}

void RunController::listingdone()
{
    // A listing with bytes around it, or one the device answered twice, may
    // hold another transfer's bytes: the folder is listed again once the data
    // connection is quiet, and fails when it never comes clean.
    const qint64 surplus = listing.surplus();
    const bool twice = answeredtwice();
    if (!connection.transferended(surplus == 0 && !twice)) {
        if (surplus > 0)
            reportsurplus(surplus, QStringLiteral("the listing of ") + planner.folderlabel());
        else
            connection.distrust();
        listing.abandon();
        post(planner.listingdoubtful(twice            ? QStringLiteral("the device answered its request twice")
                                     : surplus > 0 ? QStringLiteral("the device sent more bytes than it announced")
                                                   : QStringLiteral("bytes an unasked frame announced may be in it")));
        return;
    }
    post(planner.listed(listing.take()));
}

void RunController::receivefile()
{
    if (state != RunState::FileReceiving)
        return;
    // A fast device keeps the connection full: the loop takes a slice at a
    // time so that the window repaints and timers fire during a big file.
    const qint64 count = download.receive(connection.data(), receiveslice);
    if (count > 0) {
        noteprogress();
            run.progress.add(count);
        showprogress();
    }
    if (download.remaining() > 0) {
        // Bytes Qt holds already are not signalled again.
        if (count == receiveslice && connection.data().bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &RunController::receivefile, Qt::QueuedConnection);
        return;
    }
    filedone();
}

void RunController::filedone()
{
    // Bytes beyond the announced length are no part of the file, whatever
    // they are: the announced length was short, or the device adds something,
    // or the file began with bytes of another transfer. Nor is a file whose
    // request the device answered twice surely the file.
    const qint64 surplus = connection.dropdata();
    const bool twice = answeredtwice();
    const QString name = printable(planner.currentdownload().filename);
    if (surplus > 0)
        reportsurplus(surplus, name);
    if (twice) {
        connection.distrust();
        view.logLine(LogLine::error(QStringLiteral("The device answered the request for %1 twice.").arg(name)));
    }
    const bool clean = connection.transferended(surplus == 0 && !twice);
    const DownloadReceiver::Received received = download.finish();
    const FetchPolicy::Verdict verdict = planner.judgedownload(received, clean);
    DownloadReceiver::Stored stored;
    HeldCopy held;
    if (verdict.kind == FetchPolicy::Verdict::Refetch || verdict.kind == FetchPolicy::Verdict::Fail)
        download.abandon();
    else
        stored = download.store(planner.versionsfor(verdict), planner.holdsearlier(verdict) ? &held : nullptr);
    Next next = planner.downloaded(verdict, received, stored, std::move(held));
    if (verdict.kind == FetchPolicy::Verdict::Refetch)
        next.quiet = verdict.quiet;
    post(next);
}

void RunController::receiveemptyfile()
{
    // The device announces no bytes: a file listed as empty (or without a
    // length) is empty, and the mirror gets it as such; one listed with bytes
    // did not come.
    if (planner.emptycopystands()) {
        post(planner.present());
        return;
    }
    download.begin(planner.currentdownload(), 0, mirror.tree());
    const DownloadReceiver::Received received = download.finish();
    const FetchPolicy::Verdict verdict = planner.judgedownload(received, true);
    DownloadReceiver::Stored stored;
    if (verdict.kind == FetchPolicy::Verdict::Fail)
        download.abandon();
    else
        stored = download.store(planner.versionsfor(verdict));
    post(planner.downloaded(verdict, received, stored));
}

void RunController::uploadanswer(const UploadReceipts::Verdict &verdict, const QString &words)
{
    if (!verdict.late.isEmpty())
        latereceipt(verdict.earlier, deviceswords(verdict.late));
    switch (verdict.kind) {
    case UploadReceipts::Verdict::Late:
        // Not the answer: the run goes on waiting for it.
        latereceipt(verdict.earlier, words);
        break;
    case UploadReceipts::Verdict::Hold:
        // A receipt for the upload before may still have been on its way: if
        // another frame follows at once, this one was that receipt.
        setstate(RunState::UploadAnswerHeld);
        waittimer.start(run.receipts.holdwait(run.options.uploadgrace));
        break;
    case UploadReceipts::Verdict::GoAhead:
        waittimer.stop();
        view.logLine(LogLine::detail(words));
        if (failediflost())
            return;
        dropstray();
        setstate(RunState::UploadSending);
        run.progress.announce(upload.size());
        continueupload();
        break;
    case UploadReceipts::Verdict::Refused:
        waittimer.stop();
        view.logLine(LogLine::detail(words));
        dropstray();
        uploaddone(MirrorPlanner::UploadEnd::Refused, words);
        break;
    case UploadReceipts::Verdict::Stored:
    case UploadReceipts::Verdict::Failed:
    case UploadReceipts::Verdict::Unread:
        break;
    }
}

void RunController::uploadreceipt(const UploadReceipts::Verdict &verdict, const QString &words)
{
    switch (verdict.kind) {
    case UploadReceipts::Verdict::Late:
        latereceipt(verdict.earlier, words);
        break;
    case UploadReceipts::Verdict::Stored:
        view.logLine(LogLine::detail(words));
        uploaddone(MirrorPlanner::UploadEnd::Stored, words);
        break;
    case UploadReceipts::Verdict::Failed:
        view.logLine(LogLine::detail(words));
        uploaddone(MirrorPlanner::UploadEnd::Failed, words);
        break;
    case UploadReceipts::Verdict::Unread:
        // Words the run cannot read as yes: the upload is not counted as stored on them.
        view.logLine(LogLine::detail(words));
        uploaddone(MirrorPlanner::UploadEnd::Unconfirmed, QStringLiteral("%1 (%2)").arg(words, verdict.why));
        break;
    case UploadReceipts::Verdict::GoAhead:
    case UploadReceipts::Verdict::Refused:
    case UploadReceipts::Verdict::Hold:
        break;
    }
}

void RunController::earlyframe(const QByteArray &frame)
{
    const QString previous = run.receipts.previous();
    if (previous.isEmpty())
        reportunasked(frame, QStringLiteral("it came before the upload's bytes reached the device"));
    else
        latereceipt(previous, deviceswords(frame));
}

void RunController::latereceipt(const QString &name, const QString &words)
{
    view.logLine(LogLine::plain(QStringLiteral("A receipt came late for %1, which stays counted as not confirmed: %2")
                       .arg(printable(name), words)));
}

void RunController::continueupload()
{
    if (state != RunState::UploadSending)
        return;
    if (upload.active()) {
        qint64 progressed = 0;
        const UploadSender::Progress sent = upload.send(connection.data(), progressed);
        if (progressed > 0) {
            noteprogress();
            run.progress.add(progressed);
            showprogress();
        }
        switch (sent) {
        case UploadSender::Progress::Sending:
            return;
        case UploadSender::Progress::Handed:
            break;
        case UploadSender::Progress::ReadFailed:
            failrun(RunOutcome::LocalError, upload.error());
            return;
        case UploadSender::Progress::ConnectionFailed:
            failrun(RunOutcome::ConnectionLost, upload.error());
            return;
        }
    }
    awaitreceipt();
}

void RunController::awaitreceipt()
{
    // An upload is sent when its bytes have reached the device, not when they
    // are queued: until then the receipt's wait does not start, and the run
    // does not end.
    if (const qint64 unsent = connection.unsentdata(); unsent > 0) {
        // Bytes the device takes are progress; a device that takes none stalls the run.
        if (unsent != run.lastunsent)
            noteprogress();
        run.lastunsent = unsent;
        if (!waittimer.isActive())
            waittimer.start(unsentpollms);
        return;
    }
    run.lastunsent = 0;
    // The device may or may not confirm an upload, in words of its own: its next
    // frame within the wait is the receipt; silence means sent, not confirmed.
    setstate(RunState::UploadReceipt);
    waittimer.start(run.receipts.receiptwait(run.options.uploadgrace, connection.shortestroundtrip()));
    handleframes();
}

void RunController::uploaddone(MirrorPlanner::UploadEnd end, const QString &words)
{
    waittimer.stop();
    const qint64 bytes = upload.size();
    upload.close();
    post(planner.uploaded(end, bytes, words));
}

void RunController::waitover()
{
    switch (state) {
    case RunState::Greeting:
    case RunState::GreetedOnce: {
        const QString cause = QStringLiteral("the device at %1 did not greet within %2 seconds")
                                  .arg(quoted(run.options.address.trimmed()), secondstext(run.options.greeting));
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: ") + cause, timeouthint(run.options.address),
                cause);
        break;
    }
    case RunState::ListAnswerHeld:
    case RunState::FileAnswerHeld: {
        // Nothing that names the request followed: the first frame is read as
        // the answer, as a device that does not name its requests means it.
        setstate(state == RunState::ListAnswerHeld ? RunState::ListAsked : RunState::FileAsked);
        if (const std::optional<DeviceConnection::Frame> frame = connection.takeframe())
            answer(frame->body);
        handleframes();
        break;
    }
    case RunState::UploadAnswerHeld: {
        // Nothing followed the held frame: it was the answer.
        const QByteArray held = run.receipts.held();
        uploadanswer(run.receipts.heldanswer(), deviceswords(held));
        break;
    }
    case RunState::UploadSending:
        awaitreceipt();
        break;
    case RunState::UploadReceipt:
        // A device that closed a connection without a receipt may not have
        // taken the upload: only a receipt before the close confirms it.
        if (failediflost())
            return;
        run.receipts.unconfirmed();
        uploaddone(MirrorPlanner::UploadEnd::Unconfirmed, {});
        break;
    default:
        break;
    }
}

void RunController::connectionfailed(bool command, const QString &cause, const QString &hint)
{
    if (!running())
        return;
    if (!connection.wereconnected()) {
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: ") + cause, hint, cause);
        return;
    }
    // What the device sent before it closed has been read by now. While the
    // run waits for the device, a closed connection ends it at once: its
    // answer, or the quiet the run waits for, means nothing any more. Between
    // two exchanges a connection ends the run only when it is needed again: a
    // device may close it after its last word.
    switch (state) {
    case RunState::UploadReceipt:
        if (command) {
            // No receipt can come any more: the upload is not confirmed.
            waittimer.stop();
            waitover();
            return;
        }
        break;
    case RunState::UploadAnswerHeld:
        if (command) {
            waitover();
            return;
        }
        break;
    case RunState::UploadSending:
        if (!command && !upload.active() && connection.data().bytesToWrite() == 0) {
            // Every byte had left: a device may close the data connection once it
            // has them all, after its receipt, which may still be on its way.
            setstate(RunState::UploadReceipt);
            waittimer.start(run.receipts.holdwait(run.options.uploadgrace));
            handleframes();
            return;
        }
        break;
    default:
        break;
    }
    if (waitsfordevice(state) || state == RunState::UploadSending || (command && awaitsframe(state)))
        failrun(RunOutcome::ConnectionLost, QStringLiteral("Connection lost: ") + cause, {}, cause);
}

void RunController::noteprogress()
{
    if (!running() || run.options.inactivity.count() <= 0)
        return;
    lastprogress.start();
    // The timer is armed once and re-armed only when it fires early: progress
    // itself costs no more than reading a clock.
    if (!inactivitytimer.isActive())
        inactivitytimer.start(run.options.inactivity);
}

void RunController::checkinactivity()
{
    if (!running())
        return;
    const std::chrono::milliseconds silent(lastprogress.elapsed());
    if (state == RunState::UploadReceipt || state == RunState::UploadAnswerHeld || state == RunState::Settling) {
        // While an upload waits for its receipt, the receipt's wait decides;
        // a wait for a quiet data connection is the run's own, not the device's silence.
        inactivitytimer.start(run.options.inactivity);
    } else if (silent < run.options.inactivity) {
        inactivitytimer.start(run.options.inactivity - silent);
    } else if (!connection.wereconnected()) {
        const QString cause = QStringLiteral("no answer from %1 within %2 seconds")
                                  .arg(quoted(run.options.address.trimmed()), secondstext(run.options.inactivity));
        failrun(RunOutcome::ConnectFailed, QStringLiteral("Connect failed: ") + cause, timeouthint(run.options.address),
                cause);
    } else {
        failrun(RunOutcome::Stalled, QStringLiteral("The device has not answered for %1 seconds; giving up.")
                                         .arg(secondstext(run.options.inactivity)));
    }
}

void RunController::showprogress(bool force)
{
    if (const std::optional<RunProgress> now = run.progress.due(planner.stats(), force))
        view.runProgress(*now);
}

void RunController::finishrun()
{
    if (running())
        endrun(RunOutcome::Abandoned);
}

void RunController::abandonrun(const QString &reason)
{
    if (running())
        failrun(RunOutcome::Abandoned, reason);
}

bool RunController::failediflost()
{
    // A connection the device closed is needed now: the run ends as lost.
    const QString lost = connection.lostreason();
    if (!lost.isEmpty())
        failrun(RunOutcome::ConnectionLost, lost);
    return !lost.isEmpty();
}

void RunController::failrun(RunOutcome outcome, const QString &message, const QString &hint, const QString &cause)
{
    if (!running())
        return;
    view.logLine(LogLine::error(message));
    if (!hint.isEmpty())
        view.logLine(LogLine::error(hint));
    run.ending.failure = message;
    run.ending.cause = cause.isEmpty() ? message : cause;
    run.ending.hint = hint;
    endrun(outcome);
}

void RunController::endrun(RunOutcome outcome)
{
    run.ending.outcome = outcome;
    devicetimer.stop();
    run.busyholder.clear();
    waittimer.stop();
    inactivitytimer.stop();
    // The upload under way when the run fails is a failed one, as is a download.
    const bool uploading = state == RunState::UploadAsked || state == RunState::UploadAnswerHeld
        || state == RunState::UploadSending || state == RunState::UploadReceipt;
    if (uploading && outcome != RunOutcome::Abandoned && outcome != RunOutcome::Completed)
        planner.uploadinterrupted(run.ending.cause.isEmpty() ? outcomephrase(outcome) : run.ending.cause, upload.handedbytes());
    upload.close();
    // The file under way when the run fails is a failed one, not a forgotten
    // one; one the user stopped is only dropped.
    if (download.active() && outcome != RunOutcome::Abandoned) {
        const QString failure = download.failure();
        planner.interrupted(failure.isEmpty() ? QStringLiteral("the run ended before all of it arrived") : failure,
                            download.receivedlength());
    }
    // An unfinished download leaves nothing behind: the file under its final
    // name is replaced only when all of it has arrived.
    download.abandon();
    listing.abandon();
    setstate(RunState::Closing);
    connection.close();
    // A listing that came whole still counts in the books, also when the run
    // ended before the next request went out; one that finds no memory does not.
    try {
        planner.readheldlisting();
    } catch (const std::bad_alloc &) {
    }
    // Only a run that held the target tidies its versions/: one refused may not touch another's.
    const bool heldtarget = mirror.held();
    planner.endrun(runclock.isValid() ? runclock.elapsed() : 0, heldtarget);
    // What the run learned of the device is kept for the next run into this target.
    if (heldtarget && planner.learnedofdevice()) {
        if (const QString why = mirror.rememberdevice(run.devicekey, planner.digestevidence());
            !why.isEmpty())
            view.logLine(LogLine::error(QStringLiteral("What this run learned of the device could not be kept in %1; the next "
                                            "run learns it again.")
                                 .arg(why)));
    }
    if (heldtarget) {
        if (const QString why = planner.remembergone(); !why.isEmpty())
            view.logLine(LogLine::error(QStringLiteral("The files gone from the device could not be noted in %1; the next run "
                                            "names them again.")
                                 .arg(why)));
    }
    mirror.release();
    if (outcome == RunOutcome::Completed)
        view.logLine(LogLine::plain(QStringLiteral("Done. Disconnecting.")));
    else if (outcome == RunOutcome::Abandoned && run.ending.failure.isEmpty())
        view.logLine(LogLine::plain(QStringLiteral("Run abandoned.")));
    run.ending.stats = planner.stats();
    view.runEnded(run.ending);
}

void RunController::closed()
{
    if (state != RunState::Closing)
        return;
    // The front end hears of the end when the connections are closed, so that
    // nothing sent is lost when it quits; from the event loop, also when the
    // run ended inside startrun().
    const quint64 generation = rungeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != rungeneration || state != RunState::Closing)
                return;
            setstate(RunState::Idle);
            // The connections are closed: another process may talk to the device now.
            devicelock.release();
            emit runFinished(run.ending.outcome);
        },
        Qt::QueuedConnection);
}
