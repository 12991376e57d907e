// One conversation with the device at a time: the device's lock, where it
// lives, and a presence check against a simulated device on 127.0.0.1 while
// another holds the lock and while none does.

#include "devicefixture.h"
#include "devicelock.h"
#include "presenceprobe.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets XDG_RUNTIME_DIR (and TMPDIR) for one case, and puts them back after it.
class Environment
{
public:
    Environment(const QByteArray &runtime, const QByteArray &temporary)
        : runtime(qgetenv("XDG_RUNTIME_DIR")), hadruntime(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")),
          temporary(qgetenv("TMPDIR")), hadtemporary(qEnvironmentVariableIsSet("TMPDIR"))
    {
        set("XDG_RUNTIME_DIR", runtime, !runtime.isNull());
        set("TMPDIR", temporary, !temporary.isNull());
    }
    ~Environment()
    {
        set("XDG_RUNTIME_DIR", runtime, hadruntime);
        set("TMPDIR", temporary, hadtemporary);
    }

private:
    static void set(const char *name, const QByteArray &value, bool present)
    {
        if (present)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

    QByteArray runtime;
    bool hadruntime;
    QByteArray temporary;
    bool hadtemporary;
};

} // namespace

class TestDeviceLock : public QObject
{
    Q_OBJECT

private slots:
    void runtimeFolder_data();
    void runtimeFolder();
    void namesSayWhichDevice_data();
    void namesSayWhichDevice();
    void secondTakerIsToldWhoHoldsIt();
    void presenceCheckNeverConnectsWhileHeld();
    void runWaitsOutAnotherCheckUnsaid();
};

void TestDeviceLock::runtimeFolder_data()
{
    QTest::addColumn<QString>("runtime"); // XDG_RUNTIME_DIR: "<dir>" a folder of the test's own, "" unset
    QTest::addColumn<QString>("prepare"); // what stands where the lock's folder is looked for
    QTest::addColumn<QString>("expected"); // the folder used, below the test's folder; or "refused: ..."

    QTest::newRow("runtime folder") << "<dir>/run" << "" << "run/";
    QTest::newRow("runtime folder made when missing") << "<dir>/new" << "" << "new/";
    QTest::newRow("relative runtime folder ignored") << "run" << "" << "tmp/vellumsync-<uid>/";
    QTest::newRow("no runtime folder") << "" << "" << "tmp/vellumsync-<uid>/";
    QTest::newRow("private folder is a link") << "" << "link" << "refused: is a symbolic link";
    QTest::newRow("private folder others may write") << "" << "0777" << "refused: may be written by other users (mode 0777)";
    QTest::newRow("private folder of another user") << "" << "other" << "refused: belongs to user 65534";
    QTest::newRow("runtime folder is a file") << "<dir>/file" << "" << "refused: is not a folder";
}

void TestDeviceLock::runtimeFolder()
{
    QFETCH(QString, runtime);
    QFETCH(QString, prepare);
    QFETCH(QString, expected);
    if (prepare == QLatin1String("other") && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");

    // Setup: a temporary folder of the test's own; what stands in it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString uid = QString::number(::geteuid());
    expected.replace(QLatin1String("<uid>"), uid);
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("run"))));
    QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(writefile(dir.filePath(QStringLiteral("file")), "not a folder"));
    const QString privatefolder = dir.filePath(QStringLiteral("tmp/vellumsync-") + uid);
    const QByteArray encoded = QFile::encodeName(privatefolder);
    if (prepare == QLatin1String("link")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("run")), privatefolder));
    } else if (prepare == QLatin1String("0777")) {
        QVERIFY(::mkdir(encoded.constData(), 0700) == 0 && ::chmod(encoded.constData(), 0777) == 0);
    } else if (prepare == QLatin1String("other")) {
        QVERIFY(::mkdir(encoded.constData(), 0700) == 0 && ::chown(encoded.constData(), 65534, 65534) == 0);
    }
    runtime.replace(QLatin1String("<dir>"), dir.path());
    const Environment environment(runtime.isEmpty() ? QByteArray() : QFile::encodeName(runtime),
                                  QFile::encodeName(dir.filePath(QStringLiteral("tmp"))));

    // Action.
    const DeviceLock::Folder folder = DeviceLock::runtimefolder();
    DeviceLock lock;
    const DeviceLock::Result taken = lock.take(QStringLiteral("127.0.0.1"), 20000, 20001);

    // Verify: the folder used, private to the user, and the lock in it; or the refusal, and nothing made.
    if (expected.startsWith(QLatin1String("refused: "))) {
        QVERIFY2(!folder.ok(), qPrintable(folder.path));
        QVERIFY2(folder.reason.contains(expected.mid(9)), qPrintable(folder.reason));
        QCOMPARE(taken, DeviceLock::Result::Failed);
        QCOMPARE(lock.message(), folder.reason);
        QVERIFY(!QFileInfo::exists(folder.path + DeviceLock::lockname(QStringLiteral("127.0.0.1"), 20000, 20001)));
        return;
    }
    QVERIFY2(folder.ok(), qPrintable(folder.reason));
    QCOMPARE(folder.path, dir.filePath(expected));
    QCOMPARE(taken, DeviceLock::Result::Taken);
    QCOMPARE(lock.path(), folder.path + QStringLiteral("device-127.0.0.1-20000-20001.lock"));
    struct stat status;
    QVERIFY(::lstat(QFile::encodeName(folder.path).constData(), &status) == 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(status.st_mode & 077, 0u);
    QVERIFY(::lstat(QFile::encodeName(lock.path()).constData(), &status) == 0);
    QVERIFY(S_ISREG(status.st_mode));
    QVERIFY(readfile(lock.path()).startsWith("pid " + QByteArray::number(QCoreApplication::applicationPid()) + '\n'));
    lock.release();
    QVERIFY(readfile(lock.path()).isEmpty());
}

void TestDeviceLock::namesSayWhichDevice_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("commandport");
    QTest::addColumn<int>("dataport");
    QTest::addColumn<QString>("name");

    QTest::newRow("address") << "127.0.0.1" << 20000 << 20001 << "device-127.0.0.1-20000-20001.lock";
    QTest::newRow("other ports") << "127.0.0.1" << 30000 << 30001 << "device-127.0.0.1-30000-30001.lock";
    QTest::newRow("blanks and case") << " Note.Local " << 1 << 2 << "device-note.local-1-2.lock";
    QTest::newRow("IPv6") << "::1" << 1 << 2 << "device-%3A%3A1-1-2.lock";
    QTest::newRow("slash and percent") << "a/b%c" << 1 << 2 << "device-a%2Fb%25c-1-2.lock";
    QTest::newRow("dots alone") << ".." << 1 << 2 << "device-%..-1-2.lock";
    QTest::newRow("long address") << QString(300, QLatin1Char('a')) << 1 << 2 << "";
}

void TestDeviceLock::namesSayWhichDevice()
{
    QFETCH(QString, address);
    QFETCH(int, commandport);
    QFETCH(int, dataport);
    QFETCH(QString, name);

    const QString made = DeviceLock::lockname(address, quint16(commandport), quint16(dataport));
    if (!name.isEmpty())
        QCOMPARE(made, name);
    // Always one name of the folder, short enough for any file system.
    QVERIFY(!made.contains(QLatin1Char('/')));
    QVERIFY2(made.size() < 255, qPrintable(made));
    QVERIFY(made.startsWith(QLatin1String("device-")) && made.endsWith(QStringLiteral("-%1-%2.lock").arg(commandport).arg(dataport)));
}

void TestDeviceLock::secondTakerIsToldWhoHoldsIt()
{
    // Setup: a runtime folder of the test's own.
    QTemporaryDir dir;
    const Environment environment(QFile::encodeName(dir.path()), QByteArray());
    DeviceLock first;
    DeviceLock second;
    DeviceLock otherdevice;

    // Action and verify: one holder per device; the second learns who, and gets it once the first lets go.
    QCOMPARE(first.take(QStringLiteral("127.0.0.1"), 5, 6), DeviceLock::Result::Taken);
    QCOMPARE(first.take(QStringLiteral("127.0.0.1"), 5, 6), DeviceLock::Result::Taken);
    QCOMPARE(second.take(QStringLiteral("127.0.0.1"), 5, 6), DeviceLock::Result::Held);
    QCOMPARE(second.holder().pid, QCoreApplication::applicationPid());
    QVERIFY2(second.message().startsWith(QStringLiteral("%1 (process %2), since ")
                                             .arg(QCoreApplication::applicationName())
                                             .arg(QCoreApplication::applicationPid())),
             qPrintable(second.message()));
    QVERIFY(!second.taken());
    QCOMPARE(otherdevice.take(QStringLiteral("127.0.0.1"), 5, 7), DeviceLock::Result::Taken);
    first.release();
    QCOMPARE(second.take(QStringLiteral("127.0.0.1"), 5, 6), DeviceLock::Result::Taken);
}

void TestDeviceLock::presenceCheckNeverConnectsWhileHeld()
{
    // Setup: a device, and a runtime folder of the test's own.
    QTemporaryDir dir;
    const Environment environment(QFile::encodeName(dir.path()), QByteArray());
    DeviceFixture device;
    QVERIFY(device.listen());
    QSignalSpy accepted(device.simulator.get(), &DeviceSimulator::commandConnectionAccepted);
    PresenceProbe probe;
    QSignalSpy answered(&probe, &PresenceProbe::answered);
    const RunOptions options = device.options();

    // Action: a check while another holds the device.
    DeviceLock other;
    QCOMPARE(other.take(options.address, options.commandport, options.dataport), DeviceLock::Result::Taken);
    probe.check(options.address, options.commandport, options.dataport, 5000);
    QVERIFY(answered.wait(5000));

    // Verify: present, said why, and no connection reached the device.
    QCOMPARE(answered.first().at(0).toBool(), true);
    QVERIFY2(answered.first().at(1).toString().endsWith(QLatin1String(" is talking to it")),
             qPrintable(answered.first().at(1).toString()));
    QCOMPARE(accepted.size(), 0);

    // Action: a check with the device free.
    other.release();
    answered.clear();
    probe.check(options.address, options.commandport, options.dataport, 5000);
    QVERIFY(answered.wait(5000));

    // Verify: it connected, found the device, and let go of the lock once done.
    QCOMPARE(answered.first().at(0).toBool(), true);
    QCOMPARE(answered.first().at(1).toString(), QString());
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(other.take(options.address, options.commandport, options.dataport), DeviceLock::Result::Taken);
    other.release();

    // Action: a check whose lock cannot be used: the runtime folder is a file.
    QVERIFY(writefile(dir.filePath(QStringLiteral("file")), "not a folder"));
    const Environment broken(QFile::encodeName(dir.filePath(QStringLiteral("file"))), QByteArray());
    answered.clear();
    probe.check(options.address, options.commandport, options.dataport, 5000);
    QVERIFY(answered.wait(5000));

    // Verify: no connection without the lock; the device counts as there (the run that follows says why).
    QCOMPARE(answered.first().at(0).toBool(), true);
    QVERIFY2(answered.first().at(1).toString().contains(QLatin1String("is not a folder")),
             qPrintable(answered.first().at(1).toString()));
    QCOMPARE(accepted.size(), 1);
}

void TestDeviceLock::runWaitsOutAnotherCheckUnsaid()
{
    // Setup: a device, and another's check that it is there under way.
    QTemporaryDir dir;
    const Environment environment(QFile::encodeName(dir.path()), QByteArray());
    DeviceFixture device;
    QVERIFY(device.listen());
    device.putdevicefile(QStringLiteral("/eTablet/var/ebook/book.txt"), "a book");
    QSignalSpy accepted(device.simulator.get(), &DeviceSimulator::commandConnectionAccepted);
    const RunOptions options = device.options();
    DeviceLock check;
    QCOMPARE(check.take(options.address, options.commandport, options.dataport, true), DeviceLock::Result::Taken);
    RecordingView view;
    MirrorRun run(view);
    QSignalSpy finished(&run, &MirrorRun::runFinished);

    // Action: a run that does not wait for a busy device starts meanwhile.
    QVERIFY(run.startrun(options));

    // Verify: it waits for the check, saying nothing and opening nothing, then runs as any run.
    QVERIFY(run.isRunning());
    QCOMPARE(view.log, QStringList());
    QCOMPARE(accepted.size(), 0);
    check.release();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Completed);
    QCOMPARE(view.log.filter(QStringLiteral("busy")), QStringList());
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(QStringLiteral("/eTablet/var/ebook/book.txt"))), QByteArray("a book"));
    QCOMPARE(accepted.size(), 1);
}

QTEST_GUILESS_MAIN(TestDeviceLock)
#include "tst_devicelock.moc"
