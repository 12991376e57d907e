// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"

#include "conversions.h"
#include "devicewatch.h"
#include "logview.h"
#include "mirrorrun.h"
#include "printable.h"
#include "publishedfile.h"
#include "runview.h"
#include "runwords.h"
#include "versioninfo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace {

constexpr int clientwidth = 457;
constexpr int clientheight = 146;
constexpr int logfoldoutheight = 500;
// Folded out, the window keeps room for a few lines of the log.
constexpr int logminimumheight = 100;
// The status line and the bar end this far from the window's right edge.
constexpr int statusrightmargin = clientwidth - 446;
// How often what a run reports reaches the screen at most: the status line,
// the bar and the log's new lines.
constexpr int viewintervalms = 40;
// The most log lines one of these flushes puts in, so that a burst (a listing
// with Debug) never keeps the window from answering for long.
constexpr int flushlines = 1000;

// The credit line's link: the project has no contact address; it opens the About box.
const char *const aboutlink = "#about";

const QString stopreason = QStringLiteral("Stopped; run abandoned.");

// A failed run's status line, and the log's lines that say something went wrong.
const QColor failurecolour(0xb0, 0x10, 0x10);

// The watch's pace in the window: a try every two seconds while the device is
// not there; a failed run runs again when the device comes back, or after five minutes.
constexpr int defaultwatchintervalms = 2000;
constexpr int defaultwatchretryafterms = 300000;

// Tahoma 8 pt where it is installed, otherwise a sans face of similar width.
QFont windowfont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

// The fonts at hand may run wider than the one the window was laid out for: a
// caption that would be cut off gets its part's font condensed just enough.
void fitcaption(QWidget *part)
{
    QFont font = part->font();
    for (int stretch = 99; part->sizeHint().width() > part->width() && stretch >= 50; --stretch) {
        font.setStretch(stretch);
        part->setFont(font);
    }
}

template <typename Part>
Part *place(Part *part, const char *name, int left, int top, int width, int height)
{
    part->setObjectName(QLatin1String(name));
    part->setGeometry(left, top, width, height);
    return part;
}

// Lines of plain text as a tooltip that wraps, as rich text does.
QString wrappedtooltip(const QStringList &lines)
{
    QString html;
    for (const QString &line : lines) {
        if (!line.isEmpty())
            html += QStringLiteral("<p>") + line.toHtmlEscaped() + QStringLiteral("</p>");
    }
    return html;
}

// Text cut where it fits, with an ellipsis: after its last whole part (a
// part ends at ",", ";" or "."), else after its last whole word; a single
// word too long for the room is cut in its middle.
QString fitwords(const QFontMetrics &metrics, const QString &text, int room)
{
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    const QString ellipsis(QChar(0x2026));
    const auto fits = [&](qsizetype end, QString &shown) {
        QString head = text.left(end);
        while (!head.isEmpty() && QStringLiteral(",;:.( ").contains(head.back()))
            head.chop(1);
        shown = head + ellipsis;
        return !head.isEmpty() && metrics.horizontalAdvance(shown) <= room;
    };
    QString shown;
    for (const QString &after : {QStringLiteral(", "), QStringLiteral("; "), QStringLiteral(". "), QStringLiteral(" ")}) {
        for (qsizetype end = text.lastIndexOf(after); end > 0; end = text.lastIndexOf(after, end - 1)) {
            if (fits(end, shown))
                return shown;
        }
    }
    return metrics.elidedText(text, Qt::ElideMiddle, room);
}

} // namespace

Tfmain::Tfmain(const QString &settingsfile, QWidget *parent) : Tfmain(settingsfile, QString(), parent)
{
}

Tfmain::Tfmain(const QString &settingsfile, const QString &settingsreason, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , held(*this)
    , run(std::make_unique<MirrorRun>(held))
    , watch(std::make_unique<DeviceWatch>(*run, held))
    , settingsfile(settingsfile)
    , settingsreason(settingsreason)
    , watchintervalms(defaultwatchintervalms)
    , watchretryafterms(defaultwatchretryafterms)
{
    createparts();
    createmenu();
    FormCreate();
}

Tfmain::~Tfmain()
{
    // The run may still log while it closes its connections: end it while the parts exist.
    watch.reset();
    run.reset();
}

void Tfmain::createparts()
{
    setObjectName(QStringLiteral("fmain"));
    setWindowTitle(QStringLiteral("Vellumsync"));
    setFont(windowfont());
    resize(clientwidth, clientheight);
    setMinimumSize(clientwidth, clientheight);
    setMaximumHeight(clientheight);

    pnl1 = place(new QFrame(this), "pnl1", 0, 0, clientwidth, 33);
    pnl1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lbl1 = place(new QLabel(QStringLiteral("Asus Eee Note connected to:"), pnl1), "lbl1", 8, 8, 140, 13);
    edea800ip = place(new QLineEdit(pnl1), "edea800ip", 154, 5, 167, 21);
    edea800ip->setToolTip(QStringLiteral("The device's address: 169.254.2.1 on its USB network link"));
    edea800ip->setAccessibleName(QStringLiteral("Device address"));
    edea800port = place(new QLineEdit(pnl1), "edea800port", 327, 5, 65, 21);
    edea800port->setAccessibleName(QStringLiteral("Commandport"));
    edea800port->setToolTip(QStringLiteral("Command port: the device's port for requests (20000)"));
    edea800port->setPlaceholderText(QStringLiteral("command"));
    edea800dataport = place(new QLineEdit(pnl1), "edea800dataport", 398, 5, 58, 21);
    edea800dataport->setAccessibleName(QStringLiteral("Dataport"));
    edea800dataport->setToolTip(QStringLiteral("Data port: the device's port for listings and files (20001)"));
    edea800dataport->setPlaceholderText(QStringLiteral("data"));

    pnl2 = place(new QFrame(this), "pnl2", 0, 33, clientwidth, 112);
    pnl2->setFrameStyle(QFrame::NoFrame);
    lbl2 = place(new QLabel(QStringLiteral("Targetfolder:"), pnl2), "lbl2", 2, 8, 64, 13);
    btnmirror = place(new QPushButton(QStringLiteral("Do it!"), pnl2), "btnmirror", 70, 32, 147, 73);
    edtargetfolder = place(new QLineEdit(pnl2), "edtargetfolder", 68, 5, 347, 21);
    edtargetfolder->setToolTip(QStringLiteral("The folder the mirror goes into"));
    btnselectfolder = place(new QPushButton(QStringLiteral("..."), pnl2), "btnselectfolder", 421, 3, 25, 25);
    btnselectfolder->setToolTip(QStringLiteral("Pick the target folder"));
    btnshowmore = place(new QPushButton(QStringLiteral("V"), pnl2), "btnshowmore", 428, 90, 26, 18);
    btnshowmore->setToolTip(QStringLiteral("Show or hide the log below the window"));
    btnshowmore->setAccessibleName(QStringLiteral("Log"));
    chkdebug = place(new QCheckBox(QStringLiteral("Debug"), pnl2), "chkdebug", 223, 90, 97, 17);
    pbprogress = place(new QProgressBar(pnl2), "pbprogress", 223, 44, 223, 16);
    pbprogress->setRange(0, 1);
    pbprogress->setValue(0);
    pbprogress->setTextVisible(false);
    lblinfo = place(new QLabel(pnl2), "lblinfo", 223, 28, 223, 13);

    mlogmemo = place(new LogView(this), "mlogmemo", 8, 65, 63, 29);
    mlogmemo->hide();

    lnklbl1 = place(new QLabel(pnl2), "lnklbl1", 299, 90, 123, 17);
    lnklbl1->setText(QStringLiteral("from: <a href=\"%1\">Vellumsync</a>").arg(QLatin1String(aboutlink)));
    lnklbl1->setTextFormat(Qt::RichText);
    lnklbl1->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    chkexploredevice = place(new QCheckBox(QStringLiteral("Explore Device"), pnl2), "chkexploredevice", 223, 67, 97, 17);
    chkupload = place(new QCheckBox(QStringLiteral("Upload"), pnl2), "chkupload", 327, 67, 58, 17);
    // Upload is switched on only through the settings file.
    chkupload->hide();

    // In the room left of "Do it!", below the target folder's caption.
    btnmenu = place(new QToolButton(pnl2), "btnmenu", 2, 32, 64, 23);
    btnmenu->setText(QStringLiteral("&Menu"));
    btnmenu->setPopupMode(QToolButton::InstantPopup);
    btnmenu->setToolButtonStyle(Qt::ToolButtonTextOnly);

    lblfailure = new QLabel(this);
    lblfailure->setObjectName(QStringLiteral("lblfailure"));
    lblfailure->setWordWrap(true);
    lblfailure->setTextFormat(Qt::PlainText);
    lblfailure->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lblfailure->setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    lblfailure->setMargin(4);
    lblfailure->hide();

    const QList<QWidget *> captioned = {lbl1, lbl2, lnklbl1, chkdebug, chkexploredevice, chkupload, btnmenu};
    for (QWidget *captionedpart : captioned)
        fitcaption(captionedpart);

    connect(btnmirror, &QPushButton::clicked, this, &Tfmain::btnmirrorClick);
    connect(btnselectfolder, &QPushButton::clicked, this, &Tfmain::btnselectfolderClick);
    connect(btnshowmore, &QPushButton::clicked, this, &Tfmain::btnshowmoreClick);
    connect(lnklbl1, &QLabel::linkActivated, this, &Tfmain::lnklbl1LinkClick);

    viewtimer.setSingleShot(true);
    viewtimer.setInterval(viewintervalms);
    connect(&viewtimer, &QTimer::timeout, this, &Tfmain::flushview);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &Tfmain::stoprun);
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);

    connect(run.get(), &MirrorRun::runFinished, this, [this](RunOutcome outcome) {
        // A run that finds the target, or the device, in use by another says so in the log and in a box.
        if (outcome == RunOutcome::TargetBusy || outcome == RunOutcome::DeviceBusy)
            showError(lasterror);
        // The watch has decided by now whether it goes on.
        if (!watch->isActive())
            watchended();
        showcontrols();
    });

    connect(watch.get(), &DeviceWatch::tryFailed, this, [this] {
        const RunEnd &failure = watch->lastFailure();
        showstatus(QStringLiteral("Waiting for the device at %1 (%2)")
                       .arg(printable(watch->options().run.address.trimmed()), watch->failureReason()),
                   wrappedtooltip({QStringLiteral("A try every %1 s until the device answers; the last one:")
                                       .arg(QString::number(watchintervalms / 1000.0, 'g', 6)),
                                   failure.failure, failure.hint}),
                   QStringLiteral("Waiting for the device at %1").arg(printable(watch->options().run.address.trimmed())));
    });
    connect(watch.get(), &DeviceWatch::deviceBusy, this, [this](const QString &holder) {
        showstatus(QStringLiteral("Waiting for the device at %1: %2 is talking to it")
                       .arg(printable(watch->options().run.address.trimmed()), holder),
                   {}, QStringLiteral("Waiting for the device at %1").arg(printable(watch->options().run.address.trimmed())));
    });
    connect(watch.get(), &DeviceWatch::runEnded, this, [this](RunOutcome outcome) {
        if (outcome != RunOutcome::Abandoned)
            notifier.notify(runnotice(held.lastEnd()));
    });
    connect(watch.get(), &DeviceWatch::watching, this, &Tfmain::showwatching);
    connect(watch.get(), &DeviceWatch::gone, this, [this] {
        showstatus(QStringLiteral("The device has gone away; waiting for it to come back."));
    });
    connect(watch.get(), &DeviceWatch::waitEnded, this, [this] {
        showstatus(QStringLiteral("No longer waiting for the device."));
        watchended();
    });
    connect(watch.get(), &DeviceWatch::cannotStart, this, [this] {
        showError(lasterror);
        watchended();
    });
}

void Tfmain::createmenu()
{
    mnumain = new QMenu(this);
    mnumain->setObjectName(QStringLiteral("mnumain"));
    actsync = mnumain->addAction(QStringLiteral("&Sync when the device appears"));
    actsync->setObjectName(QStringLiteral("actsync"));
    actsync->setCheckable(true);
    actsync->setStatusTip(QStringLiteral("Wait for the device, and mirror it each time it is plugged in."));
    connect(actsync, &QAction::triggered, this, &Tfmain::syncwhenplugged);
    actdryrun = mnumain->addAction(QStringLiteral("&Dry run: what a run would fetch"));
    actdryrun->setObjectName(QStringLiteral("actdryrun"));
    connect(actdryrun, &QAction::triggered, this, &Tfmain::startdryrun);
    actversions = mnumain->addAction(QStringLiteral("&Earlier copies..."));
    actversions->setObjectName(QStringLiteral("actversions"));
    connect(actversions, &QAction::triggered, this, &Tfmain::editversions);
    mnumain->addSeparator();
    actabout = mnumain->addAction(QStringLiteral("&About Vellumsync"));
    actabout->setObjectName(QStringLiteral("actabout"));
    connect(actabout, &QAction::triggered, this, &Tfmain::showabout);
    btnmenu->setMenu(mnumain);
}

void Tfmain::FormCreate()
{
    mlogmemo->clearLines();
    loadsettings();
    setWindowTitle(windowTitle() + QLatin1Char(' ') + getversionstring());
}

// A settings file that cannot be read leaves the defaults in the window and is
// not overwritten at close; values a run could not use are named at once.
void Tfmain::loadsettings()
{
    const SettingsRead read = ::loadsettings(settingsfile);
    loaded = read.settings;
    settingsunreadable = !read.error.isEmpty();
    if (settingsunreadable) {
        showErrorLater(read.error
                       + QStringLiteral("\n\nThe window starts with the default settings and leaves the file as it is."));
    } else if (const QStringList errors = runoptionsfrom(loaded, settingsfilenames(settingsfile)).errors;
               !errors.isEmpty()) {
        showErrorLater(errors.join(QLatin1Char('\n')));
    }
    const MirrorSettings &settings = loaded;
    edea800ip->setText(settings.address);
    edea800port->setText(settings.commandPort);
    edea800dataport->setText(settings.dataPort);
    edtargetfolder->setText(settings.targetFolder);
    chkupload->setChecked(settings.upload);
    chkexploredevice->setChecked(settings.explore);
    chkdebug->setChecked(settings.debug);
    keepversions = settings.keepversions;
    pruneversions = settings.pruneversions;
}

// The window's values go into the file, except those a run could not use:
// for these the file keeps the value it has, and the returned text says which
// were not saved, along with anything that kept the file from being written.
QString Tfmain::savesettings() const
{
    if (settingsunreadable)
        return {};
    const MirrorSettings settings = shownsettings();

    // The [mirror] keys only once they were changed here: a file without them keeps taking the defaults.
    WindowKeys keys = allwindowkeys | (versionsedited ? versionkeys : WindowKeys());
    // A key edited in the file while the window was open keeps its new value,
    // unless the window changed it too.
    if (const SettingsRead ondisk = ::loadsettings(settingsfile); ondisk.error.isEmpty()) {
        const MirrorSettings &file = ondisk.settings;
        const auto boolean = [](const MirrorSettings &from, const QString &key, bool value) {
            return from.refusedbooleans.value(key, value ? QStringLiteral("1") : QStringLiteral("0"));
        };
        const auto newer = [&keys](WindowKey key, bool editedinfile, bool changedhere) {
            if (editedinfile && !changedhere)
                keys &= ~WindowKeys(key);
        };
        newer(WindowKey::Address, file.address != loaded.address, settings.address != loaded.address);
        newer(WindowKey::CommandPort, file.commandPort != loaded.commandPort, settings.commandPort != loaded.commandPort);
        newer(WindowKey::DataPort, file.dataPort != loaded.dataPort, settings.dataPort != loaded.dataPort);
        newer(WindowKey::TargetFolder, file.targetFolder != loaded.targetFolder, settings.targetFolder != loaded.targetFolder);
        const QString upload = QStringLiteral("upload");
        const QString explore = QStringLiteral("explore");
        const QString debug = QStringLiteral("doit");
        const QString keepkey = QStringLiteral("keepversions");
        newer(WindowKey::Upload, boolean(file, upload, file.upload) != boolean(loaded, upload, loaded.upload),
              settings.upload != loaded.upload);
        newer(WindowKey::Explore, boolean(file, explore, file.explore) != boolean(loaded, explore, loaded.explore),
              settings.explore != loaded.explore);
        newer(WindowKey::Debug, boolean(file, debug, file.debug) != boolean(loaded, debug, loaded.debug),
              settings.debug != loaded.debug);
        newer(WindowKey::KeepVersions,
              boolean(file, keepkey, file.keepversions) != boolean(loaded, keepkey, loaded.keepversions),
              settings.keepversions != loaded.keepversions);
        newer(WindowKey::PruneVersions, file.pruneversions != loaded.pruneversions,
              settings.pruneversions != loaded.pruneversions);
    }
    QStringList unsaved;
    const auto keep = [&keys, &unsaved](WindowKey key, const QString &error, bool changed) {
        if (error.isEmpty())
            return;
        keys &= ~WindowKeys(key);
        // A value as bad as the file's own was named when the window opened.
        if (changed)
            unsaved << error;
    };
    keep(WindowKey::Address, addresserror(QStringLiteral("The device address"), settings.address),
         settings.address != loaded.address);
    keep(WindowKey::CommandPort, porterror(QStringLiteral("The command port"), settings.commandPort),
         settings.commandPort != loaded.commandPort);
    keep(WindowKey::DataPort, porterror(QStringLiteral("The data port"), settings.dataPort),
         settings.dataPort != loaded.dataPort);
    keep(WindowKey::TargetFolder, targetfoldererror(QStringLiteral("The target folder"), settings.targetFolder),
         settings.targetFolder != loaded.targetFolder);

    QStringList messages;
    if (!unsaved.isEmpty())
        messages << QStringLiteral("Not saved; the settings file %1 keeps the value it has:\n%2")
                        .arg(settingsfile, unsaved.join(QLatin1Char('\n')));
    if (const QString error = ::savesettings(settingsfile, settings, keys); !error.isEmpty())
        messages << error;
    return messages.join(QStringLiteral("\n\n"));
}

void Tfmain::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

// Settings that cannot be written, or values that were not saved, are
// reported but do not keep the window open; a log that cannot be saved does,
// so that Debug can be cleared or the target folder corrected first.
bool Tfmain::FormCloseQuery()
{
    const QString settingserror = savesettings();
    if (!settingserror.isEmpty())
        showError(settingserror);
    run->finishrun();
    watch->stop(QString());
    if (chkdebug->isChecked()) {
        const QString logerror = savelog();
        if (!logerror.isEmpty()) {
            showError(logerror);
            return false;
        }
    }
    if (tray)
        tray->hide();
    return true;
}

// target folder + "/log.txt": one line per entry, each ended by CR LF, UTF-8
// without a byte-order mark; an existing file is replaced once the new one is
// whole on the disk. It is the tool's own file in the target: never written
// through a link, never put in place of anything but a regular file.
QString Tfmain::savelog() const
{
    QString path = expandhome(edtargetfolder->text());
    if (path.isEmpty())
        return QStringLiteral("The log could not be saved: no target folder is set.");
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QStringLiteral("log.txt");

    const PublishResult published = publishfile(path, mlogmemo->logfile(), PublishAt::ToolFile);
    if (published.ok())
        return {};
    return QStringLiteral("The log could not be saved as %1: %2").arg(path, published.reason);
}

QStringList Tfmain::logLines() const
{
    return mlogmemo->lines();
}

// "Do it!" starts a run; while one goes, the same button stops it.
void Tfmain::btnmirrorClick()
{
    if (showsrun()) {
        // The second click of a double click on "Do it!" is no request to stop.
        if (runclock.isValid() && runclock.elapsed() < QApplication::doubleClickInterval())
            return;
        stoprun();
        return;
    }
    startrun(false);
}

void Tfmain::startdryrun()
{
    startrun(true);
}

// Values a run cannot use are refused here, before anything is created.
void Tfmain::startrun(bool dryrun)
{
    if (!run->isIdle() || watch->isActive())
        return;
    const CheckedRunOptions checked = runOptions();
    if (!checked.errors.isEmpty()) {
        showError(checked.errors.join(QLatin1Char('\n')));
        return;
    }
    RunOptions options = checked.options;
    options.dryrun = dryrun;
    stopasked = false;
    // A run that cannot start at all has said why in the log.
    if (!run->startrun(options))
        showError(lasterror);
}

void Tfmain::stoprun()
{
    if (!showsrun())
        return;
    stopasked = true;
    // A run the watch started ends the watch too, as Ctrl-C ends the command line's.
    if (watch->isActive())
        watch->stop(stopreason);
    else
        run->abandonrun(stopreason);
}

void Tfmain::syncwhenplugged(bool on)
{
    if (!on) {
        if (watch->isActive()) {
            stopasked = showsrun();
            watch->stop(stopreason);
        }
        showcontrols();
        return;
    }
    if (watch->isActive() || !run->isIdle()) {
        showcontrols();
        return;
    }
    const CheckedRunOptions checked = runOptions();
    if (!checked.errors.isEmpty()) {
        actsync->setChecked(false);
        showError(checked.errors.join(QLatin1Char('\n')));
        return;
    }
    WatchOptions options;
    options.run = checked.options;
    options.watch = true;
    options.intervalms = watchintervalms;
    options.retryafterms = watchretryafterms;
    stopasked = false;
    showstatus(QStringLiteral("Waiting for the device at %1").arg(printable(options.run.address.trimmed())));
    if (!watch->start(options)) {
        actsync->setChecked(false);
        showError(lasterror);
    }
    showcontrols();
}

// The watch has ended: stopped, or it could not start a run.
void Tfmain::setWatchPace(int intervalms, int retryafterms)
{
    watchintervalms = intervalms;
    watchretryafterms = retryafterms;
}

void Tfmain::watchended()
{
    actsync->setChecked(false);
    showcontrols();
}

// The controls as a run, or the watch, leaves them: the start button stops a
// run going on; while the watch waits, the watch decides when a run starts.
void Tfmain::showcontrols()
{
    const bool watching = watch->isActive();
    const bool running = showsrun();
    btnmirror->setText(running ? QStringLiteral("Stop") : QStringLiteral("Do it!"));
    btnmirror->setEnabled(running || !watching);
    btnmirror->setToolTip(running ? QStringLiteral("Stop the run (Esc)")
                          : watching ? QStringLiteral("Sync when the device appears is on: each time the device "
                                                      "appears, a run starts by itself.")
                                     : QString());
    actsync->setChecked(watching);
    actsync->setEnabled(watching || !running);
    actdryrun->setEnabled(!running && !watching);
    showtray();
}

// While the watch is on, the window may wait in the system tray, where there is one.
void Tfmain::showtray()
{
    const bool wanted = watch->isActive() && QSystemTrayIcon::isSystemTrayAvailable();
    if (!wanted) {
        if (tray)
            tray->hide();
        if (tray && isHidden() && !isMinimized())
            showNormal();
        return;
    }
    if (!tray) {
        tray = new QSystemTrayIcon(QIcon::fromTheme(QStringLiteral("vellumsync"), style()->standardIcon(QStyle::SP_DriveNetIcon)),
                                   this);
        connect(tray, &QSystemTrayIcon::activated, this, [this] {
            showNormal();
            raise();
            activateWindow();
        });
    }
    tray->setToolTip(QStringLiteral("Vellumsync: ") + statusText());
    tray->show();
}

void Tfmain::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Minimised while it waits for the device, the window goes to the tray.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray && tray->isVisible())
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void Tfmain::btnselectfolderClick()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), edtargetfolder->text());
    if (!folder.isEmpty())
        edtargetfolder->setText(folder);
}

void Tfmain::btnshowmoreClick()
{
    if (!mlogmemo->isHidden()) {
        setFixedHeight(mlogmemotag);
        setMinimumWidth(clientwidth);
        mlogmemo->hide();
        lblfailure->hide();
        return;
    }
    foldout();
}

// The log below the panels, as tall as the window lets it be; the window can
// grow taller and wider from here.
void Tfmain::foldout()
{
    if (!mlogmemo->isHidden())
        return;
    mlogmemotag = height();
    setMinimumHeight(mlogmemotag + logminimumheight);
    setMaximumHeight(QWIDGETSIZE_MAX);
    resize(width(), mlogmemotag + logfoldoutheight);
    mlogmemo->show();
    lblfailure->setVisible(!lblfailure->text().isEmpty());
    layoutparts();
    mlogmemo->scrollToEnd();
    flushview();
}

void Tfmain::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutparts();
}

// The panels span the window; the entries, the status line and the bar
// widen with it, the ports sharing the width the address gains as their
// first widths do, and the buttons at the right edge keep to it. The log
// takes what is left below them.
void Tfmain::layoutparts()
{
    const int width = this->width();
    const int extra = qMax(0, width - clientwidth);
    pnl1->resize(width, pnl1->height());
    pnl2->resize(width, pnl2->height());
    const int addressextra = extra * 167 / 290;
    const int portextra = extra * 65 / 290;
    edea800ip->setGeometry(154, 5, 167 + addressextra, 21);
    edea800port->setGeometry(327 + addressextra, 5, 65 + portextra, 21);
    edea800dataport->setGeometry(398 + addressextra + portextra, 5, 58 + extra - addressextra - portextra, 21);
    edtargetfolder->setGeometry(68, 5, 347 + extra, 21);
    btnselectfolder->move(421 + extra, 3);
    pbprogress->setGeometry(223, 44, 223 + extra, 16);
    btnshowmore->move(428 + extra, 90);
    lblinfo->resize(qMax(223, width - lblinfo->x() - statusrightmargin), lblinfo->height());
    renderstatus();
    if (mlogmemo->isHidden())
        return;
    int top = pnl2->geometry().bottom() + 1;
    if (lblfailure->isVisible()) {
        const int margin = 8;
        const int height = lblfailure->heightForWidth(width - 2 * margin);
        lblfailure->setGeometry(margin, top + 4, width - 2 * margin, height);
        top = lblfailure->geometry().bottom() + 5;
    }
    mlogmemo->setGeometry(0, top, width, this->height() - top);
}

void Tfmain::lnklbl1LinkClick(const QString &link)
{
    if (link == QLatin1String(aboutlink))
        showabout();
    else
        QDesktopServices::openUrl(QUrl(link));
}

void Tfmain::showabout()
{
    QMessageBox about(QMessageBox::Information, QStringLiteral("About Vellumsync"),
                      QStringLiteral("Vellumsync %1").arg(getversionstring()), QMessageBox::Ok, this);
    about.setObjectName(QStringLiteral("dlgabout"));
    about.setTextFormat(Qt::PlainText);
    QStringList text;
    text << QStringLiteral("Mirrors the folders of an Asus Eee Note EA800 into a folder on this computer, "
                           "and keeps the copy up to date.");
    text << QStringLiteral("Settings file: %1").arg(settingsfile);
    if (!settingsreason.isEmpty())
        text << settingsreason;
    text << QStringLiteral("The same without a window: vellumsync-cli (see man vellumsync-cli); it reads the same "
                           "settings file.");
    about.setInformativeText(text.join(QStringLiteral("\n\n")));
    about.exec();
}

// The [mirror] keys: whether a download keeps the copy it replaces, and how
// many run folders of such copies stay. Saved with the other settings at close.
void Tfmain::editversions()
{
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dlgversions"));
    dialog.setWindowTitle(QStringLiteral("Earlier copies"));
    auto *keep = new QCheckBox(QStringLiteral("Keep the copy a download replaces, in versions/ of the target folder"), &dialog);
    keep->setObjectName(QStringLiteral("chkkeepversions"));
    keep->setChecked(keepversions);
    auto *prune = new QSpinBox(&dialog);
    prune->setObjectName(QStringLiteral("edpruneversions"));
    prune->setRange(0, settingbounds::maxversionruns);
    prune->setSpecialValueText(QStringLiteral("all"));
    prune->setValue(qBound(0, strtointdef(QStringView(pruneversions), 0), settingbounds::maxversionruns));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *form = new QFormLayout;
    form->addRow(keep);
    form->addRow(QStringLiteral("Runs whose copies stay:"), prune);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return;
    keepversions = keep->isChecked();
    pruneversions = QString::number(prune->value());
    versionsedited = true;
}

void Tfmain::logLine(const LogLine &line)
{
    switch (line.kind) {
    case LogLine::Kind::Plain:
        mlogmemo->appendLine(line.text);
        break;
    case LogLine::Kind::Error:
        lasterror = line.text;
        mlogmemo->appendLine(line.text, LogView::Kind::Error);
        break;
    case LogLine::Kind::Detail:
        // Socket states and the like stay in the log, greyed, so that the lines about the files stand out.
        mlogmemo->appendLine(line.text, LogView::Kind::Detail);
        break;
    }
    scheduleview();
}

// A run begins: the log, the status line, the bar and the failure of the run
// before go. The old lines stay in view until the new ones come, so that a
// run that does not start can leave them there. The start button is the stop
// button from now on.
void Tfmain::runStarted(const RunStart &)
{
    mlogmemo->clearLines();
    runover = false;
    statusbase.clear();
    overall.clear();
    progressknown = false;
    showfailure({});
    resetprogress();
    runclock.start();
    showcontrols();
}

void Tfmain::scheduleview()
{
    if (!viewtimer.isActive())
        viewtimer.start();
}

// The status line, the bar and the log as the run left them, painted once;
// lines of a burst beyond what one flush takes wait for the next. The log's
// lines go into its view only while it is folded out: folded in, they wait
// (as many as it would hold) until it is.
void Tfmain::flushview()
{
    viewtimer.stop();
    if (statusdirty)
        renderstatus();
    if (bardirty)
        showprogress();
    if (mlogmemo->isHidden())
        return;
    mlogmemo->flush(flushlines);
    if (mlogmemo->pending())
        scheduleview();
}

// What the run does, followed by where it stands against its plan; the bar
// is the transfer under way. Once the run has ended, the window words the
// status line itself.
void Tfmain::runProgress(const RunProgress &progress)
{
    if (runover)
        return;
    latestprogress = progress;
    progressknown = true;
    statusbase = activitytext(progress);
    progressmaximum = qMax<qint64>(0, progress.transfertotal);
    progressposition = progress.transferdone;
    bardirty = true;
    showrunstatus();
}

// The run's own line is worded when it is shown or read, not for every record.
void Tfmain::showrunstatus()
{
    statustooltip.clear();
    statusbrief.clear();
    statusfailed = false;
    statusisrun = true;
    runstatusstale = true;
    statusdirty = true;
    scheduleview();
}

void Tfmain::composerunstatus() const
{
    if (!runstatusstale)
        return;
    runstatusstale = false;
    overall = progressknown ? overallprogressparts(latestprogress) : QStringList();
    statustext = overall.isEmpty() ? statusbase : statusbase + QStringLiteral("; ") + overall.join(QStringLiteral(", "));
}

QString Tfmain::statusText() const
{
    composerunstatus();
    return statustext;
}

void Tfmain::showstatus(const QString &text, const QString &tooltip, const QString &brief, bool failed)
{
    statustext = text;
    runstatusstale = false;
    statustooltip = tooltip;
    statusbrief = brief;
    statusfailed = failed;
    statusisrun = false;
    statusdirty = true;
    scheduleview();
}

// A run's own line (what it does: "Down a.pdf", where it stands) too wide
// for the status line is shortened in the file name's middle, where a long
// name loses least; its figures stay whole while the name keeps a few
// letters: first the bytes give way, then the time left. Any other text is
// cut after a whole word, or replaced by its brief form. The whole text is
// then the line's tooltip, unless there is one of its own. A failure shows in
// the failure colour.
void Tfmain::renderstatus()
{
    statusdirty = false;
    composerunstatus();
    if ((lblinfo->palette().color(QPalette::WindowText) == failurecolour) != statusfailed) {
        QPalette palette = pnl2->palette();
        if (statusfailed)
            palette.setColor(QPalette::WindowText, failurecolour);
        lblinfo->setPalette(palette);
    }
    const QFontMetrics metrics = lblinfo->fontMetrics();
    const int room = lblinfo->contentsRect().width();
    QString shown;
    if (statusisrun) {
        shown = metrics.elidedText(statustext, Qt::ElideMiddle, room);
        const QString separator = QStringLiteral("; ");
        if (shown != statustext && !overall.isEmpty() && statustext.startsWith(statusbase + separator)) {
            QList<QStringList> choices{overall};
            if (overall.size() == 3)
                choices << QStringList{overall.at(0), overall.at(2)};
            choices << QStringList{overall.first()};
            const int namewidth = metrics.horizontalAdvance(QStringLiteral("Down xxxxxx"));
            for (const QStringList &figures : std::as_const(choices)) {
                const QString tail = separator + figures.join(QStringLiteral(", "));
                const int left = room - metrics.horizontalAdvance(tail);
                if (left >= namewidth || figures.size() == 1) {
                    shown = metrics.elidedText(statusbase, Qt::ElideMiddle, qMax(0, left)) + tail;
                    break;
                }
            }
        }
    } else {
        shown = fitwords(metrics, statustext, room);
        if (shown != statustext && !statusbrief.isEmpty())
            shown = fitwords(metrics, statusbrief, room);
    }
    lblinfo->setText(shown);
    lblinfo->setToolTip(!statustooltip.isEmpty() ? statustooltip : shown == statustext ? QString() : statustext);
    if (tray)
        tray->setToolTip(QStringLiteral("Vellumsync: ") + statustext);
}

// Why the last run failed and what to try, above the log; empty: none.
void Tfmain::showfailure(const QString &text)
{
    lblfailure->setText(text);
    lblfailure->setVisible(!text.isEmpty() && !mlogmemo->isHidden());
    layoutparts();
}

// The run's last record: the summary goes into the log, and the status line
// says how it ended; the bar is full after a run that completed. A failure is
// explained where the eye is: the status line names it in the failure colour,
// its tooltip and the lines above the log give the hint, and the log folds
// out by itself, scrolled to its end. A run with failed files, and a dry run,
// fold the log out too: what it names is the point. A run that did not start
// because another holds the target leaves the log of the run before, its own
// lines below it. All of it is painted at once.
void Tfmain::runEnded(const RunEnd &end)
{
    if (end.outcome == RunOutcome::TargetBusy)
        mlogmemo->keepprevious();
    RunView::runEnded(end);
    runover = true;
    overall.clear();
    progressknown = false;
    const RunStats &stats = end.stats;
    bool foldlog = !stats.clean() || (stats.dryrun && end.outcome == RunOutcome::Completed);
    switch (end.outcome) {
    case RunOutcome::Completed: {
        const QString done = stats.dryrun ? QStringLiteral("Done (dry run). ") : QStringLiteral("Done. ");
        showstatus(done + runcounts(stats), {}, done + runcounts(stats, false), !stats.clean());
        showfailure({});
        progressmaximum = 1;
        progressposition = 1;
        bardirty = true;
        break;
    }
    case RunOutcome::Abandoned:
        showstatus(QStringLiteral("Stopped. ") + runcounts(stats), {}, QStringLiteral("Stopped. ") + runcounts(stats, false));
        resetprogress();
        foldlog = false;
        break;
    default: {
        const QString cause = end.cause.isEmpty() ? outcomephrase(end.outcome) : end.cause;
        showstatus(QStringLiteral("Failed: ") + cause, wrappedtooltip({end.failure, end.hint}),
                   QStringLiteral("Failed: ") + outcomephrase(end.outcome), true);
        resetprogress();
        showfailure(end.hint.isEmpty() ? end.failure : end.failure + QLatin1Char('\n') + end.hint);
        foldlog = true;
        break;
    }
    }
    if (foldlog) {
        foldout();
        lblfailure->setVisible(!lblfailure->text().isEmpty());
        layoutparts();
    }
    flushview();
    if (foldlog)
        mlogmemo->scrollToEnd();
}

// After a run of "Sync when the device appears": the line says the window
// still watches, and how the run went.
void Tfmain::showwatching(bool runfailed)
{
    const RunEnd &end = held.lastEnd();
    const QString watching = QStringLiteral("Watching the device; ");
    const QString again = runfailed ? QStringLiteral("The run is made again when the device comes back, or in %1.")
                                          .arg(durationtext(watchretryafterms / 1000.0))
                                    : QStringLiteral("A run starts each time the device is plugged in again.");
    if (runfailed) {
        const QString cause = end.cause.isEmpty() ? outcomephrase(end.outcome) : end.cause;
        showstatus(watching + QStringLiteral("last run failed: ") + cause, wrappedtooltip({end.failure, end.hint, again}),
                   watching + QStringLiteral("last run failed"), true);
    } else {
        showstatus(watching + QStringLiteral("last run: ") + runcounts(end.stats),
                   wrappedtooltip({QStringLiteral("Last run: ") + runcounts(end.stats), again}),
                   watching + QStringLiteral("last run: ") + runcounts(end.stats, false), !end.stats.clean());
    }
}

// An empty bar: nothing is under way.
void Tfmain::resetprogress()
{
    progressmaximum = 0;
    progressposition = 0;
    bardirty = true;
    scheduleview();
}

// The bar counts in int: byte counts beyond that range are scaled down. An
// empty transfer shows an empty bar rather than the busy animation of 0..0.
void Tfmain::showprogress()
{
    bardirty = false;
    const qint64 scale = progressmaximum / std::numeric_limits<int>::max() + 1;
    const qint64 position = qBound<qint64>(0, progressposition, progressmaximum);
    pbprogress->setRange(0, progressmaximum > 0 ? int(progressmaximum / scale) : 1);
    pbprogress->setValue(int(position / scale));
}

CheckedRunOptions Tfmain::runOptions() const
{
    // The limits come from the settings file as read and are named by its keys;
    // the rest is what the window shows now, named by its captions.
    SettingNames names = settingsfilenames(settingsfile);
    names.address = QStringLiteral("The device address");
    names.commandPort = QStringLiteral("The command port");
    names.dataPort = QStringLiteral("The data port");
    names.targetFolder = QStringLiteral("The target folder");
    return runoptionsfrom(shownsettings(), names);
}

// The settings as the window shows them: its entries, check boxes and
// versions dialog over what the file said.
MirrorSettings Tfmain::shownsettings() const
{
    MirrorSettings settings = loaded;
    // The check boxes decide, whatever the file said for their keys; so does the versions dialog once used.
    for (const char *key : {"upload", "explore", "doit"})
        settings.refusedbooleans.remove(QLatin1String(key));
    if (versionsedited)
        settings.refusedbooleans.remove(QStringLiteral("keepversions"));
    settings.address = edea800ip->text();
    settings.commandPort = edea800port->text();
    settings.dataPort = edea800dataport->text();
    settings.targetFolder = edtargetfolder->text();
    settings.debug = chkdebug->isChecked();
    settings.upload = chkupload->isChecked();
    settings.explore = chkexploredevice->isChecked();
    settings.keepversions = keepversions;
    settings.pruneversions = pruneversions;
    return settings;
}

bool Tfmain::showsrun() const
{
    return !run->isIdle() && watch->phase() != DeviceWatch::Phase::Trying;
}

void Tfmain::showErrorLater(const QString &message)
{
    // Once the window is up: the settings are read while it is being made.
    QMetaObject::invokeMethod(this, [this, message] { showError(message); }, Qt::QueuedConnection);
}

void Tfmain::showError(const QString &message)
{
    QMessageBox::critical(this, windowTitle(), message);
}
