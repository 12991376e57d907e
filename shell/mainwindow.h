#pragma once

#include "runview.h"
#include "settingschecks.h"
#include "settingsfile.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class LogView;
class MirrorRun;
class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The tool's one window: device address, ports and target folder, the start
// button, progress and status line, and the log that folds out below. It is
// the front end of the run it owns.
class Tfmain : public QWidget, public RunView
{
    Q_OBJECT

public:
    // settingsfile: the INI file read at creation and written at close.
    explicit Tfmain(const QString &settingsfile, QWidget *parent = nullptr);
    ~Tfmain() override;

    MirrorRun &mirrorRun() { return *run; }
    QString settingsFile() const { return settingsfile; }
    QStringList logLines() const;
    // The options a run started now would get, checked: the window's entries
    // and check boxes, and the limits read from the settings file.
    CheckedRunOptions runOptions() const;
    // The status line's whole text; the label may show it shortened.
    QString statusText() const { return statustext; }

    // What the run needs of its front end.
    void appendLog(const QString &line) override;
    void appendError(const QString &line) override;
    void clearLog() override;
    void suspendLogRepaint() override;
    void resumeLogRepaint() override;
    void setStatus(const QString &text) override;
    void setProgressMaximum(qint64 maximum) override;
    void setProgressPosition(qint64 position) override;
    void addProgress(qint64 delta) override;
    void enableStart(bool enabled) override;
    void showError(const QString &message) override;

    void btnmirrorClick();
    void btnselectfolderClick();
    void btnshowmoreClick();
    void lnklbl1LinkClick(const QString &link);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createparts();
    void FormCreate();
    bool FormCloseQuery();
    void loadsettings();
    QString savesettings() const;
    void showErrorLater(const QString &message);
    QString savelog() const;
    void showprogress();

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

    std::unique_ptr<MirrorRun> run;
    QString settingsfile;
    MirrorSettings loaded;       // the settings file as read at creation
    bool settingsunreadable = false; // so it is left as it is at close
    QString statustext;
    QString lasterror;           // the run's last error line, for a message box
    int mlogmemotag = 0;         // window height while the log is folded in
    qint64 progressmaximum = 0;  // the run's byte counts, before scaling to the bar
    qint64 progressposition = 0;
};
