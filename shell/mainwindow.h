// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktopnotifier.h"
#include "heldrunview.h"
#include "runview.h"
#include "settingschecks.h"
#include "settingsfile.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <memory>

class DeviceWatch;
class LogView;
class MirrorRun;
class QAction;
class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QToolButton;

// The tool's one window: device address, ports and target folder, the start
// button, progress and status line, and the log that folds out below. It is
// the front end of the run it owns, and of the watch that starts a run each
// time the device appears. Widened, its entries, the bar, the status line
// and the log grow with it; the buttons at the right edge keep to it, the
// others keep their places. What a run reports is painted a few dozen times
// a second, not as it comes.
class Tfmain : public QWidget, public RunView
{
    Q_OBJECT

public:
    // settingsfile: the INI file read at creation and written at close;
    // settingsreason: why that file, for the About box.
    explicit Tfmain(const QString &settingsfile, QWidget *parent = nullptr);
    Tfmain(const QString &settingsfile, const QString &settingsreason, QWidget *parent = nullptr);
    ~Tfmain() override;

    MirrorRun &mirrorRun() { return *run; }
    DeviceWatch &deviceWatch() { return *watch; }
    QString settingsFile() const { return settingsfile; }
    QStringList logLines() const;
    // The options a run started now would get, checked: the window's entries
    // and check boxes, the versions settings and the limits read from the settings file.
    CheckedRunOptions runOptions() const;
    // The status line's whole text; the label may show it shortened.
    QString statusText() const;

    // The run's records.
    void runStarted(const RunStart &start) override;
    void runProgress(const RunProgress &progress) override;
    void runEnded(const RunEnd &end) override;
    void logLine(const LogLine &line) override;

    // A message box over the window.
    void showError(const QString &message);

    void btnmirrorClick();
    void btnselectfolderClick();
    void btnshowmoreClick();
    void lnklbl1LinkClick(const QString &link);

    // The menu's entries.
    void startdryrun();
    void editversions();
    void showabout();
    void syncwhenplugged(bool on);
    // How often the watch tries to reach the device, and checks it is still
    // there (by default every 2 s), and when it runs a failed run again (5 minutes).
    void setWatchPace(int intervalms, int retryafterms);
    // Esc: stops the run going on, as Ctrl-C does the command line's.
    void stoprun();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void createparts();
    void createmenu();
    void FormCreate();
    bool FormCloseQuery();
    void loadsettings();
    QString savesettings() const;
    MirrorSettings shownsettings() const;
    void showErrorLater(const QString &message);
    QString savelog() const;
    void showprogress();
    void resetprogress();
    // A run the window shows is under way, or closing: from its first record
    // to its end; the tries of the watch before the device greets one are not shown.
    bool showsrun() const;
    // What the run reports is shown a few dozen times a second, not as it comes.
    void scheduleview();
    void flushview();
    void startrun(bool dryrun);
    void layoutparts();
    void foldout();
    // The status line's text, and a tooltip of its own (by default the whole
    // text, when it is shortened); brief: what the line shows when the text
    // does not fit; failed: the line is marked as a failure.
    void showstatus(const QString &text, const QString &tooltip = {}, const QString &brief = {}, bool failed = false);
    void renderstatus();
    void showrunstatus();
    void composerunstatus() const;
    void showwatching(bool runfailed);
    void showfailure(const QString &text);
    void showcontrols();
    void watchended();
    void showtray();

    QFrame *pnl1 = nullptr;
    QLabel *lbl1 = nullptr;
    QLineEdit *edea800ip = nullptr;
    QLineEdit *edea800port = nullptr;
    QLineEdit *edea800dataport = nullptr;
    QFrame *pnl2 = nullptr;
    QLabel *lbl2 = nullptr;
    QPushButton *btnmirror = nullptr;
    QLineEdit *edtargetfolder = nullptr;
    QPushButton *btnselectfolder = nullptr;
    QPushButton *btnshowmore = nullptr;
    QCheckBox *chkdebug = nullptr;
    QProgressBar *pbprogress = nullptr;
    QLabel *lblinfo = nullptr;
    LogView *mlogmemo = nullptr;
    QLabel *lnklbl1 = nullptr;
    QCheckBox *chkexploredevice = nullptr;
    QCheckBox *chkupload = nullptr;
    // Beside the parts above, in room they leave free.
    QToolButton *btnmenu = nullptr;
    QMenu *mnumain = nullptr;
    QAction *actsync = nullptr;
    QAction *actdryrun = nullptr;
    QAction *actversions = nullptr;
    QAction *actabout = nullptr;
    QLabel *lblfailure = nullptr; // above the log: why the last run failed, and what to try
    QSystemTrayIcon *tray = nullptr;

    HeldRunView held;
    std::unique_ptr<MirrorRun> run;
    std::unique_ptr<DeviceWatch> watch;
    DesktopNotifier notifier;
    QString settingsfile;
    QString settingsreason;
    int watchintervalms;
    int watchretryafterms;
    MirrorSettings loaded;       // the settings file as read at creation
    bool settingsunreadable = false; // so it is left as it is at close
    bool keepversions = true;    // the [mirror] keys as the window has them
    QString pruneversions;
    bool versionsedited = false; // changed in the window: saved at close
    mutable QString statustext;
    QString statustooltip;
    QString statusbrief;
    bool statusfailed = false;
    bool statusisrun = false;    // the line is the run's own: what it does and where it stands
    bool statusdirty = false;    // the status line and the bar wait for the next flush
    bool bardirty = false;
    QTimer viewtimer;
    QString statusbase;          // what the run does: "Down a.pdf"
    // Where the run stands against its plan (files, bytes, time left), worded
    // from its latest progress when the line is shown or read.
    mutable QStringList overall;
    RunProgress latestprogress;
    bool progressknown = false;
    mutable bool runstatusstale = false;
    QString lasterror;           // the run's last error line, for a message box
    bool runover = false;        // the run has ended: the window words its status itself
    bool stopasked = false;      // the user stopped the run
    QElapsedTimer runclock;      // since the run started
    int mlogmemotag = 0;         // window height while the log is folded in
    qint64 progressmaximum = 0;  // the transfer's byte counts, before scaling to the bar
    qint64 progressposition = 0;
};
