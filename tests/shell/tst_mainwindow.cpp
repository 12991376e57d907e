// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicefixture.h"
#include "logview.h"
#include "mainwindow.h"
#include "mirrorrun.h"
#include "settingsfile.h"
#include "smallfilesystem.h"
#include "targetlock.h"
#include "testfiles.h"
#include "versioninfo.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextBlock>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// Settings pointing at the loopback address and a target folder inside dir, so
// that no test reaches for a real device or writes onto the desktop.
QString writesettings(const QTemporaryDir &dir, const QByteArray &extra = {})
{
    // Calls are made as the constructor argument of the window, so the file is on the disk before
    // the window reads it. The text of extra goes behind the [folder] section and therefore has to
    // open with a section header of its own, as in "[debug]\ndoit=1\n"; a bare key would land in
    // [folder].
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    // The folder value ends in a slash. closeKeepsWhatWasEditedInTheFile counts on that when it
    // fills in dir.path() + '/' as the folder it expects to find unchanged.
    writefile(path, "[net]\nIP=127.0.0.1\ncomport=1\ndataport=2\n[folder]\nfolder=" + dir.path().toUtf8() + "/\n"
                        + extra);
    return path;
}

// Finds a child at any depth by its object name and its type, and gives null when no child matches
// both. closeKeepsWhatWasEditedInTheFile uses that null to tell an entry from a check box. Part
// need not be a widget: the menu's actions are looked up as QAction in the same way.
template <typename Part = QWidget>
Part *part(const QWidget &window, const char *name)
{
    return window.findChild<Part *>(QLatin1String(name));
}

// Answers every message box as soon as it shows and keeps its text.
class MessageBoxCatcher : public QObject
{
public:
    // Works by polling. A box run with exec() holds up the test's own call, but timers still fire
    // inside the box's event loop, so the box is answered from there. The catcher therefore has to
    // exist before the step that may bring a box up; without one, an unexpected box would hang the
    // test instead of failing it.
    MessageBoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                // The list of top level widgets holds hidden ones too. Accepting a box hides it,
                // so a box that was answered but not yet destroyed is passed over at the next tick
                // and is not recorded twice.
                if (box && box->isVisible()) {
                    texts.append(box->text());
                    details.append(box->informativeText());
                    box->accept();
                }
            }
        });
        timer.start(5);
    }

    // Filled together with details, one entry to each per box, so the same index in both lists
    // names the same box. Tests compare the size to prove that no further box came up.
    QStringList texts;
    QStringList details; // the informative texts

private:
    // A member, so that polling ends with the catcher and no tick can touch lists that are gone.
    QTimer timer;
};

// Receives the links the desktop is asked to open.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    // Stays empty when no link was handed to the desktop, which is what creditLinkShowsAbout
    // expects.
    QList<QUrl> urls;

public slots:
    // Has to be a slot of a Q_OBJECT class: QDesktopServices::setUrlHandler is given the method's
    // name as a string and calls it through the meta-object.
    void openLink(const QUrl &url) { urls.append(url); }
};

// Counts the paint events of the parts it watches.
class PaintCounter : public QObject
{
public:
    // Watches from outside with an event filter, so the widgets need no change. A text edit paints
    // its text on its viewport, a widget of its own, so for the log it is the viewport that must
    // be passed in.
    explicit PaintCounter(const QList<QWidget *> &parts)
    {
        for (QWidget *watched : parts)
            watched->installEventFilter(this);
    }

    // Keyed by the widget that was painted. A widget without a paint event has no entry and reads
    // as 0 through value(), which recordsArePaintedAtScreenSpeed treats as a failure.
    QHash<QObject *, int> paints;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        // False lets the event go on to the widget. True would swallow the paint, and the screen
        // would no longer show what is being counted.
        return false;
    }
};

// Whether shown is text, or text cut after a whole word with an ellipsis.
bool cutbetweenwords(const QString &shown, const QString &text)
{
    // An uncut text passes at once, so a caller that needs the text to have been cut checks that
    // separately, as statusIsCutBetweenWords does.
    if (shown == text)
        return true;
    if (!shown.endsWith(QChar(0x2026)))
        return false;
    const QString head = shown.chopped(1);
    // The ellipsis is one character, so chopping one leaves the head, and the character that
    // follows the head in the full text decides. For "Done. 12 uploaded", the head "Done" is
    // followed by '.', which passes, while "Do" is followed by 'n' and fails as a cut inside a
    // word. An ellipsis with nothing before it fails too.
    return !head.isEmpty() && text.startsWith(head) && QStringLiteral(" ,;:.(").contains(text.at(head.size()));
}

// The values of the window's keys, as a settings file holds them.
QVariantMap windowvalues(const MirrorSettings &settings)
{
    // The map keys are the ones the rows of closeKeepsWhatWasEditedInTheFile_data use, so one
    // QCOMPARE covers seven values. The ports are held as text, so an expected port is "4000" as a
    // string and not the number 4000.
    return {{QStringLiteral("address"), settings.address},     {QStringLiteral("commandPort"), settings.commandPort},
            {QStringLiteral("dataPort"), settings.dataPort},   {QStringLiteral("targetFolder"), settings.targetFolder},
            {QStringLiteral("upload"), settings.upload},       {QStringLiteral("explore"), settings.explore},
            {QStringLiteral("debug"), settings.debug}};
}

} // namespace

// Qt Test calls the private slots in the order they are declared, initTestCase before the others.
// A slot whose name ends in _data fills a table, and the slot of the same name without the ending
// runs once per row. Each test makes its own temporary folder and window, so tests do not depend
// on one another. The folder is declared before the window and thus outlives it: whatever the
// window does while it is destroyed still finds the folder there.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void partsHaveTheirPlaces_data();
    void partsHaveTheirPlaces();
    void captionsFitTheirParts_data();
    void captionsFitTheirParts();
    void windowAtStart();
    void captionCarriesVersion();
    void settingsFillTheControls();
    void showMoreTwiceRestores();
    void closeWritesSettings();
    void closeKeepsWhatWasEditedInTheFile_data();
    void closeKeepsWhatWasEditedInTheFile();
    void closeWithDebugWritesLog_data();
    void closeWithDebugWritesLog();
    void unwritableSettingsStillClose();
    void unsavableLogKeepsWindowOpen();
    void refusedValuesAreNotSaved_data();
    void refusedValuesAreNotSaved();
    void refusedBooleanIsNamed();
    void closeOnAFullDisk();
    void logIsNeverWrittenThroughALink();
    void runStartEmptiesLog();
    void recordsArePaintedAtScreenSpeed();
    void logLinesAreSetApart();
    void foldedLogFillsWhenShown();
    void logViewHoldsTheNewestLines();
    void refusedStartKeepsTheLog_data();
    void refusedStartKeepsTheLog();
    void statusIsCutBetweenWords_data();
    void statusIsCutBetweenWords();
    void progressScalesToBar_data();
    void progressScalesToBar();
    void runViewReachesParts();
    void creditLinkShowsAbout();
    void aboutNamesSettingsFile();
    void layoutAtTwoWidths_data();
    void layoutAtTwoWidths();
    void logScrollsWhenLarger();
    void controlQCloses();
    void versionsAreReachable();
    void runEndedWordsStatus_data();
    void runEndedWordsStatus();
    void overallProgressInStatusLine();
    void folderPickerFillsTarget();
    void failedRunIsExplained();
    void unusableValuesStartNoRun_data();
    void unusableValuesStartNoRun();
    void unreadableSettingsFileIsLeftAlone_data();
    void unreadableSettingsFileIsLeftAlone();
    void homeFolderInTarget();
    void longStatusIsShortenedWithTooltip_data();
    void longStatusIsShortenedWithTooltip();
};

void TestMainWindow::initTestCase()
{
    // Closing the last test window must not end the event loops the tests wait in.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Vellumsync"));
}

void TestMainWindow::partsHaveTheirPlaces_data()
{
    // The rectangle is relative to the parent named beside it, not to the window. The caption is
    // compared for labels and buttons alone, so the empty caption of an entry, a panel or the bar
    // is a filler.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    QTest::newRow("pnl1") << "pnl1" << "fmain" << QRect(0, 0, 457, 33) << QString();
    QTest::newRow("lbl1") << "lbl1" << "pnl1" << QRect(8, 8, 140, 13) << "Asus Eee Note connected to:";
    QTest::newRow("edea800ip") << "edea800ip" << "pnl1" << QRect(154, 5, 167, 21) << QString();
    QTest::newRow("edea800port") << "edea800port" << "pnl1" << QRect(327, 5, 65, 21) << QString();
    QTest::newRow("edea800dataport") << "edea800dataport" << "pnl1" << QRect(398, 5, 58, 21) << QString();
    // The second panel starts where the first ends, at 33, and is 112 high, so it ends at 145. One
    // more pixel gives the window height of 146 that windowAtStart expects.
    QTest::newRow("pnl2") << "pnl2" << "fmain" << QRect(0, 33, 457, 112) << QString();
    QTest::newRow("lbl2") << "lbl2" << "pnl2" << QRect(2, 8, 64, 13) << "Targetfolder:";
    QTest::newRow("btnmirror") << "btnmirror" << "pnl2" << QRect(70, 32, 147, 73) << "Do it!";
    QTest::newRow("edtargetfolder") << "edtargetfolder" << "pnl2" << QRect(68, 5, 347, 21) << QString();
    QTest::newRow("btnselectfolder") << "btnselectfolder" << "pnl2" << QRect(421, 3, 25, 25) << "...";
    QTest::newRow("btnshowmore") << "btnshowmore" << "pnl2" << QRect(428, 90, 26, 18) << "V";
    QTest::newRow("chkdebug") << "chkdebug" << "pnl2" << QRect(223, 90, 97, 17) << "Debug";
    QTest::newRow("pbprogress") << "pbprogress" << "pnl2" << QRect(223, 44, 223, 16) << QString();
    QTest::newRow("lblinfo") << "lblinfo" << "pnl2" << QRect(223, 28, 223, 13) << QString();
    // The place of the log while it is folded in and hidden. Folding it out moves it to (0, 145)
    // and gives it the window's width, as showMoreTwiceRestores checks.
    QTest::newRow("mlogmemo") << "mlogmemo" << "fmain" << QRect(8, 65, 63, 29) << QString();
    QTest::newRow("lnklbl1") << "lnklbl1" << "pnl2" << QRect(299, 90, 123, 17) << "from: Vellumsync";
    QTest::newRow("chkexploredevice") << "chkexploredevice" << "pnl2" << QRect(223, 67, 97, 17) << "Explore Device";
    QTest::newRow("chkupload") << "chkupload" << "pnl2" << QRect(327, 67, 58, 17) << "Upload";
}

void TestMainWindow::partsHaveTheirPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);

    QTemporaryDir dir;
    // The window is not shown in this test, so the geometry has to be right when the constructor
    // returns and may not wait for a show or layout event.
    Tfmain window(writesettings(dir));

    QWidget *widget = part(window, name.toLatin1().constData());
    QVERIFY(widget);
    // Checked before the geometry, because the same rectangle under another parent would be
    // another place on the screen.
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // text() of a rich text label returns its markup. The credit line holds a link, so the
        // markup is stripped first and "from: Vellumsync" is compared as the user reads it.
        const QString shown = label->textFormat() == Qt::RichText
            ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
            : label->text();
        QCOMPARE(shown, caption);
    }
    // QAbstractButton is the common base of push buttons and check boxes, so one cast covers both.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), caption);
}

void TestMainWindow::captionsFitTheirParts_data()
{
    QTest::addColumn<QString>("name");

    // The status label is left out because its text changes with the run. How it is fitted into
    // its width is tested by statusIsCutBetweenWords and longStatusIsShortenedWithTooltip.
    for (const char *name : {"lbl1", "lbl2", "lnklbl1", "chkdebug", "chkexploredevice", "chkupload"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMainWindow::captionsFitTheirParts()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    QWidget *widget = part(window, name.toLatin1().constData());

    // The size hint is what the caption needs in the font in use, while the widths are fixed:
    // "Upload" with its box has 58 pixels. A font that runs wider than the layout allows for fails
    // here, and the message says how many pixels it takes.
    QVERIFY2(widget->sizeHint().width() <= widget->width(),
             qPrintable(QStringLiteral("needs %1 px").arg(widget->sizeHint().width())));
}

void TestMainWindow::windowAtStart()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    // isVisible() is true only once the window and the parents in between are shown, so the checks
    // below need the window up. isHidden(), by contrast, tells whether the part itself is hidden.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.objectName(), QStringLiteral("fmain"));
    // 146 is 33 for the first panel, 112 for the second and one pixel below.
    QCOMPARE(window.size(), QSize(457, 146));
    // Wider, but not narrower; as tall as its parts while the log is folded in.
    QCOMPARE(window.minimumSize(), QSize(457, 146));
    // The same value as the minimum height, so the folded window can be dragged wider but not
    // taller. Folding the log out has to lift this limit, and folding it in has to set it again.
    QCOMPARE(window.maximumHeight(), 146);
    QVERIFY(window.maximumWidth() > 457);
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(window.font().pointSize(), 8);

    auto *log = part<QPlainTextEdit>(window, "mlogmemo");
    QVERIFY(log->isHidden());
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->frameShape(), QFrame::NoFrame);
    QCOMPARE(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(log->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(log->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(window.logLines().isEmpty());

    // The upload box has a place and a caption and takes its value from the settings file, yet the
    // user does not see it. settingsFillTheControls and closeWritesSettings check that its value
    // is carried all the same.
    QVERIFY(part(window, "chkupload")->isHidden());
    QVERIFY(part(window, "chkdebug")->isVisible());
    QCOMPARE(part<QLabel>(window, "lblinfo")->text(), QString());
    QVERIFY(part(window, "btnmirror")->isEnabled());
    QVERIFY(part(window, "lblfailure")->isHidden());
    QCOMPARE(part<QFrame>(window, "pnl1")->frameShadow(), QFrame::Sunken);
    QCOMPARE(part<QFrame>(window, "pnl2")->frameShape(), QFrame::NoFrame);
}

void TestMainWindow::captionCarriesVersion()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));

    QCOMPARE(getversionstring(), QStringLiteral(VELLUMSYNC_EXPECTED_VERSION));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(getversionstring()).hasMatch());
    QCOMPARE(window.windowTitle(), QStringLiteral("Vellumsync ") + getversionstring());
}

void TestMainWindow::settingsFillTheControls()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    // The folder holds a comma and ends in a backslash. Readers of ini files such as QSettings
    // take a comma as a list separator and a backslash as an escape; here both belong to the
    // value, and the line after the backslash is still read as a line of its own. The file also
    // mixes keys that have a control in the window with keys that have none.
    QVERIFY(writefile(path, "[net]\nIP=127.0.0.9\ncomport=4711\ndataport=4712\n"
                            "[folder]\nfolder=/srv/mirror,one\\\n"
                            "[upload]\nupload=1\n"
                            "[debug]\nexplore=1\ndoit=0\nmaxexplore=0x30\ninactivity=7\n"
                            "[mirror]\nkeepversions=0\npruneversions=4\n"));

    Tfmain window(path);

    QCOMPARE(part<QLineEdit>(window, "edea800ip")->text(), QStringLiteral("127.0.0.9"));
    QCOMPARE(part<QLineEdit>(window, "edea800port")->text(), QStringLiteral("4711"));
    QCOMPARE(part<QLineEdit>(window, "edea800dataport")->text(), QStringLiteral("4712"));
    QCOMPARE(part<QLineEdit>(window, "edtargetfolder")->text(), QStringLiteral("/srv/mirror,one\\"));
    QVERIFY(part<QCheckBox>(window, "chkupload")->isChecked());
    QVERIFY(part<QCheckBox>(window, "chkexploredevice")->isChecked());
    // The key behind the Debug box is doit, in the same [debug] section that holds explore. doit=0
    // leaves the box unchecked while explore=1 checks the other one.
    QVERIFY(!part<QCheckBox>(window, "chkdebug")->isChecked());
    const CheckedRunOptions checked = window.runOptions();
    // runOptions() returns the options together with the complaints about them. The options below
    // are compared only after the list has proved empty.
    QCOMPARE(checked.errors, QStringList());
    const RunOptions &options = checked.options;
    QVERIFY(options.upload);
    QVERIFY(options.explore);
    QVERIFY(!options.debug);
    QCOMPARE(options.targetfolder, QStringLiteral("/srv/mirror,one\\"));
    // maxexplore is written as 0x30, so numbers may be hexadecimal: 3 * 16 + 0 = 48.
    QCOMPARE(options.maxexplore, 48);
    QCOMPARE(options.inactivity, std::chrono::seconds(7));
    QVERIFY(!options.keepversions);
    // The key pruneversions=4 arrives under another name, as the number of runs whose earlier
    // copies are kept.
    QCOMPARE(options.keepversionruns, 4);
}

void TestMainWindow::showMoreTwiceRestores()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *showmore = part<QPushButton>(window, "btnshowmore");
    auto *log = part(window, "mlogmemo");

    QTest::mouseClick(showmore, Qt::LeftButton);

    // 500 more than the folded 146. The log starts at 145, directly below the second panel, and is
    // 501 high, so it ends at 646 with the window.
    QCOMPARE(window.height(), 646);
    QVERIFY(log->isVisible());
    QCOMPARE(log->geometry(), QRect(0, 145, 457, 501));

    QTest::mouseClick(showmore, Qt::LeftButton);

    QCOMPARE(window.height(), 146);
    // Both limits are checked and not just the height. If the maximum stayed lifted, the window
    // would look right but could be dragged taller with nothing to show in the added room.
    QCOMPARE(window.minimumHeight(), 146);
    QCOMPARE(window.maximumHeight(), 146);
    QVERIFY(log->isHidden());
}

void TestMainWindow::closeWritesSettings()
{
    QTemporaryDir dir;
    // These two keys have no control in the main window. They are here to show that saving what
    // the window holds leaves the other keys of the file in place.
    const QString path = writesettings(dir, "[debug]\nmaxexplore=33\n[mirror]\nkeepversions=0\n");
    Tfmain window(path);
    window.show();
    part<QLineEdit>(window, "edea800ip")->setText(QStringLiteral("127.0.0.5"));
    part<QLineEdit>(window, "edea800port")->setText(QStringLiteral("5000"));
    part<QLineEdit>(window, "edea800dataport")->setText(QStringLiteral("5001"));
    // A comma and a space inside the value: it has to come back in one piece, neither split into a
    // list nor wrapped in quotes that stay in it.
    part<QLineEdit>(window, "edtargetfolder")->setText(QStringLiteral("/tmp/elsewhere, really/"));
    part<QCheckBox>(window, "chkexploredevice")->setChecked(true);

    QVERIFY(window.close());

    const MirrorSettings saved = loadsettings(path).settings;
    QCOMPARE(saved.address, QStringLiteral("127.0.0.5"));
    QCOMPARE(saved.commandPort, QStringLiteral("5000"));
    QCOMPARE(saved.dataPort, QStringLiteral("5001"));
    QCOMPARE(saved.targetFolder, QStringLiteral("/tmp/elsewhere, really/"));
    QVERIFY(saved.explore);
    QVERIFY(!saved.debug);
    QVERIFY(!saved.upload);
    QCOMPARE(saved.maxexplore, QStringLiteral("33"));
    const QByteArray text = readfile(path);
    // The file had neither doit nor upload. Closing writes both as 0, so a key the window stands
    // for is added even when its value is the default.
    QVERIFY(text.contains("doit=0"));
    QVERIFY(text.contains("upload=0"));
    // A count of one shows that the line was kept and that no second maxexplore was appended
    // behind it.
    QCOMPARE(text.count("maxexplore"), 1);
    // The [mirror] keys are read only: kept as written, none added.
    QCOMPARE(text.count("keepversions=0"), 1);
    QVERIFY(!text.contains("pruneversions"));
}

void TestMainWindow::closeKeepsWhatWasEditedInTheFile_data()
{
    QTest::addColumn<QByteArray>("before"); // a line of the file, replaced while the window is open
    QTest::addColumn<QByteArray>("after");  // appended when before is empty
    QTest::addColumn<QString>("entry");     // changed in the window: an entry, or a check box to check
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("expected"); // what the file holds after the close, of the window's keys

    // The target folder is missing here because the temporary folder does not exist yet while the
    // rows are built. The test adds it before it compares.
    const QVariantMap unchanged{{QStringLiteral("address"), QStringLiteral("127.0.0.1")},
                                {QStringLiteral("commandPort"), QStringLiteral("1")},
                                {QStringLiteral("dataPort"), QStringLiteral("2")},
                                {QStringLiteral("upload"), false},
                                {QStringLiteral("explore"), false},
                                {QStringLiteral("debug"), false}};
    // Starts from the untouched values and replaces those that are named, so a row states only
    // what differs. with({{"commandPort", "4000"}}) still expects data port 2 and the three
    // switches off.
    const auto with = [&unchanged](std::initializer_list<std::pair<const char *, QVariant>> values) {
        QVariantMap map = unchanged;
        for (const auto &[key, value] : values)
            map.insert(QLatin1String(key), value);
        return map;
    };

    QTest::newRow("the file alone edited") << QByteArray("comport=1") << QByteArray("comport=4000") << QString()
                                           << QString() << with({{"commandPort", QStringLiteral("4000")}});
    QTest::newRow("the window alone edited") << QByteArray() << QByteArray() << "edea800port" << "5000"
                                             << with({{"commandPort", QStringLiteral("5000")}});
    // A conflict on one key: the file went from 1 to 4000 and the window from 1 to 5000, and the
    // window wins. The row after it changes two different keys, and there both changes survive.
    QTest::newRow("both edited: the window's value") << QByteArray("comport=1") << QByteArray("comport=4000")
                                                     << "edea800port" << "5000"
                                                     << with({{"commandPort", QStringLiteral("5000")}});
    QTest::newRow("each edited a key of its own")
        << QByteArray("comport=1") << QByteArray("comport=4000") << "edea800ip" << "127.0.0.7"
        << with({{"commandPort", QStringLiteral("4000")}, {"address", QStringLiteral("127.0.0.7")}});
    // With before empty, the text is appended as a section of its own. Upload is hidden in the
    // window and cannot have been changed there, so switching it on in the file has to last.
    QTest::newRow("upload switched on in the file") << QByteArray() << QByteArray("[upload]\nupload=1\n")
                                                    << "chkexploredevice" << QString()
                                                    << with({{"upload", true}, {"explore", true}});
    QTest::newRow("debug spelled anew in the file") << QByteArray() << QByteArray("[debug]\ndoit=yes\n") << QString()
                                                    << QString() << with({{"debug", true}});
    // The replaced text ends in "old=", so the rest of the former line becomes the value of
    // another key: "folder=/tmp/x/" turns into "folder=/srv/elsewhere/" and "old=/tmp/x/". That
    // moves the folder without the row having to know the temporary path.
    QTest::newRow("the folder moved in the file") << QByteArray("folder=") << QByteArray("folder=/srv/elsewhere/\nold=")
                                                  << "edea800dataport" << "2002"
                                                  << with({{"targetFolder", QStringLiteral("/srv/elsewhere/")},
                                                           {"dataPort", QStringLiteral("2002")}});
}

void TestMainWindow::closeKeepsWhatWasEditedInTheFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QVariantMap, expected);

    // Setup: the window reads the file; then the file is edited by hand, and the window too.
    QTemporaryDir dir;
    const QString path = writesettings(dir);
    Tfmain window(path);
    window.show();
    QByteArray content = readfile(path);
    if (before.isEmpty()) {
        content += after;
    } else {
        // If the text to replace were not in the file, nothing would be edited and the row would
        // test something else. The check turns that into a failure.
        QVERIFY(content.contains(before));
        content.replace(before, after);
    }
    QVERIFY(writefile(path, content));
    // The rows give a name and not a kind, and the type of the lookup tells them apart:
    // "edea800port" is found as a line edit, while "chkexploredevice" is not one, so the first
    // lookup gives null and the second finds the check box.
    if (auto *edit = part<QLineEdit>(window, entry.toLatin1().constData()))
        edit->setText(text);
    else if (auto *check = part<QCheckBox>(window, entry.toLatin1().constData()))
        check->setChecked(true);
    // No box is expected. The catcher is here so that one which does come up is answered and then
    // counted below, instead of blocking close().
    MessageBoxCatcher boxes;

    // Action.
    QVERIFY(window.close());

    // Verify: what the window did not change keeps the file's newer value.
    const MirrorSettings saved = loadsettings(path).settings;
    // value() falls back to its second argument when the row names no folder, and that argument is
    // the folder as writesettings wrote it, with the slash.
    expected.insert(QStringLiteral("targetFolder"), expected.value(QStringLiteral("targetFolder"), dir.path() + QLatin1Char('/')));
    QCOMPARE(windowvalues(saved), expected);
    QVERIFY(boxes.texts.isEmpty());
}

void TestMainWindow::closeWithDebugWritesLog_data()
{
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("no run took place") << QStringList();
    // An empty line and letters beyond ASCII: the first must stay a line of its own in the file,
    // the second must be written as UTF-8.
    QTest::newRow("lines of a run") << QStringList{QStringLiteral("Connect to 127.0.0.1:1 and 2"), QString(),
                                                   QStringLiteral("Downloaded: Grüße.txt (12 bytes)")};
}

void TestMainWindow::closeWithDebugWritesLog()
{
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    const QString logpath = dir.filePath(QStringLiteral("log.txt"));
    // An old log longer than the new one. If the new text were written over it without shortening
    // the file, the tail of x characters would remain and the comparison at the end would fail.
    QVERIFY(writefile(logpath, QByteArray(4096, 'x')));
    // doit=1 checks the Debug box, and with it checked, closing writes log.txt into the target
    // folder, which is the temporary folder here.
    Tfmain window(writesettings(dir, "[debug]\ndoit=1\n"));
    window.show();
    for (const QString &line : lines)
        window.logLine(LogLine::plain(line));

    QVERIFY(window.close());

    // Whatever closing the run added is saved too, after the lines above.
    const QStringList saved = window.logLines();
    QCOMPARE(saved.mid(0, lines.size()), lines);
    QByteArray expected;
    // Lines end in CR and LF, the last one included. With no lines at all the expected file is
    // empty, but it still replaces the 4096 old bytes.
    for (const QString &line : saved)
        expected += line.toUtf8() + "\r\n";
    QCOMPARE(readfile(logpath), expected);
}

void TestMainWindow::unwritableSettingsStillClose()
{
    QTemporaryDir dir;
    // A plain file stands where the settings path needs a folder, so the settings file cannot be
    // created. Unlike a folder with its write permission taken away, this holds for root as well.
    QVERIFY(writefile(dir.filePath(QStringLiteral("plainfile")), "x"));
    const QString settingspath = dir.filePath(QStringLiteral("plainfile/vellumsync.ini"));
    Tfmain window(settingspath);
    window.show();
    // No settings could be read, so the target has to be set by hand; otherwise the log would go
    // to wherever the default points.
    part<QLineEdit>(window, "edtargetfolder")->setText(dir.path());
    part<QCheckBox>(window, "chkdebug")->setChecked(true);
    window.logLine(LogLine::plain(QStringLiteral("a line to keep")));
    MessageBoxCatcher boxes;

    QVERIFY(window.close());

    QVERIFY(!window.isVisible());
    // One box, for the settings. Their failure neither keeps the window open nor keeps the log
    // from being saved, in contrast to unsavableLogKeepsWindowOpen.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(settingspath), qPrintable(boxes.texts.first()));
    QVERIFY(readfile(dir.filePath(QStringLiteral("log.txt"))).startsWith("a line to keep\r\n"));
}

void TestMainWindow::unsavableLogKeepsWindowOpen()
{
    QTemporaryDir dir;
    const QString settingspath = writesettings(dir, "[debug]\ndoit=1\n");
    Tfmain window(settingspath);
    window.show();
    // The folder does not exist, so log.txt cannot be created in it. The value itself is a sound
    // one to save, and so it does reach the settings file.
    part<QLineEdit>(window, "edtargetfolder")->setText(dir.filePath(QStringLiteral("missing")));
    MessageBoxCatcher boxes;

    // close() returns false when the window refuses the close event. The log exists only in the
    // window at this point, and closing would lose it.
    QVERIFY(!window.close());

    QVERIFY(window.isVisible());
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts.first().contains(QStringLiteral("log.txt")));
    // The settings were written before the log failed.
    QCOMPARE(loadsettings(settingspath).settings.targetFolder, dir.filePath(QStringLiteral("missing")));

    // The way out for the user: with Debug off there is no log to save, and the second close goes
    // through without another box.
    part<QCheckBox>(window, "chkdebug")->setChecked(false);
    QVERIFY(window.close());
    QCOMPARE(boxes.texts.size(), 1);
}

void TestMainWindow::refusedValuesAreNotSaved_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    // The line that must still be in the file after the close. For the folder it is just
    // "folder=", because the rest is the temporary path; the test compares the whole line anyway.
    QTest::addColumn<QByteArray>("keptline");
    QTest::addColumn<QString>("message");

    QTest::newRow("port not a number") << "edea800port" << "abc" << QByteArray("comport=1\n")
                                       << "The command port must be a whole number from 1 to 65535, not \"abc\".";
    QTest::newRow("data port 0") << "edea800dataport" << "0" << QByteArray("dataport=2\n")
                                 << "The data port must be a whole number from 1 to 65535, not \"0\".";
    // Two blanks are not empty as a string, but they are refused with the message for an empty
    // address.
    QTest::newRow("address emptied") << "edea800ip" << "  " << QByteArray("IP=127.0.0.1\n")
                                     << "The device address is empty; it names the device, usually 169.254.2.1.";
    // One slash and 5000 letters make 5001 characters, which is over the limit of 4096. The
    // message gives the length and leaves out the value, which would fill the box.
    QTest::newRow("target folder too long")
        << "edtargetfolder" << QStringLiteral("/") + QString(5000, QLatin1Char('f')) << QByteArray("folder=")
                                            << "The target folder is 5001 characters long, more than the 4096 a value may have.";
}

void TestMainWindow::refusedValuesAreNotSaved()
{
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QByteArray, keptline);
    QFETCH(QString, message);

    // Setup: a value a run could not use, and a sound change beside it.
    QTemporaryDir dir;
    const QString path = writesettings(dir);
    const QByteArray before = readfile(path);
    Tfmain window(path);
    window.show();
    part<QLineEdit>(window, entry.toLatin1().constData())->setText(text);
    // Changed beside the refused value to show that the refusal is per key: one bad entry must not
    // cost the user the other changes.
    part<QCheckBox>(window, "chkexploredevice")->setChecked(true);
    MessageBoxCatcher boxes;

    // Action.
    QVERIFY(window.close());

    // Verify: the file keeps its value for that key and takes the other; a box says which was not saved.
    const QByteArray after = readfile(path);
    QVERIFY2(after.contains(keptline) && before.contains(keptline), after.constData());
    // Checks each old line and not just the one in question, so a save that drops or rewrites a
    // neighbouring key fails here. The text ends in a newline, so the last piece of the split is
    // empty and matches trivially.
    for (const QByteArray &line : before.split('\n'))
        QVERIFY2(after.contains(line + '\n'), line.constData());
    QVERIFY(loadsettings(path).settings.explore);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Not saved; the settings file %1 keeps the value it has:\n")
                                                 .arg(path)),
             qPrintable(boxes.texts.first()));
    // The first check fixes how the message starts and this one how it ends, which leaves it open
    // whether more stands in between.
    QVERIFY2(boxes.texts.first().endsWith(message), qPrintable(boxes.texts.first()));
}

void TestMainWindow::refusedBooleanIsNamed()
{
    // Setup: booleans the user spelled in words, one of them none the program knows.
    QTemporaryDir dir;
    // The words are read without regard to case, as Off shows. A word outside the accepted pairs
    // is not silently taken as true or false; it is reported.
    const QString path = writesettings(dir, "[debug]\ndoit=yes\nexplore=Off\n[mirror]\nkeepversions=maybe\n");
    // Made before the window, since the box about the refused value comes up as soon as the window
    // is there.
    MessageBoxCatcher boxes;
    Tfmain window(path);
    window.show();

    // Verify: the words read, the refused one named at once and before a run.
    QVERIFY(part<QCheckBox>(window, "chkdebug")->isChecked());
    QVERIFY(!part<QCheckBox>(window, "chkexploredevice")->isChecked());
    const QString named = QStringLiteral("keepversions in [mirror] of %1 must be 1 or 0, true or false, yes or no, on or off, "
                                         "not \"maybe\".")
                              .arg(path);
    // Waits, because the box comes from the event loop after show() and not from the constructor.
    // Comparing the whole list also proves that yes and Off raised no complaint.
    QTRY_COMPARE(boxes.texts, QStringList{named});
    QTest::mouseClick(part<QPushButton>(window, "btnmirror"), Qt::LeftButton);
    QTRY_COMPARE(boxes.texts, QStringList({named, named}));
    QVERIFY(!window.mirrorRun().isRunning());

    // Closing changes nothing the user wrote (the window's values are the file's); it adds the key it lacks.
    const QByteArray before = readfile(path);
    QVERIFY(window.close());
    // Byte for byte: yes and Off are not rewritten as 1 and 0, and the refused maybe stays too.
    // The upload key was missing, so its section is appended after a blank line.
    QCOMPARE(readfile(path), before + "\n[upload]\nupload=0\n");
    QCOMPARE(boxes.texts.size(), 2);
}

void TestMainWindow::closeOnAFullDisk()
{
    // Setup: the settings file on a small file system, then full.
    QTemporaryDir dir;
    // Mounted over the temporary folder and declared after it, so it is gone again before the
    // folder is removed.
    SmallFileSystem disk(dir.path(), 64);
    // Mounting may not be possible where the tests run. The test is then skipped with the reason,
    // which keeps it from passing without having tested anything.
    if (!disk.mounted())
        QSKIP(disk.reason().constData());
    // Written after the mount, so the file lies on the small file system and not in the folder
    // beneath it. Filling the disk comes later still, or this write would fail.
    const QString path = writesettings(dir);
    const QByteArray before = readfile(path);
    QVERIFY(disk.fill());
    Tfmain window(path);
    window.show();
    // Without a change there might be nothing to write, and the full disk would go unnoticed.
    part<QLineEdit>(window, "edea800port")->setText(QStringLiteral("4242"));
    MessageBoxCatcher boxes;

    // Action.
    QVERIFY(window.close());

    // Verify: the old file whole, and a box that says why.
    QCOMPARE(readfile(path), before);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(path)
                 && boxes.texts.first().contains(QLatin1String("No space left on device")),
             qPrintable(boxes.texts.first()));
}

void TestMainWindow::logIsNeverWrittenThroughALink()
{
    // Setup: log.txt in the target is a link to a file of someone else's.
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
    QVERIFY(writefile(victim, "not the tool's\n"));
    // QFile::link makes a symbolic link on Unix. Opening log.txt for writing in the ordinary way
    // would follow it and overwrite the file in the other folder.
    QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("log.txt"))));
    Tfmain window(writesettings(dir, "[debug]\ndoit=1\n"));
    window.show();
    window.logLine(LogLine::plain(QStringLiteral("a line")));
    MessageBoxCatcher boxes;

    // Action: closing saves the log.
    QVERIFY(!window.close());

    // Verify: refused and said; the link and the file it names as they were.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(QLatin1String("symbolic link")), qPrintable(boxes.texts.first()));
    QCOMPARE(readfile(victim), QByteArray("not the tool's\n"));
    // Putting a regular file in the link's place would also have spared the other file, but it
    // would have changed what the user set up. The link has to be there still.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("log.txt"))).isSymLink());
    part<QCheckBox>(window, "chkdebug")->setChecked(false);
    QVERIFY(window.close());
}

void TestMainWindow::runStartEmptiesLog()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    window.logLine(LogLine::plain(QStringLiteral("old")));
    // Brings "old" into the view at once. The next line is logged after the flush and so still
    // waits, which gives the start of a run both kinds of line to remove.
    part<LogView>(window, "mlogmemo")->flush();
    window.logLine(LogLine::plain(QStringLiteral("old, pending")));

    // A run begins while a line of the run before still waits for the view.
    window.runStarted(RunStart{});

    // The list of lines changes at once, while the view follows through the event loop. That is
    // why the last check waits and this one does not.
    QVERIFY(window.logLines().isEmpty());
    window.logLine(LogLine::plain(QStringLiteral("new")));
    QCOMPARE(window.logLines(), QStringList{QStringLiteral("new")});
    // Compared with the whole text. A waiting line that had survived the start would appear in
    // front of "new".
    QTRY_COMPARE(part<QPlainTextEdit>(window, "mlogmemo")->toPlainText(), QStringLiteral("new"));
}

void TestMainWindow::recordsArePaintedAtScreenSpeed()
{
    // Setup: the window with its log folded out, a counter on the parts a run changes.
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    auto *label = part<QLabel>(window, "lblinfo");
    auto *bar = part<QProgressBar>(window, "pbprogress");
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");
    window.runStarted(RunStart{});
    // Created after the window is up and the run has started, so the paints from showing and
    // folding out are mostly over and the count is about the records.
    PaintCounter counter({label, bar, log->viewport()});

    // Action: what a run reports of 2000 small files, the event loop turning between any two.
    constexpr int files = 2000;
    // Three rounds of the event loop per file make 6000 in all, and each gives the window a chance
    // to repaint. processEvents() does not wait, so the records come as fast as the loop can go.
    for (int file = 0; file < files; ++file) {
        const QString name = QStringLiteral("book %1.pdf").arg(file);
        RunProgress progress;
        progress.activity = RunProgress::Activity::Downloading;
        progress.subject = name;
        progress.transfertotal = 4000;
        window.runProgress(progress);
        QCoreApplication::processEvents();
        progress.transferdone = 2000;
        window.runProgress(progress);
        QCoreApplication::processEvents();
        progress.transferdone = 4000;
        window.runProgress(progress);
        window.logLine(LogLine::plain(QStringLiteral("Downloaded: ") + name + QStringLiteral(" (4000 bytes)")));
        QCoreApplication::processEvents();
    }

    // Verify: the last of it on the screen, every line in the log, and few paints.
    QTRY_COMPARE(label->text(), QStringLiteral("Down book 1999.pdf"));
    QTRY_COMPARE(log->document()->lastBlock().text(), QStringLiteral("Downloaded: book 1999.pdf (4000 bytes)"));
    QCOMPARE(log->document()->blockCount(), files);
    QCOMPARE(window.logLines().size(), files);
    QCOMPARE(bar->value(), bar->maximum());
    // The casts give the list a single element type; with a QLabel and a QProgressBar pointer side
    // by side it could not be deduced.
    for (QWidget *painted : {static_cast<QWidget *>(label), static_cast<QWidget *>(bar), log->viewport()}) {
        const int paints = counter.paints.value(painted);
        // The limit is 2000 / 20 = 100 paints per part, where a repaint for each round of the loop
        // could come to 6000. More than zero is required too, or a part that is not updated at all
        // would pass.
        QVERIFY2(paints > 0 && paints <= files / 20,
                 qPrintable(QStringLiteral("%1 painted %2 times").arg(painted->objectName()).arg(paints)));
    }
}

void TestMainWindow::logLinesAreSetApart()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    auto *log = part<LogView>(window, "mlogmemo");
    const QStringList lines{QStringLiteral("Connect to 127.0.0.1:1 and 2"),
                            QStringLiteral("Command socket: from Closed to Connecting"),
                            QStringLiteral("Data socket: from Closed to Connecting"),
                            QStringLiteral("Connect failed: Data connection: Connection refused"),
                            QStringLiteral("Summary: FAILED, could not connect to the device")};

    window.logLine(LogLine::plain(lines.at(0)));
    window.logLine(LogLine::detail(lines.at(1)));
    window.logLine(LogLine::detail(lines.at(2)));
    window.logLine(LogLine::error(lines.at(3)));
    window.logLine(LogLine::plain(lines.at(4)));
    // The window is not shown here, so the lines are put into the view by hand before it is read.
    log->flush();

    // Every line in its place; the socket states greyed, the failure in red, the others as they are.
    QCOMPARE(window.logLines(), lines);
    QCOMPARE(log->toPlainText(), lines.join(QLatin1Char('\n')));
    // Reads the format of the first piece of text in a line. That piece exists because no test
    // line is empty; an empty block has no fragment to ask.
    const auto format = [log](int line) { return log->document()->findBlockByNumber(line).begin().fragment().charFormat(); };
    // The absence of a colour is checked and not its value: an ordinary line leaves the colour to
    // the palette and so follows the theme of the desktop.
    QVERIFY(!format(0).hasProperty(QTextFormat::ForegroundBrush));
    QVERIFY(!format(4).hasProperty(QTextFormat::ForegroundBrush));
    const QColor detail = format(1).foreground().color();
    QCOMPARE(format(2).foreground().color(), detail);
    QVERIFY(detail != log->palette().color(QPalette::Text));
    const QColor error = format(3).foreground().color();
    QVERIFY(error != log->palette().color(QPalette::Text) && error != detail);
    // Asks that red outweighs the other two channels instead of naming one colour, so the shade
    // may differ between a light and a dark palette.
    QVERIFY(error.red() > error.green() && error.red() > error.blue());
}

void TestMainWindow::foldedLogFillsWhenShown()
{
    // Setup: a run's lines, more than one flush puts in, while the log is folded in.
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");
    window.runStarted(RunStart{});
    constexpr int lines = 3500;
    for (int line = 0; line < lines; ++line)
        window.logLine(LogLine::plain(QStringLiteral("Downloaded: note %1.txt (12 bytes)").arg(line)));
    // A line of another kind at the end, so the order is also tested across the change from plain
    // to error.
    window.logLine(LogLine::error(QStringLiteral("Failed: note 9.txt: the connection was lost")));

    // Action: "V".
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);

    // Verify: every line comes into view, in order, the newest in sight.
    QTRY_COMPARE(log->document()->lastBlock().text(), QStringLiteral("Failed: note 9.txt: the connection was lost"));
    // 3500 plain lines and the error line.
    QCOMPARE(log->document()->blockCount(), lines + 1);
    QCOMPARE(log->document()->firstBlock().text(), QStringLiteral("Downloaded: note 0.txt (12 bytes)"));
    QCOMPARE(log->toPlainText(), window.logLines().join(QLatin1Char('\n')));
    // At its maximum the scroll bar shows the end of the log, so the view followed the text while
    // it was being filled.
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
}

void TestMainWindow::logViewHoldsTheNewestLines()
{
    // Setup: more lines than the view holds.
    QTemporaryDir dir;
    Tfmain window(writesettings(dir, "[debug]\ndoit=1\n"));
    auto *log = part<LogView>(window, "mlogmemo");
    // 5000 lines too many, so the lines numbered 0 to 4999 have to leave the view and note 5000
    // becomes its first.
    const int total = LogView::shownlimit + 5000;
    QByteArray expected;
    for (int line = 0; line < total; ++line) {
        const QString text = QStringLiteral("Downloaded: note %1.txt (12 bytes)").arg(line);
        window.logLine(LogLine::plain(text));
        expected += text.toUtf8() + "\r\n";
        if (line % 7000 == 0)
            log->flush();
    }
    log->flush();

    // Verify: the view holds the newest lines; the log keeps them all, and so does log.txt.
    QCOMPARE(log->document()->blockCount(), LogView::shownlimit);
    QCOMPARE(log->document()->firstBlock().text(), QStringLiteral("Downloaded: note 5000.txt (12 bytes)"));
    QCOMPARE(log->document()->lastBlock().text(), QStringLiteral("Downloaded: note %1.txt (12 bytes)").arg(total - 1));
    QCOMPARE(window.logLines().size(), total);
    QCOMPARE(window.logLines().first(), QStringLiteral("Downloaded: note 0.txt (12 bytes)"));
    QVERIFY(window.close());
    // The start is compared and not the whole file, because closing may add lines of its own. The
    // lines the view has dropped are part of the expected text.
    QVERIFY(readfile(dir.filePath(QStringLiteral("log.txt"))).startsWith(expected));
}

void TestMainWindow::refusedStartKeepsTheLog_data()
{
    QTest::addColumn<bool>("shown"); // the log folded out while the run before logged

    QTest::newRow("log folded out") << true;
    QTest::newRow("log folded in") << false;
}

void TestMainWindow::refusedStartKeepsTheLog()
{
    QFETCH(bool, shown);

    // Setup: the log of a run before; another run holds the target folder of
    // a device that greets (the target is taken once it has).
    QTemporaryDir dir;
    DeviceFixture device;
    QVERIFY(device.listen());
    const QString settings = dir.filePath(QStringLiteral("vellumsync.ini"));
    // Written here and not by writesettings, which fixes the ports at 1 and 2. The device has to
    // be listening first, since its port numbers are read for this file.
    QVERIFY(writefile(settings, "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(device.simulator->commandPort())
                                    + "\ndataport=" + QByteArray::number(device.simulator->dataPort()) + "\n[folder]\nfolder="
                                    + dir.path().toUtf8() + "/\n"));
    Tfmain window(settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *showmore = part<QPushButton>(window, "btnshowmore");
    if (shown)
        QTest::mouseClick(showmore, Qt::LeftButton);
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");
    const QString before = QStringLiteral("Downloaded: from the run before (12 bytes)");
    window.logLine(LogLine::plain(before));
    if (shown)
        QTRY_COMPARE(log->toPlainText(), before);
    // Held by the test itself and in scope to its end, so the window's run meets a folder that is
    // taken for as long as it tries.
    TargetLock other;
    QCOMPARE(other.take(maketoolfolder(dir.path() + QLatin1Char('/')), dir.path() + QLatin1Char('/')), TargetLock::Result::Taken);
    // The spy is set up before the click, so the signal cannot slip past however soon the run
    // ends.
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);
    MessageBoxCatcher boxes;

    // Action: "Do it!".
    QTest::mouseClick(part<QPushButton>(window, "btnmirror"), Qt::LeftButton);
    QVERIFY(finished.wait(10000));

    // Verify: refused and said so; the log before stays, the refusal below it.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::TargetBusy);
    // A busy target is told in a box, unlike a failed connection, which failedRunIsExplained
    // expects to raise none.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(QStringLiteral("is in use by another run")), qPrintable(boxes.texts.first()));
    const QStringList lines = window.logLines();
    // A normal start empties the log, as runStartEmptiesLog shows. This run did not get the
    // folder, so the line of the run before has to be first still, and the refusal is added below.
    QCOMPARE(lines.first(), before);
    QVERIFY2(lines.contains(boxes.texts.first()), qPrintable(lines.join(QLatin1Char('\n'))));
    // The row with the log folded in opens it now, unless it has opened by itself. A second click
    // on an open log would fold it in again.
    if (log->isHidden())
        QTest::mouseClick(showmore, Qt::LeftButton);
    QTRY_COMPARE(log->document()->lastBlock().text(), lines.last());
    QCOMPARE(log->toPlainText(), lines.join(QLatin1Char('\n')));
    // The status line names the refusal in whole words, the whole of it in the tooltip.
    auto *label = part<QLabel>(window, "lblinfo");
    QVERIFY(window.statusText().startsWith(QStringLiteral("Failed: ")));
    // The line may show either the full text or a shorter wording where the full one does not fit,
    // and either may be cut. Which of them appears depends on the font, so both are accepted.
    QVERIFY2(cutbetweenwords(label->text(), window.statusText())
                 || cutbetweenwords(label->text(), QStringLiteral("Failed: another run is using the target folder")),
             qPrintable(label->text()));
    QVERIFY(QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText().contains(boxes.texts.first()));
}

void TestMainWindow::statusIsCutBetweenWords_data()
{
    // The outcome travels as an int, which QTest can store without the enum being known to the
    // meta type system; the test turns it back.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("dryrun");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QStringList>("texts"); // the line's text, and the shorter one it may show instead

    QTest::newRow("a dry run's plan") << int(RunOutcome::Completed) << true << QString()
                                      << QStringList{QStringLiteral("Done (dry run). 12345 to download (123.5 MB), 16789 "
                                                                    "already here, 12 to upload"),
                                                     QStringLiteral("Done (dry run). 12345 to download, 16789 already here, "
                                                                    "12 to upload")};
    // Both wordings give the same counts, and the shorter one lacks the bytes. 123456789 bytes
    // read as 123.5 MB, so units are powers of 1000.
    QTest::newRow("a run's counts") << int(RunOutcome::Completed) << false << QString()
                                    << QStringList{QStringLiteral("Done. 12345 downloaded (123.5 MB), 10000 already here, "
                                                                  "6789 refused, 12 uploaded"),
                                                   QStringLiteral("Done. 12345 downloaded, 10000 already here, 6789 "
                                                                  "refused, 12 uploaded")};
    const QString stalled = QStringLiteral("The device has not answered for 120 seconds while it sent notes.txt; giving up.");
    QTest::newRow("a long failure") << int(RunOutcome::Stalled) << false << stalled
                                    << QStringList{QStringLiteral("Failed: ") + stalled,
                                                   QStringLiteral("Failed: the device stopped answering")};
}

void TestMainWindow::statusIsCutBetweenWords()
{
    QFETCH(int, outcome);
    QFETCH(bool, dryrun);
    QFETCH(QString, cause);
    QFETCH(QStringList, texts);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = part<QLabel>(window, "lblinfo");
    RunEnd end;
    end.outcome = RunOutcome(outcome);
    end.cause = cause;
    end.failure = cause;
    end.stats.dryrun = dryrun;
    // In the dry run the files still to be checked count as here already: 19134 to fetch less 6789
    // to check gives 12345 to download, and 10000 present plus 6789 gives 16789 already here. The
    // real run ignores these two figures and reports what was downloaded and refused.
    end.stats.tofetch = 12345 + 6789;
    end.stats.tocheck = 6789;
    end.stats.tofetchbytes = 123456789;
    end.stats.downloaded = 12345;
    end.stats.downloadedbytes = 123456789;
    end.stats.refused = dryrun ? 0 : 6789;
    end.stats.present = 10000;
    end.stats.uploadsoffered = 12;
    // A dry run uploads nothing and words its 12 from uploadsoffered; the real run takes uploaded.
    end.stats.uploaded = dryrun ? 0 : 12;

    window.runEnded(end);

    // At the first width the text is too long: the line is cut after a whole
    // word, the whole text in its tooltip; wide enough, it is whole.
    QCOMPARE(window.statusText(), texts.first());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    // Makes sure that the row tests something: at the first width the full text must not have
    // fitted, or the check for a clean cut would pass trivially.
    QVERIFY2(label->text() != texts.first(), qPrintable(label->text()));
    QVERIFY2(cutbetweenwords(label->text(), texts.first()) || cutbetweenwords(label->text(), texts.last()),
             qPrintable(label->text()));
    QVERIFY(QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText().contains(cause.isEmpty() ? texts.first() : cause));
    // With room enough the full wording returns in the same call, without a new record from the
    // run. So the window keeps the whole text and cuts it afresh for the width at hand.
    window.resize(1200, window.height());
    QCOMPARE(label->text(), texts.first());
}

void TestMainWindow::progressScalesToBar_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<double>("fraction");

    QTest::newRow("small") << qint64(1000) << qint64(250) << 0.25;
    QTest::newRow("half") << qint64(1000) << qint64(500) << 0.5;
    // Both numbers are larger than an int can hold, while the bar counts in int. 3750000000 of
    // 5000000000 has to come out as 0.75.
    QTest::newRow("beyond int range") << qint64(5000000000) << qint64(3750000000) << 0.75;
    // At the top of the 64 bit range, multiplying before dividing would overflow.
    QTest::newRow("largest file") << std::numeric_limits<qint64>::max() << std::numeric_limits<qint64>::max() / 2 << 0.5;
    // 140 of 100 is held at full, so a file that grew during the transfer does not push the bar
    // out of its range.
    QTest::newRow("past the end stays full") << qint64(100) << qint64(140) << 1.0;
    // A total of 0 must lead to an empty bar and not to a division by zero.
    QTest::newRow("empty transfer") << qint64(0) << qint64(0) << 0.0;
}

void TestMainWindow::progressScalesToBar()
{
    QFETCH(qint64, total);
    QFETCH(qint64, done);
    QFETCH(double, fraction);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    auto *bar = part<QProgressBar>(window, "pbprogress");

    RunProgress progress;
    progress.activity = RunProgress::Activity::Downloading;
    progress.subject = QStringLiteral("big.bin");
    progress.transfertotal = total;
    progress.transferdone = done;
    window.runProgress(progress);

    // Works from the bar's own range, so the test does not depend on how many steps the bar has.
    // The tolerance of 0.001 below leaves room for rounding to a whole step.
    const auto shown = [bar] { return double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum()); };
    QTRY_VERIFY2(qAbs(shown() - fraction) < 0.001, qPrintable(QString::number(shown())));
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // value, so the range must not collapse even for an empty transfer.
    QVERIFY(bar->maximum() > bar->minimum());
}

void TestMainWindow::runViewReachesParts()
{
    // Setup: a device that takes the connections and never greets.
    QTcpServer command;
    QTcpServer data;
    QVERIFY(command.listen(QHostAddress::LocalHost));
    QVERIFY(data.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(settings, "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(command.serverPort())
                                    + "\ndataport=" + QByteArray::number(data.serverPort()) + "\n[folder]\nfolder="
                                    + dir.path().toUtf8() + "/\n"));
    Tfmain window(settings);
    window.show();
    auto *start = part<QPushButton>(window, "btnmirror");

    // Action: "Do it!".
    QTest::mouseClick(start, Qt::LeftButton);

    // Verify: while the run goes, the start button is its stop button, and the status line says what it does.
    QVERIFY(window.mirrorRun().isRunning());
    QTRY_COMPARE(part<QLabel>(window, "lblinfo")->text(), QStringLiteral("Connecting to 127.0.0.1"));
    QVERIFY(start->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("Stop"));
    // The dry run is a second way to start a run, so it has to be locked while one is going. The
    // start button stays enabled because it now stops the run.
    QVERIFY(!part<QAction>(window, "actdryrun")->isEnabled());

    // Stopped, once its connections are closed, a run may start again.
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);
    // Stopping is not complete when this returns. The run reports its end through the signal, and
    // the button gets its old caption by then.
    window.stoprun();
    QVERIFY(finished.wait(10000));
    QVERIFY(start->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("Do it!"));
    QVERIFY(part<QAction>(window, "actdryrun")->isEnabled());

    MessageBoxCatcher boxes;
    window.showError(QStringLiteral("Cannot create folder"));
    // Compared without waiting: showError() comes back once its box has been answered, so the text
    // is recorded by now.
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Cannot create folder")});
}

void TestMainWindow::creditLinkShowsAbout()
{
    // The credit line names no address: the project has no contact; its link opens the About box.
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    auto *link = part<QLabel>(window, "lnklbl1");
    LinkCatcher catcher;
    // Catches mail links inside the test. If the credit line opened one, it would show up in the
    // catcher and no mail program would start.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "openLink");
    MessageBoxCatcher boxes;

    const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(link->text());
    QVERIFY(href.hasMatch());
    // Sends the label's signal directly with the address found in its markup, which spares the
    // test from working out where the link is drawn.
    emit link->linkActivated(href.captured(1));
    // Taken back before the checks below, since a failed check returns from the function and the
    // handler would then point at a catcher that no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    QVERIFY(link->text().startsWith(QStringLiteral("from: ")));
    QVERIFY(!link->text().contains(QLatin1Char('@')));
    QVERIFY(catcher.urls.isEmpty());
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Vellumsync ") + getversionstring()});
}

void TestMainWindow::aboutNamesSettingsFile()
{
    QTemporaryDir dir;
    const QString path = writesettings(dir);
    const QString reason = QStringLiteral("A program run from a build tree keeps its settings beside its executable.");
    // The second argument explains why the settings file is where it is. The window passes it on
    // word for word, and here it is looked for in the About box.
    Tfmain window(path, reason);
    window.show();
    MessageBoxCatcher boxes;

    part<QAction>(window, "actabout")->trigger();

    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Vellumsync ") + getversionstring()});
    // The path and the reason stand in the informative text. The main text is compared as a whole
    // above and holds nothing but the name and the version.
    QVERIFY2(boxes.details.first().contains(QStringLiteral("Settings file: ") + path), qPrintable(boxes.details.first()));
    QVERIFY2(boxes.details.first().contains(reason), qPrintable(boxes.details.first()));
}

void TestMainWindow::layoutAtTwoWidths_data()
{
    QTest::addColumn<int>("width");

    QTest::newRow("first width") << 457;
    QTest::newRow("wider") << 700;
}

void TestMainWindow::layoutAtTwoWidths()
{
    QFETCH(int, width);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Stays at the first width and serves as the measure. Comparing with it spares the test a
    // second table of positions beside partsHaveTheirPlaces_data.
    Tfmain reference(writesettings(dir));

    window.resize(width, 146);

    QCOMPARE(window.width(), width);
    // Adds x and width by hand because QRect::right() gives one less, for historical reasons. The
    // panels start at x = 0, so the result can be compared with the window's width directly.
    const auto rightedge = [&window](const char *name) {
        const QRect geometry = part(window, name)->geometry();
        return geometry.x() + geometry.width();
    };
    const auto left = [&window](const char *name) { return part(window, name)->x(); };
    // The panels span the window; the entries, the bar and the status line
    // reach as far to its right edge as at the first width, the buttons there keep to it.
    QCOMPARE(part(window, "pnl1")->geometry(), QRect(0, 0, width, 33));
    QCOMPARE(part(window, "pnl2")->geometry(), QRect(0, 33, width, 112));
    // The distances come from the first width: the data port ends at 398 + 58 = 456, which is 457
    // - 1. In the same way the folder entry ends at 415, the bar, the status line and the folder
    // button at 446, and the fold button at 454.
    QCOMPARE(rightedge("edea800dataport"), width - 1);
    QCOMPARE(rightedge("edtargetfolder"), width - 42);
    QCOMPARE(rightedge("btnselectfolder"), width - 11);
    QCOMPARE(rightedge("pbprogress"), width - 11);
    QCOMPARE(rightedge("lblinfo"), width - 11);
    QCOMPARE(rightedge("btnshowmore"), width - 3);
    // The address and the ports share the room, with the gaps between them kept.
    QCOMPARE(left("edea800ip"), 154);
    // At the first width the address ends at 154 + 167 = 321 and the command port starts at 327;
    // it ends at 392 and the data port starts at 398. Both gaps are 6 and must not grow with the
    // window.
    QCOMPARE(left("edea800port") - rightedge("edea800ip"), 6);
    QCOMPARE(left("edea800dataport") - rightedge("edea800port"), 6);
    for (const char *name : {"edea800ip", "edea800port", "edea800dataport", "edtargetfolder", "pbprogress", "lblinfo"}) {
        const int first = part(reference, name)->width();
        // At 457 the widths have to be equal, at 700 each of these parts has to have gained. A
        // layout that gave all the room to the address and none to the ports would fail.
        QVERIFY2(width == 457 ? part(window, name)->width() == first : part(window, name)->width() > first, name);
        QCOMPARE(part(window, name)->y(), part(reference, name)->y());
        QCOMPARE(part(window, name)->height(), part(reference, name)->height());
    }
    QCOMPARE(left("edtargetfolder"), 68);
    QCOMPARE(left("pbprogress"), 223);
    // The parts on the left stay where they are, as they are, with their captions.
    for (const char *name : {"lbl1", "lbl2", "btnmirror", "chkdebug", "chkexploredevice", "lnklbl1", "btnmenu"})
        QCOMPARE(part(window, name)->geometry(), part(reference, name)->geometry());
    QCOMPARE(part<QPushButton>(window, "btnshowmore")->text(), QStringLiteral("V"));
    QCOMPARE(part<QPushButton>(window, "btnselectfolder")->text(), QStringLiteral("..."));
    QCOMPARE(part<QLabel>(window, "lbl1")->text(), QStringLiteral("Asus Eee Note connected to:"));
    QCOMPARE(part<QLabel>(window, "lbl2")->text(), QStringLiteral("Targetfolder:"));
    // The parts without a caption say what they are.
    QVERIFY(part(window, "edea800ip")->toolTip().contains(QStringLiteral("address")));
    QVERIFY(part(window, "edea800port")->toolTip().startsWith(QStringLiteral("Command port")));
    QVERIFY(part(window, "edea800dataport")->toolTip().startsWith(QStringLiteral("Data port")));
    QVERIFY(part(window, "btnshowmore")->toolTip().contains(QStringLiteral("log")));

    // The log folded out widens with it, and grows taller with it.
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    QCOMPARE(part(window, "mlogmemo")->geometry(), QRect(0, 145, width, 501));
    window.resize(width + 200, 800);
    // The log starts at 145 and the window is 800 high, which leaves 655. The width follows the
    // window as well.
    QCOMPARE(part(window, "mlogmemo")->geometry(), QRect(0, 145, width + 200, 655));
    QCOMPARE(rightedge("pbprogress"), width + 200 - 11);

    // Folded in again: the height the parts need, at the width it has.
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    // The width the user chose is kept; only the height goes back.
    QCOMPARE(window.size(), QSize(width + 200, 146));
}

void TestMainWindow::logScrollsWhenLarger()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");

    window.logLine(LogLine::plain(QStringLiteral("a short line")));
    QVERIFY(!log->verticalScrollBar()->isVisible());
    QVERIFY(!log->horizontalScrollBar()->isVisible());

    // 200 lines are more than fit in a height of 501, and 300 letters more than fit in the width
    // without wrapping, so both scroll bars are needed.
    for (int line = 0; line < 200; ++line)
        window.logLine(LogLine::plain(QStringLiteral("line %1 ").arg(line) + QString(300, QLatin1Char('x'))));
    QTRY_VERIFY(log->verticalScrollBar()->isVisible());
    QVERIFY(log->horizontalScrollBar()->isVisible());
    // The newest line is in view.
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
}

void TestMainWindow::controlQCloses()
{
    QTemporaryDir dir;
    const QString path = writesettings(dir);
    Tfmain window(path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Shortcuts are matched against the active window, and a freshly shown test window need not be
    // active.
    QApplication::setActiveWindow(&window);
    part<QLineEdit>(window, "edea800port")->setText(QStringLiteral("4242"));

    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);

    // Closed as by the window's close button: the settings are saved.
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(loadsettings(path).settings.commandPort, QStringLiteral("4242"));
}

void TestMainWindow::versionsAreReachable()
{
    // Setup: a file without [mirror] keys.
    QTemporaryDir dir;
    const QString path = writesettings(dir);
    Tfmain window(path);
    window.show();
    // The defaults when the file is silent: earlier copies are kept, and 0 stands for the number
    // of runs. They are read first so that the change further down is known to come from the
    // dialog.
    QCOMPARE(window.runOptions().options.keepversions, true);
    QCOMPARE(window.runOptions().options.keepversionruns, 0);

    // Action: the dialog of the earlier copies, changed and accepted.
    bool seen = false;
    QTimer answer;
    // The dialog is modal and triggering the action does not return while it is open, so it is
    // filled in and accepted from a timer that runs in the dialog's own event loop.
    connect(&answer, &QTimer::timeout, &window, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Waits for the right dialog by its object name and leaves another modal window alone. The
        // flag keeps a later tick from filling in a dialog that is already on its way out.
        if (!dialog || seen || dialog->objectName() != QStringLiteral("dlgversions"))
            return;
        seen = true;
        dialog->findChild<QCheckBox *>(QStringLiteral("chkkeepversions"))->setChecked(false);
        dialog->findChild<QSpinBox *>(QStringLiteral("edpruneversions"))->setValue(3);
        dialog->accept();
    });
    answer.start(5);
    part<QAction>(window, "actversions")->trigger();

    // Verify: the next run gets them, and the file takes them at close.
    QVERIFY(seen);
    QCOMPARE(window.runOptions().options.keepversions, false);
    QCOMPARE(window.runOptions().options.keepversionruns, 3);
    const QByteArray before = readfile(path);
    QVERIFY(window.close());
    const QByteArray after = readfile(path);
    // The old text has to stand unchanged at the front and the new section at the very end. What
    // lies between is left open, since closing also adds keys of the window that the file lacked.
    QVERIFY2(after.startsWith(before), after.constData());
    QVERIFY2(after.endsWith("[mirror]\nkeepversions=0\npruneversions=3\n"), after.constData());
    const MirrorSettings saved = loadsettings(path).settings;
    QVERIFY(!saved.keepversions);
    QCOMPARE(saved.pruneversions, QStringLiteral("3"));
}

void TestMainWindow::runEndedWordsStatus_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("dryrun");
    QTest::addColumn<int>("downloaded");
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("logshown");
    QTest::addColumn<bool>("failureshown");
    QTest::addColumn<bool>("barfull"); // otherwise empty
    QTest::addColumn<bool>("marked");  // the status line in the failure colour

    QTest::newRow("completed") << int(RunOutcome::Completed) << false << 3 << 0
                               << "Done. 3 downloaded (6.0 kB), 10 already here" << false << false << true << false;
    QTest::newRow("completed, nothing to fetch") << int(RunOutcome::Completed) << false << 0 << 0
                                                 << "Done. 10 already here" << false << false << true << false;
    // A failed file does not make the run a failure: the bar is full and no explanation is shown.
    // But the line is marked, and the log folds out to show which file it was.
    QTest::newRow("completed with a failed file") << int(RunOutcome::Completed) << false << 3 << 1
                                                  << "Done. 3 downloaded (6.0 kB), 10 already here, 1 failed" << true
                                                  << false << true << true;
    // 5 to fetch less 1 to check gives 4 to download, and 10 present plus that 1 gives 11 already
    // here. The log folds out because a dry run's result is its list.
    QTest::newRow("dry run") << int(RunOutcome::Completed) << true << 0 << 0
                             << "Done (dry run). 4 to download (7.5 kB), 11 already here" << true << false << true << false;
    // Stopped by the user, so nothing needs explaining: even with a failed file the log stays
    // folded in and the line keeps its usual colour. The bar is emptied, as the run did not reach
    // its end.
    QTest::newRow("stopped") << int(RunOutcome::Abandoned) << false << 3 << 1
                             << "Stopped. 3 downloaded (6.0 kB), 10 already here, 1 failed" << false << false << false
                             << false;
    QTest::newRow("could not connect") << int(RunOutcome::ConnectFailed) << false << 0 << 0
                                       << "Failed: Data connection: Network unreachable" << true << true << false << true;
}

void TestMainWindow::runEndedWordsStatus()
{
    QFETCH(int, outcome);
    QFETCH(bool, dryrun);
    QFETCH(int, downloaded);
    QFETCH(int, failed);
    QFETCH(QString, status);
    QFETCH(bool, logshown);
    QFETCH(bool, failureshown);
    QFETCH(bool, barfull);
    QFETCH(bool, marked);

    // Setup: a run under way with its bar half full, as the engine leaves it.
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.runStarted(RunStart{});
    RunProgress progress;
    progress.activity = RunProgress::Activity::Downloading;
    progress.subject = QStringLiteral("a.pdf");
    progress.transfertotal = 100;
    progress.transferdone = 50;
    window.runProgress(progress);
    RunEnd end;
    end.outcome = RunOutcome(outcome);
    end.stats.dryrun = dryrun;
    end.stats.downloaded = downloaded;
    // 3 files of 2000 bytes make the 6.0 kB of the rows. With 0 files the amount is 0, and the
    // status leaves the download part out altogether.
    end.stats.downloadedbytes = downloaded * 2000;
    end.stats.present = 10;
    end.stats.failed = failed;
    end.stats.tofetch = 5;
    end.stats.tocheck = 1;
    end.stats.tofetchbytes = 7500;
    const QString hint = QStringLiteral("Hint: is the device plugged in and switched on? Its USB network interface needs a "
                                        "link-local address: see it with \"ip -br addr\".");
    // The failure carries "Connect failed: " in front and the cause does not. The status line is
    // built from the cause, so it reads "Failed: Data connection: ..." and does not say failed
    // twice.
    if (end.outcome == RunOutcome::ConnectFailed) {
        end.failure = QStringLiteral("Connect failed: Data connection: Network unreachable");
        end.cause = QStringLiteral("Data connection: Network unreachable");
        end.hint = hint;
    }

    // Action: the run's last record.
    window.runEnded(end);

    // Verify.
    QCOMPARE(window.statusText(), status);
    QVERIFY2(window.logLines().last().startsWith(QStringLiteral("Summary")), qPrintable(window.logLines().last()));
    QCOMPARE(part(window, "mlogmemo")->isVisible(), logshown);
    auto *failure = part<QLabel>(window, "lblfailure");
    QCOMPARE(failure->isVisible(), failureshown);
    auto *bar = part<QProgressBar>(window, "pbprogress");
    QVERIFY(bar->maximum() > bar->minimum());
    QCOMPARE(bar->value(), barfull ? bar->maximum() : bar->minimum());
    auto *label = part<QLabel>(window, "lblinfo");
    // The panel's text colour is the measure for unmarked, so the test holds under any palette.
    const QColor plain = part(window, "pnl2")->palette().color(QPalette::WindowText);
    QCOMPARE(label->palette().color(QPalette::WindowText) != plain, marked);
    if (failureshown) {
        // The hint in sight, whole: above the log, and in the status line's tooltip.
        QCOMPARE(failure->text(), end.failure + QLatin1Char('\n') + hint);
        // Placed above the log and not over it. The next check makes sure that the wrapped text
        // gets the height it needs at this width, so no line of the hint is cut off.
        QVERIFY(failure->geometry().bottom() < part(window, "mlogmemo")->geometry().top());
        QVERIFY(failure->height() >= failure->heightForWidth(failure->width()));
        const QString tooltip = QTextDocumentFragment::fromHtml(part<QLabel>(window, "lblinfo")->toolTip()).toPlainText();
        QVERIFY2(tooltip.contains(end.failure) && tooltip.contains(hint), qPrintable(tooltip));
    }

    // A record that comes late does not change how the run is worded.
    window.runProgress(progress);
    QCOMPARE(window.statusText(), status);

    // The next run begins with none of it.
    window.runStarted(RunStart{});
    QVERIFY(failure->isHidden());
    progress.activity = RunProgress::Activity::Listing;
    progress.subject = QStringLiteral("/eTablet/");
    // A listing has no total. The bar, which may have been full from the run before, has to read
    // empty.
    progress.transfertotal = 0;
    progress.transferdone = 0;
    window.runProgress(progress);
    QCOMPARE(window.statusText(), QStringLiteral("List /eTablet/"));
    QTRY_COMPARE(label->text(), QStringLiteral("List /eTablet/"));
    QCOMPARE(label->palette().color(QPalette::WindowText), plain);
    QCOMPARE(bar->value(), bar->minimum());
}

void TestMainWindow::overallProgressInStatusLine()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    auto *label = part<QLabel>(window, "lblinfo");
    RunProgress progress;
    progress.activity = RunProgress::Activity::Listing;
    progress.subject = QStringLiteral("/eTablet/");

    // While the folders are listed, the plan is not known yet.
    window.runProgress(progress);
    // The record has no plan set, so the status consists of the activity and the folder alone.
    // Figures of zero would look like a run with nothing to do.
    QCOMPARE(window.statusText(), QStringLiteral("List /eTablet/"));

    // Then the whole run's figures follow what it does.
    progress.activity = RunProgress::Activity::Downloading;
    // From here the figures are shown. 1200000 and 4500000 bytes share one unit and read 1.2/4.5
    // MB.
    progress.planned = true;
    progress.filesdone = 3;
    progress.filestofetch = 10;
    progress.bytesdone = 1200000;
    progress.bytestofetch = 4500000;
    progress.secondsleft = 12;
    progress.subject = QStringLiteral("a.pdf");
    window.runProgress(progress);
    QCOMPARE(window.statusText(), QStringLiteral("Down a.pdf; 3/10 files, 1.2/4.5 MB, 12 s left"));

    // A long name gives way, and the bytes too where the font leaves too
    // little room at the window's first width; the files and the time left
    // stay, and the tooltip has it all.
    progress.subject = QString(80, QLatin1Char('n')) + QStringLiteral(".pdf");
    window.runProgress(progress);
    // The full text is in statusText() at once, while the label and its tooltip follow a little
    // later, so this check waits for them.
    QTRY_COMPARE(label->toolTip(), window.statusText());
    QVERIFY(label->text().contains(QChar(0x2026)));
    // The end of the line is fixed, because the time left is what the user looks for. The name is
    // shortened in front of ".pdf", and how much of it is left depends on the font; at the start
    // only the verb is required.
    QVERIFY2(label->text().endsWith(QStringLiteral(", 12 s left")), qPrintable(label->text()));
    QVERIFY2(label->text().contains(QStringLiteral(".pdf; 3/10 files, ")), qPrintable(label->text()));
    QVERIFY(label->text().startsWith(QStringLiteral("Down ")));
    QCOMPARE(label->toolTip(), window.statusText());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());

    // Wider, the window shows them all.
    window.resize(700, window.height());
    QVERIFY2(label->text().endsWith(QStringLiteral("; 3/10 files, 1.2/4.5 MB, 12 s left")), qPrintable(label->text()));
    // At 700 pixels the beginning of the name is back as well, not just the figures. The name
    // itself may still be shortened.
    QVERIFY(label->text().startsWith(QStringLiteral("Down nn")));
}

void TestMainWindow::folderPickerFillsTarget()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("picked")));
    const QString picked = dir.filePath(QStringLiteral("picked"));
    Tfmain window(writesettings(dir));
    window.show();
    bool seen = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, &window, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || seen)
            return;
        seen = true;
        // A failed check returns from this function alone and not from the test, and the timer
        // does not try again because the flag is already set.
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(dir.path());
        dialog->selectFile(picked);
        // accept() is protected in QFileDialog but public in QDialog. The call through the base
        // class is virtual, so it still reaches the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();
    });
    answer.start(5);

    QTest::mouseClick(part<QPushButton>(window, "btnselectfolder"), Qt::LeftButton);

    QVERIFY(seen);
    // cleanPath() removes a slash at the end, so the test does not mind whether the window adds
    // one to the folder that was picked.
    QCOMPARE(QDir::cleanPath(part<QLineEdit>(window, "edtargetfolder")->text()), picked);
}

void TestMainWindow::failedRunIsExplained()
{
    // A port on 127.0.0.1 that nobody listens on.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QByteArray port = QByteArray::number(closed.serverPort());
    closed.close();

    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(settings, "[net]\nIP=127.0.0.1\ncomport=" + port + "\ndataport=" + port + "\n"
                                "[folder]\nfolder=" + dir.path().toUtf8() + "/\n"));
    Tfmain window(settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.logLine(LogLine::plain(QStringLiteral("from before the run")));
    auto *start = part<QPushButton>(window, "btnmirror");
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);
    MessageBoxCatcher boxes;

    // Action: "Do it!" with the log folded in.
    QTest::mouseClick(start, Qt::LeftButton);

    // Both log checks stand before the wait: the log is emptied and the first line written within
    // the click, before any answer from the network.
    QVERIFY(!window.logLines().contains(QStringLiteral("from before the run")));
    QVERIFY(window.logLines().contains(QStringLiteral("Connect to 127.0.0.1:") + QString::fromUtf8(port)
                                       + QStringLiteral(" and ") + QString::fromUtf8(port)));
    QVERIFY(finished.wait(20000));

    // Verify: the status line names the failure, the hint stands above the
    // log, which has folded out, scrolled to its end; the bar is empty; a new run can start.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::ConnectFailed);
    QVERIFY2(window.statusText().startsWith(QStringLiteral("Failed: ")) && window.statusText().contains(QStringLiteral("Connection refused")),
             qPrintable(window.statusText()));
    // The log has its own line with those words. In the status line the cause follows "Failed: "
    // directly.
    QVERIFY(!window.statusText().contains(QStringLiteral("Connect failed")));
    const QStringList lines = window.logLines();
    // value(0) gives an empty string when no line matches, so a missing hint fails the next check,
    // which prints the log, instead of reading past the end of the list.
    const QString hint = lines.filter(QRegularExpression(QStringLiteral("^Hint: "))).value(0);
    QVERIFY2(hint.startsWith(QStringLiteral("Hint: nothing answers there: is the device (or the simulator) running?")), qPrintable(lines.join(QLatin1Char('\n'))));
    auto *failure = part<QLabel>(window, "lblfailure");
    QVERIFY(failure->isVisible());
    QVERIFY2(failure->text().contains(hint), qPrintable(failure->text()));
    QVERIFY(QTextDocumentFragment::fromHtml(part<QLabel>(window, "lblinfo")->toolTip()).toPlainText().contains(hint));
    QVERIFY(log->isVisible());
    QVERIFY2(lines.last().startsWith(QStringLiteral("Summary: FAILED, could not connect to the device; ")), qPrintable(lines.last()));
    QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    auto *bar = part<QProgressBar>(window, "pbprogress");
    QCOMPARE(bar->value(), bar->minimum());
    QCOMPARE(start->text(), QStringLiteral("Do it!"));
    QVERIFY(start->isEnabled());
    QVERIFY(!window.mirrorRun().isRunning());
    // A failed run is explained inside the window. A box would have to be dismissed before the
    // user could read the log.
    QVERIFY(boxes.texts.isEmpty());
}

void TestMainWindow::unusableValuesStartNoRun_data()
{
    QTest::addColumn<QString>("entry");      // the entry changed before "Do it!", if any
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("fileextra"); // keys added to the settings file
    // The path of the temporary folder is not known while the rows are built, so PATH stands in
    // for it and the test puts the real one in. A row may give just the start of a message, as the
    // comparison looks for a part.
    QTest::addColumn<QString>("expected");   // what the message box says (PATH: the settings file)

    QTest::newRow("empty target folder") << "edtargetfolder" << "" << QByteArray()
                                         << "The target folder is empty; it names the folder the mirror goes into.";
    QTest::newRow("blank target folder") << "edtargetfolder" << "  " << QByteArray() << "The target folder is empty";
    QTest::newRow("empty address") << "edea800ip" << "" << QByteArray() << "The device address is empty";
    QTest::newRow("port not a number") << "edea800port" << "abc" << QByteArray()
                                       << "The command port must be a whole number from 1 to 65535, not \"abc\".";
    QTest::newRow("port 0") << "edea800port" << "0" << QByteArray() << "The command port must be a whole number from 1 to 65535, not \"0\".";
    QTest::newRow("data port 70000") << "edea800dataport" << "70000" << QByteArray()
                                     << "The data port must be a whole number from 1 to 65535, not \"70000\".";
    QTest::newRow("inactivity negative") << "" << "" << QByteArray("[debug]\ninactivity=-5\n")
                                         << "inactivity in [debug] of PATH must be a number of seconds from 0 to 86400, not \"-5\".";
    QTest::newRow("maxexplore huge") << "" << "" << QByteArray("[debug]\nmaxexplore=2147483647\n")
                                     << "maxexplore in [debug] of PATH must be a whole number from 0 to 65535, not \"2147483647\".";
    QTest::newRow("upload grace negative") << "" << "" << QByteArray("[debug]\nuploadgrace=-1\n")
                                           << "uploadgrace in [debug] of PATH must be a number of seconds";
    QTest::newRow("listing limit 0") << "" << "" << QByteArray("[debug]\nmaxlisting=0\n")
                                     << "maxlisting in [debug] of PATH must be a number of MiB from 1 to 4096, not \"0\".";
    // 20 lies within the general range of 0 to 65535 and is refused only because explore=1 is set
    // with it, so values are also checked against each other.
    QTest::newRow("explore below the table") << "" << "" << QByteArray("[debug]\nexplore=1\nmaxexplore=20\n")
                                             << "maxexplore in [debug] of PATH must be at least 37 in explore mode";
    QTest::newRow("prune versions negative") << "" << "" << QByteArray("[mirror]\npruneversions=-2\n")
                                             << "pruneversions in [mirror] of PATH must be a whole number from 0 to 10000, "
                                                "not \"-2\".";
}

void TestMainWindow::unusableValuesStartNoRun()
{
    QFETCH(QString, entry);
    QFETCH(QString, text);
    QFETCH(QByteArray, fileextra);
    QFETCH(QString, expected);

    // Setup: a target folder that does not exist yet.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(path, "[net]\nIP=127.0.0.1\ncomport=1\ndataport=2\n[folder]\nfolder=" + target.toUtf8()
                                + "/\n" + fileextra));
    expected.replace(QStringLiteral("PATH"), path);
    MessageBoxCatcher boxes;
    Tfmain window(path);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A value of the file that a run cannot use is named as soon as the window is up.
    if (!fileextra.isEmpty()) {
        // A value from the file is reported twice, at the start and again at the click, so the
        // count goes from 1 to 2. A value typed into an entry is reported at the click alone, from
        // 0 to 1.
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().contains(expected), qPrintable(boxes.texts.first()));
    }
    QCOMPARE(boxes.texts.size(), fileextra.isEmpty() ? 0 : 1);
    if (!entry.isEmpty())
        part<QLineEdit>(window, entry.toLatin1().constData())->setText(text);
    window.logLine(LogLine::plain(QStringLiteral("from before")));

    // Action: "Do it!".
    QTest::mouseClick(part<QPushButton>(window, "btnmirror"), Qt::LeftButton);

    // Verify: a message box names the value; no run, nothing created.
    QTRY_COMPARE(boxes.texts.size(), fileextra.isEmpty() ? 1 : 2);
    QVERIFY2(boxes.texts.last().contains(expected), qPrintable(boxes.texts.last()));
    // The log still holds the old line and nothing else. The values are checked before the run
    // begins, and it is the beginning that would empty the log.
    QCOMPARE(window.logLines(), QStringList{QStringLiteral("from before")});
    QVERIFY(!window.mirrorRun().isRunning());
    QVERIFY(part(window, "btnmirror")->isEnabled());
    // The target does not exist at the outset, so any attempt to prepare it would leave a trace
    // here.
    QVERIFY(!QFileInfo::exists(target));
}

void TestMainWindow::unreadableSettingsFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a folder stands where the file should be
    QTest::addColumn<QString>("reason");

    QTest::newRow("a line of prose") << QByteArray("[net]\ncomport=4711\nthis is not a setting\n")
                                     << "line 3 is not a [section], a key=value line or a comment";
    // The byte FC is a letter in Latin-1 but cannot occur in UTF-8. The file is refused as a whole
    // instead of naming a folder with a damaged name.
    QTest::newRow("not UTF-8") << QByteArray("[net]\ncomport=4711\n[folder]\nfolder=/m\xfcll\n") << "not UTF-8";
    QTest::newRow("a folder") << QByteArray() << "not a file";
}

void TestMainWindow::unreadableSettingsFileIsLeftAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefileorfolder(path, content));
    MessageBoxCatcher boxes;

    Tfmain window(path);
    window.show();

    // The message names the file and the reason; the window shows the defaults.
    QTRY_COMPARE(boxes.texts.size(), 1);
    const QString message = boxes.texts.first();
    QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    // The file has comport=4711 on a line that could be read, yet the default shows. A file with
    // an error is not used in part.
    QCOMPARE(part<QLineEdit>(window, "edea800ip")->text(), QStringLiteral("169.254.2.1"));
    QCOMPARE(part<QLineEdit>(window, "edea800port")->text(), QStringLiteral("20000"));

    // Closing leaves the file as it was, and says nothing more.
    part<QLineEdit>(window, "edea800port")->setText(QStringLiteral("5000"));
    QVERIFY(window.close());
    QCOMPARE(boxes.texts.size(), 1);
    if (content.isEmpty())
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(readfile(path), content);
}

void TestMainWindow::homeFolderInTarget()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    const QString home = QDir::homePath();

    // The tilde stands for the home folder at the beginning of the path, alone or before a slash.
    // In the middle, as in /srv/~/notes, it is an ordinary name.
    for (const auto &[typed, used] : {std::pair{QStringLiteral("~"), home},
                                      std::pair{QStringLiteral("~/notes"), home + QStringLiteral("/notes")},
                                      std::pair{QStringLiteral("/srv/~/notes"), QStringLiteral("/srv/~/notes")}}) {
        part<QLineEdit>(window, "edtargetfolder")->setText(typed);
        QCOMPARE(window.runOptions().options.targetfolder, used);
    }
    // The window keeps what was typed.
    QCOMPARE(part<QLineEdit>(window, "edtargetfolder")->text(), QStringLiteral("/srv/~/notes"));
}

void TestMainWindow::longStatusIsShortenedWithTooltip_data()
{
    QTest::addColumn<int>("activity");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fits");

    QTest::newRow("short") << int(RunProgress::Activity::Downloading) << "note.pdf" << "Down note.pdf" << true;
    const QString longname = QString(60, QLatin1Char('n')) + QStringLiteral(".pdf");
    QTest::newRow("long file name") << int(RunProgress::Activity::Downloading) << longname
                                    << QStringLiteral("Down ") + longname << false;
    // Here the subject stands in the middle of the sentence and not at its end, so shortening has
    // to cope with text on both sides of it.
    const QString holder = QStringLiteral("vellumsync-cli (process 4242), since 2024-05-01 12:00:00");
    QTest::newRow("another process at the device")
        << int(RunProgress::Activity::DeviceWait) << holder
        << QStringLiteral("Waiting for the device: %1 is talking to it").arg(holder) << false;
}

void TestMainWindow::longStatusIsShortenedWithTooltip()
{
    QFETCH(int, activity);
    QFETCH(QString, subject);
    QFETCH(QString, status);
    QFETCH(bool, fits);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    auto *label = part<QLabel>(window, "lblinfo");

    RunProgress progress;
    progress.activity = RunProgress::Activity(activity);
    progress.subject = subject;
    window.runProgress(progress);

    QCOMPARE(window.statusText(), status);
    // Waits for the label to be filled. statusText() has the full text at once and was compared
    // before.
    QTRY_VERIFY(!label->text().isEmpty());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    if (fits) {
        QCOMPARE(label->text(), status);
        // No tooltip when the line is whole, as it would repeat what can be read already.
        QCOMPARE(label->toolTip(), QString());
    } else {
        QVERIFY(label->text().contains(QChar(0x2026)));
        // Both ends stay: the verb and the end of the name.
        QCOMPARE(label->text().left(4), status.left(4));
        QCOMPARE(label->text().right(3), status.right(3));
        QCOMPARE(label->toolTip(), status);
    }
}

// Creates the application object and runs the slots of the class. The moc output is included below
// because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
