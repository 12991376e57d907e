#include "mainwindow.h"

#include "logview.h"
#include "mirrorrun.h"
#include "publishedfile.h"
#include "versioninfo.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

#include <limits>

namespace {

constexpr int clientwidth = 457;
constexpr int clientheight = 146;
constexpr int logfoldoutheight = 500;

const char *const authoraddress = "vellumsync@example.org";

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

} // namespace

Tfmain::Tfmain(const QString &settingsfile, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , run(std::make_unique<MirrorRun>(*this))
    , settingsfile(settingsfile)
{
    createparts();
    FormCreate();
}

Tfmain::~Tfmain()
{
    // The run may still log while it closes its connections: end it while the parts exist.
    run.reset();
}

void Tfmain::createparts()
{
    setObjectName(QStringLiteral("fmain"));
    setWindowTitle(QStringLiteral("Vellumsync"));
    setFont(windowfont());
    setFixedSize(clientwidth, clientheight);

    pnl1 = place(new QFrame(this), "pnl1", 0, 0, clientwidth, 33);
    pnl1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lbl1 = place(new QLabel(QStringLiteral("Asus Eee Note connected to:"), pnl1), "lbl1", 8, 8, 140, 13);
    edea800ip = place(new QLineEdit(pnl1), "edea800ip", 154, 5, 167, 21);
    edea800port = place(new QLineEdit(pnl1), "edea800port", 327, 5, 65, 21);
    edea800port->setAccessibleName(QStringLiteral("Commandport"));
    edea800dataport = place(new QLineEdit(pnl1), "edea800dataport", 398, 5, 58, 21);
    edea800dataport->setAccessibleName(QStringLiteral("Dataport"));

    pnl2 = place(new QFrame(this), "pnl2", 0, 33, clientwidth, 112);
    pnl2->setFrameStyle(QFrame::NoFrame);
    lbl2 = place(new QLabel(QStringLiteral("Targetfolder:"), pnl2), "lbl2", 2, 8, 64, 13);
    btnmirror = place(new QPushButton(QStringLiteral("Do it!"), pnl2), "btnmirror", 70, 32, 147, 73);
    edtargetfolder = place(new QLineEdit(pnl2), "edtargetfolder", 68, 5, 347, 21);
    btnselectfolder = place(new QPushButton(QStringLiteral("..."), pnl2), "btnselectfolder", 421, 3, 25, 25);
    btnshowmore = place(new QPushButton(QStringLiteral("V"), pnl2), "btnshowmore", 428, 90, 26, 18);
    chkdebug = place(new QCheckBox(QStringLiteral("Debug"), pnl2), "chkdebug", 223, 90, 97, 17);
    pbprogress = place(new QProgressBar(pnl2), "pbprogress", 223, 44, 223, 16);
    pbprogress->setRange(0, 1);
    pbprogress->setValue(0);
    pbprogress->setTextVisible(false);
    lblinfo = place(new QLabel(pnl2), "lblinfo", 223, 28, 223, 13);

    mlogmemo = place(new LogView(this), "mlogmemo", 8, 65, 63, 29);
    mlogmemo->hide();

    lnklbl1 = place(new QLabel(pnl2), "lnklbl1", 299, 90, 123, 17);
    lnklbl1->setText(QStringLiteral("from: <a href=\"mailto:%1\">%1</a>").arg(QLatin1String(authoraddress)));
    lnklbl1->setTextFormat(Qt::RichText);
    lnklbl1->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    chkexploredevice = place(new QCheckBox(QStringLiteral("Explore Device"), pnl2), "chkexploredevice", 223, 67, 97, 17);
    chkupload = place(new QCheckBox(QStringLiteral("Upload"), pnl2), "chkupload", 327, 67, 58, 17);
    // Upload is switched on only through the settings file.
    chkupload->hide();

    const QList<QWidget *> captioned = {lbl1, lbl2, lnklbl1, chkdebug, chkexploredevice, chkupload};
    for (QWidget *captionedpart : captioned)
        fitcaption(captionedpart);

    connect(btnmirror, &QPushButton::clicked, this, &Tfmain::btnmirrorClick);
    connect(btnselectfolder, &QPushButton::clicked, this, &Tfmain::btnselectfolderClick);
    connect(btnshowmore, &QPushButton::clicked, this, &Tfmain::btnshowmoreClick);
    connect(lnklbl1, &QLabel::linkActivated, this, &Tfmain::lnklbl1LinkClick);
    // A run that finds the target in use by another says so in the log and in a box.
    connect(run.get(), &MirrorRun::runFinished, this, [this](RunOutcome outcome) {
        if (outcome == RunOutcome::TargetBusy)
            showError(lasterror);
    });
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
}

// The window's values go into the file, except those a run could not use:
// for these the file keeps the value it has, and the returned text says which
// were not saved, along with anything that kept the file from being written.
QString Tfmain::savesettings() const
{
    if (settingsunreadable)
        return {};
    MirrorSettings settings;
    settings.address = edea800ip->text();
    settings.commandPort = edea800port->text();
    settings.dataPort = edea800dataport->text();
    settings.targetFolder = edtargetfolder->text();
    settings.upload = chkupload->isChecked();
    settings.explore = chkexploredevice->isChecked();
    settings.debug = chkdebug->isChecked();

    WindowKeys keys = allwindowkeys;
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
    if (chkdebug->isChecked()) {
        const QString logerror = savelog();
        if (!logerror.isEmpty()) {
            showError(logerror);
            return false;
        }
    }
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

    QByteArray data;
    for (const QString &line : logLines()) {
        data += line.toUtf8();
        data += "\r\n";
    }
    const PublishResult published = publishfile(path, data, PublishAt::ToolFile);
    if (published.ok())
        return {};
    return QStringLiteral("The log could not be saved as %1: %2").arg(path, published.reason);
}

QStringList Tfmain::logLines() const
{
    return mlogmemo->lines();
}

// Values a run cannot use are refused here, before anything is created.
void Tfmain::btnmirrorClick()
{
    const CheckedRunOptions checked = runOptions();
    if (!checked.errors.isEmpty()) {
        showError(checked.errors.join(QLatin1Char('\n')));
        return;
    }
    run->startrun(checked.options);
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
        mlogmemo->hide();
        return;
    }
    mlogmemotag = height();
    setFixedHeight(height() + logfoldoutheight);
    const int top = pnl2->geometry().bottom() + 1;
    mlogmemo->setGeometry(0, top, width(), height() - top);
    mlogmemo->show();
}

void Tfmain::lnklbl1LinkClick(const QString &link)
{
    QDesktopServices::openUrl(QUrl(link));
}

void Tfmain::appendLog(const QString &line)
{
    mlogmemo->appendLine(line);
}

void Tfmain::appendError(const QString &line)
{
    lasterror = line;
    appendLog(line);
}

void Tfmain::clearLog()
{
    mlogmemo->clearLines();
}

void Tfmain::suspendLogRepaint()
{
    mlogmemo->suspendRepaint();
}

void Tfmain::resumeLogRepaint()
{
    mlogmemo->resumeRepaint();
}

// A text wider than the status line is shortened in its middle, where a long
// file name loses least; the whole text is then the line's tooltip.
void Tfmain::setStatus(const QString &text)
{
    statustext = text;
    const QString shown = lblinfo->fontMetrics().elidedText(text, Qt::ElideMiddle, lblinfo->contentsRect().width());
    lblinfo->setText(shown);
    lblinfo->setToolTip(shown == text ? QString() : text);
}

void Tfmain::setProgressMaximum(qint64 maximum)
{
    progressmaximum = qMax<qint64>(0, maximum);
    showprogress();
}

void Tfmain::setProgressPosition(qint64 position)
{
    progressposition = position;
    showprogress();
}

void Tfmain::addProgress(qint64 delta)
{
    progressposition += delta;
    showprogress();
}

// The bar counts in int: byte counts beyond that range are scaled down. An
// empty transfer shows an empty bar rather than the busy animation of 0..0.
void Tfmain::showprogress()
{
    const qint64 scale = progressmaximum / std::numeric_limits<int>::max() + 1;
    const qint64 position = qBound<qint64>(0, progressposition, progressmaximum);
    pbprogress->setRange(0, progressmaximum > 0 ? int(progressmaximum / scale) : 1);
    pbprogress->setValue(int(position / scale));
}

CheckedRunOptions Tfmain::runOptions() const
{
    // The limits and the [mirror] keys come from the settings file as read and are named by its keys;
    // the rest is what the window shows now, named by its captions.
    SettingNames names = settingsfilenames(settingsfile);
    names.address = QStringLiteral("The device address");
    names.commandPort = QStringLiteral("The command port");
    names.dataPort = QStringLiteral("The data port");
    names.targetFolder = QStringLiteral("The target folder");
    MirrorSettings settings = loaded;
    // The check boxes decide, whatever the file said for their keys.
    for (const char *key : {"upload", "explore", "doit"})
        settings.refusedbooleans.remove(QLatin1String(key));
    settings.address = edea800ip->text();
    settings.commandPort = edea800port->text();
    settings.dataPort = edea800dataport->text();
    settings.targetFolder = edtargetfolder->text();
    settings.debug = chkdebug->isChecked();
    settings.upload = chkupload->isChecked();
    settings.explore = chkexploredevice->isChecked();
    return runoptionsfrom(settings, names);
}

void Tfmain::enableStart(bool enabled)
{
    btnmirror->setEnabled(enabled);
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
