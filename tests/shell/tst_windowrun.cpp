#include "devicesimulator.h"
#include "mainwindow.h"
#include "mirrorrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readfile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool copytree(const QString &from, const QString &to)
{
    QDirIterator files(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        const QString copy = to + source.mid(from.size());
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || !QFile::copy(source, copy))
            return false;
    }
    return true;
}

// Every file below root, as paths relative to it.
QStringList filesbelow(const QString &root)
{
    QStringList files;
    QDirIterator iterator(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (iterator.hasNext())
        files.append(iterator.next().mid(root.size()));
    files.sort();
    return files;
}

} // namespace

class TestWindowRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void doItMirrorsSampleDevice();
    void stalledDeviceEndsRunWithMessage();
};

void TestWindowRun::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestWindowRun::doItMirrorsSampleDevice()
{
    // Setup: a copy of the sample device served on 127.0.0.1, settings pointing at it.
    const QString sample = qEnvironmentVariable("VELLUMSYNC_SAMPLE_DEVICE");
    QVERIFY2(QFileInfo(sample).isDir(), "VELLUMSYNC_SAMPLE_DEVICE names no folder");
    QTemporaryDir devicefolder;
    QTemporaryDir targetfolder;
    QVERIFY(copytree(sample, devicefolder.path()));
    DeviceOptions options;
    options.root = devicefolder.path();
    options.commandPort = 0;
    options.dataPort = 0;
    DeviceSimulator simulator(options);
    QVERIFY2(simulator.listen(), qPrintable(simulator.errorString()));

    const QString settings = targetfolder.filePath(QStringLiteral("vellumsync.ini"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(simulator.commandPort())
               + "\ndataport=" + QByteArray::number(simulator.dataPort()) + "\n[folder]\nfolder="
               + targetfolder.path().toUtf8() + "/\n");
    file.close();

    Tfmain window(settings);
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    auto *status = window.findChild<QLabel *>(QStringLiteral("lblinfo"));

    // Action: "Do it!".
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return start->isEnabled(); }, 60000));

    // Verify: the status line, the log and the mirror tree.
    QCOMPARE(status->text(), QStringLiteral("Done."));
    QVERIFY(!window.mirrorRun().isRunning());
    QVERIFY(window.logLines().contains(QStringLiteral("Done. Disconnecting.")));

    const QString mirror = targetfolder.filePath(QStringLiteral("download"));
    const QStringList mirrored = filesbelow(mirror);
    const QStringList expected = {
        QStringLiteral("/eTablet/etc/db/library.db"),
        QStringLiteral("/eTablet/etc/db/settings.ini"),
        QStringLiteral("/eTablet/etc/template/lined.tpl"),
        QStringLiteral("/eTablet/var/ebook/Märchen über Schnee.txt"),
        QStringLiteral("/eTablet/var/ebook/reading list.txt"),
        QStringLiteral("/eTablet/var/enotes/meeting 2024-03-05.txt"),
        QStringLiteral("/eTablet/var/enotes/日本語.txt"),
        QStringLiteral("/eTablet/var/music/a song.mp3"),
        QStringLiteral("/eTablet/var/photos/Camera/2024/harbour & boats.jpg"),
        QStringLiteral("/eTablet/var/photos/Camera/sunrise.jpg"),
        QStringLiteral("/eTablet/var/voicememo/memo 1.amr"),
        QStringLiteral("/mnt/extsdcard/note/shopping.txt"),
        QStringLiteral("/mnt/extsdcard/note/sketches/first sketch.txt"),
    };
    for (const QString &path : expected) {
        QVERIFY2(mirrored.contains(path), qPrintable(path + QStringLiteral(" missing; mirrored: ")
                                                     + mirrored.join(QStringLiteral(", "))));
        QCOMPARE(readfile(mirror + path), readfile(devicefolder.path() + path));
    }
    for (const QString &path : mirrored)
        QVERIFY2(QFileInfo::exists(devicefolder.path() + path), qPrintable(path + QStringLiteral(" is not on the device")));
    QVERIFY(!mirrored.contains(QStringLiteral("/README.md")));
}

void TestWindowRun::stalledDeviceEndsRunWithMessage()
{
    // Setup: a device that answers no request, and a settings file that lets
    // it stay silent for one second only.
    QTemporaryDir devicefolder;
    QTemporaryDir targetfolder;
    DeviceOptions options;
    options.root = devicefolder.path();
    options.commandPort = 0;
    options.dataPort = 0;
    options.faults.stall = true;
    DeviceSimulator simulator(options);
    QVERIFY2(simulator.listen(), qPrintable(simulator.errorString()));

    const QString settings = targetfolder.filePath(QStringLiteral("vellumsync.ini"));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[net]\nIP=127.0.0.1\ncomport=" + QByteArray::number(simulator.commandPort())
               + "\ndataport=" + QByteArray::number(simulator.dataPort()) + "\n[folder]\nfolder="
               + targetfolder.path().toUtf8() + "/\n[debug]\ninactivity=1\n");
    file.close();

    Tfmain window(settings);
    window.show();
    auto *start = window.findChild<QPushButton *>(QStringLiteral("btnmirror"));
    auto *status = window.findChild<QLabel *>(QStringLiteral("lblinfo"));
    QSignalSpy finished(&window.mirrorRun(), &MirrorRun::runFinished);

    // Action: "Do it!"; the device takes the first request and stays silent.
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(!start->isEnabled());
    QVERIFY(finished.wait(10000));

    // Verify: the run ended as stalled, says so, and can be started again.
    QCOMPARE(finished.first().at(0).value<RunOutcome>(), RunOutcome::Stalled);
    QVERIFY(start->isEnabled());
    QVERIFY(!window.mirrorRun().isRunning());
    const QString message = QStringLiteral("The device has not answered for 1 seconds; giving up.");
    QVERIFY2(window.logLines().contains(message), qPrintable(window.logLines().join(QLatin1Char('\n'))));
    QCOMPARE(status->text(), QStringLiteral("Failed: ") + message);
    QCOMPARE(simulator.receivedRequests().size(), 1);
}

QTEST_MAIN(TestWindowRun)
#include "tst_windowrun.moc"
