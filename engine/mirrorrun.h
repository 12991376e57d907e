#pragma once

#include "connectionstate.h"
#include "downloadreceiver.h"
#include "framereader.h"
#include "listingreceiver.h"
#include "mirrorplanner.h"
#include "runoptions.h"
#include "runoutcome.h"
#include "runstats.h"
#include "targetlock.h"
#include "uploadsender.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QEvent;
class QTcpSocket;
class RunView;
struct ReplyAction;

// One mirror run at a time against the device. It wires the pieces to the two
// connections, the step messages and the run view: frames from the command
// connection go through the frame reader to the reply handling, whose verdict
// it carries out; announced bytes go to the listing or download receiver;
// uploads leave through the upload sender; the planner says what comes next.
// Everything runs on the thread of the event loop.
class MirrorRun : public QObject
{
    Q_OBJECT

public:
    explicit MirrorRun(RunView &view, QObject *parent = nullptr);
    ~MirrorRun() override;

    // Starts a run with these options. The end of the run, however early it
    // comes, is reported by runFinished() from the event loop; a target folder
    // another run is using ends it at once (RunOutcome::TargetBusy). False only
    // when no run was started at all (the folder list could not be built; the
    // view has shown why).
    bool startrun(const RunOptions &options);

    // Closes both connections and releases everything the run holds. Ending a
    // run that is still going counts as abandoning it.
    void finishrun();

    // Ends a running run from outside, with a log line saying why.
    void abandonrun(const QString &reason);

    bool isRunning() const { return running; }
    tea800state connectionState() const { return connectionstate; }
    const RunStats &stats() const { return runstats; }
    const RunOptions &options() const { return runoptions; }
    QString debugFolderName() const { return debugfoldername; }

signals:
    // The device has greeted the run: from now on it is talking to the run.
    void deviceGreeted();
    void runFinished(RunOutcome outcome);

protected:
    bool event(QEvent *event) override;

private:
    // Steps and requests.
    void poststep(Step step);
    void dostep(Step step);
    void sendrequest(const QByteArray &request);
    void createdebugfolder();

    // The command connection.
    void wscktcommandDataAvailable();
    void handleframes();
    void carryout(const ReplyAction &action);
    QString replysubject() const;

    // The data connection.
    void wscktdataDataAvailable();
    void takewaitingdata();
    void receivelisting();
    void receivefile();
    void filedone();
    void receiveemptyfile();
    void fileended(const DownloadReceiver::Result &result);
    void sendupload();
    void continueupload();
    void awaitreceipt();
    enum class UploadEnd { Refused, Stored, Failed, Unconfirmed };
    void uploaddone(UploadEnd end, const QString &words);

    // The run's end.
    // Ends the run: message is its last word before the summary, hint what to try.
    void failrun(RunOutcome outcome, const QString &message, const QString &hint = {});
    void closerun();
    void reportend(RunOutcome outcome);

    // Connections and the inactivity limit.
    void socketstatechanged(QTcpSocket *socket, int newstate);
    void socketfailed(QTcpSocket *socket);
    void noteprogress();
    void checkinactivity();
    int inactivitylimitms() const;

    RunView &view;
    QTcpSocket *wscktcommand;
    QTcpSocket *wscktdata;
    int commandsocketstate = 8; // last state written to the log, as numbered there
    int datasocketstate = 8;
    int connectedsockets = 0;

    RunOptions runoptions;
    RunStats runstats;
    MirrorPlanner planner;
    CommandFrameReader commandframes;
    ListingReceiver listing;
    DownloadReceiver download;
    UploadSender upload;
    TargetLock targetlock; // held from the start of a run that writes to its end

    tea800state connectionstate = tea800state::ea800unconnected;
    // The next frame answers what the run did last (a greeting, a request, an
    // upload's last byte); frames that come otherwise wait, unasked.
    bool replyexpected = false;
    bool running = false;
    quint64 rungeneration = 0; // steps of an earlier run are dropped
    QString debugfoldername;

    QTimer inactivitytimer;
    QElapsedTimer lastprogress;
    QTimer receipttimer;
    QTimer greetingtimer;
    QElapsedTimer runclock;
};
