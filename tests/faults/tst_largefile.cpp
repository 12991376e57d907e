// SPDX-License-Identifier: GPL-3.0-or-later
// A file larger than any 32-bit count, on the device's memory card: listed in
// both formats, announced, fetched and stored byte for byte.

#include "devicefixture.h"
#include "devicegeneratedfile.h"

#include <QStorageInfo>
#include <QTest>

namespace {

constexpr qint64 fivegib = 5LL * 1024 * 1024 * 1024;

} // namespace

class TestLargeFile : public QObject
{
    Q_OBJECT

private slots:
    void fiveGibFileIsMirroredWhole();
};

void TestLargeFile::fiveGibFileIsMirroredWhole()
{
    // Setup: a device whose e-book folder holds a file of 5 GiB, made while it is sent.
    const QByteArray devicepath = "/eTablet/var/ebook/film.bin";
    DeviceFaults faults;
    faults.generatedFiles = {{devicepath, fivegib}};
    DeviceFixture device(faults);
    if (QStorageInfo(device.targetpath()).bytesAvailable() < fivegib + (1LL << 30))
        QSKIP("less than 6 GiB free for the mirror");
    QVERIFY(device.listen());
    device.putdevicefile(QStringLiteral("/eTablet/var/ebook/small.txt"), "small");

    // Action: a whole run.
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device, 300000), RunOutcome::Completed);

    // Verify: listed by the line listing and again by the enclosing folders'
    // XML listings, fetched once, and every byte the device's.
    QVERIFY2(run.stats().clean(), qPrintable(view.log.join(QLatin1Char('\n'))));
    QCOMPARE(run.stats().downloaded, 2);
    QCOMPARE(run.stats().downloadedbytes, fivegib + 5);
    QVERIFY(run.stats().listedagain >= 2);
    QVERIFY(view.log.contains(QStringLiteral("Downloaded: download/eTablet/var/ebook/film.bin (5368709120 bytes)")));
    QFile mirrored(device.mirrorpath(QString::fromUtf8(devicepath)));
    QCOMPARE(mirrored.size(), fivegib);
    QVERIFY(mirrored.open(QIODevice::ReadOnly));
    const GeneratedFileContent content(devicepath);
    constexpr qsizetype piece = 4 * 1024 * 1024;
    QByteArray expected(piece, Qt::Uninitialized);
    QByteArray actual(piece, Qt::Uninitialized);
    for (qint64 offset = 0; offset < fivegib; offset += piece) {
        const qsizetype count = qsizetype(qMin<qint64>(piece, fivegib - offset));
        QCOMPARE(mirrored.read(actual.data(), count), qint64(count));
        content.fill(offset, expected.data(), count);
        if (std::memcmp(actual.constData(), expected.constData(), size_t(count)) != 0)
            QFAIL(qPrintable(QStringLiteral("the mirror differs from the device within bytes %1 to %2").arg(offset).arg(offset + count)));
    }
    mirrored.close();
    QVERIFY(mirrored.remove());

    // The next run finds it present by its 64-bit length, without asking for it.
    DeviceFixture::writefile(device.mirrorpath(QString::fromUtf8(devicepath)), QByteArray());
    QVERIFY(QFile::resize(device.mirrorpath(QString::fromUtf8(devicepath)), fivegib));
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);
    QCOMPARE(run.stats().present, 2);
    QCOMPARE(run.stats().downloaded, 0);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 2);
}

QTEST_GUILESS_MAIN(TestLargeFile)
#include "tst_largefile.moc"
