#pragma once

#include "folders.h"
#include "runstats.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QEvent;
class QFile;
class StagedFile;
class QTcpSocket;
class RunView;

// Where the run stands between the two connections. The order is fixed: the
// ordinals are part of how the device's conversation is described.
enum class tea800state : quint8 {
    ea800unconnected,   // waiting for the first greeting frame
    ea800connected1,    // waiting for the second greeting frame
    ea800connected2,    // greeting done, first listing step pending
    ea800listfiles,     // waiting for the reply to "listfile"
    ea800listingfiles,  // receiving a line-based listing
    ea800xmlfile,       // waiting for the reply to "xmlfile"
    ea800xmlingfiles,   // receiving an XML listing
    ea800getfile,       // waiting for the reply to "downloadfile"
    ea800gettingfile,   // receiving file bytes
    ea800uploadfile,    // waiting for the device to accept an "uploadfile"
    ea800uploadingfile, // sending an upload, then waiting for the device's receipt
    ea800endstate,
};

// The step message codes: what the engine does next, once the event that
// finished the previous exchange has returned.
enum stepcode {
    steplistfile = 1,
    stepxmlfile = 2,
    stepdownload = 3,
    stepupload = 4,
    stepfinish = 5,
};

// How a run ended, for front ends that report it (the command line's exit status).
enum class RunOutcome {
    Completed,       // step 5 reached; see stats() for refused or failed items
    ConnectFailed,   // a connection could not be opened
    ConnectionLost,  // the device closed a connection or it failed during the run
    ProtocolError,   // the device said something the run cannot go on from
    LocalError,      // a local file could not be written or read
    Stalled,         // the device sent nothing for longer than the inactivity limit
    Abandoned,       // ended from outside (window closed, signal)
};
Q_DECLARE_METATYPE(RunOutcome)

// One mirror run at a time against the device: both connections, the reply
// state machine, the data transfers, the listings and the plan of what to
// fetch or send next. Everything runs on the thread of the event loop.
class MirrorRun : public QObject
{
    Q_OBJECT
    friend class MirrorRunProbe;

public:
    explicit MirrorRun(RunView &view, QObject *parent = nullptr);
    ~MirrorRun() override;

    // Highest folder number probed in explore mode.
    void setMaxExplore(int value) { maxexplore = value; }
    int maxExplore() const { return maxexplore; }

    // Seconds the device may stay silent while the run waits for it; 0 waits forever.
    void setInactivityLimit(int seconds);
    int inactivityLimit() const { return inactivitylimit; }

    // List everything and report what would be transferred, without
    // downloading, uploading or creating anything locally.
    void setDryRun(bool on) { dryrun = on; }

    // Starts a run; the texts are used as typed. False when no run was started
    // (the folder list could not be built, or the connections could not be opened).
    bool startrun(const QString &address, const QString &commandport, const QString &dataport);

    // Closes both connections and releases everything the run holds. Ending a
    // run that is still going counts as abandoning it.
    void finishrun();

    // Ends a running run from outside, with a log line saying why.
    void abandonrun(const QString &reason);

    bool isRunning() const { return running; }
    tea800state connectionState() const { return connectionstate; }
    const RunStats &stats() const { return runstats; }
    QString debugFolderName() const { return debugfoldername; }

signals:
    void runFinished(RunOutcome outcome);

protected:
    bool event(QEvent *event) override;

private:
    // Run control and the command channel.
    void poststep(int code, int argument = 0);
    void dostep(int code, int argument);
    void createdebugfolder();
    void sendrequest(const QByteArray &request);
    void wscktcommandDataAvailable();
    void handlecommandframes();
    bool handlecommandreply();
    void consumeframe(qsizetype terminatorat);
    void closerun();
    void failrun(RunOutcome outcome, const QString &message);
    void endrun(RunOutcome outcome);
    void reportend(RunOutcome outcome);
    void socketstatechanged(QTcpSocket *socket, int newstate);
    void socketfailed(QTcpSocket *socket);
    void noteactivity();
    QString folderlabel(int folderindex) const;
    static QString printablereply(const QByteArray &body);

    // The data channel.
    void wscktdataDataAvailable();
    void takewaitingdata();
    void receivelisting();
    void receivefile();
    void sendupload();
    void continueupload();
    void finishupload(qsizetype terminatorat);

    // Listings.
    void parselisting(int folderindex);

    // Planning.
    void nextfolder();
    void nextfile();
    void skippresentfiles();
    void ensureuploadfolder();
    void startuploadphase();
    void builduploadlist();

    RunView &view;
    QTcpSocket *wscktcommand;
    QTcpSocket *wscktdata;
    int commandsocketstate = 8; // last state written to the log, as numbered there
    int datasocketstate = 8;
    int connectedsockets = 0;

    QByteArray commandbuffer;
    QByteArray databuffer;
    tea800state connectionstate = tea800state::ea800unconnected;
    bool replyawaited = false; // a request has gone out and its reply has not been taken yet
    QString debugfoldername;
    TFileList downloadfilelist;
    TFileList uploadfilelist;
    TFolderList folderlist;
    std::unique_ptr<StagedFile> downloadfile;
    bool discarding = false;   // the file could not be stored: its bytes are read and dropped
    qint64 downloadbytes = 0;  // bytes still expected on the data connection
    qint64 downloadreceived = 0;
    int folder = -1;
    int maxexplore = 255;

    // The upload in progress: its file and how far it has got.
    std::unique_ptr<QFile> uploadsource;
    qint64 uploadsent = 0;
    qint64 uploadsize = 0;
    bool uploadwritten = false; // every byte handed to the data connection

    bool running = false;
    bool dryrun = false;
    QHash<QString, qint64> plannedsizes; // a dry run: local path -> length it would download
    quint64 rungeneration = 0;
    QString targetfolder;
    int inactivitylimit = 0;
    QTimer inactivitytimer;
    QElapsedTimer runclock;
    RunStats runstats;
};
