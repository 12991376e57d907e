#pragma once

#include "connectionstate.h"
#include "digestpolicy.h"
#include "downloadreceiver.h"
#include "framereader.h"
#include "listingreceiver.h"
#include "mirrorplanner.h"
#include "replyhandling.h"
#include "runoptions.h"
#include "runoutcome.h"
#include "runstats.h"
#include "uploadreceipts.h"
#include "uploadsender.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class QEvent;
class QTcpSocket;
class RunView;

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
    // comes, is reported by runFinished() from the event loop. False only when
    // no run was started at all (the folder list could not be built; the view
    // has shown why).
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
    void sendstep(Step step);
    void settled();
    void sendrequest(const QByteArray &request);
    void createdebugfolder();

    // The command connection.
    void wscktcommandDataAvailable();
    void handleframes();
    void carryout(const ReplyAction &action, const QByteArray &frame);
    ReplyContext replycontext() const;
    void reportunasked(const QByteArray &frame, const QString &why);

    // The data connection.
    void wscktdataDataAvailable();
    void takewaitingdata();
    void discardstray();
    void receivelisting();
    void receivefile();
    void filedone();
    void receiveemptyfile();
    void fileended(const DownloadReceiver::Result &result);
    void uploadanswer(const UploadReceipts::Verdict &verdict, const QString &words);
    void uploadreceipt(const UploadReceipts::Verdict &verdict, const QString &words);
    void uploadwaitover();
    void latereceipt(const QString &name, const QString &words);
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
    void finishwhenclosed(RunOutcome outcome);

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
    DeviceHabits habits;
    ListingReceiver listing;
    DownloadReceiver download;
    DigestPolicy digestpolicy;
    std::optional<QByteArray> givendigest; // the digest the download reply under way gave
    UploadSender upload;
    UploadReceipts receipts;
    QString heldwords;                     // an upload answer held back, as the log shows it

    // Once the device has sent data bytes outside a transfer, each request
    // waits until the data connection has been quiet for a moment first.
    bool settledata = false;
    std::optional<Step> settlingstep;
    QTimer settletimer;
    QElapsedTimer requestclock;  // since the last request went out
    qint64 roundtripms = 0;      // from the last request to its answer
    QString lost;                // a connection the device closed while the run did not need it

    tea800state connectionstate = tea800state::ea800unconnected;
    // The next frame answers what the run did last (a greeting, a request, an
    // upload's last byte); frames that come otherwise wait, unasked.
    bool replyexpected = false;
    bool running = false;
    quint64 rungeneration = 0; // steps of an earlier run are dropped
    QString debugfoldername;

    QTimer inactivitytimer;
    QElapsedTimer lastprogress;
    QTimer uploadtimer;   // the wait for an upload's receipt, or for more after a held answer
    QTimer unsenttimer;   // looks again whether the upload's last bytes have reached the device
    qint64 lastunsent = 0;
    QTimer greetingtimer;
    QTimer closetimer;    // the longest the connections may take to close gracefully
    QElapsedTimer runclock;
    std::optional<RunOutcome> closing; // the run has ended; runFinished follows once the connections are closed
};
