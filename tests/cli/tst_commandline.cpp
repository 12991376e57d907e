// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-cli as a child process against the simulated device on 127.0.0.1.

#include "clitesting.h"
#include "localnames.h"
#include "smallfilesystem.h"
#include "targetfixture.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpSocket>

#include <csignal>
#include <memory>
#include <sys/stat.h>

namespace {

// The command line as installed: a copy in PREFIX/bin of dir, without the mark of a build tree.
QString installedcopy(const QTemporaryDir &dir)
{
    // An empty string means that the folder could not be made or the copy failed. Callers test for
    // it with QVERIFY, which this helper cannot use because it returns a value. QFile::copy does
    // not overwrite, so a second call with the same dir gives an empty string too.
    const QString program = dir.filePath(QStringLiteral("prefix/bin/vellumsync-cli"));
    return QDir().mkpath(QFileInfo(program).absolutePath()) && QFile::copy(QStringLiteral(VELLUMSYNC_CLI), program)
        ? program
        : QString();
}

// Runs program with dir/home as HOME (none when home is false) and the
// environment changes given: a variable to a value, or removed when empty;
// XDG_CONFIG_HOME and XDG_STATE_HOME are removed unless given.
CliResult runinstalled(const QString &program, const QStringList &arguments, const QTemporaryDir &dir,
                       const QMap<QString, QString> &changes = {}, bool home = true)
{
    // The order of these steps matters. The child starts from this process's environment, then
    // HOME and the two XDG variables are put into a known state, and only then are the changes
    // applied. Applied earlier, a given XDG_CONFIG_HOME would be removed again by the lines that
    // clear it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (home)
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    else
        environment.remove(QStringLiteral("HOME"));
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_STATE_HOME"));
    // An empty value removes the variable, so a data row can say "not set" with an empty string.
    // The row "~/.config" does this for XDG_CONFIG_HOME. A relative value such as "xdg" is passed
    // on unchanged, because the program itself has to reject it.
    for (auto change = changes.cbegin(); change != changes.cend(); ++change) {
        if (change.value().isEmpty())
            environment.remove(change.key());
        else
            environment.insert(change.key(), change.value());
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // qWaitFor keeps this process's event loop turning while the child runs, which a blocking
    // waitForFinished would not do. The simulated device is an object of this process and has to
    // go on answering. A child that does not start, or still runs after 60 seconds, is killed and
    // reaped, and the caller gets a default CliResult.
    if (!process.waitForStarted()
        || !QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return resultof(process);
}

} // namespace

// Qt Test calls the private slots one after another. A slot whose name ends in _data fills a
// table, and the slot of the same name without that ending runs once for each row. The class has
// no fields: devices, folders and processes are locals, so no row depends on an earlier one.
// Across the tests the exit statuses are 0 for a completed run, 1 for trouble with the local
// folder or memory, 2 for refused usage, 3 for the connection, 4 for the protocol, 5 for refused
// or failed files, 6 for silence, and 128 plus the number for a signal.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void fullMirrorAndSummary();
    void dryRunWritesNothingAndListsWhatARunFetches();
    void exitStatuses_data();
    void exitStatuses();
    void refusedBeforeTheRun_data();
    void refusedBeforeTheRun();
    void refusedForAnotherUser_data();
    void refusedForAnotherUser();
    void outputChannels_data();
    void outputChannels();
    void helpNamesTheSettingsFile_data();
    void helpNamesTheSettingsFile();
    void installedCopyUsesTheConfigFolder_data();
    void installedCopyUsesTheConfigFolder();
    void copiedProgramReadsTheFileBesideIt();
    void noHomeIsNoGuess();
    void debugOutputOfAnInstalledProgram_data();
    void debugOutputOfAnInstalledProgram();
    void versionFromTheBuild();
    void manPageCoversEveryOption();
    void targetInTheHomeFolder_data();
    void targetInTheHomeFolder();
    void optionsOverrideTheSettingsFile();
    void versionsFollowTheOptions_data();
    void versionsFollowTheOptions();
    void refetchDownloadsAgain_data();
    void refetchDownloadsAgain();
    void quietPrintsErrorsAndSummaryOnly();
    void sigtermLeavesNoPartialFile();
    void signalsEndAWaitingRun_data();
    void signalsEndAWaitingRun();
    void connectFailingAtOnceEndsAtOnce();
    void progressLineOnATerminal_data();
    void progressLineOnATerminal();
    void targetGivenAsBytes();
    void noMemoryLeftEndsWithSummaryAndReport();
};

// Two runs against the same device and the same mirror: the first has to fetch everything, the
// second has to find everything in place. The figures follow from the files. Three library files
// of 1000, 2000 and 3000 bytes and a note of 4 bytes make 4 files and 6004 bytes, which the
// summary rounds to 6.0 kB.
void TestCommandLine::fullMirrorAndSummary()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    device.putdevicefile(notes + QStringLiteral("n.note"), "note");
    const QString settings = writesettings(device);

    // The time and the speed differ from run to run, so the summary is matched by a pattern
    // anchored at both ends. The anchors make sure that no further count, such as one of failed
    // files, stands in the line.
    const CliResult result = runcli({QStringLiteral("--settings"), settings});
    QCOMPARE(result.exitcode, 0);
    QVERIFY(result.lines.contains(QLatin1String("Downloaded: download/usr/local/eTablet/lib/two.so (2000 bytes)")));
    QVERIFY(result.lines.contains(QLatin1String("Done. Disconnecting.")));
    // n.note is listed twice, in its own folder and in /mnt/extsdcard/, and
    // counted once; nothing that did not happen is counted.
    QVERIFY2(QRegularExpression(QStringLiteral("^Summary: 4 files on the device: 4 downloaded \\(6\\.0 kB\\); took "
                                               "\\d+\\.\\d\\d s, [\\d.]+ [kM]?B/s$"))
                 .match(result.summary())
                 .hasMatch(),
             qPrintable(result.summary()));
    // The first run has no -v, so it may not mention the note's second listing. The run below
    // repeats the same situation with -v and expects that line.
    QVERIFY(result.lines.filter(QStringLiteral("listed again")).isEmpty());
    // The summary has to be the last line of standard output, so that a caller can take it from
    // the end.
    QCOMPARE(result.lines.last(), result.summary());
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("three.so"))),
             DeviceFixture::pattern(3000, 3));
    // Nothing went wrong, and standard error is not a terminal here: no progress line.
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors));

    // Again: nothing new, and -v says what was listed twice.
    const CliResult again = runcli({QStringLiteral("--settings"), settings, QStringLiteral("-v")});
    // With nothing downloaded the summary has neither a byte count nor a speed. Its pattern
    // therefore ends right after the seconds, unlike the one for the first run.
    QCOMPARE(again.exitcode, 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^Summary: 4 files on the device: 4 already here; took \\d+\\.\\d\\d s$"))
                 .match(again.summary())
                 .hasMatch(),
             qPrintable(again.summary()));
    QVERIFY(again.lines.contains(QLatin1String("1 files were listed again by the listing of a folder that holds their "
                                               "own (/eTablet/ holds /eTablet/var/ebook/); they are counted once.")));
}

// A dry run is compared with the real run that follows it on the same device and mirror. The dry
// run must leave the disk alone and ask for no file, and the files it announces must be the ones
// the real run then fetches. The two empty files are taken out and checked on their own, because a
// run asks for both while a dry run announces only the new one.
void TestCommandLine::dryRunWritesNothingAndListsWhatARunFetches()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    device.putdevicefile(notes + QStringLiteral("n.note"), "note");
    // Two empty files: one whose empty copy is here, which a run only asks
    // about, and a new one.
    device.putdevicefile(lib + QStringLiteral("empty.so"), "");
    // The device now has six files. Below, one.so and empty.so get copies of the right length in
    // the mirror, so 2 are already here. The other 4 are two.so, three.so, n.note and new.so,
    // together 2000 + 3000 + 4 + 0 = 5004 bytes, shown as 5.0 kB.
    device.putdevicefile(lib + QStringLiteral("new.so"), "");
    const QString settings = writesettings(device);
    DeviceFixture::writefile(device.mirrorpath(lib + QStringLiteral("one.so")), DeviceFixture::pattern(1000, 1));
    DeviceFixture::writefile(device.mirrorpath(lib + QStringLiteral("empty.so")), "");
    // This snapshot has to be taken after the settings file and the two local copies are written,
    // or they would count as changes. It starts at the folder above the target, so that a file
    // created beside the mirror is noticed as well as one inside it.
    const QStringList before = DeviceFixture::filesbelow(device.targetpath() + QStringLiteral("/.."));

    const CliResult dry = runcli(
        {QStringLiteral("--settings"), settings, QStringLiteral("--dry-run"), QStringLiteral("--debug")});
    QCOMPARE(dry.exitcode, 0);
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath() + QStringLiteral("/..")), before);
    // The simulator's list of requests goes on growing over both runs, so this has to be checked
    // before the real run. Since the count is 0 here, the downloadfile requests read from the list
    // further down all belong to the real run.
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 0);
    QStringList planned;
    // The path is what stands between the prefix and the first " (". For example, "Would download:
    // download/usr/local/eTablet/lib/new.so (listed as empty)" gives
    // "download/usr/local/eTablet/lib/new.so".
    for (const QString &line : dry.lines.filter(QRegularExpression(QStringLiteral("^Would download: "))))
        planned << line.mid(QStringLiteral("Would download: ").size()).section(QStringLiteral(" ("), 0, 0);
    planned.sort();
    // Paths below the target, as the Downloaded lines show them.
    QVERIFY2(planned.contains(QLatin1String("download/usr/local/eTablet/lib/two.so")),
             qPrintable(planned.join(QStringLiteral(", "))));
    QVERIFY2(dry.summary().startsWith(
                 QLatin1String("Summary (dry run): 6 files on the device: 4 would be downloaded (5.0 kB), 2 already here; took ")),
             qPrintable(dry.summary()));
    // What a run would do, each file once: the new empty file is fetched, the one here says nothing.
    QVERIFY2(dry.lines.contains(QLatin1String("Would download: download/usr/local/eTablet/lib/new.so (listed as empty)")),
             qPrintable(dry.lines.join(QLatin1Char('\n'))));
    // The pattern asks for "empty.so" and not just for "empty", because the line for new.so ends
    // in "(listed as empty)" and would match the shorter word.
    QVERIFY(dry.lines.filter(QRegularExpression(QStringLiteral("^Would download: .*empty\\.so"))).isEmpty());
    QVERIFY(dry.lines.filter(QRegularExpression(QStringLiteral("^To check"))).isEmpty());
    // new.so leaves the plan here and both empty files leave the fetched list below. What remains
    // on both sides is two.so, three.so and n.note.
    planned.removeOne(QStringLiteral("download/usr/local/eTablet/lib/new.so"));

    const CliResult real = runcli({QStringLiteral("--settings"), settings});
    QCOMPARE(real.exitcode, 0);
    QStringList fetched;
    // A request is a block of text with the path on a line of its own. The 5 skips the characters
    // of "Path=", and the split drops whatever follows that line.
    for (const QByteArray &request : device.simulator->receivedRequests()) {
        if (request.startsWith("downloadfile"))
            fetched << QString::fromUtf8(request.mid(request.indexOf("Path=") + 5).split('\n').first());
    }
    // Both empty files are asked for, as every run does.
    for (const char *empty : {"empty.so", "new.so"})
        QCOMPARE(fetched.filter(QLatin1String(empty)).size(), 1);
    // value(0) yields an empty string for an empty list where first() would assert. The loop above
    // has already established that each of the two names occurs once.
    fetched.removeAll(fetched.filter(QStringLiteral("empty.so")).value(0));
    fetched.removeAll(fetched.filter(QStringLiteral("new.so")).value(0));
    // The plan holds paths below the target, which start with "download/", while the requests hold
    // the device's own paths. Only the last component is comparable. Both lists are sorted after
    // the shortening, because an order by path need not be the order by name.
    QStringList plannednames;
    for (const QString &path : planned)
        plannednames << path.section(QLatin1Char('/'), -1);
    plannednames.sort();
    for (QString &name : fetched)
        name = name.section(QLatin1Char('/'), -1);
    fetched.sort();
    QCOMPARE(fetched, plannednames);
}

// The first column is a key word that exitStatuses turns into a faulty device, a changed settings
// file or an obstacle on the disk. Two rows show what does not count as a failure: an upload that
// was sent but not confirmed ends with 0, like a clean run.
void TestCommandLine::exitStatuses_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitcode");
    QTest::newRow("clean run") << "none" << 0;
    QTest::newRow("connection refused") << "refused" << 3;
    QTest::newRow("protocol error") << "negative length" << 4;
    QTest::newRow("hostile name refused") << "hostile" << 5;
    QTest::newRow("device stops answering") << "stall" << 6;
    QTest::newRow("uploads never confirmed") << "no receipt" << 0;
    // The program ends only once every byte it sent has reached the device.
    QTest::newRow("uploads read slowly, never confirmed") << "slow reader" << 0;
    QTest::newRow("a file where the target should be") << "target under a file" << 1;
    QTest::newRow("a target on a read-only file system") << "read-only file system" << 1;
    QTest::newRow("a folder of the mirror that takes no files") << "folder under a file" << 5;
}

// The setup goes in stages whose order matters. Faults go into the fixture's constructor, so they
// are chosen first. The settings file needs the device's ports, so it comes after listen().
// Obstacles in the target come after the target's path is known. Afterwards one command line
// serves all rows, and checks for single rows follow the ones common to all.
void TestCommandLine::exitStatuses()
{
    QFETCH(QString, fault);
    QFETCH(int, exitcode);
    DeviceFaults faults;
    if (fault == QLatin1String("negative length")) {
        faults.badLengthOn = DeviceFaults::Transfer::File;
        faults.badLength = DeviceFaults::BadLength::Negative;
    } else if (fault == QLatin1String("hostile")) {
        // The listed name climbs out of its folder by two levels. The run refuses this one name,
        // still reaches its summary and ends with 5.
        faults.hostileNames = {"../../outside.txt"};
    } else if (fault == QLatin1String("stall")) {
        faults.stall = true;
        faults.stallOnlyRequest = 3;
    } else if (fault == QLatin1String("no receipt")) {
        faults.uploadReceipt = DeviceFaults::UploadReceipt::None;
    } else if (fault == QLatin1String("slow reader")) {
        faults.uploadReceipt = DeviceFaults::UploadReceipt::None;
        faults.uploadReadPauseMs = 20;
    }
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    QString settings = writesettings(device);
    // The pointer is declared outside the branch so that the object lasts until the function
    // returns and the child finds it in place. It is declared after device, and locals are
    // destroyed in reverse order, so it goes before the fixture whose target folder it uses.
    std::unique_ptr<SmallFileSystem> readonly;
    if (fault == QLatin1String("read-only file system")) {
        readonly = std::make_unique<SmallFileSystem>(device.targetpath(), 64, true);
        if (!readonly->mounted())
            QSKIP(readonly->reason().constData());
    } else if (fault == QLatin1String("folder under a file")) {
        // A regular file now has the name of a folder the mirror needs. one.so, two.so and
        // three.so all belong below it, so three files fail, and the content written here must
        // still be there after the run.
        DeviceFixture::writefile(device.targetpath() + QStringLiteral("/download/usr/local/eTablet"),
                                 "a file of the user's");
    }
    // The size is used three times: for the file to upload, for the wait until the device has
    // stored it, and for the comparison of the bytes. The slow reader gets 4 MiB, or 4194304
    // bytes, so that plenty is still on its way while the device pauses between its reads. The
    // other row needs only 30000 bytes.
    const qsizetype songsize = fault == QLatin1String("slow reader") ? 4 * 1024 * 1024 : 30000;
    if (fault == QLatin1String("no receipt") || fault == QLatin1String("slow reader")) {
        DeviceFixture::writefile(device.targetpath() + QStringLiteral("/upload/eTablet/var/music/song.mp3"),
                                 DeviceFixture::pattern(songsize, 5));
        // No grace at all: the end comes as soon as the bytes are sent.
        settings = writesettings(device, fault == QLatin1String("slow reader")
                                             ? QStringLiteral("[upload]\nupload=1\n[debug]\nuploadgrace=0\n")
                                             : QStringLiteral("[upload]\nupload=1\n[debug]\nuploadgrace=0.2\n"));
    } else if (fault == QLatin1String("target under a file")) {
        // The target is moved to "afile/mirror", where afile is a regular file. No folder can be
        // created below a file, and the system reports that as "Not a directory", the text
        // expected further down. The settings are changed by text replacement, so the ports in
        // them stay the device's.
        DeviceFixture::writefile(device.targetpath() + QStringLiteral("/../afile"), "a file");
        settings = writesettings(device);
        QString text = QString::fromUtf8(DeviceFixture::readfile(settings));
        text.replace(QStringLiteral("folder=") + device.targetpath(),
                     QStringLiteral("folder=") + device.targetpath() + QStringLiteral("/../afile/mirror"));
        DeviceFixture::writefile(settings, text.toUtf8());
    }
    // This row leaves the running device aside and points at a port nobody listens on. arg()
    // replaces every occurrence of the lowest numbered marker, so the first call fills %1 in both
    // port lines and the second puts the target in place of %2.
    if (fault == QLatin1String("refused")) {
        const quint16 port = closedport();
        QVERIFY(port != 0);
        settings = device.targetpath() + QStringLiteral("/../refused.ini");
        DeviceFixture::writefile(settings, QStringLiteral("[net]\nIP=127.0.0.1\ncomport=%1\ndataport=%1\n[folder]\nfolder=%2\n")
                                               .arg(port)
                                               .arg(device.targetpath())
                                               .toUtf8());
    }
    // The short timeout is there for the row whose device stops answering, which ends with 6 after
    // 0.4 seconds. The other rows get the same option, so they also show that it does not disturb
    // a run that keeps moving.
    const CliResult result = runcli(
        {QStringLiteral("--settings"), settings, QStringLiteral("--timeout"), QStringLiteral("0.4")});
    QCOMPARE(result.exitcode, exitcode);
    // Failed runs have to print a summary as well, so this stands before the branches and holds
    // for all rows.
    QVERIFY(!result.summary().isEmpty());
    QVERIFY(!QFile::exists(device.targetpath() + QStringLiteral("/../../outside.txt")));
    if (fault == QLatin1String("no receipt") || fault == QLatin1String("slow reader")) {
        // Whatever the program handed over before it ended reaches the device whole.
        const QString stored = device.devicepath() + QStringLiteral("/eTablet/var/music/song.mp3");
        // The child may be gone before the device has read and stored the last bytes, so the size
        // is polled before the content is compared. If the program had closed its connection with
        // data still unsent, the size would not be reached within the 20 seconds.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(stored).size() == songsize; }, 20000));
        QCOMPARE(DeviceFixture::readfile(stored), DeviceFixture::pattern(songsize, 5));
        QVERIFY2(result.summary().contains(QLatin1String("1 sent, not confirmed (")), qPrintable(result.summary()));
        QVERIFY(result.lines.contains(QLatin1String("Done. Disconnecting.")));
    } else if (fault == QLatin1String("target under a file")) {
        QVERIFY2(result.errors.contains(QLatin1String("cannot take files: Not a directory; the run stops.")),
                 qPrintable(result.errors));
    } else if (fault == QLatin1String("read-only file system")) {
        // Unlike a single folder that cannot be used, which costs only its own files and gives 5,
        // a target that takes nothing at all stops the run and gives 1. The summary names the
        // cause as well.
        QVERIFY2(result.errors.contains(QLatin1String("cannot take files: Read-only file system; the run stops.")),
                 qPrintable(result.errors));
        QVERIFY(result.summary().startsWith(
            QLatin1String("Summary: FAILED, the mirror could not be written or read; took ")));
    } else if (fault == QLatin1String("folder under a file")) {
        // Its three files failed, unasked; the run went on to its end.
        QCOMPARE(result.errorlines.filter(QStringLiteral(": its folder cannot be used: ")).size(), 3);
        QVERIFY(result.lines.contains(QLatin1String("Done. Disconnecting.")));
        QCOMPARE(DeviceFixture::readfile(device.targetpath() + QStringLiteral("/download/usr/local/eTablet")),
                 QByteArray("a file of the user's"));
        // The program found the folder unusable before asking for anything, so the device sent no
        // file that would then have had to be thrown away.
        QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 0);
    }
}

// The rows fall into command line errors, errors in the settings file, which carry a "file:"
// prefix, and report paths that cannot be used. Messages are compared as parts of the error
// output, so some of them leave out how the sentence goes on. The placeholders may also stand in
// the message and are replaced there too.
void TestCommandLine::refusedBeforeTheRun_data()
{
    // SETTINGS stands for a settings file pointing at 127.0.0.1 (with fileextra
    // added) in the folder DIR.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("fileextra");
    QTest::addColumn<QString>("message"); // on standard error, after "vellumsync-cli: "

    const QStringList withsettings{QStringLiteral("--settings"), QStringLiteral("SETTINGS")};
    QTest::newRow("unknown option")
        << withsettings + QStringList{QStringLiteral("--frobnicate")} << QByteArray() << "Unknown option 'frobnicate'.";
    QTest::newRow("stray argument")
        << withsettings + QStringList{QStringLiteral("now")} << QByteArray() << "Unexpected argument: now";
    QTest::newRow("upload both ways")
        << withsettings + QStringList{QStringLiteral("--upload"), QStringLiteral("--no-upload")} << QByteArray()
        << "--upload and --no-upload exclude each other.";
    QTest::newRow("quiet and verbose") << withsettings + QStringList{QStringLiteral("-q"), QStringLiteral("-v")}
                                       << QByteArray() << "--quiet and --verbose exclude each other.";
    QTest::newRow("missing settings file")
        << QStringList{QStringLiteral("--settings"), QStringLiteral("/nonexistent/vellumsync.ini")} << QByteArray()
        << "No settings file at /nonexistent/vellumsync.ini";
    QTest::newRow("port not a number") << withsettings + QStringList{QStringLiteral("--port"), QStringLiteral("abc")}
                                       << QByteArray() << "--port must be a whole number from 1 to 65535, not \"abc\".";
    QTest::newRow("port 0") << withsettings + QStringList{QStringLiteral("--port"), QStringLiteral("0")} << QByteArray()
                            << "--port must be a whole number from 1 to 65535, not \"0\".";
    QTest::newRow("port 70000") << withsettings + QStringList{QStringLiteral("--port"), QStringLiteral("70000")}
                                << QByteArray() << "--port must be a whole number from 1 to 65535, not \"70000\".";
    QTest::newRow("data port not a number")
        << withsettings + QStringList{QStringLiteral("--dataport"), QStringLiteral("x1")} << QByteArray()
        << "--dataport must be a whole number from 1 to 65535, not \"x1\".";
    QTest::newRow("empty address") << withsettings + QStringList{QStringLiteral("--ip"), QStringLiteral("")}
                                   << QByteArray() << "--ip is empty; it names the device, usually 169.254.2.1.";
    QTest::newRow("empty target") << withsettings + QStringList{QStringLiteral("--target"), QStringLiteral("")}
                                  << QByteArray() << "--target is empty; it names the folder the mirror goes into.";
    // The timeout's range is 0 to 86400 seconds, which is one day. Zero is a legal value:
    // signalsEndAWaitingRun uses it to wait without an end. The three timeout rows therefore try a
    // word, a negative number and 86401, one second beyond the top.
    QTest::newRow("timeout not a number")
        << withsettings + QStringList{QStringLiteral("--timeout"), QStringLiteral("soon")} << QByteArray()
        << "--timeout must be a number of seconds from 0 to 86400, not \"soon\".";
    QTest::newRow("timeout negative")
        << withsettings + QStringList{QStringLiteral("--timeout"), QStringLiteral("-5")} << QByteArray()
        << "--timeout must be a number of seconds from 0 to 86400, not \"-5\".";
    QTest::newRow("timeout beyond a day")
        << withsettings + QStringList{QStringLiteral("--timeout"), QStringLiteral("86401")} << QByteArray()
        << "--timeout must be a number of seconds from 0 to 86400, not \"86401\".";
    QTest::newRow("maxexplore not a number")
        << withsettings + QStringList{QStringLiteral("--maxexplore"), QStringLiteral("many")} << QByteArray()
        << "--maxexplore must be a whole number from 0 to 65535, not \"many\".";
    // 2147483647 still fits a 32-bit int, so converting the text succeeds and only the check of
    // the range can refuse it.
    QTest::newRow("maxexplore largest int")
        << withsettings + QStringList{QStringLiteral("--maxexplore"), QStringLiteral("2147483647")} << QByteArray()
        << "--maxexplore must be a whole number from 0 to 65535, not \"2147483647\".";
    // In the general range of 0 to 65535 the value 20 would pass. Explore mode adds a lower bound
    // of 37, so this check depends on two options together.
    QTest::newRow("explore below the table")
        << withsettings + QStringList{QStringLiteral("--explore"), QStringLiteral("--maxexplore"), QStringLiteral("20")}
        << QByteArray() << "--maxexplore must be at least 37 in explore mode";
    // The extra text is appended to a file that already has a [net] section with a usable comport.
    // The message quotes "abc", so the later of two values for one key is the one that counts. The
    // other rows that repeat [net] or [folder] rely on the same rule.
    QTest::newRow("file: port not a number") << withsettings << QByteArray("[net]\ncomport=abc\n")
                                             << "comport in [net] of SETTINGS must be a whole number from 1 to 65535, not \"abc\".";
    QTest::newRow("file: empty target") << withsettings << QByteArray("[folder]\nfolder=\n")
                                        << "folder in [folder] of SETTINGS is empty";
    QTest::newRow("file: inactivity negative") << withsettings << QByteArray("[debug]\ninactivity=-5\n")
                                               << "inactivity in [debug] of SETTINGS must be a number of seconds from 0 "
                                                  "to 86400, not \"-5\".";
    QTest::newRow("file: maxexplore not a number") << withsettings << QByteArray("[debug]\nmaxexplore=many\n")
                                                   << "maxexplore in [debug] of SETTINGS must be a whole number";
    QTest::newRow("file: upload grace negative") << withsettings << QByteArray("[debug]\nuploadgrace=-1\n")
                                                 << "uploadgrace in [debug] of SETTINGS must be a number of seconds";
    QTest::newRow("file: listing limit 0") << withsettings << QByteArray("[debug]\nmaxlisting=0\n")
                                           << "maxlisting in [debug] of SETTINGS must be a number of MiB from 1 to 4096, not \"0\".";
    QTest::newRow("file: not an INI file") << withsettings << QByteArray("port = twenty thousand\nno setting here\n")
                                           << "The settings file SETTINGS could not be read: line 8 is not a [section], "
                                              "a key=value line or a comment: \"no setting here\"";
    QTest::newRow("file: boolean in a word it does not know") << withsettings << QByteArray("[mirror]\nkeepversions=ja\n")
                                                              << "keepversions in [mirror] of SETTINGS must be 1 or 0, "
                                                                 "true or false, yes or no, on or off, not \"ja\".";
    // The slash and 4200 letters make 4201 characters, and the limit is 4096. The message gives
    // the length instead of repeating the value.
    QTest::newRow("file: target too long") << withsettings << "[folder]\nfolder=/" + QByteArray(4200, 'f') + "\n"
                                           << "folder in [folder] of SETTINGS is 4201 characters long, more than the "
                                              "4096 a value may have.";
    // The byte 0xFC cannot occur in UTF-8. The escape ends before "ll" because l is not a
    // hexadecimal digit; a letter from a to f in that place would be taken into the number.
    QTest::newRow("file: not UTF-8") << withsettings << QByteArray("[folder]\nfolder=/m\xfcll\n")
                                     << "The settings file SETTINGS could not be read: it is not UTF-8 text";
    QTest::newRow("file: a folder") << QStringList{QStringLiteral("--settings"), QStringLiteral("DIR")} << QByteArray()
                                    << "The settings file DIR could not be read: not a file";
    QTest::newRow("versions kept both ways")
        << withsettings + QStringList{QStringLiteral("--keep-versions"), QStringLiteral("--no-keep-versions")}
        << QByteArray() << "--keep-versions and --no-keep-versions exclude each other.";
    QTest::newRow("prune versions negative")
        << withsettings + QStringList{QStringLiteral("--prune-versions=-1")} << QByteArray()
        << "--prune-versions must be a whole number from 0 to 10000, not \"-1\".";
    QTest::newRow("prune versions not a number")
        << withsettings + QStringList{QStringLiteral("--prune-versions"), QStringLiteral("all")} << QByteArray()
        << "--prune-versions must be a whole number from 0 to 10000, not \"all\".";
    QTest::newRow("file: prune versions too many") << withsettings << QByteArray("[mirror]\npruneversions=10001\n")
                                                   << "pruneversions in [mirror] of SETTINGS must be a whole number from 0 "
                                                      "to 10000, not \"10001\".";
    QTest::newRow("refetch empty") << withsettings + QStringList{QStringLiteral("--refetch"), QStringLiteral("")}
                                   << QByteArray() << "--refetch is empty; it names the files to download again.";
    QTest::newRow("refetch unclosed set")
        << withsettings + QStringList{QStringLiteral("--refetch"), QStringLiteral("[ab")} << QByteArray()
        << "--refetch \"[ab\" is not a pattern that can be used.";
    // The value of --wait is optional, so it counts only when joined with "=". These two rows use
    // the joined form and reach the check of the value. In the rows after them the value stands
    // apart and is taken for a stray argument.
    QTest::newRow("wait not a number") << withsettings + QStringList{QStringLiteral("--wait=soon")} << QByteArray()
                                       << "--wait must be a number of seconds from 0 to 86400, not \"soon\".";
    QTest::newRow("wait beyond a day") << withsettings + QStringList{QStringLiteral("--wait=86401")} << QByteArray()
                                       << "--wait must be a number of seconds from 0 to 86400, not \"86401\".";
    QTest::newRow("wait's value apart") << withsettings + QStringList{QStringLiteral("--wait"), QStringLiteral("30")}
                                        << QByteArray() << "Unexpected argument: 30. Did you mean --wait=30?";
    // The hint needs to know which option stands right before the stray argument. Here "1" belongs
    // to --port and -qn is two short options in one, so 30 is the only stray argument, and it
    // follows a --wait without a value.
    QTest::newRow("wait's value apart, after others")
        << withsettings
               + QStringList{QStringLiteral("-qn"), QStringLiteral("--port"), QStringLiteral("1"),
                             QStringLiteral("--wait"), QStringLiteral("30")}
        << QByteArray() << "Unexpected argument: 30. Did you mean --wait=30?";
    // --wait already has its value 5, so 30 is simply unexpected and no hint is due. The
    // comparison of "Did you mean" in refusedBeforeTheRun makes this row fail if a hint appears
    // after all.
    QTest::newRow("stray argument after --wait=")
        << withsettings + QStringList{QStringLiteral("--wait=5"), QStringLiteral("30")} << QByteArray()
        << "Unexpected argument: 30.";
    // Of two stray arguments the first one is reported. The hint belongs to the second, so it is
    // left out.
    QTest::newRow("stray argument before --wait's value")
        << withsettings + QStringList{QStringLiteral("now"), QStringLiteral("--wait"), QStringLiteral("30")}
        << QByteArray() << "Unexpected argument: now.";
    // An unknown option is reported ahead of a stray argument even when it stands after it.
    QTest::newRow("mistyped after a stray argument")
        << withsettings + QStringList{QStringLiteral("now"), QStringLiteral("--dryrun")} << QByteArray()
        << "Unknown option 'dryrun'. Did you mean --dry-run?";
    QTest::newRow("dashes left out") << withsettings + QStringList{QStringLiteral("--dryrun")} << QByteArray()
                                     << "Unknown option 'dryrun'. Did you mean --dry-run?";
    QTest::newRow("letters swapped") << withsettings + QStringList{QStringLiteral("--verbsoe")} << QByteArray()
                                     << "Unknown option 'verbsoe'. Did you mean --verbose?";
    QTest::newRow("with its value") << withsettings + QStringList{QStringLiteral("--tagret=/tmp")} << QByteArray()
                                    << "Unknown option 'tagret'. Did you mean --target?";
    // "wat" lacks one letter of "wait" and two of "watch". Both are close enough to be suggested,
    // and the message joins them with "or".
    QTest::newRow("two come close") << withsettings + QStringList{QStringLiteral("--wat")} << QByteArray()
                                    << "Unknown option 'wat'. Did you mean --wait or --watch?";
    // The quoted name keeps its dash here, whereas options typed with two dashes are quoted
    // without them. The hint shows that a long name after a single dash is recognised and not
    // taken apart into short options.
    QTest::newRow("one dash") << withsettings + QStringList{QStringLiteral("-verbose")} << QByteArray()
                              << "Unknown option '-verbose'. Did you mean --verbose?";
    // The first --dryrun is the value of --target and therefore no mistake. Only the second one is
    // an unknown option.
    QTest::newRow("after a value that looks like one")
        << withsettings
               + QStringList{QStringLiteral("--target"), QStringLiteral("--dryrun"), QStringLiteral("--dryrun")}
        << QByteArray() << "Unknown option 'dryrun'. Did you mean --dry-run?";
    QTest::newRow("wait and watch") << withsettings + QStringList{QStringLiteral("--wait"), QStringLiteral("--watch")}
                                    << QByteArray() << "--wait and --watch exclude each other";
    QTest::newRow("interval alone") << withsettings + QStringList{QStringLiteral("--interval"), QStringLiteral("5")}
                                    << QByteArray() << "--interval goes with --wait or --watch.";
    // The interval starts at 0.1 seconds, unlike --wait itself, for which 0 is within the range.
    // The option is paired with --wait here so that the check for a lone --interval does not
    // answer first.
    QTest::newRow("interval 0")
        << withsettings + QStringList{QStringLiteral("--wait"), QStringLiteral("--interval"), QStringLiteral("0")}
        << QByteArray() << "--interval must be a number of seconds from 0.1 to 3600, not \"0\".";
    QTest::newRow("interval not a number")
        << withsettings + QStringList{QStringLiteral("--watch"), QStringLiteral("--interval"), QStringLiteral("often")}
        << QByteArray() << "--interval must be a number of seconds from 0.1 to 3600, not \"often\".";
    QTest::newRow("retry without watch")
        << withsettings + QStringList{QStringLiteral("--wait"), QStringLiteral("--retry-after"), QStringLiteral("60")}
        << QByteArray() << "--retry-after goes with --watch.";
    QTest::newRow("retry after 0")
        << withsettings + QStringList{QStringLiteral("--watch"), QStringLiteral("--retry-after"), QStringLiteral("0")}
        << QByteArray() << "--retry-after must be a number of seconds from 1 to 86400, not \"0\".";
    QTest::newRow("report without a file") << withsettings + QStringList{QStringLiteral("--report")} << QByteArray()
                                           << "Missing value after '--report'.";
    QTest::newRow("report empty")
        << withsettings + QStringList{QStringLiteral("--report"), QStringLiteral("")} << QByteArray()
        << "--report is empty; it names the file the report goes to, or - for standard output.";
    QTest::newRow("report in a missing folder")
        << withsettings + QStringList{QStringLiteral("--report"), QStringLiteral("DIR/no/report.json")} << QByteArray()
        << "--report \"DIR/no/report.json\": the folder \"DIR/no\" is not there.";
    QTest::newRow("report a folder")
        << withsettings + QStringList{QStringLiteral("--report"), QStringLiteral("DIR")} << QByteArray()
        << "--report \"DIR\" is a folder; it names the file the report goes to.";
    // The link itself exists, but the folder it leads to does not. The message names that folder
    // and not the one the link lies in. refusedBeforeTheRun creates the link.
    QTest::newRow("report through a link into a missing folder")
        << withsettings + QStringList{QStringLiteral("--report"), QStringLiteral("DIR/dangling.json")} << QByteArray()
        << "--report \"DIR/dangling.json\" cannot be written: the folder DIR/gone/ it would go in is not there.";
    // The file is refused because of its mode, 0444, and keeps its old content, which
    // refusedBeforeTheRun reads back after the run.
    QTest::newRow("report read-only")
        << withsettings + QStringList{QStringLiteral("--report"), QStringLiteral("DIR/readonly.json")} << QByteArray()
        << "--report \"DIR/readonly.json\" cannot be written: it is read-only (mode 0444), and is not replaced.";
}

// Each row has to end with status 2 and a message on standard error before anything is connected,
// written or created. The checks after the exit status look for each kind of side effect in turn:
// output on standard output, a target folder, a changed report, and a folder made for the dangling
// link.
void TestCommandLine::refusedBeforeTheRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, fileextra);
    QFETCH(QString, message);

    // Setup: a settings file pointing at a port of 127.0.0.1 nothing listens on.
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vellumsync.ini"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // With closed ports a program that overlooked the mistake would try to connect and end with 3,
    // so it could not be confused with the expected 2.
    const quint16 port = closedport();
    QVERIFY(writefile(settings, "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(port) + "\ndataport="
                                    + QByteArray::number(port) + "\n[folder]\nfolder=" + target.toUtf8() + "\n" + fileextra));
    // Report paths a run could not write to: a link into a folder that is not there, a read-only file.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone/report.json")), dir.filePath(QStringLiteral("dangling.json"))));
    QVERIFY(writefile(dir.filePath(QStringLiteral("readonly.json")), "an old report"));
    // The mode is set after the content is written, since a file of mode 0444 could not be opened
    // for writing by an ordinary user. The check makes sure that the row about the read-only
    // report tests what it says.
    QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("readonly.json"))).constData(), 0444), 0);
    // The temporary folder gets its name only now, while the rows are built before the test
    // function runs. They therefore carry the words SETTINGS and DIR, which are filled in both in
    // the arguments and in the expected message.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("SETTINGS"), settings).replace(QStringLiteral("DIR"), dir.path());
    message.replace(QStringLiteral("SETTINGS"), settings).replace(QStringLiteral("DIR"), dir.path());

    const CliResult result = runcli(arguments);

    // Verify: bad usage, said on standard error only; no run, nothing created.
    QCOMPARE(result.exitcode, 2);
    // The program's name is part of the comparison, so the message has to follow "vellumsync-cli:
    // " directly. A row cannot pass because its text turns up somewhere in the middle of another
    // message.
    QVERIFY2(result.errors.contains(QStringLiteral("vellumsync-cli: ") + message), qPrintable(result.errors));
    // A suggestion only where the row expects one.
    QCOMPARE(result.errors.contains(QLatin1String("Did you mean")), message.contains(QLatin1String("Did you mean")));
    // Not even a summary is printed, as no run took place.
    QCOMPARE(result.lines, QStringList());
    QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(readfile(dir.filePath(QStringLiteral("readonly.json"))), QByteArray("an old report"));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
}

// The first two rows end with 2 because they are found while the arguments are checked. The third
// ends with 1, since the lock is reached only after the device has greeted, when the run is
// already under way. Messages are compared as whole lines here, so the program's name stands in
// the first two and is absent from the third.
void TestCommandLine::refusedForAnotherUser_data()
{
    // Run as a user who is not root; USER is that user's folder in DIR, which holds the target.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitcode");
    QTest::addColumn<QString>("message"); // on standard error

    QTest::newRow("settings behind a folder this user may not enter")
        << "DIR/locked/vellumsync.ini" << QStringList() << 2
        << "vellumsync-cli: The settings file DIR/locked/vellumsync.ini cannot be read: Permission denied";
    QTest::newRow("report in a folder this user may not write")
        << "USER/vellumsync.ini" << QStringList{QStringLiteral("--report"), QStringLiteral("DIR/locked/report.json")} << 2
        << "vellumsync-cli: --report \"DIR/locked/report.json\" cannot be written: Permission denied.";
    QTest::newRow("a lock file root left in the user's target")
        << "USER/vellumsync.ini" << QStringList() << 1
        << "The lock file \"USER/target/.vellumsync/lock\" cannot be used: it belongs to root (user 0), and this user "
           "may not open it (Permission denied); that user can remove it; the run stops.";
}

// Root builds a small world for an unprivileged user and starts the program as that user. The
// permission errors are real ones from the system, which root itself would not meet. Without root
// the test is skipped, because neither the changes of owner nor the change of user would be
// allowed.
void TestCommandLine::refusedForAnotherUser()
{
    QFETCH(QString, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitcode);
    QFETCH(QString, message);
    if (::geteuid() != 0)
        QSKIP("only root can run the program as another user");

    // Setup: a folder of the user's (nobody) with a settings file, its target
    // and its runtime folder; a folder only root may enter, with a settings
    // file. The device greets: a target's lock is taken once it has.
    constexpr uid_t user = 65534;
    QTemporaryDir dir;
    // QTemporaryDir creates its folder for the owner alone. Without search permission for others,
    // the user could not even reach the folder made for it, and all rows would fail in the wrong
    // place.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString own = dir.filePath(QStringLiteral("user"));
    const QString locked = dir.filePath(QStringLiteral("locked"));
    DeviceFixture device;
    QVERIFY(device.listen());
    const QByteArray ini = "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(device.simulator->commandPort())
        + "\ndataport=" + QByteArray::number(device.simulator->dataPort()) + "\n[folder]\nfolder="
        + QFile::encodeName(own) + "/target\n";
    QVERIFY(QDir().mkpath(own) && QDir().mkpath(locked));
    QVERIFY(writefile(own + QStringLiteral("/vellumsync.ini"), ini));
    QVERIFY(writefile(locked + QStringLiteral("/vellumsync.ini"), ini));
    QVERIFY(QDir().mkpath(own + QStringLiteral("/target/.vellumsync")) && QDir().mkpath(own + QStringLiteral("/run")));
    // Everything is created as root first and handed over afterwards. The lock file is left out of
    // the list of paths given to the user, so it stays root's, and mode 0600 then shuts the user
    // out. Its folder does belong to the user, who could thus delete the file, and that is why its
    // owner is checked again at the end.
    QVERIFY(writefile(own + QStringLiteral("/target/.vellumsync/lock"), ""));
    QCOMPARE(::chmod(QFile::encodeName(own + QStringLiteral("/target/.vellumsync/lock")).constData(), 0600), 0);
    for (const QString &path : {own, own + QStringLiteral("/vellumsync.ini"), own + QStringLiteral("/target"),
                                own + QStringLiteral("/target/.vellumsync"), own + QStringLiteral("/run")})
        QCOMPARE(::chown(QFile::encodeName(path).constData(), user, user), 0);
    // The runtime folder is for its user alone, as the XDG base directory rules ask for
    // XDG_RUNTIME_DIR. The folder called locked gets the same mode but stays root's, so the user
    // may neither enter it nor create a report in it.
    QCOMPARE(::chmod(QFile::encodeName(own + QStringLiteral("/run")).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0700), 0);
    // The text is taken by value, so the row's string stays as it is and can be used again for the
    // expected message. For example, "USER/target" becomes the path of the folder user in dir
    // followed by "/target".
    const auto substitute = [&](QString text) {
        return text.replace(QLatin1String("USER"), own).replace(QLatin1String("DIR"), dir.path());
    };
    QStringList all{QStringLiteral("--settings"), substitute(settings)};
    for (const QString &argument : std::as_const(arguments))
        all << substitute(argument);

    // Action: the command line as that user.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), own + QStringLiteral("/run"));
    environment.insert(QStringLiteral("HOME"), own);
    process.setProcessEnvironment(environment);
    // This runs in the child between fork and exec. The group has to change first, because after
    // setuid the process no longer has the right to change it. Only calls that are allowed in a
    // forked child are used, and _exit avoids running the parent's exit handlers a second time.
    // Its status 255 matches no row, so a failed change of user shows up.
    process.setChildProcessModifier([] {
        if (::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(255);
    });
    process.start(QStringLiteral(VELLUMSYNC_CLI), all);
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 30000));
    const CliResult result = resultof(process);

    // Verify: the real cause, and the status that goes with it; nothing of root's replaced.
    QCOMPARE(result.exitcode, exitcode);
    // contains() on a list compares whole elements, so the message in the row has to be the
    // complete line.
    QVERIFY2(result.errorlines.contains(substitute(message)), qPrintable(result.errors));
    struct stat status;
    // The lock still belongs to root, so the program did not delete it and put its own in its
    // place, although the rights on the folder would have let it. The listing of locked likewise
    // shows that no report, finished or partial, was left there.
    QCOMPARE(::stat(QFile::encodeName(own + QStringLiteral("/target/.vellumsync/lock")).constData(), &status), 0);
    QCOMPARE(status.st_uid, uid_t(0));
    QCOMPARE(TargetFixture::entries(locked), QStringList{QStringLiteral("vellumsync.ini")});
}

// Many rows come in pairs that differ only in the option, such as the socket states without and
// with -v. One of the pair shows that the line exists, and the other that it is held back. Without
// the first, a mistyped pattern would make a "none" row pass for the wrong reason.
void TestCommandLine::outputChannels_data()
{
    // scenario: clean, hostile (a listed name is refused), refused (nothing
    // listens on the ports), stall (the device stops answering), upload (a
    // music file to offer). A line matching pattern is expected on the given
    // stream (out or err) or on neither.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("pattern");

    const QStringList plain;
    const QStringList verbose{QStringLiteral("-v")};
    const QStringList quiet{QStringLiteral("-q")};
    // The ports are chosen anew for each run, so the pattern accepts any digits for them. The dots
    // of the address are escaped, as they would otherwise match any character.
    QTest::newRow("log lines on stdout") << "clean" << plain << "out" << "^Connect to 127\\.0\\.0\\.1:\\d+ and \\d+$";
    QTest::newRow("Downloaded relative to the target") << "clean" << plain << "out"
                                                       << "^Downloaded: download/usr/local/eTablet/lib/two\\.so \\(2000 bytes\\)$";
    QTest::newRow("Downloaded of the sub folder") << "clean" << plain << "out"
                                                  << "^Downloaded: download/mnt/extsdcard/note/n\\.note \\(4 bytes\\)$";
    QTest::newRow("summary on stdout") << "clean" << plain << "out" << "^Summary: 4 files on the device: ";
    QTest::newRow("socket states left out") << "clean" << plain << "none" << "socket: from ";
    QTest::newRow("settings file not named") << "clean" << plain << "none" << "^Settings file: ";
    QTest::newRow("socket states with -v") << "clean" << verbose << "out" << "^Command socket: from Closed to Opened$";
    QTest::newRow("settings file named with -v") << "clean" << verbose << "out"
                                                 << "^Settings file: .*/vellumsync\\.ini\\. It is the one --settings names\\.$";
    QTest::newRow("log lines left out with -q") << "clean" << quiet << "none" << "^Downloaded: ";
    QTest::newRow("summary kept with -q") << "clean" << quiet << "out" << "^Summary: 4 files on the device: ";
    QTest::newRow("refused name on stderr") << "hostile" << plain << "err" << "^Refused: ";
    // -q affects standard output only: errors stay visible, and so does the summary, as the row
    // "summary kept with -q" shows.
    QTest::newRow("refused name on stderr with -q") << "hostile" << quiet << "err" << "^Refused: ";
    // Both connections go to closed ports, and either may fail first, so the pattern accepts both
    // names.
    QTest::newRow("connect failure on stderr") << "refused" << plain << "err"
                                               << "^Connect failed: (Data|Command) connection: Connection refused$";
    QTest::newRow("its hint on stderr") << "refused" << plain << "err" << "^Hint: nothing answers there: is the device \\(or the simulator\\) running\\?$";
    QTest::newRow("failed summary on stdout") << "refused" << plain << "out"
                                              << "^Summary: FAILED, could not connect to the device; ";
    // The 0.4 is the value of --timeout that outputChannels gives to all scenarios. The two have
    // to be changed together.
    QTest::newRow("stall on stderr") << "stall" << plain << "err" << "^The device has not answered for 0.4 seconds; giving up\\.$";
    // The 5 bytes are the word "music" that the upload scenario writes. The line gives the bare
    // file name, whereas a Downloaded line gives the path below the target.
    QTest::newRow("upload on stdout") << "upload" << plain << "out" << "^Uploaded: new\\.mp3 \\(5 bytes\\)$";
    QTest::newRow("device's upload replies left out") << "upload" << plain << "none" << "^uploadfile \\| ";
    QTest::newRow("device's upload replies with -v") << "upload" << verbose << "out" << "^uploadfile \\| stored \\| ";
}

// One scenario is run with one set of options, and its two output streams are searched separately
// for one pattern. The exit status may be any that a finished program returns; the values
// themselves are the business of exitStatuses.
void TestCommandLine::outputChannels()
{
    QFETCH(QString, scenario);
    QFETCH(QStringList, options);
    QFETCH(QString, stream);
    QFETCH(QString, pattern);

    // Setup.
    DeviceFaults faults;
    if (scenario == QLatin1String("hostile"))
        faults.hostileNames = {"/absolute.txt"};
    if (scenario == QLatin1String("stall")) {
        faults.stall = true;
        faults.stallOnlyRequest = 3;
    }
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    device.putdevicefile(notes + QStringLiteral("n.note"), "note");
    QString settings = writesettings(
        device, scenario == QLatin1String("upload") ? QStringLiteral("[upload]\nupload=1\n") : QStringLiteral(""));
    if (scenario == QLatin1String("upload")) {
        device.putdevicefile(music + QStringLiteral("old.mp3"), "old");
        // Files to upload lie below "upload" in the target, at the same path they are to have on
        // the device. The device has only old.mp3 in that folder, so new.mp3 is the one to send.
        DeviceFixture::writefile(device.targetpath() + QStringLiteral("/upload") + music + QStringLiteral("new.mp3"),
                                 "music");
    }
    if (scenario == QLatin1String("refused")) {
        const QString port = QString::number(closedport());
        // The ports are replaced in the finished settings file, so the refused scenario differs
        // from the clean one in nothing else. Both lines get the same closed port.
        QVERIFY(writefile(settings, readfile(settings)
                                        .replace("comport=" + QByteArray::number(device.simulator->commandPort()),
                                                 "comport=" + port.toUtf8())
                                        .replace("dataport=" + QByteArray::number(device.simulator->dataPort()),
                                                 "dataport=" + port.toUtf8())));
    }

    // Action.
    const CliResult result = runcli(
        QStringList{QStringLiteral("--settings"), settings, QStringLiteral("--timeout"), QStringLiteral("0.4")}
        + options);

    // Verify: the line is where it belongs and nowhere else.
    QVERIFY(result.exitcode >= 0);
    const QRegularExpression expression(pattern);
    const qsizetype onout = result.lines.filter(expression).size();
    const qsizetype onerr = result.errorlines.filter(expression).size();
    const QString shown = QStringLiteral("stdout:\n") + result.lines.join(QLatin1Char('\n'))
                          + QStringLiteral("\nstderr:\n") + result.errors;
    // Each comparison works both ways. For "out" the line must be on standard output, and the next
    // check then demands that it is absent from standard error. For "none" both counts must be 0.
    // A failure prints both streams in full.
    QVERIFY2((onout > 0) == (stream == QLatin1String("out")), qPrintable(shown));
    QVERIFY2((onerr > 0) == (stream == QLatin1String("err")), qPrintable(shown));
}

// The expected text starts from the path of the program under test, which is run from its build
// tree. The last row names a file that does not exist: --help reports that and still ends with 0,
// whereas a run with a missing settings file is refused with 2.
void TestCommandLine::helpNamesTheSettingsFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("reason");

    const QString beside = QFileInfo(QStringLiteral(VELLUMSYNC_CLI)).absolutePath() + QStringLiteral("/vellumsync.ini");
    const QString buildtree = QStringLiteral(
        "A program run from a build tree keeps its settings beside its executable.");
    QTest::newRow("the file beside the program") << QStringList{QStringLiteral("--help")} << beside << buildtree;
    QTest::newRow("--help-all") << QStringList{QStringLiteral("--help-all")} << beside << buildtree;
    QTest::newRow("the file of --settings")
        << QStringList{QStringLiteral("--settings"), QStringLiteral("/elsewhere/my.ini"), QStringLiteral("--help")}
        << "/elsewhere/my.ini (not there: defaults)"
        << "It is the one --settings names.";
}

void TestCommandLine::helpNamesTheSettingsFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QFETCH(QString, reason);

    const CliResult result = runcli(arguments);

    QCOMPARE(result.exitcode, 0);
    const QStringList said = result.lines.filter(QRegularExpression(QStringLiteral("^Settings file: ")));
    QCOMPARE(said.size(), 1);
    // Only the beginning is compared, because the line goes on with "(not there: defaults)" when
    // no file is found, and a build folder may or may not hold one. The reason is then looked up
    // by position, as it has to follow directly.
    QVERIFY2(said.first().startsWith(QStringLiteral("Settings file: ") + named), qPrintable(said.first()));
    // Why that file, on the line after it.
    QCOMPARE(result.lines.value(result.lines.indexOf(said.first()) + 1), reason);
    // Every option is described.
    for (const char *option : {"--settings", "--ip", "--port", "--dataport", "--target", "--upload", "--no-upload",
                               "--explore", "--maxexplore", "--debug", "--dry-run", "--timeout", "--quiet", "--verbose",
                               "--help", "--version", "--keep-versions", "--no-keep-versions", "--prune-versions",
                               "--refetch", "--wait[=SECONDS]", "--watch", "--interval", "--retry-after", "--report"})
        QVERIFY2(result.lines.join(QLatin1Char('\n')).contains(QLatin1String(option)), option);
}

// The third row sets a relative path. The program must ignore it, fall back to the folder below
// HOME and say so at the end of its reason.
void TestCommandLine::installedCopyUsesTheConfigFolder_data()
{
    QTest::addColumn<QString>("xdg"); // XDG_CONFIG_HOME, "ABSOLUTE" for dir/xdg; empty: not set
    QTest::addColumn<QString>("configfolder"); // below dir
    QTest::addColumn<QString>("said");          // in the reason

    QTest::newRow("~/.config") << "" << "home/.config" << "";
    QTest::newRow("XDG_CONFIG_HOME") << "ABSOLUTE" << "xdg" << "";
    QTest::newRow("a relative XDG_CONFIG_HOME") << "xdg" << "home/.config"
                                                << " XDG_CONFIG_HOME is not an absolute path (xdg), so it is ignored.";
}

// --help is run twice on the same installed copy, once without and once with a settings file in
// the user's configuration folder. The file's name must be the same both times, and only the note
// that it is missing has to go.
void TestCommandLine::installedCopyUsesTheConfigFolder()
{
    QFETCH(QString, xdg);
    QFETCH(QString, configfolder);
    QFETCH(QString, said);

    // Setup: the program installed into a prefix of its own, a home without settings.
    QTemporaryDir dir;
    const QString program = installedcopy(dir);
    QVERIFY(!program.isEmpty());
    const QMap<QString, QString> environment{
        {QStringLiteral("XDG_CONFIG_HOME"), xdg == QStringLiteral("ABSOLUTE") ? dir.filePath(QStringLiteral("xdg")) : xdg}};
    const QString userfile = dir.filePath(configfolder) + QStringLiteral("/Vellumsync/vellumsync.ini");
    const QString beside = QFileInfo(program).absolutePath() + QStringLiteral("/vellumsync.ini");
    // The remark about a relative XDG_CONFIG_HOME is appended to the same line, so the whole line
    // can be compared at once. In rows where nothing is appended, the line has to end after the
    // standard reason, and an unexpected remark makes the comparison fail.
    const QString installed = QStringLiteral("No settings file lies beside the executable (%1), so the program keeps "
                                             "its settings in the user's configuration folder.")
                                  .arg(beside)
        + said;

    CliResult result = runinstalled(program, {QStringLiteral("--help")}, dir, environment);

    QCOMPARE(result.exitcode, 0);
    QVERIFY2(
        result.lines.contains(QStringLiteral("Settings file: ") + userfile + QStringLiteral(" (not there: defaults)")),
        qPrintable(result.lines.join(QLatin1Char('\n'))));
    QVERIFY2(result.lines.contains(installed), qPrintable(result.lines.join(QLatin1Char('\n'))));

    // A user's file makes the defaults go.
    QVERIFY(QDir().mkpath(QFileInfo(userfile).absolutePath()));
    QVERIFY(writefile(userfile, "[net]\nIP=127.0.0.1\n"));
    result = runinstalled(program, {QStringLiteral("--help")}, dir, environment);
    // contains() compares whole lines, so a line that still ended in "(not there: defaults)" would
    // not match. The file written just before holds only an address, which is enough for it to
    // count as present.
    QVERIFY2(result.lines.contains(QStringLiteral("Settings file: ") + userfile),
             qPrintable(result.lines.join(QLatin1Char('\n'))));
}

// A settings file beside the executable wins over the one in the user's folder. The two files lead
// to different results, so the exit status tells which one was read: 0 for the file beside the
// program, which points at the device, and 3 for the user's, which points at a closed port.
void TestCommandLine::copiedProgramReadsTheFileBesideIt()
{
    // Setup: a copied program with its settings beside it, pointing at the
    // simulator; a user's file that points nowhere.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    QTemporaryDir dir;
    const QString program = installedcopy(dir);
    QVERIFY(!program.isEmpty());
    const QString beside = QFileInfo(program).absolutePath() + QStringLiteral("/vellumsync.ini");
    // The file is moved and not copied, so it lies only beside the program, and the run gets no
    // --settings to lead it there. QFile::rename does not replace an existing file, so this also
    // shows that installedcopy brought no settings along.
    QVERIFY(QFile::rename(writesettings(device), beside));
    const QString userfile = dir.filePath(QStringLiteral("home/.config/Vellumsync/vellumsync.ini"));
    QVERIFY(QDir().mkpath(QFileInfo(userfile).absolutePath()));
    const QByteArray usersettings = "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(closedport()) + "\n";
    QVERIFY(writefile(userfile, usersettings));
    const QString reason = QStringLiteral("Settings file: %1. A settings file lies beside the executable, so the "
                                          "program uses that one.")
                               .arg(beside);

    // Action: a run.
    CliResult result = runinstalled(program, {QStringLiteral("-v")}, dir);

    // Verify: the file beside was read and said to be.
    QCOMPARE(result.exitcode, 0);
    QVERIFY2(result.lines.contains(reason), qPrintable(result.lines.join(QLatin1Char('\n'))));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("two.so"))),
             DeviceFixture::pattern(2000, 2));

    // Verify: an edit of that file counts at the next run; nothing was carried elsewhere.
    QVERIFY(writefile(beside, "[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(closedport()) + "\n[folder]\nfolder="
                                  + dir.filePath(QStringLiteral("target")).toUtf8() + "\n"));
    result = runinstalled(program, {QStringLiteral("-v")}, dir);
    QCOMPARE(result.exitcode, 3);
    QVERIFY2(result.lines.contains(reason), qPrintable(result.lines.join(QLatin1Char('\n'))));
    QCOMPARE(readfile(userfile), usersettings);
}

// Without HOME and XDG_CONFIG_HOME there is no folder to derive a settings path from. A run must
// then stop with 2 instead of choosing a place of its own, while --help still works and says
// "none" with the same reason.
void TestCommandLine::noHomeIsNoGuess()
{
    // Setup: an installed program, no HOME, no XDG_CONFIG_HOME, nothing beside it.
    QTemporaryDir dir;
    const QString program = installedcopy(dir);
    QVERIFY(!program.isEmpty());

    // The last argument takes HOME out of the child's environment. The XDG variables are removed
    // by runinstalled itself, because the map of changes is empty.
    const CliResult run = runinstalled(program, {}, dir, {}, false);
    const CliResult help = runinstalled(program, {QStringLiteral("--help")}, dir, {}, false);

    // Verify: the run is refused with the reason, and --help says there is none.
    QCOMPARE(run.exitcode, 2);
    QVERIFY2(run.errors.contains(QStringLiteral("vellumsync-cli: No settings file can be named: HOME is not set, nor "
                                                "XDG_CONFIG_HOME to an absolute path")),
             qPrintable(run.errors));
    QCOMPARE(help.exitcode, 0);
    QVERIFY2(help.lines.filter(QRegularExpression(QStringLiteral("^Settings file: none\\. No settings file can be named: ")))
                 .size() == 1,
             qPrintable(help.lines.join(QLatin1Char('\n'))));
}

// The three rows mirror those of installedCopyUsesTheConfigFolder_data, for the state folder in
// place of the configuration folder: not set, absolute, and relative, which is ignored in favour
// of the folder below HOME.
void TestCommandLine::debugOutputOfAnInstalledProgram_data()
{
    QTest::addColumn<QString>("state");    // XDG_STATE_HOME; "ABSOLUTE" for dir/state; empty: not set
    QTest::addColumn<QString>("expected"); // below dir

    QTest::newRow("~/.local/state") << "" << "home/.local/state/vellumsync/debug";
    QTest::newRow("XDG_STATE_HOME") << "ABSOLUTE" << "state/vellumsync/debug";
    QTest::newRow("a relative XDG_STATE_HOME") << "state" << "home/.local/state/vellumsync/debug";
}

void TestCommandLine::debugOutputOfAnInstalledProgram()
{
    QFETCH(QString, state);
    QFETCH(QString, expected);

    // Setup: an installed program, its settings named on the command line.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    QTemporaryDir dir;
    const QString program = installedcopy(dir);
    QVERIFY(!program.isEmpty());

    const CliResult result = runinstalled(
        program, {QStringLiteral("--settings"), settings, QStringLiteral("--debug")}, dir,
        {{QStringLiteral("XDG_STATE_HOME"), state == QStringLiteral("ABSOLUTE") ? dir.filePath(QStringLiteral("state")) : state}});

    // Verify: one time-stamped folder in the user's state folder, none beside the program.
    QCOMPARE(result.exitcode, 0);
    // A folder that does not exist has an empty entry list, so output written elsewhere gives 0
    // here and fails. Exactly one entry also means that one run made one folder.
    QCOMPARE(QDir(dir.filePath(expected)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    QVERIFY(!QFileInfo::exists(QFileInfo(program).absolutePath() + QStringLiteral("/debug")));
}

// Comparing the whole list of lines means that the version is the only output. The build supplies
// the expected version as a string literal, which the compiler joins to the text before it.
void TestCommandLine::versionFromTheBuild()
{
    // -V is the version in every program of the tool; -v is --verbose here.
    for (const QString &option : {QStringLiteral("--version"), QStringLiteral("-V")}) {
        const CliResult result = runcli({option});

        QCOMPARE(result.exitcode, 0);
        QCOMPARE(result.lines, QStringList{QStringLiteral("vellumsync-cli " VELLUMSYNC_EXPECTED_VERSION)});
    }
}

// The list of options comes from the program's own --help, so a newly added option makes this test
// fail until the manual page describes it. The page is read from the source tree as the template
// it is built from.
void TestCommandLine::manPageCoversEveryOption()
{
    const CliResult help = runcli({QStringLiteral("--help")});
    QCOMPARE(help.exitcode, 0);
    const QString manpage = QString::fromUtf8(readfile(QStringLiteral(VELLUMSYNC_SOURCE "/cli/vellumsync-cli.1.in")));
    QVERIFY(!manpage.isEmpty());

    // Each match is a line that starts with spaces, then any number of short names such as "-v, ",
    // then a long name, which is captured. Square brackets are not part of the name, so
    // "--wait[=SECONDS]" yields "--wait".
    QStringList options;
    for (const QRegularExpressionMatch &match :
         QRegularExpression(QStringLiteral("^\\s+(?:-\\w, )*(--[a-z-]+)"), QRegularExpression::MultilineOption)
             .globalMatch(help.lines.join(QLatin1Char('\n'))))
        options << match.captured(1);
    // If the layout of the help changed, the pattern might match nothing and the loop below would
    // pass without checking anything. The lower bound prevents that.
    QVERIFY2(options.size() >= 15, qPrintable(options.join(QLatin1Char(' '))));
    for (const QString &option : options) {
        // roff writes each "-" of an option as "\-".
        QString written = option;
        written.replace(QStringLiteral("-"), QStringLiteral("\\-"));
        // The name has to stand between spaces, quotes or line ends. Otherwise an undescribed
        // "--help" would be found inside "--help-all", which begins with the same characters.
        // escape() is needed because the roff form contains backslashes, which a regular
        // expression would read as its own.
        const QRegularExpression described(QStringLiteral("(^|[ \"])") + QRegularExpression::escape(written)
                                               + QStringLiteral("($|[ \"\n])"),
                                           QRegularExpression::MultilineOption);
        QVERIFY2(described.match(manpage).hasMatch(), qPrintable(option));
    }
}

// The tilde comes once from the settings file, once joined to --target and once alone as its
// value. In the last row the home folder itself is the target, so nothing is added to its path.
void TestCommandLine::targetInTheHomeFolder_data()
{
    QTest::addColumn<QString>("fileextra");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("mirror"); // below the home folder

    QTest::newRow("folder=~/notes") << "[folder]\nfolder=~/notes\n" << QStringList() << "notes";
    QTest::newRow("--target=~/other") << "" << QStringList{QStringLiteral("--target=~/other")} << "other";
    QTest::newRow("--target ~") << "" << QStringList{QStringLiteral("--target"), QStringLiteral("~")} << "";
}

// QProcess starts the program without a shell, so the tilde arrives as typed and the program has
// to replace it with HOME. The child gets a home and a working folder of its own: a tilde left as
// it is would be a relative path and create a folder called "~" in the working folder, which the
// last check looks for.
void TestCommandLine::targetInTheHomeFolder()
{
    QFETCH(QString, fileextra);
    QFETCH(QStringList, options);
    QFETCH(QString, mirror);

    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    QString settings = writesettings(device);
    if (!fileextra.isEmpty())
        QVERIFY(writefile(settings, readfile(settings).replace("[folder]\nfolder=" + device.targetpath().toUtf8() + "\n",
                                                               fileextra.toUtf8())));
    QTemporaryDir home;
    QTemporaryDir workdir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workdir.path());
    process.start(QStringLiteral(VELLUMSYNC_CLI), QStringList{QStringLiteral("--settings"), settings} + options);
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 60000));

    QCOMPARE(process.exitCode(), 0);
    // For the first row this gives HOME/notes/download/usr/local/eTablet/lib/two.so. lib begins
    // and ends with a slash, so no further one is added around it.
    const QString mirrored = home.path() + (mirror.isEmpty() ? QStringLiteral("") : QStringLiteral("/") + mirror)
                             + QStringLiteral("/download") + lib + QStringLiteral("two.so");
    QCOMPARE(readfile(mirrored), DeviceFixture::pattern(2000, 2));
    QVERIFY(!QFileInfo::exists(workdir.filePath(QStringLiteral("~"))));
}

// Each value in the file would spoil the run if it were used: the ports lead nowhere and the
// target's parent does not exist. Only an explore mode of 1 is left for the file to decide, so the
// run shows both that options win and that settings without an option still count.
void TestCommandLine::optionsOverrideTheSettingsFile()
{
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    // The file points at a port nothing listens on and at another target.
    const QString settings = device.targetpath() + QStringLiteral("/../settings.ini");
    // A maxexplore of 3 would be refused in explore mode, where at least 37 is required. The run
    // succeeds because the value 40 from the command line replaces it before that check is made.
    const QByteArray content = "; hand-written\n[net]\nIP=127.0.0.1\ncomport=1\ndataport=1\n"
                               "[folder]\nfolder=/nonexistent/elsewhere\n[debug]\nexplore=1\nmaxexplore=3\n";
    DeviceFixture::writefile(settings, content);

    const CliResult result = runcli({QStringLiteral("--settings"), settings, QStringLiteral("--port"),
                                     QString::number(device.simulator->commandPort()), QStringLiteral("--dataport"),
                                     QString::number(device.simulator->dataPort()), QStringLiteral("--target"),
                                     device.targetpath(), QStringLiteral("--maxexplore"), QStringLiteral("40")});
    QCOMPARE(result.exitcode, 0);
    // Exploring up to number 40 starts at 0, which makes 41 requests. They are spread over two
    // request names, so the counts are added.
    QCOMPARE(device.countrequests(QStringLiteral("listfile")) + device.countrequests(QStringLiteral("xmlfile")), 41);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("one.so"))),
             DeviceFixture::pattern(1000, 1));
    // The file is byte for byte what was written, including its comment line. Values from the
    // command line apply to one run and are not saved.
    QCOMPARE(DeviceFixture::readfile(settings), content);
}

// The number of run folders expected depends on how many runs replaced a file and on how many may
// stay. Two changes leave 2 folders by default and 1 with a limit of 1.
void TestCommandLine::versionsFollowTheOptions_data()
{
    QTest::addColumn<QString>("fileextra");  // added to the settings file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("changes");        // times a file changes, each followed by a run
    QTest::addColumn<int>("runfolders");     // in versions/ at the end

    QTest::newRow("kept by default") << "" << QStringList() << 1 << 1;
    QTest::newRow("--no-keep-versions") << "" << QStringList{QStringLiteral("--no-keep-versions")} << 1 << 0;
    QTest::newRow("keepversions=0") << "[mirror]\nkeepversions=0\n" << QStringList() << 1 << 0;
    QTest::newRow("keepversions=false") << "[mirror]\nkeepversions=false\n" << QStringList() << 1 << 0;
    QTest::newRow("keepversions=No") << "[mirror]\nkeepversions=No\n" << QStringList() << 1 << 0;
    // "maybe" is not a word the setting knows, and a file with such a word is normally refused, as
    // the row with "ja" in refusedBeforeTheRun_data shows. Here the option decides the matter, so
    // the file's value is not looked at.
    QTest::newRow("--no-keep-versions over keepversions=maybe")
        << "[mirror]\nkeepversions=maybe\n"
        << QStringList{QStringLiteral("--no-keep-versions")} << 1 << 0;
    QTest::newRow("--keep-versions over keepversions=0") << "[mirror]\nkeepversions=0\n"
                                                         << QStringList{QStringLiteral("--keep-versions")} << 1 << 1;
    QTest::newRow("every run kept") << "" << QStringList() << 2 << 2;
    QTest::newRow("--prune-versions=1") << "" << QStringList{QStringLiteral("--prune-versions=1")} << 2 << 1;
    QTest::newRow("pruneversions=1") << "[mirror]\npruneversions=1\n" << QStringList() << 2 << 1;
    // A 0 on the command line lifts the limit of 1 from the file: both folders stay. Zero
    // therefore means that nothing is pruned, not that no folder is kept.
    QTest::newRow("--prune-versions 0 over pruneversions=1")
        << "[mirror]\npruneversions=1\n"
        << QStringList{QStringLiteral("--prune-versions"), QStringLiteral("0")} << 2 << 2;
}

// A first run fills the mirror and replaces nothing, so it leaves no run folder behind. Each later
// run meets one changed file, and the copy it replaces is the one that has to turn up in versions/
// when versions are kept.
void TestCommandLine::versionsFollowTheOptions()
{
    QFETCH(QString, fileextra);
    QFETCH(QStringList, options);
    QFETCH(int, changes);
    QFETCH(int, runfolders);

    // Setup: a complete mirror.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device, fileextra);
    QCOMPARE(runcli(QStringList{QStringLiteral("--settings"), settings} + options).exitcode, 0);

    // Action: the file changes its length on the device, and a run follows, each time.
    QByteArray replaced;
    for (int change = 1; change <= changes; ++change) {
        // The local copy has to be read before the run overwrites it. After the loop, replaced
        // holds what the last run moved aside. With two changes that is the 1100-byte file from
        // the first change, not the original of 1000 bytes.
        replaced = DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("one.so")));
        // The length grows to 1100 and then to 1200 bytes. It has to change, because a file of
        // unchanged length is taken as already here, as the first row of
        // refetchDownloadsAgain_data shows.
        device.putdevicefile(lib + QStringLiteral("one.so"),
                             DeviceFixture::pattern(1000 + 100 * change, char(10 + change)));
        const CliResult result = runcli(QStringList{QStringLiteral("--settings"), settings} + options);
        QCOMPARE(result.exitcode, 0);
    }

    // Verify: the newest copy replaced is in the newest run folder, byte for
    // byte; the mirror has the device's file.
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("one.so"))),
             DeviceFixture::readfile(device.devicepath() + lib + QStringLiteral("one.so")));
    const QDir versions(device.targetpath() + QStringLiteral("/versions"));
    // Sorting by name puts the newest folder last, as the folders are named by time. With a limit
    // of 1 the remaining folder is therefore also the newest, and the same comparison works for
    // it.
    const QStringList folders = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(folders.size(), runfolders);
    if (runfolders > 0)
        QCOMPARE(DeviceFixture::readfile(versions.filePath(folders.last()) + QStringLiteral("/download") + lib
                                         + QStringLiteral("one.so")),
                 replaced);
}

// A pattern without a slash is compared with the file name, and one with a slash with the path
// below the target. The expected names are in alphabetical order, because the test sorts what it
// finds.
void TestCommandLine::refetchDownloadsAgain_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("fetched"); // by the second run, of lib/

    QTest::newRow("none without the option") << QStringList() << QStringList();
    QTest::newRow("by file name")
        << QStringList{QStringLiteral("--refetch"), QStringLiteral("*.so")}
        << QStringList{QStringLiteral("one.so"), QStringLiteral("three.so"), QStringLiteral("two.so")};
    QTest::newRow("by path below the target")
        << QStringList{QStringLiteral("--refetch"), QStringLiteral("download/usr/local/eTablet/lib/two.so")}
        << QStringList{QStringLiteral("two.so")};
    // Between "download/" and "/two.so" lie four folders, usr/local/eTablet/lib. One star stands
    // for a single component, so nothing matches. In the row after it the star stands only for
    // "lib" and the pattern does match.
    QTest::newRow("a star stops at /")
        << QStringList{QStringLiteral("--refetch"), QStringLiteral("download/*/two.so")} << QStringList();
    QTest::newRow("two patterns") << QStringList{QStringLiteral("--refetch"), QStringLiteral("one.*"),
                                                 QStringLiteral("--refetch=download/usr/local/eTablet/*/three.so")}
                                  << QStringList{QStringLiteral("one.so"), QStringLiteral("three.so")};
    QTest::newRow("a set") << QStringList{QStringLiteral("--refetch"), QStringLiteral("t[wx]o.so")}
                           << QStringList{QStringLiteral("two.so")};
    QTest::newRow("no match") << QStringList{QStringLiteral("--refetch"), QStringLiteral("*.pdf")} << QStringList();
}

// The device's one.so gets new bytes but keeps its length, so an ordinary run does not notice the
// change. Only a pattern that covers the file fetches it. The test then compares both what was
// downloaded and what was kept as an earlier version.
void TestCommandLine::refetchDownloadsAgain()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, fetched);

    // Setup: a complete mirror; since, one file changed its bytes, not its length.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    QCOMPARE(runcli({QStringLiteral("--settings"), settings}).exitcode, 0);
    // The old bytes are saved before the second run, since that run may replace them and they are
    // then compared with the kept copy.
    const QByteArray earlier = DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("one.so")));
    device.putdevicefile(lib + QStringLiteral("one.so"), DeviceFixture::pattern(1000, 9));

    // Action.
    const CliResult result = runcli(QStringList{QStringLiteral("--settings"), settings} + options);

    // Verify: exactly the matching files were fetched again; only the changed
    // one kept its earlier copy, the others came with the same bytes.
    QCOMPARE(result.exitcode, 0);
    QStringList downloaded;
    // The path is the second word of the line, and its last component is the name. "Downloaded:
    // download/usr/local/eTablet/lib/one.so (1000 bytes)" gives "one.so". This relies on paths
    // without spaces, which holds for the three files here.
    for (const QString &line : result.lines.filter(QRegularExpression(QStringLiteral("^Downloaded: "))))
        downloaded << line.section(QLatin1Char(' '), 1, 1).section(QLatin1Char('/'), -1);
    downloaded.sort();
    QCOMPARE(downloaded, fetched);
    QStringList kept = DeviceFixture::filesbelow(device.targetpath() + QStringLiteral("/versions"));
    if (fetched.contains(QLatin1String("one.so"))) {
        // One of the two files is the program's own mark in the run folder, and the other is the
        // earlier one.so. They come in this order because a dot sorts before the "d" of
        // "download". two.so and three.so were fetched with the same bytes, so no copy of them is
        // kept.
        QCOMPARE(kept.size(), 2);
        QVERIFY2(kept.first().endsWith(QLatin1String("/.vellumsync-run"))
                     && kept.last().endsWith(QStringLiteral("/download") + lib + QStringLiteral("one.so")),
                 qPrintable(kept.join(QLatin1Char(' '))));
        QCOMPARE(DeviceFixture::readfile(device.targetpath() + QStringLiteral("/versions") + kept.last()), earlier);
        QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("one.so"))),
                 DeviceFixture::pattern(1000, 9));
    } else {
        QCOMPARE(kept, QStringList());
    }
}

// One listed name is refused while the other files are fine, so the run has both something to
// report and something to keep quiet about. Standard output must shrink to the summary alone, and
// standard error must hold the refusals and nothing else. The mirror is still filled.
void TestCommandLine::quietPrintsErrorsAndSummaryOnly()
{
    DeviceFaults faults;
    faults.hostileNames = {"/absolute.txt"};
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    const CliResult result = runcli({QStringLiteral("--settings"), writesettings(device), QStringLiteral("--quiet")});
    QCOMPARE(result.exitcode, 5);
    QCOMPARE(result.lines.size(), 1);
    QVERIFY(result.lines.first().startsWith(QLatin1String("Summary: ")));
    QVERIFY(!result.errorlines.isEmpty());
    for (const QString &line : result.errorlines)
        QVERIFY2(line.startsWith(QLatin1String("Refused: ")), qPrintable(line));
    QVERIFY(QFile::exists(device.mirrorpath(lib + QStringLiteral("two.so"))));
}

// The signal arrives while a large file is coming in. The program has to leave the target without
// any trace of it, hidden temporary files included, and a later run has to fetch it whole.
void TestCommandLine::sigtermLeavesNoPartialFile()
{
    DeviceFaults faults;
    // 16 MiB in pieces of 64 KiB are 256 pieces, and with a pause of 5 milliseconds after each the
    // transfer takes more than a second. The signal comes about 100 milliseconds after the
    // request, well before the end.
    faults.slowData = true;
    faults.slowChunkBytes = 64 * 1024;
    faults.slowPauseMs = 5;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    const QByteArray big = DeviceFixture::pattern(16 * 1024 * 1024, 4);
    device.putdevicefile(lib + QStringLiteral("big.bin"), big);
    const QString settings = writesettings(device);

    QProcess process;
    process.start(QStringLiteral(VELLUMSYNC_CLI), {QStringLiteral("--settings"), settings});
    QVERIFY(process.waitForStarted());
    // The download request is the sign that the transfer has begun. A signal sent right after the
    // start could hit the program before it had anything to clean up.
    QVERIFY(QTest::qWaitFor([&] { return device.countrequests(QStringLiteral("downloadfile")) == 1; }, 20000));
    // Let some of the file arrive before the signal.
    QTest::qWait(100);
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 20000));
    // A process that dies of a signal counts as crashed for QProcess. NormalExit together with
    // 143, which is 128 + 15, shows that the program caught SIGTERM, cleaned up and then ended by
    // itself with the status a shell would give.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 143);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(QLatin1String("Terminated; run abandoned.")));
    QVERIFY(
        QString::fromUtf8(process.readAllStandardOutput()).contains(QLatin1String("Summary: FAILED, interrupted; ")));
    QVERIFY(!QFile::exists(device.mirrorpath(lib + QStringLiteral("big.bin"))));
    // QDir::Hidden is included because a partial file could have a name that starts with a dot. An
    // empty list is also what a missing folder gives, and that is just as acceptable here.
    QCOMPARE(QDir(device.mirrorpath(lib)).entryList(QDir::Files | QDir::Hidden), QStringList());

    // The slowness is switched off for the second run. The device and the mirror stay the same, so
    // this run also shows that the interrupted one left no lock or remnant in its way.
    device.simulator->setFaults({});
    const CliResult again = runcli({QStringLiteral("--settings"), settings});
    QCOMPARE(again.exitcode, 0);
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(lib + QStringLiteral("big.bin"))), big);
}

// The expected statuses are 128 plus the signal's number: 143 for 15, 130 for 2 and 129 for 1.
// Each signal has its own word at the start of the message.
void TestCommandLine::signalsEndAWaitingRun_data()
{
    QTest::addColumn<int>("signalnumber");
    QTest::addColumn<int>("exitcode");
    QTest::addColumn<QString>("message");

    QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << "Terminated; run abandoned.";
    QTest::newRow("SIGINT") << int(SIGINT) << 130 << "Interrupted; run abandoned.";
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129 << "Hangup; run abandoned.";
}

// Here the program has nothing to do but wait, so a signal has to wake it up.
// sigtermLeavesNoPartialFile covers the other case, where data keeps arriving.
void TestCommandLine::signalsEndAWaitingRun()
{
    QFETCH(int, signalnumber);
    QFETCH(int, exitcode);
    QFETCH(QString, message);

    // Setup: a server that takes both connections and never greets, and a run
    // that would wait for it forever.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> accepted;
    // Accepting needs this process's event loop, which the qWaitFor below keeps running. Several
    // connections may be pending for one signal, so the loop takes them until
    // nextPendingConnection returns null.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            accepted << socket;
    });
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vellumsync.ini"));
    // Both settings name the same port, so the command and the data connection arrive at one
    // server, and two accepted sockets mean that both are open.
    const QByteArray port = QByteArray::number(silent.serverPort());
    QVERIFY(writefile(settings, "[net]\nIP=127.0.0.1\ncomport=" + port + "\ndataport=" + port + "\n[folder]\nfolder="
                                    + dir.filePath(QStringLiteral("target")).toUtf8() + "\n"));
    QProcess process;
    // A timeout of 0 switches the program's own limit off. Whatever ends the run can therefore
    // only be the signal.
    process.start(QStringLiteral(VELLUMSYNC_CLI),
                  {QStringLiteral("--settings"), settings, QStringLiteral("--timeout"), QStringLiteral("0")});
    QVERIFY(process.waitForStarted());
    // Waiting for both connections makes sure that the program is in its run, past its start, when
    // the signal is sent.
    QVERIFY(QTest::qWaitFor([&] { return accepted.size() == 2; }, 20000));

    // Action.
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(process.processId()), signalnumber);

    // Verify: it ends at once, through the run's abandonment.
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    // The wait above allows 10 seconds so that a slow end is still measured. This limit then
    // decides whether it was quick enough, and the time taken is printed if not.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitcode);
    QVERIFY(QString::fromUtf8(process.readAllStandardError()).contains(message));
    QVERIFY(
        QString::fromUtf8(process.readAllStandardOutput()).contains(QLatin1String("Summary: FAILED, interrupted; ")));
    // The sockets are children of the server, which would delete them at the end of the function
    // in any case. That also covers the checks above that return early.
    qDeleteAll(accepted);
}

// A connection attempt may fail straight away instead of some time later. The program then has to
// report it once and end, without waiting for its timeout of 60 seconds.
void TestCommandLine::connectFailingAtOnceEndsAtOnce()
{
    // In a network namespace of its own, whose loopback is down, connecting to
    // 127.0.0.1 fails at once.
    QProcess probe;
    // The probe runs a harmless command in the same kind of namespace. The option -n gives it a
    // network of its own and -r maps the user to root in it, which some systems forbid. In that
    // case the test is skipped instead of failing for a reason outside the program.
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("unshare -rn is not allowed here");
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("vellumsync.ini"));
    QVERIFY(writefile(settings, "[net]\nIP=127.0.0.1\ncomport=20000\ndataport=20001\n[folder]\nfolder="
                                    + dir.filePath(QStringLiteral("target")).toUtf8() + "\n"));

    // The program to start is unshare, and the command line under test is among its arguments. The
    // last value is the limit in milliseconds, 30000, which lies below the timeout of 60 seconds,
    // so a program that waited for its timeout would be cut off.
    const CliResult result = runcli({QStringLiteral("-rn"), QStringLiteral(VELLUMSYNC_CLI),
                                     QStringLiteral("--settings"), settings, QStringLiteral("--timeout"),
                                     QStringLiteral("60")},
                                    QStringLiteral("unshare"), 30000);

    QCOMPARE(result.exitcode, 3);
    // The whole run, with the start of unshare, has to fit into a second.
    QVERIFY2(result.elapsedms < 1000, qPrintable(QString::number(result.elapsedms)));
    // Two connections are attempted, yet the error and its hint may appear only once each.
    QVERIFY2(result.errorlines.filter(QRegularExpression(QStringLiteral("^Connect failed: "))).size() == 1,
             qPrintable(result.errors));
    QVERIFY2(result.errorlines.filter(QRegularExpression(QStringLiteral("^Hint: "))).size() == 1,
             qPrintable(result.errors));
    QVERIFY(result.summary().startsWith(QLatin1String("Summary: FAILED, could not connect to the device; ")));
}

// The third column is the beginning of the error that must stand alone on the last line once the
// progress line is gone. In the first row there is no error, and the last line has to be empty.
void TestCommandLine::progressLineOnATerminal_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("exitcode");
    QTest::addColumn<QString>("lastline"); // the error line that ends what stands on the terminal

    QTest::newRow("run that completes") << "completes" << 0 << "";
    QTest::newRow("run whose connection is lost") << "lost" << 3 << "Connection lost: ";
    QTest::newRow("run interrupted by Ctrl-C") << "interrupted" << 130 << "Interrupted; run abandoned.";
}

// Standard error goes to a pseudo terminal, so the program draws the progress line that it leaves
// out when its errors go into a pipe. Everything written is collected, and progressdraws then cuts
// it into the single draws, which are checked for width and content, while the last one shows what
// is left on the screen.
void TestCommandLine::progressLineOnATerminal()
{
    QFETCH(QString, ending);
    QFETCH(int, exitcode);
    QFETCH(QString, lastline);

    // Setup: a slow device with one big file of a long name, and a terminal 80 columns wide.
    constexpr int columns = 80;
    DeviceFaults faults;
    faults.slowData = true;
    // The file of 4 MiB goes out in 64 pieces with 10 milliseconds between them, so the transfer
    // lasts over half a second. That leaves time for several draws and for an interruption in
    // between. The lost connection comes after 2 MiB, half of the file.
    faults.slowChunkBytes = 64 * 1024;
    faults.slowPauseMs = 10;
    if (ending == QLatin1String("lost")) {
        faults.closeDuring = DeviceFaults::Transfer::File;
        faults.closeAfterBytes = 2 * 1024 * 1024;
    }
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    // The text before the filler has 62 characters, and with 40 times x and ".pdf" the name has
    // 106. It cannot fit into 80 columns, so the program has to shorten it.
    const QString name = QStringLiteral("a book whose name is far too long for one line of a terminal, ")
                         + QString(40, QLatin1Char('x')) + QStringLiteral(".pdf");
    device.putdevicefile(lib + name, DeviceFixture::pattern(4 * 1024 * 1024, 5));
    const QString settings = writesettings(device);
    Terminal terminal(columns);
    QVERIFY(terminal.isOpen());

    // Action: a run with standard error on the terminal, interrupted halfway if so.
    QProcess process;
    terminal.attach(process);
    process.start(QStringLiteral(VELLUMSYNC_CLI),
                  {QStringLiteral("--settings"), settings, QStringLiteral("--timeout"), QStringLiteral("10")});
    QVERIFY(process.waitForStarted());
    // The child has the terminal open by now, so this process gives up its own handle on that
    // side. It has to stay open until the child has started, as the child inherits it.
    terminal.closeslave();
    // 4 MiB are 4194304 bytes, shown as 4.2 MB. As this is the only file, the same total stands
    // behind the file's own figure and behind "all", and until the file is complete the count is
    // 0/1.
    const QRegularExpression figures(QStringLiteral("/4\\.2 MB  all [0-9.]+/4\\.2 MB  0/1 files"));
    bool interrupted = false;
    // The terminal has to be emptied while waiting, because its buffer is small and a program
    // writing to a full one would block. The signal is sent once, at the first draw that has the
    // figures, so the interruption is sure to come after the progress line has appeared.
    QVERIFY(QTest::qWaitFor([&] {
        terminal.drain();
        if (ending == QLatin1String("interrupted") && !interrupted
            && QString::fromUtf8(terminal.written).contains(figures)) {
            ::kill(pid_t(process.processId()), SIGINT);
            interrupted = true;
        }
        return process.state() == QProcess::NotRunning;
    }, 60000));
    // The program may have written its last bytes between the latest drain and its end. Without
    // this call the clearing of the line or the final error could be missing from the text.
    terminal.drain();
    QCOMPARE(process.exitCode(), exitcode);
    const QString written = QString::fromUtf8(terminal.written);

    // Verify: the line was drawn, never wider than the terminal, with the
    // name shortened in its middle and the run's figures.
    const QStringList draws = progressdraws(written);
    QVERIFY2(!draws.isEmpty(), qPrintable(written));
    bool sawfigures = false;
    for (const QString &draw : draws) {
        // What follows a carriage return is no longer part of this draw, so only the text before
        // it is measured.
        const QString line = draw.section(QLatin1Char('\r'), 0, 0);
        // The line must stay below 80 characters and not just within them, because a full last
        // column can make a terminal wrap, and the next draw would then start one line too low.
        QVERIFY2(line.size() < columns, qPrintable(line));
        // Draws with other beginnings are left out, since the final error or an empty line has no
        // file name to shorten. The character 0x2026 is the ellipsis; with ".pdf" still behind it,
        // the cut must lie in the middle of the name.
        if (line.startsWith(QLatin1String("Down "))) {
            QVERIFY2(line.contains(QChar(0x2026)) && line.contains(QLatin1String(".pdf")), qPrintable(line));
            sawfigures = sawfigures || line.contains(figures);
        }
    }
    QVERIFY2(sawfigures, qPrintable(draws.join(QLatin1Char('\n'))));
    // It is cleared at the end: a clean run leaves nothing after it; a failed
    // or interrupted one writes its error on a line of its own.
    if (lastline.isEmpty()) {
        QCOMPARE(draws.last(), QString());
    } else {
        QVERIFY2(draws.last().startsWith(lastline), qPrintable(draws.last()));
        // The program writes a plain line feed, and the terminal turns it into carriage return and
        // line feed. The error is thus complete and ends its own line.
        QVERIFY(draws.last().endsWith(QLatin1String("\r\n")));
    }
}

// File names on Unix are bytes and need not be valid UTF-8. The test follows one such byte from
// the command line to the folder on disk and into the report, and checks that it stays the same in
// all three places.
void TestCommandLine::targetGivenAsBytes()
{
    // Setup: a target whose path holds a byte that is not UTF-8 (Latin-1
    // e-acute), given on the command line as that byte, through a shell.
    DeviceFixture device;
    QVERIFY(device.listen());
    putfiles(device);
    const QString settings = writesettings(device);
    const QString parent = QFileInfo(device.targetpath()).absolutePath();
    // The escape ends at the space, so the name is "caf", the byte 0xE9 and " mirror". encodeName
    // gives the bytes of the parent's path, so that the whole target can be compared and looked up
    // as bytes.
    const QByteArray target = QFile::encodeName(parent) + "/caf\xe9 mirror";
    const QString report = parent + QStringLiteral("/report.json");
    // Qt cannot name the folder to remove it with the temporary one.
    const auto cleanup = qScopeGuard([&parent] {
        QProcess::execute(QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("rm -rf -- \"$0\"/caf*"), parent});
    });

    // QProcess takes its arguments as QString and encodes them, so it cannot pass this byte
    // itself. The shell's printf makes it from octal 351, which is 233 or 0xE9. After the script,
    // the arguments become $0 for the program, $1 for the settings, $2 for the path up to "caf"
    // and $3 for the report. exec replaces the shell, so the exit status is the program's own.
    const CliResult result = runcli(
        {QStringLiteral("-c"),
         QStringLiteral("exec \"$0\" --settings \"$1\" --report \"$3\" --target \"$2$(printf '\\351') mirror\""),
         QStringLiteral(VELLUMSYNC_CLI), settings, parent + QStringLiteral("/caf"), report},
        QStringLiteral("/bin/sh"));

    // Verify: the mirror is in the folder of exactly those bytes, and nowhere else.
    QCOMPARE(result.exitcode, 0);
    for (const char *name : {"one.so", "two.so", "three.so"}) {
        // The files are looked up with the plain system call, because it takes the path as bytes
        // and needs no detour through a QString.
        struct stat status;
        const QByteArray path = target + "/download/usr/local/eTablet/lib/" + name;
        QVERIFY2(::stat(path.constData(), &status) == 0 && S_ISREG(status.st_mode), path.constData());
    }
    // Beside the settings' target, which got nothing, only the folder of that byte.
    QCOMPARE(TargetFixture::entries(parent),
             QStringList({decodename("caf\xe9 mirror"), QStringLiteral("device"), QStringLiteral("mirror"),
                          QStringLiteral("report.json"), QStringLiteral("vellumsync.ini")}));
    // The target from the settings file has to stay empty, since --target replaces it. A mirror
    // spread over both folders would show up here.
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath()), QStringList());
    // The report names the target by the same bytes.
    QJsonParseError error;
    // The parse error is checked first, because a raw byte of this kind would make the JSON text
    // invalid. The string in the report is then turned back into bytes with encodename and has to
    // equal the target exactly.
    const QJsonDocument document = QJsonDocument::fromJson(readfile(report), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(
        encodename(
            document.object().value(QStringLiteral("settings")).toObject().value(QStringLiteral("target")).toString()),
        target);
}

// Running out of memory has to end like any other local failure, with a message, a summary, a
// report and status 1. The limit is set for the child alone, through a shell, so this process and
// the simulated device keep their own memory.
void TestCommandLine::noMemoryLeftEndsWithSummaryAndReport()
{
#if defined(__SANITIZE_ADDRESS__)
    // QSKIP returns from the function, so in such a build nothing below is run.
    QSKIP("AddressSanitizer reserves more address space than the limit allows");
#endif
    // Setup: a listing of 40 MB of one-byte files, far below what maxlisting
    // allows, and a command line with 160 MB of address space: it has room
    // for the listing's bytes, not for all the files it names.
    DeviceFaults faults;
    faults.hugeListingBytes = 40 * 1000 * 1000;
    faults.listingFaultFolder = 0;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    putfiles(device);
    // 4096 MiB is the largest value the setting accepts. It keeps the limit on listings from
    // ending the run first, which would be a different failure from the one wanted here.
    const QString settings = writesettings(device, QStringLiteral("[debug]\nmaxlisting=4096\n"));
    const QString report = device.targetpath() + QStringLiteral("/../report.json");

    // ulimit -v counts in units of 1024 bytes, so 160000 is about 164 million bytes. The && keeps
    // the program from running without a limit if the shell cannot set it, and exec hands the
    // limit and the process over to the program.
    const CliResult result = runcli(
        {QStringLiteral("-c"), QStringLiteral("ulimit -v 160000 && exec \"$0\" --settings \"$1\" --report \"$2\""),
         QStringLiteral(VELLUMSYNC_CLI), settings, report},
        QStringLiteral("/bin/sh"));

    // Verify: the run ended with a message, its summary, its report and status 1, not with an abort.
    QCOMPARE(result.exitcode, 1);
    QVERIFY2(result.errors.contains(QLatin1String("This computer has no memory left for the listing of folder 0 (")),
             qPrintable(result.errors));
    QVERIFY2(result.summary().startsWith(QLatin1String("Summary: FAILED, the mirror could not be written or read; ")),
             qPrintable(result.summary()));
    // The report is read as a program would read it. If it were missing or cut off, parsing would
    // give an empty object and both values would differ from the expected ones.
    const QJsonObject written = QJsonDocument::fromJson(readfile(report)).object();
    QCOMPARE(written.value(QStringLiteral("outcome")).toString(), QStringLiteral("local-error"));
    QCOMPARE(written.value(QStringLiteral("exitstatus")).toInt(), 1);
    // The lock file is the only thing in the target: it was created when the run began, and no
    // file was mirrored, as the run ended in the first listing.
    QCOMPARE(DeviceFixture::filesbelow(device.targetpath()), QStringList{QStringLiteral("/.vellumsync/lock")});
}

// The main function it creates sets up an application object without a graphical interface, so the
// tests need no display but still have the event loop that the waits above rely on. The generated
// moc code is included after the class because the class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
