// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "deviceconnection.h"
#include "devicelock.h"
#include "downloadreceiver.h"
#include "listingreceiver.h"
#include "mirrorplanner.h"
#include "replyhandling.h"
#include "runoptions.h"
#include "runoutcome.h"
#include "runprogress.h"
#include "runstate.h"
#include "runview.h"
#include "localmirror.h"
#include "uploadreceipts.h"
#include "uploadsender.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QEvent;
class RunView;

// The conversation of one run with the device, behind MirrorRun: it carries
// out the steps the planner decides, reads each reply against the request it
// answers (the reply table decides what it means), hands announced bytes to
// the listing or download receiver and uploads to the upload sender, and keeps
// the one state that says where the run is. Everything runs on the thread of
// the event loop.
class RunController : public QObject
{
    Q_OBJECT

public:
    explicit RunController(RunView &view, QObject *parent = nullptr);
    ~RunController() override;

    bool startrun(const RunOptions &options);
    void finishrun();
    void abandonrun(const QString &reason);

    bool running() const { return isrunning(state); }
    bool idle() const { return state == RunState::Idle; }
    const RunStats &stats() const { return planner.stats(); }
    const RunOptions &options() const { return run.options; }
    QString debugfolder() const { return run.debugfolder; }

signals:
    void deviceGreeted();
    // Another process is talking to the device; the run waits its turn. holder
    // names it; empty once it has let go and the run goes on.
    void deviceBusy(const QString &holder);
    void runFinished(RunOutcome outcome);

protected:
    bool event(QEvent *event) override;

private:
    void setstate(RunState next);
    // Once the device has greeted, before anything is asked that can lead to a
    // write: the target's lock, and the target opened for writing. False when
    // the run has ended on either.
    bool holdtarget();
    // The device is free to this run: the connections are opened.
    void opendevice();
    // Another process holds the device: the run ends, or waits its turn.
    void devicebusy();
    void trydevice();
    tea800state conversationstate() const;

    // Steps and requests.
    void post(const Next &next);
    void dostep(const Step &step, int quiet);
    void sendstep(const Step &step);
    void ask(const QByteArray &request, RunState asked);

    // The command connection.
    void handleframes();
    // Among the frames waiting for an answer, the answer: the first that names
    // the request, those before it unasked. False while the run waits a moment
    // more to see whether the device's answer follows.
    bool chooseanswer();
    void answer(const QByteArray &frame);
    ReplyContext replycontext() const;
    void carryout(const ReplyAction &action, const QByteArray &frame);
    void reportunasked(const QByteArray &frame, const QString &why);
    // Whether a frame waiting names the request just answered: the device answered it twice.
    bool answeredtwice() const;

    // The data connection. begintransfer(): an announced transfer begins, unless the connection is lost.
    bool begintransfer(RunState receiving, qint64 length);
    void takedata();
    void dropstray();
    void notestray(qint64 bytes);
    // Data bytes came around a transfer: they are no part of it.
    void reportsurplus(qint64 bytes, const QString &what);
    void receivelisting();
    void takelisting();
    // Queues the files of the listing before, while the device prepares its answer.
    void readheldlisting();
    // The run's listings took more memory than the computer has: the run ends.
    void outofmemory();
    void receivefile();
    void filedone();
    void listingdone();
    void receiveemptyfile();

    // Uploads.
    void uploadanswer(const UploadReceipts::Verdict &verdict, const QString &words);
    void uploadreceipt(const UploadReceipts::Verdict &verdict, const QString &words);
    void latereceipt(const QString &name, const QString &words);
    void continueupload();
    void awaitreceipt();
    void uploaddone(MirrorPlanner::UploadEnd end, const QString &words);
    // A frame that came before the upload's bytes reached the device: no receipt of it.
    void earlyframe(const QByteArray &frame);

    // Waits, the inactivity limit and the run's end.
    void waitover();
    void connectionfailed(bool command, const QString &cause, const QString &hint);
    void noteprogress();
    void checkinactivity();
    void showprogress(bool force = false);
    // Ends the run: message is its last word before the summary, hint what to
    // try, cause the message in a few words when it has a heading.
    // Ends the run as lost when the device has closed a connection; true then.
    bool failediflost();
    void failrun(RunOutcome outcome, const QString &message, const QString &hint = {}, const QString &cause = {});
    void endrun(RunOutcome outcome);
    void closed();

    RunView &view;
    DeviceConnection connection;
    LocalMirror mirror;    // the target as the run reads and writes it, held from the device's greeting to the end of a run that writes
    MirrorPlanner planner;
    RunState state = RunState::Idle;
    ListingReceiver listing;
    DownloadReceiver download;
    UploadSender upload;
    DeviceLock devicelock; // held from before the connections open until they are closed
    QTimer devicetimer;    // the next look whether the device is free
    QElapsedTimer devicewaitclock; // since the run began to look

    QTimer waittimer;         // the wait the state is in: the greeting, a held upload answer, a receipt
    QTimer inactivitytimer;
    QElapsedTimer lastprogress;
    QElapsedTimer runclock;
    quint64 rungeneration = 0; // steps of an earlier run are dropped

    // What one run has to itself: a fresh value at the start of each run.
    struct Conversation
    {
        RunOptions options;
        QByteArray devicekey;     // the device as what the target remembers of it knows it
        QString debugfolder;      // where Debug output goes, when it does
        DeviceHabits habits;      // what the device has shown of how it answers
        UploadReceipts receipts;  // which upload a frame belongs to
        ProgressMeter progress;   // the whole run's progress, for the views
        QString busyholder;       // who talks to the device, as the run last said
        int shownsurplus = 0;     // log lines about bytes around transfers, shown so far
        qint64 lastunsent = 0;    // upload bytes not yet at the device when last looked
        RunEnd ending;            // the run's end, told once the connections are closed
    };
    Conversation run;
};
