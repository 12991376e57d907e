// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"
#include "mirrorrun.h"
#include "settingsfile.h"
#include "smallfilesystem.h"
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
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    writefile(path, "[net]\nIP=127.0.0.1\ncomport=1\ndataport=2\n[folder]\nfolder=" + dir.path().toUtf8() + "/\n"
                        + extra);
    return path;
}

template <typename Part = QWidget>
Part *part(const QWidget &window, const char *name)
{
    return window.findChild<Part *>(QLatin1String(name));
}

// Answers every message box as soon as it shows and keeps its text.
class MessageBoxCatcher : public QObject
{
public:
    MessageBoxCatcher()
    {
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (box && box->isVisible()) {
                    texts.append(box->text());
                    details.append(box->informativeText());
                    box->accept();
                }
            }
        });
        timer.start(5);
    }

    QStringList texts;
    QStringList details; // the informative texts

private:
    QTimer timer;
};

// Receives the links the desktop is asked to open.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void openLink(const QUrl &url) { urls.append(url); }
};

} // namespace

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
    void closeWithDebugWritesLog_data();
    void closeWithDebugWritesLog();
    void unwritableSettingsStillClose();
    void unsavableLogKeepsWindowOpen();
    void refusedValuesAreNotSaved_data();
    void refusedValuesAreNotSaved();
    void refusedBooleanIsNamed();
    void closeOnAFullDisk();
    void logIsNeverWrittenThroughALink();
    void suspendedLogKeepsLines();
    void clearLogEmptiesLog();
    void progressScalesToBar_data();
    void progressScalesToBar();
    void runViewReachesParts();
    void creditLinkShowsAbout();
    void aboutNamesSettingsFile();
    void windowWidensAndPartsStay();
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
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    QTest::newRow("pnl1") << "pnl1" << "fmain" << QRect(0, 0, 457, 33) << QString();
    QTest::newRow("lbl1") << "lbl1" << "pnl1" << QRect(8, 8, 140, 13) << "Asus Eee Note connected to:";
    QTest::newRow("edea800ip") << "edea800ip" << "pnl1" << QRect(154, 5, 167, 21) << QString();
    QTest::newRow("edea800port") << "edea800port" << "pnl1" << QRect(327, 5, 65, 21) << QString();
    QTest::newRow("edea800dataport") << "edea800dataport" << "pnl1" << QRect(398, 5, 58, 21) << QString();
    QTest::newRow("pnl2") << "pnl2" << "fmain" << QRect(0, 33, 457, 112) << QString();
    QTest::newRow("lbl2") << "lbl2" << "pnl2" << QRect(2, 8, 64, 13) << "Targetfolder:";
    QTest::newRow("btnmirror") << "btnmirror" << "pnl2" << QRect(70, 32, 147, 73) << "Do it!";
    QTest::newRow("edtargetfolder") << "edtargetfolder" << "pnl2" << QRect(68, 5, 347, 21) << QString();
    QTest::newRow("btnselectfolder") << "btnselectfolder" << "pnl2" << QRect(421, 3, 25, 25) << "...";
    QTest::newRow("btnshowmore") << "btnshowmore" << "pnl2" << QRect(428, 90, 26, 18) << "V";
    QTest::newRow("chkdebug") << "chkdebug" << "pnl2" << QRect(223, 90, 97, 17) << "Debug";
    QTest::newRow("pbprogress") << "pbprogress" << "pnl2" << QRect(223, 44, 223, 16) << QString();
    QTest::newRow("lblinfo") << "lblinfo" << "pnl2" << QRect(223, 28, 223, 13) << QString();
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
    Tfmain window(writesettings(dir));

    QWidget *widget = part(window, name.toLatin1().constData());
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        const QString shown = label->textFormat() == Qt::RichText
            ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
            : label->text();
        QCOMPARE(shown, caption);
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), caption);
}

void TestMainWindow::captionsFitTheirParts_data()
{
    QTest::addColumn<QString>("name");

    for (const char *name : {"lbl1", "lbl2", "lnklbl1", "chkdebug", "chkexploredevice", "chkupload"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestMainWindow::captionsFitTheirParts()
{
    QFETCH(QString, name);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    QWidget *widget = part(window, name.toLatin1().constData());

    QVERIFY2(widget->sizeHint().width() <= widget->width(),
             qPrintable(QStringLiteral("needs %1 px").arg(widget->sizeHint().width())));
}

void TestMainWindow::windowAtStart()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.objectName(), QStringLiteral("fmain"));
    QCOMPARE(window.size(), QSize(457, 146));
    // Wider, but not narrower; as tall as its parts while the log is folded in.
    QCOMPARE(window.minimumSize(), QSize(457, 146));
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
    QVERIFY(!part<QCheckBox>(window, "chkdebug")->isChecked());
    const CheckedRunOptions checked = window.runOptions();
    QCOMPARE(checked.errors, QStringList());
    const RunOptions &options = checked.options;
    QVERIFY(options.upload);
    QVERIFY(options.explore);
    QVERIFY(!options.debug);
    QCOMPARE(options.targetfolder, QStringLiteral("/srv/mirror,one\\"));
    QCOMPARE(options.maxexplore, 48);
    QCOMPARE(options.inactivity, std::chrono::seconds(7));
    QVERIFY(!options.keepversions);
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

    QCOMPARE(window.height(), 646);
    QVERIFY(log->isVisible());
    QCOMPARE(log->geometry(), QRect(0, 145, 457, 501));

    QTest::mouseClick(showmore, Qt::LeftButton);

    QCOMPARE(window.height(), 146);
    QCOMPARE(window.minimumHeight(), 146);
    QCOMPARE(window.maximumHeight(), 146);
    QVERIFY(log->isHidden());
}

void TestMainWindow::closeWritesSettings()
{
    QTemporaryDir dir;
    const QString path = writesettings(dir, "[debug]\nmaxexplore=33\n[mirror]\nkeepversions=0\n");
    Tfmain window(path);
    window.show();
    part<QLineEdit>(window, "edea800ip")->setText(QStringLiteral("127.0.0.5"));
    part<QLineEdit>(window, "edea800port")->setText(QStringLiteral("5000"));
    part<QLineEdit>(window, "edea800dataport")->setText(QStringLiteral("5001"));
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
    QVERIFY(text.contains("doit=0"));
    QVERIFY(text.contains("upload=0"));
    QCOMPARE(text.count("maxexplore"), 1);
    // The [mirror] keys are read only: kept as written, none added.
    QCOMPARE(text.count("keepversions=0"), 1);
    QVERIFY(!text.contains("pruneversions"));
}

void TestMainWindow::closeWithDebugWritesLog_data()
{
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("no run took place") << QStringList();
    QTest::newRow("lines of a run") << QStringList{QStringLiteral("Connect to 127.0.0.1:1 and 2"), QString(),
                                                   QStringLiteral("Downloaded: Grüße.txt (12 bytes)")};
}

void TestMainWindow::closeWithDebugWritesLog()
{
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    const QString logpath = dir.filePath(QStringLiteral("log.txt"));
    QVERIFY(writefile(logpath, QByteArray(4096, 'x')));
    Tfmain window(writesettings(dir, "[debug]\ndoit=1\n"));
    window.show();
    for (const QString &line : lines)
        window.appendLog(line);

    QVERIFY(window.close());

    // Whatever closing the run added is saved too, after the lines above.
    const QStringList saved = window.logLines();
    QCOMPARE(saved.mid(0, lines.size()), lines);
    QByteArray expected;
    for (const QString &line : saved)
        expected += line.toUtf8() + "\r\n";
    QCOMPARE(readfile(logpath), expected);
}

void TestMainWindow::unwritableSettingsStillClose()
{
    QTemporaryDir dir;
    QVERIFY(writefile(dir.filePath(QStringLiteral("plainfile")), "x"));
    const QString settingspath = dir.filePath(QStringLiteral("plainfile/vellumsync.ini"));
    Tfmain window(settingspath);
    window.show();
    part<QLineEdit>(window, "edtargetfolder")->setText(dir.path());
    part<QCheckBox>(window, "chkdebug")->setChecked(true);
    window.appendLog(QStringLiteral("a line to keep"));
    MessageBoxCatcher boxes;

    QVERIFY(window.close());

    QVERIFY(!window.isVisible());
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
    part<QLineEdit>(window, "edtargetfolder")->setText(dir.filePath(QStringLiteral("missing")));
    MessageBoxCatcher boxes;

    QVERIFY(!window.close());

    QVERIFY(window.isVisible());
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts.first().contains(QStringLiteral("log.txt")));
    // The settings were written before the log failed.
    QCOMPARE(loadsettings(settingspath).settings.targetFolder, dir.filePath(QStringLiteral("missing")));

    part<QCheckBox>(window, "chkdebug")->setChecked(false);
    QVERIFY(window.close());
    QCOMPARE(boxes.texts.size(), 1);
}

void TestMainWindow::refusedValuesAreNotSaved_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("keptline");
    QTest::addColumn<QString>("message");

    QTest::newRow("port not a number") << "edea800port" << "abc" << QByteArray("comport=1\n")
                                       << "The command port must be a whole number from 1 to 65535, not \"abc\".";
    QTest::newRow("data port 0") << "edea800dataport" << "0" << QByteArray("dataport=2\n")
                                 << "The data port must be a whole number from 1 to 65535, not \"0\".";
    QTest::newRow("address emptied") << "edea800ip" << "  " << QByteArray("IP=127.0.0.1\n")
                                     << "The device address is empty; it names the device, usually 169.254.2.1.";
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
    part<QCheckBox>(window, "chkexploredevice")->setChecked(true);
    MessageBoxCatcher boxes;

    // Action.
    QVERIFY(window.close());

    // Verify: the file keeps its value for that key and takes the other; a box says which was not saved.
    const QByteArray after = readfile(path);
    QVERIFY2(after.contains(keptline) && before.contains(keptline), after.constData());
    for (const QByteArray &line : before.split('\n'))
        QVERIFY2(after.contains(line + '\n'), line.constData());
    QVERIFY(loadsettings(path).settings.explore);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Not saved; the settings file %1 keeps the value it has:\n")
                                                 .arg(path)),
             qPrintable(boxes.texts.first()));
    QVERIFY2(boxes.texts.first().endsWith(message), qPrintable(boxes.texts.first()));
}

void TestMainWindow::refusedBooleanIsNamed()
{
    // Setup: booleans the user spelled in words, one of them none the program knows.
    QTemporaryDir dir;
    const QString path = writesettings(dir, "[debug]\ndoit=yes\nexplore=Off\n[mirror]\nkeepversions=maybe\n");
    MessageBoxCatcher boxes;
    Tfmain window(path);
    window.show();

    // Verify: the words read, the refused one named at once and before a run.
    QVERIFY(part<QCheckBox>(window, "chkdebug")->isChecked());
    QVERIFY(!part<QCheckBox>(window, "chkexploredevice")->isChecked());
    const QString named = QStringLiteral("keepversions in [mirror] of %1 must be 1 or 0, true or false, yes or no, on or off, "
                                         "not \"maybe\".")
                              .arg(path);
    QTRY_COMPARE(boxes.texts, QStringList{named});
    QTest::mouseClick(part<QPushButton>(window, "btnmirror"), Qt::LeftButton);
    QTRY_COMPARE(boxes.texts, QStringList({named, named}));
    QVERIFY(!window.mirrorRun().isRunning());

    // Closing changes nothing the user wrote (the window's values are the file's); it adds the key it lacks.
    const QByteArray before = readfile(path);
    QVERIFY(window.close());
    QCOMPARE(readfile(path), before + "\n[upload]\nupload=0\n");
    QCOMPARE(boxes.texts.size(), 2);
}

void TestMainWindow::closeOnAFullDisk()
{
    // Setup: the settings file on a small file system, then full.
    QTemporaryDir dir;
    SmallFileSystem disk(dir.path(), 64);
    if (!disk.mounted())
        QSKIP(disk.reason().constData());
    const QString path = writesettings(dir);
    const QByteArray before = readfile(path);
    QVERIFY(disk.fill());
    Tfmain window(path);
    window.show();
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
    QVERIFY(QFile::link(victim, dir.filePath(QStringLiteral("log.txt"))));
    Tfmain window(writesettings(dir, "[debug]\ndoit=1\n"));
    window.show();
    window.appendLog(QStringLiteral("a line"));
    MessageBoxCatcher boxes;

    // Action: closing saves the log.
    QVERIFY(!window.close());

    // Verify: refused and said; the link and the file it names as they were.
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY2(boxes.texts.first().contains(QLatin1String("symbolic link")), qPrintable(boxes.texts.first()));
    QCOMPARE(readfile(victim), QByteArray("not the tool's\n"));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("log.txt"))).isSymLink());
    part<QCheckBox>(window, "chkdebug")->setChecked(false);
    QVERIFY(window.close());
}

void TestMainWindow::suspendedLogKeepsLines()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");
    window.appendLog(QStringLiteral("first"));

    window.suspendLogRepaint();
    window.suspendLogRepaint();
    window.appendLog(QStringLiteral("second"));
    window.resumeLogRepaint();
    window.appendLog(QStringLiteral("third"));
    QCOMPARE(log->document()->blockCount(), 1);
    QCOMPARE(window.logLines(),
             (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    window.resumeLogRepaint();
    window.appendLog(QStringLiteral("fourth"));

    QCOMPARE(window.logLines(), (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third"),
                                             QStringLiteral("fourth")}));
    QCOMPARE(log->toPlainText(), QStringLiteral("first\nsecond\nthird\nfourth"));

    // An unmatched resume is harmless.
    window.resumeLogRepaint();
    window.appendLog(QStringLiteral("fifth"));
    QCOMPARE(log->document()->blockCount(), 5);
}

void TestMainWindow::clearLogEmptiesLog()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.appendLog(QStringLiteral("old"));
    window.suspendLogRepaint();
    window.appendLog(QStringLiteral("old, pending"));

    window.clearLog();
    window.resumeLogRepaint();

    QVERIFY(window.logLines().isEmpty());
    window.appendLog(QStringLiteral("new"));
    QCOMPARE(window.logLines(), QStringList{QStringLiteral("new")});
    QCOMPARE(part<QPlainTextEdit>(window, "mlogmemo")->toPlainText(), QStringLiteral("new"));
}

void TestMainWindow::progressScalesToBar_data()
{
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("added");
    QTest::addColumn<double>("fraction");

    QTest::newRow("small") << qint64(1000) << qint64(0) << qint64(250) << 0.25;
    QTest::newRow("start position") << qint64(1000) << qint64(500) << qint64(0) << 0.5;
    QTest::newRow("beyond int range") << qint64(5000000000) << qint64(2500000000) << qint64(1250000000) << 0.75;
    QTest::newRow("largest file") << std::numeric_limits<qint64>::max() << qint64(0)
                                  << std::numeric_limits<qint64>::max() / 2 << 0.5;
    QTest::newRow("past the end stays full") << qint64(100) << qint64(90) << qint64(50) << 1.0;
    QTest::newRow("empty transfer") << qint64(0) << qint64(0) << qint64(0) << 0.0;
}

void TestMainWindow::progressScalesToBar()
{
    QFETCH(qint64, maximum);
    QFETCH(qint64, position);
    QFETCH(qint64, added);
    QFETCH(double, fraction);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    auto *bar = part<QProgressBar>(window, "pbprogress");

    window.setProgressMaximum(maximum);
    window.setProgressPosition(position);
    window.addProgress(added);

    QVERIFY(bar->maximum() > bar->minimum());
    const double shown = double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum());
    QVERIFY2(qAbs(shown - fraction) < 0.001, qPrintable(QString::number(shown)));
}

void TestMainWindow::runViewReachesParts()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));

    window.setStatus(QStringLiteral("Down note.pdf"));
    window.enableStart(false);

    // While a run goes, the start button is its stop button.
    QCOMPARE(part<QLabel>(window, "lblinfo")->text(), QStringLiteral("Down note.pdf"));
    QVERIFY(part(window, "btnmirror")->isEnabled());
    QCOMPARE(part<QPushButton>(window, "btnmirror")->text(), QStringLiteral("Stop"));
    QVERIFY(!part<QAction>(window, "actdryrun")->isEnabled());
    window.enableStart(true);
    QVERIFY(part(window, "btnmirror")->isEnabled());
    QCOMPARE(part<QPushButton>(window, "btnmirror")->text(), QStringLiteral("Do it!"));
    QVERIFY(part<QAction>(window, "actdryrun")->isEnabled());

    MessageBoxCatcher boxes;
    window.showError(QStringLiteral("Cannot create folder"));
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Cannot create folder")});
}

void TestMainWindow::creditLinkShowsAbout()
{
    // The credit line names no address: the project has no contact; its link opens the About box.
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    auto *link = part<QLabel>(window, "lnklbl1");
    LinkCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "openLink");
    MessageBoxCatcher boxes;

    const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(link->text());
    QVERIFY(href.hasMatch());
    emit link->linkActivated(href.captured(1));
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
    Tfmain window(path, reason);
    window.show();
    MessageBoxCatcher boxes;

    part<QAction>(window, "actabout")->trigger();

    QCOMPARE(boxes.texts, QStringList{QStringLiteral("Vellumsync ") + getversionstring()});
    QVERIFY2(boxes.details.first().contains(QStringLiteral("Settings file: ") + path), qPrintable(boxes.details.first()));
    QVERIFY2(boxes.details.first().contains(reason), qPrintable(boxes.details.first()));
}

void TestMainWindow::windowWidensAndPartsStay()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Wider: the panels span it, the status line reaches its right edge, the parts keep their places.
    window.resize(700, 146);
    QCOMPARE(window.width(), 700);
    QCOMPARE(part(window, "pnl1")->geometry(), QRect(0, 0, 700, 33));
    QCOMPARE(part(window, "pnl2")->geometry(), QRect(0, 33, 700, 112));
    QCOMPARE(part(window, "lblinfo")->geometry(), QRect(223, 28, 700 - 223 - 11, 13));
    for (const char *name : {"btnmirror", "edtargetfolder", "btnshowmore", "pbprogress", "chkdebug"}) {
        Tfmain reference(writesettings(dir));
        QCOMPARE(part(window, name)->geometry(), part(reference, name)->geometry());
    }

    // The log folded out widens with it, and grows taller with it.
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    QCOMPARE(part(window, "mlogmemo")->geometry(), QRect(0, 145, 700, 501));
    window.resize(900, 800);
    QCOMPARE(part(window, "mlogmemo")->geometry(), QRect(0, 145, 900, 655));

    // Folded in again: the height the parts need, at the width it has.
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    QCOMPARE(window.size(), QSize(900, 146));
}

void TestMainWindow::logScrollsWhenLarger()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(part<QPushButton>(window, "btnshowmore"), Qt::LeftButton);
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");

    window.appendLog(QStringLiteral("a short line"));
    QVERIFY(!log->verticalScrollBar()->isVisible());
    QVERIFY(!log->horizontalScrollBar()->isVisible());

    for (int line = 0; line < 200; ++line)
        window.appendLog(QStringLiteral("line %1 ").arg(line) + QString(300, QLatin1Char('x')));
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
    QCOMPARE(window.runOptions().options.keepversions, true);
    QCOMPARE(window.runOptions().options.keepversionruns, 0);

    // Action: the dialog of the earlier copies, changed and accepted.
    bool seen = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, &window, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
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
    QTest::addColumn<int>("failed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("logshown");
    QTest::addColumn<bool>("failureshown");
    QTest::addColumn<bool>("barreset");

    QTest::newRow("completed") << int(RunOutcome::Completed) << false << 0
                               << "Done. 3 downloaded (6.0 kB), 10 already here" << false << false << false;
    QTest::newRow("completed with a failed file") << int(RunOutcome::Completed) << false << 1
                                                  << "Done. 3 downloaded (6.0 kB), 10 already here, 1 failed" << true << false
                                                  << false;
    QTest::newRow("dry run") << int(RunOutcome::Completed) << true << 0
                             << "Done (dry run). 4 to download (7.5 kB), 11 already here" << true << false << false;
    QTest::newRow("stopped") << int(RunOutcome::Abandoned) << false << 1
                             << "Stopped. 3 downloaded (6.0 kB), 10 already here, 1 failed" << false << false << true;
    QTest::newRow("could not connect") << int(RunOutcome::ConnectFailed) << false << 0
                                       << "Failed: Data connection: Network unreachable" << true << true << true;
}

void TestMainWindow::runEndedWordsStatus()
{
    QFETCH(int, outcome);
    QFETCH(bool, dryrun);
    QFETCH(int, failed);
    QFETCH(QString, status);
    QFETCH(bool, logshown);
    QFETCH(bool, failureshown);
    QFETCH(bool, barreset);

    // Setup: a run under way with its bar full, as the engine leaves it.
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.clearLog();
    window.setProgressMaximum(100);
    window.setProgressPosition(100);
    RunEnd end;
    end.outcome = RunOutcome(outcome);
    end.stats.dryrun = dryrun;
    end.stats.downloaded = 3;
    end.stats.downloadedbytes = 6000;
    end.stats.present = 10;
    end.stats.failed = failed;
    end.stats.tofetch = 5;
    end.stats.tocheck = 1;
    end.stats.tofetchbytes = 7500;
    const QString hint = QStringLiteral("Hint: is the device plugged in and switched on? Its USB network interface needs a "
                                        "link-local address: see it with \"ip -br addr\".");
    if (end.outcome == RunOutcome::ConnectFailed) {
        end.failure = QStringLiteral("Connect failed: Data connection: Network unreachable");
        end.cause = QStringLiteral("Data connection: Network unreachable");
        end.hint = hint;
    }

    // Action: the run's last record; the engine's own last status comes after it.
    window.runEnded(end);
    window.setStatus(QStringLiteral("Failed: ") + end.failure);

    // Verify.
    QCOMPARE(window.statusText(), status);
    QVERIFY2(window.logLines().last().startsWith(QStringLiteral("Summary")), qPrintable(window.logLines().last()));
    QCOMPARE(part(window, "mlogmemo")->isVisible(), logshown);
    auto *failure = part<QLabel>(window, "lblfailure");
    QCOMPARE(failure->isVisible(), failureshown);
    auto *bar = part<QProgressBar>(window, "pbprogress");
    QCOMPARE(bar->value() == bar->minimum(), barreset);
    if (failureshown) {
        // The hint in sight, whole: above the log, and in the status line's tooltip.
        QCOMPARE(failure->text(), end.failure + QLatin1Char('\n') + hint);
        QVERIFY(failure->geometry().bottom() < part(window, "mlogmemo")->geometry().top());
        QVERIFY(failure->height() >= failure->heightForWidth(failure->width()));
        const QString tooltip = QTextDocumentFragment::fromHtml(part<QLabel>(window, "lblinfo")->toolTip()).toPlainText();
        QVERIFY2(tooltip.contains(end.failure) && tooltip.contains(hint), qPrintable(tooltip));
    }

    // The next run begins with none of it.
    window.clearLog();
    QVERIFY(failure->isHidden());
    window.setStatus(QStringLiteral("List /eTablet/"));
    QCOMPARE(window.statusText(), QStringLiteral("List /eTablet/"));
}

void TestMainWindow::overallProgressInStatusLine()
{
    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    auto *label = part<QLabel>(window, "lblinfo");
    RunProgress progress;
    progress.activity = RunProgress::Activity::Listing;

    // While the folders are listed, the plan is not known yet.
    window.setStatus(QStringLiteral("List /eTablet/"));
    window.runProgress(progress);
    QCOMPARE(window.statusText(), QStringLiteral("List /eTablet/"));

    // Then the whole run's figures follow what it does.
    progress.activity = RunProgress::Activity::Downloading;
    progress.planned = true;
    progress.filesdone = 3;
    progress.filestofetch = 10;
    progress.bytesdone = 1200000;
    progress.bytestofetch = 4500000;
    progress.secondsleft = 12;
    window.setStatus(QStringLiteral("Down a.pdf"));
    window.runProgress(progress);
    QCOMPARE(window.statusText(), QStringLiteral("Down a.pdf; 3/10 files, 1.2/4.5 MB, 12 s left"));

    // A long name gives way, and the bytes too where the font leaves too
    // little room at the window's first width; the files and the time left
    // stay, and the tooltip has it all.
    window.setStatus(QStringLiteral("Down ") + QString(80, QLatin1Char('n')) + QStringLiteral(".pdf"));
    QVERIFY(label->text().contains(QChar(0x2026)));
    QVERIFY2(label->text().endsWith(QStringLiteral(", 12 s left")), qPrintable(label->text()));
    QVERIFY2(label->text().contains(QStringLiteral(".pdf; 3/10 files, ")), qPrintable(label->text()));
    QVERIFY(label->text().startsWith(QStringLiteral("Down ")));
    QCOMPARE(label->toolTip(), window.statusText());
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());

    // Wider, the window shows them all.
    window.resize(700, window.height());
    QVERIFY2(label->text().endsWith(QStringLiteral("; 3/10 files, 1.2/4.5 MB, 12 s left")), qPrintable(label->text()));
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
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(dir.path());
        dialog->selectFile(picked);
        static_cast<QDialog *>(dialog)->accept();
    });
    answer.start(5);

    QTest::mouseClick(part<QPushButton>(window, "btnselectfolder"), Qt::LeftButton);

    QVERIFY(seen);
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
    window.appendLog(QStringLiteral("from before the run"));
    auto *start = part<QPushButton>(window, "btnmirror");
    auto *log = part<QPlainTextEdit>(window, "mlogmemo");
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);
    MessageBoxCatcher boxes;

    // Action: "Do it!" with the log folded in.
    QTest::mouseClick(start, Qt::LeftButton);

    QVERIFY(!window.logLines().contains(QStringLiteral("from before the run")));
    QVERIFY(window.logLines().contains(QStringLiteral("Connect to 127.0.0.1:") + QString::fromUtf8(port)
                                       + QStringLiteral(" and ") + QString::fromUtf8(port)));
    QVERIFY(finished.wait(20000));

    // Verify: the status line names the failure, the hint stands above the
    // log, which has folded out, scrolled to its end; the bar is empty; a new run can start.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::ConnectFailed);
    QVERIFY2(window.statusText().startsWith(QStringLiteral("Failed: ")) && window.statusText().contains(QStringLiteral("Connection refused")),
             qPrintable(window.statusText()));
    QVERIFY(!window.statusText().contains(QStringLiteral("Connect failed")));
    const QStringList lines = window.logLines();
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
    QVERIFY(boxes.texts.isEmpty());
}

void TestMainWindow::unusableValuesStartNoRun_data()
{
    QTest::addColumn<QString>("entry");      // the entry changed before "Do it!", if any
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("fileextra"); // keys added to the settings file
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
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts.first().contains(expected), qPrintable(boxes.texts.first()));
    }
    QCOMPARE(boxes.texts.size(), fileextra.isEmpty() ? 0 : 1);
    if (!entry.isEmpty())
        part<QLineEdit>(window, entry.toLatin1().constData())->setText(text);
    window.appendLog(QStringLiteral("from before"));

    // Action: "Do it!".
    QTest::mouseClick(part<QPushButton>(window, "btnmirror"), Qt::LeftButton);

    // Verify: a message box names the value; no run, nothing created.
    QTRY_COMPARE(boxes.texts.size(), fileextra.isEmpty() ? 1 : 2);
    QVERIFY2(boxes.texts.last().contains(expected), qPrintable(boxes.texts.last()));
    QCOMPARE(window.logLines(), QStringList{QStringLiteral("from before")});
    QVERIFY(!window.mirrorRun().isRunning());
    QVERIFY(part(window, "btnmirror")->isEnabled());
    QVERIFY(!QFileInfo::exists(target));
}

void TestMainWindow::unreadableSettingsFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a folder stands where the file should be
    QTest::addColumn<QString>("reason");

    QTest::newRow("a line of prose") << QByteArray("[net]\ncomport=4711\nthis is not a setting\n")
                                     << "line 3 is not a [section], a key=value line or a comment";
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
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("fits");

    QTest::newRow("short") << "Down note.pdf" << true;
    QTest::newRow("long file name")
        << QStringLiteral("Down ") + QString(60, QLatin1Char('n')) + QStringLiteral(".pdf") << false;
    QTest::newRow("failure") << "Failed: Connect failed: Command connection: Connection refused by the device's "
                                "address on this port"
                             << false;
}

void TestMainWindow::longStatusIsShortenedWithTooltip()
{
    QFETCH(QString, status);
    QFETCH(bool, fits);

    QTemporaryDir dir;
    Tfmain window(writesettings(dir));
    window.show();
    auto *label = part<QLabel>(window, "lblinfo");

    window.setStatus(status);

    QCOMPARE(window.statusText(), status);
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    if (fits) {
        QCOMPARE(label->text(), status);
        QCOMPARE(label->toolTip(), QString());
    } else {
        QVERIFY(label->text().contains(QChar(0x2026)));
        // Both ends stay: the verb and the end of the name.
        QCOMPARE(label->text().left(4), status.left(4));
        QCOMPARE(label->text().right(3), status.right(3));
        QCOMPARE(label->toolTip(), status);
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
