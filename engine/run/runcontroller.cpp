// SPDX-License-Identifier: GPL-3.0-or-later
// The run controller: a run started and ended, its steps, and the requests that carry them out.
#include "runcontroller.h"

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

// The longest a run waits for another process's check that the device is there
// (a check gives up on a connection after 5 s, and on a greeting after 1 s).
constexpr qint64 checkwaitms = 8000;

// How often a run waiting its turn looks whether the device is free.
constexpr int devicepollms = 100;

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
