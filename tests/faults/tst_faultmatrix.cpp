// SPDX-License-Identifier: GPL-3.0-or-later
// Every way the simulated device can misbehave, in every phase of a run where
// it can happen: the run ends, keeps what was already mirrored, writes nothing
// outside the target folder, and the next run against a well-behaved device
// completes the mirror.

#include "devicefixture.h"
#include "folders.h"

#include <QTcpServer>
#include <QRegularExpression>
#include <QTest>

Q_DECLARE_METATYPE(DeviceFaults)

namespace {

using Transfer = DeviceFaults::Transfer;
using Malformed = DeviceFaults::MalformedListing;

const QString ebook = QStringLiteral("/eTablet/var/ebook/");
const QString photos = QStringLiteral("/eTablet/var/photos/");
const QString notes = QStringLiteral("/mnt/extsdcard/note/");
const QString music = QStringLiteral("/eTablet/var/music/");

// The device's files. book.txt is the first download and has an older copy in
// the mirror; a.jpg is mirrored already; n1.note is new.
const QString book = ebook + QStringLiteral("book.txt");
const QString photo = photos + QStringLiteral("Camera/a.jpg");
const QString note = notes + QStringLiteral("n1.note");
const QString song = QStringLiteral("new.mp3"); // in the mirror's upload folder

const QByteArray previousbook = "the previous good copy of the book\n";

// Requests of a run over this tree, counted from 1: 15 listings, then the
// downloads of book.txt and n1.note, then the upload.
constexpr int firstxmlrequest = 2;
constexpr int firstdownloadrequest = 16;
constexpr int uploadrequest = 18;

// Names a path can be tricked with. "@PARENT@" stands for the folder that
// holds both the device tree and the target folder.
const QList<QByteArray> escapingnames = {
    "../../../../../escaped.txt",
    "sub/../../../../../../../up.txt",
    "@PARENT@/absolute.txt",
    QByteArray(300, 'x'),
};

enum class Expect {
    Everything,    // completes, and every file is mirrored at once
    ItemsReported, // completes, with refused or failed items reported
    Ends,          // ends with a clear message and a given outcome
};

// A port on 127.0.0.1 that nothing listens on.
quint16 closedport()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void faultEndsCleanlyAndNextRunCompletes_data();
    void faultEndsCleanlyAndNextRunCompletes();

private:
    void addrow(const char *name, const DeviceFaults &faults, Expect expect, const QString &message,
                RunOutcome outcome = RunOutcome::Completed, const QString &lastrequest = {}, bool everyfolder = false);
};

void TestFaultMatrix::addrow(const char *name, const DeviceFaults &faults, Expect expect, const QString &message,
                             RunOutcome outcome, const QString &lastrequest, bool everyfolder)
{
    QTest::newRow(name) << faults << false << everyfolder << int(expect) << outcome << message << lastrequest;
}

void TestFaultMatrix::faultEndsCleanlyAndNextRunCompletes_data()
{
    QTest::addColumn<DeviceFaults>("faults");
    QTest::addColumn<bool>("refuse");      // nothing listens on the device's ports
    QTest::addColumn<bool>("everyfolder"); // a file in every folder, so that no listing is empty
    QTest::addColumn<int>("expect");
    QTest::addColumn<RunOutcome>("outcome");
    QTest::addColumn<QString>("message");     // start of the log line that reports the fault
    QTest::addColumn<QString>("lastrequest"); // the request the device saw last ("" for none)

    const QString stalled = QStringLiteral("The device has not answered for 0.5 seconds");
    const QString lost = QStringLiteral("Connection lost: ");
    const QString protocolerror = QStringLiteral("Protocol error: ");
    const QString malformed = QStringLiteral("Malformed listing of ");
    const QString refused = QStringLiteral("Refused: ");
    const auto with = [](auto change) {
        DeviceFaults faults;
        change(faults);
        return faults;
    };

    // Greeting.
    addrow("greeting: both greetings in one write", with([](DeviceFaults &f) { f.greetingsInOneWrite = true; }),
           Expect::Everything, {});
    addrow("greeting: only the first greeting", with([](DeviceFaults &f) { f.singleGreeting = true; }), Expect::Ends,
           stalled, RunOutcome::Stalled, {});
    QTest::newRow("greeting: connections refused") << DeviceFaults{} << true << false << int(Expect::Ends)
                                                   << RunOutcome::ConnectFailed << QStringLiteral("Connect failed: ")
                                                   << QString();

    // Faults of the connections themselves: they reach every phase of the same run.
    addrow("greeting, listing, download, upload: reply frames in small pieces",
           with([](DeviceFaults &f) { f.splitFrames = true; f.randomSeed = 7; }), Expect::Everything, {});
    addrow("listing, download: data in small chunks with pauses",
           with([](DeviceFaults &f) { f.slowData = true; f.slowChunkBytes = 700; f.slowPauseMs = 1; }),
           Expect::Everything, {});
    addrow("listing, download: data before its reply", with([](DeviceFaults &f) { f.dataBeforeReply = true; }),
           Expect::Everything, {});

    // Listing.
    addrow("listing: no answer to listfile",
           with([](DeviceFaults &f) { f.stall = true; f.stallOnlyRequest = 1; }), Expect::Ends, stalled,
           RunOutcome::Stalled, QStringLiteral("listfile"));
    addrow("listing: no answer to xmlfile",
           with([](DeviceFaults &f) { f.stall = true; f.stallOnlyRequest = firstxmlrequest; }), Expect::Ends, stalled,
           RunOutcome::Stalled, QStringLiteral("xmlfile"));
    addrow("listing: closed inside the line listing",
           with([](DeviceFaults &f) { f.closeDuring = Transfer::Listing; f.closeAfterBytes = 20; }), Expect::Ends,
           lost, RunOutcome::ConnectionLost, QStringLiteral("listfile"));
    addrow("listing: closed inside an XML listing",
           with([](DeviceFaults &f) { f.closeDuring = Transfer::Listing; f.closeAfterBytes = 80; }), Expect::Ends,
           lost, RunOutcome::ConnectionLost, QStringLiteral("xmlfile"));
    addrow("listing: announced longer than sent",
           with([](DeviceFaults &f) { f.lengthDeltaOn = Transfer::Listing; f.lengthDelta = 10; }), Expect::Ends,
           stalled, RunOutcome::Stalled, QStringLiteral("listfile"));
    // An empty listing would then be announced with a negative length.
    addrow("listing: announced shorter than sent",
           with([](DeviceFaults &f) { f.lengthDeltaOn = Transfer::Listing; f.lengthDelta = -3; }),
           Expect::ItemsReported, QStringLiteral("The listing of "), RunOutcome::Completed, {}, true);
    addrow("listing: negative length",
           with([](DeviceFaults &f) { f.badLengthOn = Transfer::Listing; f.badLength = DeviceFaults::BadLength::Negative; }),
           Expect::Ends, protocolerror, RunOutcome::ProtocolError, QStringLiteral("listfile"));
    addrow("listing: non-numeric length",
           with([](DeviceFaults &f) { f.badLengthOn = Transfer::Listing; f.badLength = DeviceFaults::BadLength::NonNumeric; }),
           Expect::Ends, protocolerror, RunOutcome::ProtocolError, QStringLiteral("listfile"));

    // A device that sends without end or without sense is bounded.
    addrow("greeting, listing: a reply frame without end",
           with([](DeviceFaults &f) { f.endlessFrameRequest = 1; }), Expect::Ends,
           QStringLiteral("Protocol error: the device sent more than 65536 bytes on the command connection"),
           RunOutcome::ProtocolError, QStringLiteral("listfile"));
    addrow("listing: stray bytes instead of an answer",
           with([](DeviceFaults &f) { f.stall = true; f.stallOnlyRequest = firstxmlrequest; f.trickleMs = 100; }),
           Expect::Ends, stalled, RunOutcome::Stalled, QStringLiteral("xmlfile"));
    addrow("listing: longer than a listing may be",
           with([](DeviceFaults &f) { f.hugeListingBytes = 300LL * 1024 * 1024; f.listingFaultFolder = 2; }),
           Expect::Ends, QStringLiteral("The listing of folder 2 ("), RunOutcome::OverLimit,
           QStringLiteral("xmlfile"));

    const auto flawin = [&with](qint32 folder, Malformed flaw) {
        return with([folder, flaw](DeviceFaults &f) { f.malformedListing = flaw; f.listingFaultFolder = folder; });
    };
    addrow("line listing: non-numeric folder field", flawin(0, Malformed::NonNumericFolderField),
           Expect::ItemsReported, malformed);
    addrow("line listing: trailing bytes", flawin(0, Malformed::TrailingBytes), Expect::ItemsReported, malformed);
    // The NUL lands inside the name of book.txt.
    addrow("line listing: NUL in the middle", flawin(0, Malformed::EmbeddedNul), Expect::ItemsReported, refused);
    addrow("line listing: hostile names", with([](DeviceFaults &f) {
               f.hostileNames = escapingnames;
               f.hostileNames << QByteArray("nul\0name.txt", 12) << "ctrl\x1b[2J.txt" << "bell\a.txt";
               f.listingFaultFolder = 0;
           }),
           Expect::ItemsReported, refused);
    addrow("XML listing: non-numeric size", flawin(2, Malformed::NonNumericXmlSize), Expect::ItemsReported, malformed);
    // A line feed after the document's end is white space: nothing is lost.
    addrow("XML listing: trailing bytes", flawin(2, Malformed::TrailingBytes), Expect::Everything, {});
    addrow("XML listing: broken XML", flawin(2, Malformed::BrokenXml), Expect::ItemsReported, malformed);
    addrow("XML listing: NUL in the middle", flawin(2, Malformed::EmbeddedNul), Expect::ItemsReported, malformed);
    addrow("XML listing: hostile names", with([](DeviceFaults &f) {
               f.hostileNames = escapingnames;
               f.listingFaultFolder = 2;
           }),
           Expect::ItemsReported, refused);
    // Controls an XML document can carry (as references or as they are): refused by name.
    addrow("XML listing: names with control, bidi and terminator characters", with([](DeviceFaults &f) {
               f.hostileNames = {"ctrl\xc2\x9b" "2J.txt", "ctrl\r\nline.txt", "ctrl\xe2\x81\xa6isolate.txt",
                                 "ctrl\\n::\\nlistfile\n0\n"};
               f.listingFaultFolder = 2;
           }),
           Expect::ItemsReported, refused);

    // Download (book.txt comes first).
    addrow("download: no answer",
           with([](DeviceFaults &f) { f.stall = true; f.stallOnlyRequest = firstdownloadrequest; }), Expect::Ends,
           stalled, RunOutcome::Stalled, QStringLiteral("downloadfile"));
    addrow("download: closed before the first byte",
           with([](DeviceFaults &f) { f.closeDuring = Transfer::File; f.closeAfterBytes = 0; }), Expect::Ends, lost,
           RunOutcome::ConnectionLost, QStringLiteral("downloadfile"));
    addrow("download: closed after 1000 bytes",
           with([](DeviceFaults &f) { f.closeDuring = Transfer::File; f.closeAfterBytes = 1000; }), Expect::Ends, lost,
           RunOutcome::ConnectionLost, QStringLiteral("downloadfile"));
    addrow("download: announced longer than sent",
           with([](DeviceFaults &f) { f.lengthDeltaOn = Transfer::File; f.lengthDelta = 10; }), Expect::Ends, stalled,
           RunOutcome::Stalled, QStringLiteral("downloadfile"));
    addrow("download: announced shorter than sent",
           with([](DeviceFaults &f) { f.lengthDeltaOn = Transfer::File; f.lengthDelta = -10; }),
           Expect::ItemsReported, QStringLiteral("Download failed: "));
    addrow("download: negative length",
           with([](DeviceFaults &f) { f.badLengthOn = Transfer::File; f.badLength = DeviceFaults::BadLength::Negative; }),
           Expect::Ends, protocolerror, RunOutcome::ProtocolError, QStringLiteral("downloadfile"));
    addrow("download: non-numeric length",
           with([](DeviceFaults &f) { f.badLengthOn = Transfer::File; f.badLength = DeviceFaults::BadLength::NonNumeric; }),
           Expect::Ends, protocolerror, RunOutcome::ProtocolError, QStringLiteral("downloadfile"));

    // Sizes the tool cannot read never make a file count as present: it is fetched, and whole.
    const auto sizetext = [&with](qint32 folder, const QByteArray &text) {
        return with([folder, text](DeviceFaults &f) { f.listedSizeText = text; f.listingFaultFolder = folder; });
    };
    addrow("line listing: size with a carriage return", sizetext(0, "100\r"), Expect::Everything, {});
    addrow("line listing: size in words", sizetext(0, "abc"), Expect::Everything, {});
    addrow("line listing: size with a trailing blank", sizetext(0, "10 "), Expect::Everything, {});
    addrow("line listing: negative size", sizetext(0, "-1"), Expect::Everything, {});
    // A size the tool can read, but a lie: the file comes short of it and fails.
    addrow("line listing: size of 2 GiB for a small file", sizetext(0, "2147483648"), Expect::ItemsReported,
           QStringLiteral("Download failed: "));
    addrow("XML listing: size of 3 GiB for a small file", sizetext(2, "3221225472"), Expect::ItemsReported,
           QStringLiteral("Download failed: "));
    addrow("XML listing: size in words", sizetext(2, "abc"), Expect::ItemsReported, malformed);

    // Bytes on the data connection that belong to no transfer never become part of a file.
    addrow("download: announced shorter than sent, on a slow link",
           with([](DeviceFaults &f) {
               f.lengthDeltaOn = Transfer::File;
               f.lengthDelta = -3;
               f.slowData = true;
               f.slowChunkBytes = 700;
               f.slowPauseMs = 2;
           }),
           Expect::ItemsReported, QStringLiteral("Download failed: "));
    addrow("download: a line feed after each file", with([](DeviceFaults &f) { f.dataAfterFile = "\n"; }),
           Expect::Everything, {});
    addrow("download: a line feed after each file, late",
           with([](DeviceFaults &f) { f.dataAfterFile = "\n"; f.dataAfterFileDelayMs = 5; }), Expect::Everything, {});
    addrow("download: bytes after each file on a slow link", with([](DeviceFaults &f) {
               f.dataAfterFile = "xyz";
               f.slowData = true;
               f.slowChunkBytes = 700;
               f.slowPauseMs = 2;
           }),
           Expect::Everything, {});

    // A frame nobody asked for is not taken for the answer.
    const auto unasked = [&with](int request, const QByteArray &body) {
        return with([request, body](DeviceFaults &f) { f.unaskedFrames = {{request, body}}; });
    };
    addrow("listing: a status frame before the first XML reply", unasked(firstxmlrequest, "status\nbattery\n80"),
           Expect::Everything, {});
    addrow("listing: another request's reply before an XML reply", unasked(firstxmlrequest + 3, "downloadfile\n0\n5\nX"),
           Expect::Everything, {});
    addrow("download: a status frame before the first download's reply",
           unasked(firstdownloadrequest, "status\nbattery\n80"), Expect::Everything, {});
    addrow("download: another folder's download reply before the second",
           unasked(firstdownloadrequest + 1, "downloadfile\n2\n5\n"), Expect::Everything, {});
    addrow("download: a listing reply before a download's reply", unasked(firstdownloadrequest, "xmlfile\n2\n300\nXML"),
           Expect::Everything, {});

    // The device's digest settles what cannot be told apart.
    addrow("download: a wrong digest the first time", with([](DeviceFaults &f) { f.badDigest = DeviceFaults::Servings::FirstOnly; }),
           Expect::Everything, {});
    addrow("download: bytes spoiled the first time", with([](DeviceFaults &f) { f.corruptFile = DeviceFaults::Servings::FirstOnly; }),
           Expect::Everything, {});
    addrow("download: a field that is never the digest", with([](DeviceFaults &f) { f.badDigest = DeviceFaults::Servings::Every; }),
           Expect::Everything, {});

    // Upload.
    addrow("upload: no answer", with([](DeviceFaults &f) { f.stall = true; f.stallOnlyRequest = uploadrequest; }),
           Expect::Ends, stalled, RunOutcome::Stalled, QStringLiteral("uploadfile"));
    addrow("upload: a receipt, then the data connection closed", with([](DeviceFaults &f) { f.closeDataAfterReceipt = true; }),
           Expect::Everything, {});
    addrow("upload: a letter after every frame", with([](DeviceFaults &f) { f.afterTerminator = "x"; }),
           Expect::Everything, {});
    addrow("upload: read slowly, never confirmed", with([](DeviceFaults &f) {
               f.uploadReceipt = DeviceFaults::UploadReceipt::None;
               f.uploadReadPauseMs = 20;
           }),
           Expect::Everything, {});
    addrow("upload: closed after 30000 bytes",
           with([](DeviceFaults &f) { f.closeDuring = Transfer::Upload; f.closeAfterBytes = 30000; }), Expect::Ends,
           lost, RunOutcome::ConnectionLost, QStringLiteral("uploadfile"));
}

void TestFaultMatrix::faultEndsCleanlyAndNextRunCompletes()
{
    QFETCH(DeviceFaults, faults);
    QFETCH(bool, refuse);
    QFETCH(bool, everyfolder);
    QFETCH(int, expect);
    QFETCH(RunOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(QString, lastrequest);

    DeviceFixture device;
    const QString parent = QFileInfo(device.targetpath()).path();
    for (QByteArray &name : faults.hostileNames)
        name.replace("@PARENT@", parent.toUtf8());
    device.simulator->setFaults(faults);

    // The device, and a mirror from an earlier run.
    const QByteArray booktext = DeviceFixture::pattern(3000, 1);
    const QByteArray phototext = DeviceFixture::pattern(5000, 2);
    const QByteArray notetext = DeviceFixture::pattern(700, 3);
    const QByteArray songtext = DeviceFixture::pattern(60000, 4);
    device.putdevicefile(book, booktext);
    device.putdevicefile(photo, phototext);
    device.putdevicefile(note, notetext);
    if (everyfolder) {
        for (const TFolderEntry &entry : devicefoldertable())
            device.putdevicefile(QString::fromUtf8(entry.name) + QStringLiteral("f.txt"), "f");
    }
    DeviceFixture::writefile(device.mirrorpath(book), previousbook);
    DeviceFixture::writefile(device.mirrorpath(photo), phototext);
    const QString uploadsource = device.targetpath() + QStringLiteral("/upload") + music + song;
    DeviceFixture::writefile(uploadsource, songtext);
    const QStringList devicefiles = DeviceFixture::filesbelow(device.devicepath());

    quint16 commandport = 0;
    quint16 dataport = 0;
    if (refuse) {
        commandport = dataport = closedport();
        QVERIFY(commandport != 0);
    } else {
        QVERIFY(device.listen());
        commandport = device.simulator->commandPort();
        dataport = device.simulator->dataPort();
    }

    RecordingView view;
    RunOptions options = device.options();
    options.upload = true;
    options.targetfolder = device.targetpath();
    MirrorRun run(view);
    options.inactivity = std::chrono::milliseconds(500);
    QSignalSpy finished(&run, &MirrorRun::runFinished);
    options.commandport = commandport;
    options.dataport = dataport;
    run.startrun(options);

    // The run ends, whatever the device does.
    QVERIFY2(finished.size() == 1 || finished.wait(15000), qPrintable(view.log.join(QLatin1Char('\n'))));
    QCOMPARE(finished.size(), 1);
    const auto ended = finished.first().at(0).value<RunOutcome>();
    if (qEnvironmentVariableIsSet("VELLUMSYNC_TEST_LOG"))
        qInfo().noquote() << view.log.join(QLatin1Char('\n'));
    QVERIFY(run.isIdle());
    const auto reported = [&view](const QString &start) { return !view.linesStartingWith(start).isEmpty(); };

    switch (Expect(expect)) {
    case Expect::Everything:
        QCOMPARE(ended, RunOutcome::Completed);
        QVERIFY2(run.stats().clean(), qPrintable(view.log.join(QLatin1Char('\n'))));
        QVERIFY(view.linesStartingWith(QStringLiteral("Ignored a reply")).isEmpty());
        for (const QString &file : devicefiles)
            QCOMPARE(DeviceFixture::readfile(device.mirrorpath(file)), DeviceFixture::readfile(device.devicepath() + file));
        QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + song), songtext);
        break;
    case Expect::ItemsReported:
        QCOMPARE(ended, RunOutcome::Completed);
        QVERIFY(!run.stats().clean());
        QVERIFY2(reported(message), qPrintable(view.log.join(QLatin1Char('\n'))));
        QVERIFY(view.log.contains(QStringLiteral("Done. Disconnecting.")));
        break;
    case Expect::Ends:
        QCOMPARE(ended, outcome);
        QVERIFY2(reported(message), qPrintable(view.log.join(QLatin1Char('\n'))));
        QVERIFY2(!view.ends.last().failure.isEmpty(), qPrintable(view.log.join(QLatin1Char('\n'))));
        if (!refuse) {
            const QStringList words = device.requestwords();
            QCOMPARE(words.isEmpty() ? QString() : words.last(), lastrequest);
        }
        break;
    }

    // Nothing outside the target folder: beside it only the device's own tree.
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("device"), QStringLiteral("mirror")}));
    QStringList devicefilesnow = DeviceFixture::filesbelow(device.devicepath());
    if (devicefilesnow.contains(music + song)) {
        // An upload is either whole on the device or not there at all.
        QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + song), songtext);
        devicefilesnow.removeOne(music + song);
    }
    QCOMPARE(devicefilesnow, devicefiles);

    // Inside it, every file is a device file's mirror or the upload source; a
    // mirrored file is whole, either the device's or the earlier copy, and
    // nothing is left under a temporary name.
    static const QRegularExpression keptcopy(QStringLiteral("^/versions/\\d{4}-\\d\\d-\\d\\d_\\d{6}(/download/.*)$"));
    static const QRegularExpression runrecord(QStringLiteral("^/versions/\\d{4}-\\d\\d-\\d\\d_\\d{6}/\\.vellumsync-run$"));
    for (const QString &file : DeviceFixture::filesbelow(device.targetpath())) {
        // The upload source, and the tool's own files: the lock, the digest
        // cache, what it learned of the device and the record of a run
        // folder. Nothing is left staged.
        if (file == QStringLiteral("/upload") + music + song || file == QStringLiteral("/.vellumsync/lock")
            || file == QStringLiteral("/.vellumsync/digests") || file == QStringLiteral("/.vellumsync/device")
            || runrecord.match(file).hasMatch())
            continue;
        // A copy a download replaced is kept whole under versions/.
        if (const QRegularExpressionMatch kept = keptcopy.match(file); kept.hasMatch()) {
            QCOMPARE(kept.captured(1), QStringLiteral("/download") + book);
            QCOMPARE(DeviceFixture::readfile(device.targetpath() + file), previousbook);
            QCOMPARE(DeviceFixture::readfile(device.mirrorpath(book)), booktext);
            continue;
        }
        QVERIFY2(file.startsWith(QStringLiteral("/download/")), qPrintable(file));
        const QString devicefile = file.mid(QStringLiteral("/download").size());
        QVERIFY2(devicefiles.contains(devicefile), qPrintable(file + QStringLiteral(" is no device file's mirror")));
        const QByteArray content = DeviceFixture::readfile(device.targetpath() + file);
        const bool whole = content == DeviceFixture::readfile(device.devicepath() + devicefile);
        QVERIFY2(whole || (devicefile == book && content == previousbook),
                 qPrintable(file + QStringLiteral(" holds %1 bytes that are neither the device's nor the earlier copy")
                                       .arg(content.size())));
    }
    QCOMPARE(DeviceFixture::readfile(device.mirrorpath(photo)), phototext);
    QCOMPARE(DeviceFixture::readfile(uploadsource), songtext);

    // The device behaves again: the next run completes the mirror.
    device.simulator->setFaults({});
    if (refuse)
        QVERIFY(device.listen());
    const QStringList listedfiles = DeviceFixture::filesbelow(device.devicepath());
    RecordingView cleanview;
    RunOptions cleanoptions = device.options();
    cleanoptions.upload = true;
    MirrorRun cleanrun(cleanview);
    cleanoptions.inactivity = std::chrono::seconds(5);
    QCOMPARE(runmirror(cleanrun, cleanview, cleanoptions, 20000), RunOutcome::Completed);
    QVERIFY2(cleanrun.stats().clean(), qPrintable(cleanview.log.join(QLatin1Char('\n'))));
    for (const QString &file : listedfiles)
        QCOMPARE(DeviceFixture::readfile(device.mirrorpath(file)), DeviceFixture::readfile(device.devicepath() + file));
    QCOMPARE(DeviceFixture::readfile(device.devicepath() + music + song), songtext);
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("device"), QStringLiteral("mirror")}));
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
