// SPDX-License-Identifier: GPL-3.0-or-later
// What the run infers about a device unlike the project's simulator, against
// devices scripted answer by answer on 127.0.0.1: which frame answers a
// request, whether a listing may count as empty, and what a connection that
// closes while the run waits for it means. Where nothing is conclusive the
// run does what a plain client would, and never less.

#include "devicefixture.h"
#include "scripteddevice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString ebook = QStringLiteral("/eTablet/var/ebook/");

// A line listing of files in folder 0: "size LF 0 LF name LF a LF b" and the record mark each.
QByteArray linelisting(const QList<std::pair<QByteArray, QByteArray>> &files)
{
    QByteArray listing;
    for (const auto &[name, content] : files)
        listing += QByteArray::number(content.size()) + "\n0\n" + name + "\na\nb\\n";
    return listing;
}

QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
}

// The answers of a device that names its requests, for folder 0 holding
// files; every other folder is empty. first: what answers the first request.
ScriptedDevice::Answer plainanswer(const QByteArray &request, const QList<std::pair<QByteArray, QByteArray>> &files)
{
    using D = ScriptedDevice;
    const QList<QByteArray> lines = request.split('\n');
    const QByteArray word = lines.value(0);
    if (word == "listfile") {
        const QByteArray listing = linelisting(files);
        return {D::frame("listfile\n0\n" + QByteArray::number(listing.size())), D::data(listing)};
    }
    if (word == "xmlfile")
        return {D::frame("xmlfile\n" + lines.value(1) + "\n0")};
    if (word == "downloadfile") {
        const QByteArray name = lines.value(2).mid(int(qstrlen("Path=")));
        for (const auto &[listed, content] : files) {
            if (listed == name)
                return {D::frame("downloadfile\n0\n" + QByteArray::number(content.size()) + "\n" + md5(content)),
                        D::data(content)};
        }
        return {D::frame("downloadfile\n0\n0\n")};
    }
    return {D::frame("error\nunknown request")};
}

RunOptions optionsfor(const ScriptedDevice &device, const QString &target)
{
    RunOptions options;
    options.address = QStringLiteral("127.0.0.1");
    options.commandport = device.commandport();
    options.dataport = device.dataport();
    options.targetfolder = target;
    options.inactivity = std::chrono::seconds(10);
    return options;
}

} // namespace

class TestDeviceInference : public QObject
{
    Q_OBJECT

private slots:
    void theFrameThatNamesTheRequestIsTheAnswer_data();
    void theFrameThatNamesTheRequestIsTheAnswer();
    void anUnreadableListingAnswerFailsItsFolder();
    void aConnectionClosedDuringTheQuietWaitEndsTheRunAtOnce();
    void aFileStoredUnverifiedThatFailsLaterGetsItsEarlierCopyBack();
    void oneStrayByteCostsOnlyAFewQuietWaits();
    void aDeviceKnownToGiveDigestsNeverGetsSpoiledBytesIn_data();
    void aDeviceKnownToGiveDigestsNeverGetsSpoiledBytesIn();
};

void TestDeviceInference::theFrameThatNamesTheRequestIsTheAnswer_data()
{
    QTest::addColumn<int>("pausems"); // between the status frame and the answer
    QTest::newRow("a status frame in the same write as the first answer") << 0;
    QTest::newRow("a status frame a moment before the first answer") << 20;
}

void TestDeviceInference::theFrameThatNamesTheRequestIsTheAnswer()
{
    QFETCH(int, pausems);

    // Setup: the first listing's answer comes behind a status frame whose
    // third line reads like a length; the mirror holds an older copy of a.txt
    // and a copy of b.txt.
    const QList<std::pair<QByteArray, QByteArray>> files{{"a.txt", "hello"}, {"b.txt", "bee"}};
    ScriptedDevice device;
    device.answer = [&](int number, const QByteArray &request) {
        ScriptedDevice::Answer answer = plainanswer(request, files);
        if (number == 1) {
            answer.first().pausems = pausems;
            answer.prepend(ScriptedDevice::frame("status\nbattery\n80"));
        }
        return answer;
    };
    QVERIFY(device.listen());
    QTemporaryDir target;
    DeviceFixture::writefile(target.path() + QStringLiteral("/download") + ebook + QStringLiteral("a.txt"), "old");
    DeviceFixture::writefile(target.path() + QStringLiteral("/download") + ebook + QStringLiteral("b.txt"), "bee");

    // Action.
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, optionsfor(device, target.path())), RunOutcome::Completed);

    // Verify: folder 0 was read from its own answer: the changed file came,
    // nothing is gone, and the status frame was only counted.
    QVERIFY2(run.stats().clean(), qPrintable(view.log.join(QLatin1Char('\n'))));
    QCOMPARE(DeviceFixture::readfile(target.path() + QStringLiteral("/download") + ebook + QStringLiteral("a.txt")),
             QByteArray("hello"));
    QCOMPARE(run.stats().fileslisted, 2);
    QCOMPARE(run.stats().present, 1);
    QCOMPARE(run.stats().gone, 0);
    QCOMPARE(run.stats().unasked, 1);
    QCOMPARE(run.stats().straybytes, 0);
}

void TestDeviceInference::anUnreadableListingAnswerFailsItsFolder()
{
    // Setup: folder 0 is answered with words that name no request and no
    // length, and nothing follows; the mirror holds a copy of a file there.
    ScriptedDevice device;
    device.answer = [](int number, const QByteArray &request) {
        if (number == 1)
            return ScriptedDevice::Answer{ScriptedDevice::frame("busy\nplease wait")};
        return plainanswer(request, {});
    };
    QVERIFY(device.listen());
    QTemporaryDir target;
    const QString kept = target.path() + QStringLiteral("/download") + ebook + QStringLiteral("a.txt");
    DeviceFixture::writefile(kept, "kept");

    // Action.
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, optionsfor(device, target.path())), RunOutcome::Completed);

    // Verify: the folder failed and the run says so; its file is neither gone
    // nor present, and stays as it was; the other folders were listed.
    QCOMPARE(run.stats().listingfaults, 1);
    QVERIFY(!run.stats().clean());
    QCOMPARE(run.stats().gone, 0);
    QCOMPARE(run.stats().present, 0);
    QCOMPARE(run.stats().folderslisted, 15);
    QCOMPARE(DeviceFixture::readfile(kept), QByteArray("kept"));
    const QStringList failed = view.linesStartingWith(QStringLiteral("The listing of folder 0 "));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().contains(QLatin1String("names no request and announces no length")),
             qPrintable(failed.first()));
}

void TestDeviceInference::aConnectionClosedDuringTheQuietWaitEndsTheRunAtOnce()
{
    // Setup: the first listing comes with one byte too many, so the run waits
    // for a quiet data connection before it asks again; the device goes away
    // meanwhile. No inactivity limit would ever end the run otherwise.
    ScriptedDevice device;
    device.answer = [](int, const QByteArray &) {
        const QByteArray listing = linelisting({{"a.txt", "hello"}});
        return ScriptedDevice::Answer{ScriptedDevice::frame("listfile\n0\n" + QByteArray::number(listing.size())),
                                      ScriptedDevice::data(listing + "x"), ScriptedDevice::close(1)};
    };
    QVERIFY(device.listen());
    QTemporaryDir target;
    RunOptions options = optionsfor(device, target.path());
    options.inactivity = std::chrono::milliseconds(0);

    // Action.
    RecordingView view;
    MirrorRun run(view);
    const RunOutcome outcome = runmirror(run, view, options);

    // Verify: the run ended as lost (a run that went on waiting would never
    // end here), and asked nothing more.
    QCOMPARE(outcome, RunOutcome::ConnectionLost);
    QCOMPARE(device.requests.size(), 1);
    QVERIFY(!view.linesStartingWith(QStringLiteral("Connection lost: ")).isEmpty());
}

void TestDeviceInference::aFileStoredUnverifiedThatFailsLaterGetsItsEarlierCopyBack()
{
    // Setup: the mirror holds an earlier copy of a book the device now spoils
    // the same way each time; a photo, listed later, is spoiled only the
    // first time, and shows that the device's digests are true.
    DeviceFaults faults;
    const QString book = ebook + QStringLiteral("book.txt");
    faults.corruptPaths = {book.toUtf8()};
    faults.corruptFile = DeviceFaults::Servings::FirstOnly;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    device.putdevicefile(book, "the book as the device has it");
    device.putdevicefile(QStringLiteral("/eTablet/var/photos/p.jpg"), "a photo");
    DeviceFixture::writefile(device.mirrorpath(book), "an earlier copy");

    // Action.
    RecordingView view;
    MirrorRun run(view);
    QCOMPARE(runmirror(run, view, device), RunOutcome::Completed);

    // Verify: the book was stored unverified, fetched again once the photo
    // had its digest, failed, and has its earlier copy back; the photo is whole.
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(book)), QByteArray("an earlier copy"));
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(QStringLiteral("/eTablet/var/photos/p.jpg"))), QByteArray("a photo"));
    QCOMPARE(view.linesStartingWith(QStringLiteral("book.txt came twice with the same bytes")).size(), 1);
    QCOMPARE(view.linesStartingWith(QStringLiteral("book.txt was stored unverified; the device has since given true "
                                                   "digests")).size(),
             1);
    const QStringList failed = view.linesStartingWith(QStringLiteral("Download failed: "));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().endsWith(QLatin1String("; its earlier copy is back")), qPrintable(failed.first()));
    QCOMPARE(run.stats().failed, 1);
    QCOMPARE(run.stats().unverified, 0);
    QCOMPARE(run.stats().downloaded, 1);
    // One record for the book (besides those of its listings in enclosing folders): its failure.
    QCOMPARE(std::count_if(view.records.cbegin(), view.records.cend(),
                           [](const FileRecord &record) {
                               return record.name == QLatin1String("book.txt")
                                   && record.outcome != FileRecord::Outcome::ListedAgain;
                           }),
             1);
    // Nothing held is left behind.
    QCOMPARE(QDir(device.targetpath() + QStringLiteral("/.vellumsync/tmp")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The run's trace of its states, as the developer's logging category gives it.
namespace {
QStringList *tracedstates = nullptr;
void tracestate(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (tracedstates && qstrcmp(context.category, "vellumsync.engine") == 0)
        *tracedstates << message;
}
} // namespace

void TestDeviceInference::oneStrayByteCostsOnlyAFewQuietWaits()
{
    // Setup: twenty files; the device sends one stray byte after the first it serves.
    DeviceFaults faults;
    faults.dataAfterFile = "X";
    faults.dataAfterFileCount = 1;
    DeviceFixture device(faults);
    QVERIFY(device.listen());
    for (int i = 0; i < 20; ++i)
        device.putdevicefile(QStringLiteral("/eTablet/var/photos/p%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
                             DeviceFixture::pattern(100 + i, char(i)));
    QStringList states;
    tracedstates = &states;
    QLoggingCategory::setFilterRules(QStringLiteral("vellumsync.engine.debug=true"));
    const QtMessageHandler before = qInstallMessageHandler(tracestate);

    // Action.
    RecordingView view;
    MirrorRun run(view);
    const RunOutcome outcome = runmirror(run, view, device);
    qInstallMessageHandler(before);
    QLoggingCategory::setFilterRules(QStringLiteral("vellumsync.engine.debug=false"));
    tracedstates = nullptr;

    // Verify: a whole mirror, the byte counted, and the requests after it
    // waited for a quiet connection only until a few transfers came clean.
    QCOMPARE(outcome, RunOutcome::Completed);
    QVERIFY(run.stats().clean());
    QCOMPARE(run.stats().straybytes, 1);
    QCOMPARE(run.stats().downloaded, 20);
    const qsizetype settles = states.filter(QStringLiteral("-> settling")).size();
    QVERIFY2(settles >= 1 && settles <= 4, qPrintable(states.join(QLatin1Char('\n'))));
}

void TestDeviceInference::aDeviceKnownToGiveDigestsNeverGetsSpoiledBytesIn_data()
{
    QTest::addColumn<bool>("keepversions");
    QTest::newRow("earlier copies kept") << true;
    QTest::newRow("earlier copies not kept") << false;
}

void TestDeviceInference::aDeviceKnownToGiveDigestsNeverGetsSpoiledBytesIn()
{
    QFETCH(bool, keepversions);

    // Setup: a first run in which every file has its digest; then a note
    // changes on the device, and the device spoils it the same way each time.
    DeviceFixture device;
    QVERIFY(device.listen());
    const QString note = ebook + QStringLiteral("note.txt");
    device.putdevicefile(note, "the first words");
    device.putdevicefile(ebook + QStringLiteral("book.txt"), "a book");
    RecordingView first;
    MirrorRun run(first);
    RunOptions options = device.options();
    options.keepversions = keepversions;
    QCOMPARE(runmirror(run, first, options), RunOutcome::Completed);
    QCOMPARE(run.stats().verified, 2);
    device.putdevicefile(note, "the second words, longer");
    DeviceFaults faults;
    faults.corruptPaths = {note.toUtf8()};
    device.simulator->setFaults(faults);

    // Action: the next run, a new one that knows only what the target remembers.
    RecordingView second;
    MirrorRun again(second);
    QCOMPARE(runmirror(again, second, options), RunOutcome::Completed);

    // Verify: the spoiled bytes replaced nothing; the note failed, fetched twice, and says why.
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(note)), QByteArray("the first words"));
    QCOMPARE(again.stats().failed, 1);
    QCOMPARE(again.stats().unverified, 0);
    QCOMPARE(device.countrequests(QStringLiteral("downloadfile")), 2 + 2);
    const QStringList failed = second.linesStartingWith(QStringLiteral("Download failed: "));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().contains(QLatin1String("did not have the MD5 digest the device gave")),
             qPrintable(failed.first()));
    QVERIFY(!again.stats().clean());
}

QTEST_GUILESS_MAIN(TestDeviceInference)
#include "tst_deviceinference.moc"
