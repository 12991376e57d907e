// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicecommandline.h"

#include <QCommandLineParser>
#include <QMetaType>
#include <QTemporaryDir>
#include <QTest>

// Checks how command line arguments become DeviceOptions, and which message is given when they are
// refused. Arguments go through parse(), which joins the option definitions, Qt's parser and
// readDeviceOptions(); the tests then compare the filled structure or the error text. The _data
// functions supply rows of arguments with the expected faults or message, and the slot of the same
// name runs once for each row. A temporary folder shared by the tests serves as a valid --root.
// Escape decoding is tested by calling decodeEscapes() directly, without a parser.
Q_DECLARE_METATYPE(DeviceFaults)

class TestDeviceCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these private slots by name and runs them in this order. A slot ending in
    // _data is not a test itself but fills the table for the slot without that ending, so the two
    // names must change together.
    void defaults();
    void faultOptions();
    void switches_data();
    void switches();
    void downloadAndUploadFaults_data();
    void downloadAndUploadFaults();
    void refusedValues_data();
    void refusedValues();
    void escapes_data();
    void escapes();

private:
    // Returns false with the reason in error, whether Qt's parser or the reading of the values
    // refused the arguments.
    bool parse(const QStringList &arguments, DeviceOptions &options, QString &error);
    // Created with the test object and removed with it. The tests need it only as an existing
    // directory, so sharing it between rows carries no state from one to the next.
    QTemporaryDir root;
};

bool TestDeviceCommandLine::parse(const QStringList &arguments, DeviceOptions &options, QString &error)
{
    // A new parser for each call keeps values of an earlier row out of the next one.
    QCommandLineParser parser;
    // The options must be registered before parsing, or the parser would report each of them as
    // unknown.
    addDeviceOptions(parser);
    // parse() takes the first entry as the program name and skips it, so a name has to stand in
    // front. Unlike process(), it returns on a bad argument instead of ending the program, which
    // lets a test look at the error.
    if (!parser.parse(QStringList{QStringLiteral("vellumsync-device")} + arguments)) {
        // Covers faults of form, such as an unknown option or a missing value. At this point
        // options has not been touched.
        error = parser.errorText();
        return false;
    }
    // Ranges, keywords and options that depend on each other are judged here, with messages of
    // their own.
    return readDeviceOptions(parser, options, error);
}

// Gives nothing but --root, the one required option, and expects every fault checked below to be
// off. A new fault needs a line here, or a default that switches it on would go unnoticed.
void TestDeviceCommandLine::defaults()
{
    DeviceOptions options;
    QString error;
    QVERIFY2(parse({QStringLiteral("--root"), root.path()}, options, error), qPrintable(error));
    QCOMPARE(options.root, root.path());
    // Without --host the simulator is bound to the loopback address.
    QCOMPARE(options.host, QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(options.commandPort, quint16(20000));
    QCOMPARE(options.dataPort, quint16(20001));
    const DeviceFaults &faults = options.faults;
    QVERIFY(!faults.splitFrames && !faults.greetingsInOneWrite && !faults.singleGreeting && !faults.stall);
    QVERIFY(!faults.slowData && !faults.dataBeforeReply);
    QCOMPARE(faults.closeDuring, DeviceFaults::Transfer::None);
    QCOMPARE(faults.lengthDeltaOn, DeviceFaults::Transfer::None);
    QCOMPARE(faults.badLengthOn, DeviceFaults::Transfer::None);
    QCOMPARE(faults.malformedListing, DeviceFaults::MalformedListing::None);
    QVERIFY(faults.hostileNames.isEmpty());
    // With no folder chosen, the value is the marker for any folder and not a folder number.
    QCOMPARE(faults.listingFaultFolder, DeviceFaults::anyFolder);
    QCOMPARE(faults.splitPauseMs, 3);
    // The line feed after the terminator is normal framing, so this default is not empty;
    // --after-byte replaces it.
    QCOMPARE(faults.afterTerminator, QByteArray("\n"));
    QCOMPARE(faults.trickleMs, 0);
    QCOMPARE(faults.endlessFrameRequest, 0);
    QCOMPARE(faults.uploadReceipt, DeviceFaults::UploadReceipt::Stored);
    QCOMPARE(faults.uploadReceiptDelayMs, 0);
    QCOMPARE(faults.hugeListingBytes, 0);
    QVERIFY(faults.unaskedFrames.isEmpty());
    QVERIFY(faults.dataAfterFile.isEmpty());
    QCOMPARE(faults.dataAfterFileDelayMs, 0);
    QVERIFY(faults.generatedFiles.isEmpty());
    QCOMPARE(faults.badDigest, DeviceFaults::Servings::None);
    QCOMPARE(faults.corruptFile, DeviceFaults::Servings::None);
    QVERIFY(!faults.closeDataAfterReceipt);
    QCOMPARE(faults.uploadReadPauseMs, 0);
    // The size text is optional: unset leaves sizes as they are, while a text that is set but
    // empty is a fault of its own. The test is therefore for unset, not for empty.
    QVERIFY(!faults.listedSizeText);
    QCOMPARE(faults.digestField, DeviceFaults::DigestField::Md5);
    QVERIFY(faults.corruptPaths.isEmpty());
    QVERIFY(faults.repliedTwice.isEmpty());
    QCOMPARE(faults.dataAfterFileCount, 0);
    QVERIFY(!faults.lateUploadReceipt);
    QVERIFY(!faults.wrongReceiptDigest);
    // Unset here as well, because empty failure words are a valid choice that differs from giving
    // none.
    QVERIFY(!faults.uploadFailureWords);
    QVERIFY(faults.discardedUploads.isEmpty());
}

// Puts many options on one command line with values unlike the defaults, so a value stored in the
// wrong field shows. The set must stay free of contradictions: --endless-bytes, for one, is
// accepted because --endless-request is there too.
void TestDeviceCommandLine::faultOptions()
{
    DeviceOptions options;
    QString error;
    QVERIFY2(parse({QStringLiteral("--root"), root.path(), QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--dataport"), QStringLiteral("4711"), QStringLiteral("--split-frames"),
                    QStringLiteral("--seed"), QStringLiteral("9"), QStringLiteral("--greetings-in-one-write"),
                    QStringLiteral("--single-greeting"), QStringLiteral("--stall-request"), QStringLiteral("3"),
                    QStringLiteral("--slow-data"), QStringLiteral("--slow-chunk"), QStringLiteral("64"),
                    QStringLiteral("--slow-pause"), QStringLiteral("5"), QStringLiteral("--data-before-reply"),
                    QStringLiteral("--close-after"), QStringLiteral("upload:100"), QStringLiteral("--length-delta"),
                    QStringLiteral("listing:-7"), QStringLiteral("--bad-length"), QStringLiteral("file:text"),
                    QStringLiteral("--malformed-listing"), QStringLiteral("broken-xml"),
                    QStringLiteral("--hostile-name"), QStringLiteral("../a"), QStringLiteral("--hostile-name"),
                    QStringLiteral("b\\0c"), QStringLiteral("--listing-fault-folder"), QStringLiteral("6"),
                    QStringLiteral("--split-pause"), QStringLiteral("9"), QStringLiteral("--after-byte"),
                    QStringLiteral("nul"), QStringLiteral("--trickle"), QStringLiteral("250"),
                    QStringLiteral("--endless-request"), QStringLiteral("4"), QStringLiteral("--endless-bytes"),
                    QStringLiteral("1073741824"), QStringLiteral("--upload-receipt"), QStringLiteral("other-words"),
                    QStringLiteral("--upload-receipt-delay"), QStringLiteral("1500"), QStringLiteral("--huge-listing"),
                    QStringLiteral("5000000")},
                   options, error),
             qPrintable(error));
    // 0 is a valid port and must not be taken for a missing value.
    QCOMPARE(options.commandPort, quint16(0));
    QCOMPARE(options.dataPort, quint16(4711));
    const DeviceFaults &faults = options.faults;
    QVERIFY(faults.splitFrames);
    QCOMPARE(faults.randomSeed, 9u);
    QVERIFY(faults.greetingsInOneWrite);
    QVERIFY(faults.singleGreeting);
    // --stall-request 3 sets two fields, the fault itself and the one request it applies to.
    QVERIFY(faults.stall);
    QCOMPARE(faults.stallOnlyRequest, 3);
    QVERIFY(faults.slowData);
    QCOMPARE(faults.slowChunkBytes, 64);
    QCOMPARE(faults.slowPauseMs, 5);
    QVERIFY(faults.dataBeforeReply);
    // "upload:100" is split at the colon into the kind of transfer and the byte count.
    QCOMPARE(faults.closeDuring, DeviceFaults::Transfer::Upload);
    QCOMPARE(faults.closeAfterBytes, 100);
    QCOMPARE(faults.lengthDeltaOn, DeviceFaults::Transfer::Listing);
    // The sign survives the split of "listing:-7", since a delta may shorten a length as well as
    // extend it.
    QCOMPARE(faults.lengthDelta, -7);
    QCOMPARE(faults.badLengthOn, DeviceFaults::Transfer::File);
    QCOMPARE(faults.badLength, DeviceFaults::BadLength::NonNumeric);
    QCOMPARE(faults.malformedListing, DeviceFaults::MalformedListing::BrokenXml);
    // Repeating the option adds to the list in the order given. The typed text b\0c is four
    // characters and decodes to three bytes; the explicit 3 is needed because a plain literal
    // would end at the NUL.
    QCOMPARE(faults.hostileNames, (QList<QByteArray>{"../a", QByteArray("b\0c", 3)}));
    QCOMPARE(faults.listingFaultFolder, 6);
    QCOMPARE(faults.splitPauseMs, 9);
    // "nul" means one byte of value 0, which differs from the empty array that "none" gives.
    QCOMPARE(faults.afterTerminator, QByteArray(1, '\0'));
    QCOMPARE(faults.trickleMs, 250);
    QCOMPARE(faults.endlessFrameRequest, 4);
    // 1073741824 is 2 to the power of 30. The cast gives both sides the 64-bit type QCOMPARE
    // needs.
    QCOMPARE(faults.endlessFrameBytes, qint64(1) << 30);
    QCOMPARE(faults.uploadReceipt, DeviceFaults::UploadReceipt::OtherWords);
    QCOMPARE(faults.uploadReceiptDelayMs, 1500);
    QCOMPARE(faults.hugeListingBytes, 5000000);
}

// Options that only switch a fault on, and what they set besides.
void TestDeviceCommandLine::switches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<DeviceFaults>("expected");
    // Starts from the defaults and changes just the fields the option should set, so the row also
    // shows what must stay as it was. --trickle turns on the stall by itself, without
    // --stall-request.
    DeviceFaults trickle;
    trickle.stall = true;
    trickle.trickleMs = 40;
    QTest::newRow("trickle stalls every request")
        << QStringList{QStringLiteral("--trickle"), QStringLiteral("40")} << trickle;
    // The copy keeps stall and the 40 ms, so the row shows that --stall-request narrows a trickle
    // to one request without undoing it.
    DeviceFaults trickleSecond = trickle;
    trickleSecond.stallOnlyRequest = 2;
    QTest::newRow("trickle on the second request")
        << QStringList{QStringLiteral("--trickle"), QStringLiteral("40"), QStringLiteral("--stall-request"),
                       QStringLiteral("2")}
        << trickleSecond;
    // The bare switch stands for request 1, and the byte limit keeps its default.
    DeviceFaults endless;
    endless.endlessFrameRequest = 1;
    QTest::newRow("endless frame: the first request") << QStringList{QStringLiteral("--endless-frame")} << endless;
    // The word "none" has a separate meaning for each of the two options: no byte after the
    // terminator, and no receipt for an upload.
    DeviceFaults none;
    none.afterTerminator = QByteArray();
    none.uploadReceipt = DeviceFaults::UploadReceipt::None;
    QTest::newRow("no byte after, no receipt")
        << QStringList{QStringLiteral("--after-byte"), QStringLiteral("none"), QStringLiteral("--upload-receipt"),
                       QStringLiteral("none")}
        << none;
    // A single character is taken literally; only lf, nul and none are read as words.
    DeviceFaults letter;
    letter.afterTerminator = "x";
    QTest::newRow("a letter after") << QStringList{QStringLiteral("--after-byte"), QStringLiteral("x")} << letter;
    // Space (0x20) and tilde (0x7e) are the two ends of printable ASCII. Their neighbours outside
    // the range are among the refused values.
    DeviceFaults space;
    space.afterTerminator = " ";
    QTest::newRow("a space after") << QStringList{QStringLiteral("--after-byte"), QStringLiteral(" ")} << space;
    DeviceFaults tilde;
    tilde.afterTerminator = "~";
    QTest::newRow("a tilde after") << QStringList{QStringLiteral("--after-byte"), QStringLiteral("~")} << tilde;
}

// Compares only the fields that the rows above can change. A row that sets another field needs a
// comparison here, or it passes without checking it.
void TestDeviceCommandLine::switches()
{
    QFETCH(QStringList, arguments);
    QFETCH(DeviceFaults, expected);
    DeviceOptions options;
    QString error;
    // --root is added here so that the rows hold nothing but the options they are about.
    QVERIFY2(parse(arguments + QStringList{QStringLiteral("--root"), root.path()}, options, error), qPrintable(error));
    const DeviceFaults &faults = options.faults;
    QCOMPARE(faults.stall, expected.stall);
    QCOMPARE(faults.stallOnlyRequest, expected.stallOnlyRequest);
    QCOMPARE(faults.trickleMs, expected.trickleMs);
    QCOMPARE(faults.endlessFrameRequest, expected.endlessFrameRequest);
    QCOMPARE(faults.endlessFrameBytes, expected.endlessFrameBytes);
    QCOMPARE(faults.afterTerminator, expected.afterTerminator);
    QCOMPARE(faults.uploadReceipt, expected.uploadReceipt);
}

// The options of the download and upload faults, the size text, unasked frames and answers sent twice, and what
// they set.
void TestDeviceCommandLine::downloadAndUploadFaults_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<DeviceFaults>("expected");
    using Servings = DeviceFaults::Servings;

    // The argument is the five characters 100\r, and the stored text is four bytes ending in a
    // real carriage return.
    DeviceFaults sizeText;
    sizeText.listedSizeText = QByteArray("100\r");
    QTest::newRow("size text with an escape")
        << QStringList{QStringLiteral("--size-text"), QStringLiteral("100\\r")} << sizeText;
    // Assigning an empty array still gives the optional a value, so this row differs from not
    // using --size-text.
    DeviceFaults emptySizeText;
    emptySizeText.listedSizeText = QByteArray();
    QTest::newRow("empty size text") << QStringList{QStringLiteral("--size-text"), QStringLiteral("")} << emptySizeText;
    // 2147483648 is one more than the largest signed 32-bit integer. It is kept as text, so
    // nothing is converted or cut off on the way.
    DeviceFaults largeSizeText;
    largeSizeText.listedSizeText = QByteArray("2147483648");
    QTest::newRow("size text beyond 31 bits")
        << QStringList{QStringLiteral("--size-text"), QStringLiteral("2147483648")} << largeSizeText;

    // The suffixes are powers of 1024: 5G is 5368709120 bytes, 1536k is 1572864 and 3M is 3145728.
    // The size follows the last colon, so "a:b/k.bin:1536k" keeps the colon in its path. The cast
    // on 5 is needed because 5 << 30 does not fit an int. A size of 0 is allowed.
    DeviceFaults generated;
    generated.generatedFiles = {{"/eTablet/var/ebook/big.bin", qint64(5) << 30},
                                {"/eTablet/var/photos/a:b/k.bin", 1536 * 1024},
                                {"/mnt/extsdcard/m.bin", 3 << 20},
                                {"/eTablet/var/voicememo/n.bin", 12},
                                {"/eTablet/var/music/empty.mp3", 0}};
    QTest::newRow("generated files, sizes with and without a suffix")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/big.bin:5G"),
                       QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/photos/a:b/k.bin:1536k"),
                       QStringLiteral("--generated-file"), QStringLiteral("/mnt/extsdcard/m.bin:3M"),
                       QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/voicememo/n.bin:12"),
                       QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/music/empty.mp3:0")}
        << generated;

    // Seven bytes: a NUL, the five letters and a line feed. The length is given because the first
    // byte would otherwise end the literal at once.
    DeviceFaults after;
    after.dataAfterFile = QByteArray("\0extra\n", 7);
    QTest::newRow("data after files")
        << QStringList{QStringLiteral("--data-after-file"), QStringLiteral("\\0extra\\n")} << after;
    // Copies the row above, as the delay is accepted only together with the data it delays.
    DeviceFaults late = after;
    late.dataAfterFileDelayMs = 250;
    QTest::newRow("data after files, late")
        << QStringList{QStringLiteral("--data-after-file"), QStringLiteral("\\0extra\\n"),
                       QStringLiteral("--data-after-file-delay"), QStringLiteral("250")}
        << late;

    // The number ends at the first colon, so "3:a:b" means request 3 with the text "a:b", and "1:"
    // is an empty frame. Frames keep the order given, and one request may have several, as request
    // 3 does here.
    DeviceFaults unasked;
    unasked.unaskedFrames = {{3, "status\nbattery\n80"}, {17, "downloadfile\n0\n5"}, {3, "a:b"}, {1, ""}};
    QTest::newRow("unasked frames")
        << QStringList{QStringLiteral("--unasked-frame"), QStringLiteral("3:status\\nbattery\\n80"),
                       QStringLiteral("--unasked-frame"), QStringLiteral("17:downloadfile\\n0\\n5"),
                       QStringLiteral("--unasked-frame"), QStringLiteral("3:a:b"), QStringLiteral("--unasked-frame"),
                       QStringLiteral("1:")}
        << unasked;

    // "once" maps to the first serving alone. The two faults are set separately, so both can be
    // active in one run.
    DeviceFaults once;
    once.badDigest = Servings::FirstOnly;
    once.corruptFile = Servings::FirstOnly;
    QTest::newRow("digest and content wrong once")
        << QStringList{QStringLiteral("--bad-digest"), QStringLiteral("once"), QStringLiteral("--corrupt-file"),
                       QStringLiteral("once")}
        << once;
    // This row and the next set one fault each, which would show the two options writing to each
    // other's field.
    DeviceFaults always;
    always.badDigest = Servings::Every;
    QTest::newRow("digest always wrong")
        << QStringList{QStringLiteral("--bad-digest"), QStringLiteral("always")} << always;
    DeviceFaults corrupt;
    corrupt.corruptFile = Servings::Every;
    QTest::newRow("content always wrong")
        << QStringList{QStringLiteral("--corrupt-file"), QStringLiteral("always")} << corrupt;

    // Two independent upload faults share the row; the pause is in milliseconds.
    DeviceFaults uploads;
    uploads.closeDataAfterReceipt = true;
    uploads.uploadReadPauseMs = 20;
    QTest::newRow("data closed after receipts, slow reading")
        << QStringList{QStringLiteral("--close-data-after-receipt"), QStringLiteral("--upload-read-pause"),
                       QStringLiteral("20")}
        << uploads;

    using Field = DeviceFaults::DigestField;
    // The first element names its type so that the compiler can build the list; the others are
    // converted to it. "md5" gives the default value and shows that it can also be asked for by
    // name.
    for (const auto &[name, field] : {std::pair{"md5", Field::Md5}, {"counter", Field::Counter}, {"none", Field::None}}) {
        DeviceFaults digest;
        digest.digestField = field;
        QTest::addRow("digest field %s", name)
            << QStringList{QStringLiteral("--digest-field"), QString::fromUtf8(name)} << digest;
    }
    DeviceFaults paths;
    paths.corruptPaths = {"/eTablet/var/ebook/a.txt", "/eTablet/var/photos/Camera/M\xc3\xa4rz.jpg"};
    paths.corruptFile = Servings::FirstOnly;
    QTest::newRow("spoiled paths, other files once")
        << QStringList{QStringLiteral("--corrupt-path"), QStringLiteral("/eTablet/var/ebook/a.txt"),
                       QStringLiteral("--corrupt-file"), QStringLiteral("once"), QStringLiteral("--corrupt-path"),
                       QStringLiteral("/eTablet/var/photos/Camera/M\u00e4rz.jpg")}
        << paths;
    // The numbers stay in the order given and are not sorted.
    DeviceFaults twice;
    twice.repliedTwice = {3, 1};
    QTest::newRow("answers sent twice")
        << QStringList{QStringLiteral("--reply-twice"), QStringLiteral("3"), QStringLiteral("--reply-twice"),
                       QStringLiteral("1")}
        << twice;
    // The third value marks a frame sent in the same write as the answer. Although "2:alone" comes
    // second on the command line, it is expected first: frames of --unasked-frame are listed
    // before those of --unasked-frame-with-reply, and the order given holds only within each
    // option.
    DeviceFaults inAnswers;
    inAnswers.unaskedFrames = {{2, "alone"}, {2, "with\nreply", true}, {1, "a:b", true}};
    QTest::newRow("frames in answers' writes, and one on its own")
        << QStringList{QStringLiteral("--unasked-frame-with-reply"), QStringLiteral("2:with\\nreply"),
                       QStringLiteral("--unasked-frame"), QStringLiteral("2:alone"),
                       QStringLiteral("--unasked-frame-with-reply"), QStringLiteral("1:a:b")}
        << inAnswers;
    // A count above 0 limits the extra bytes to that many files.
    DeviceFaults firstFiles = after;
    firstFiles.dataAfterFileCount = 3;
    QTest::newRow("data after the first three files")
        << QStringList{QStringLiteral("--data-after-file"), QStringLiteral("\\0extra\\n"),
                       QStringLiteral("--data-after-file-count"), QStringLiteral("3")}
        << firstFiles;
    // 0 means no limit and equals the default, so the expected value is the plain row from above.
    // The count stands before --data-after-file, which shows that the dependency does not hang on
    // the order of the options.
    QTest::newRow("data after every file, counted as 0")
        << QStringList{QStringLiteral("--data-after-file-count"), QStringLiteral("0"), QStringLiteral("--data-after-file"),
                       QStringLiteral("\\0extra\\n")}
        << after;

    // Holding receipts back is allowed with any kind that sends one, including the kind without a
    // digest.
    DeviceFaults held;
    held.uploadReceipt = DeviceFaults::UploadReceipt::NoDigest;
    held.lateUploadReceipt = true;
    QTest::newRow("receipts without a digest, held")
        << QStringList{QStringLiteral("--upload-receipt"), QStringLiteral("no-digest"),
                       QStringLiteral("--upload-receipt-late")}
        << held;
    // Upload numbers count from 1, and 0 stands for every upload. Both are stored as given, and
    // the 0 does not replace the 2. The failure words go through the escapes, so \n becomes a line
    // feed.
    DeviceFaults discarded;
    discarded.discardedUploads = {2, 0};
    discarded.uploadFailureWords = QByteArray("uploadfile\nnot stored");
    QTest::newRow("uploads discarded, failures in given words")
        << QStringList{QStringLiteral("--upload-discard"), QStringLiteral("2"), QStringLiteral("--upload-discard"),
                       QStringLiteral("0"), QStringLiteral("--upload-failure-words"),
                       QStringLiteral("uploadfile\\nnot stored")}
        << discarded;
    // An empty argument is a value: the optional is set and holds no bytes, unlike the default.
    DeviceFaults silentFailures;
    silentFailures.uploadFailureWords = QByteArray();
    QTest::newRow("failures in no words")
        << QStringList{QStringLiteral("--upload-failure-words"), QString()} << silentFailures;
    // The digest option comes before the receipt kind it depends on, so the combination can be
    // judged only once both have been read.
    DeviceFaults wrongDigest;
    wrongDigest.uploadReceipt = DeviceFaults::UploadReceipt::OtherWords;
    wrongDigest.wrongReceiptDigest = true;
    QTest::newRow("a wrong digest in receipts in other words")
        << QStringList{QStringLiteral("--upload-receipt-digest"), QStringLiteral("wrong"),
                       QStringLiteral("--upload-receipt"), QStringLiteral("other-words")}
        << wrongDigest;
    // "right" is the default spelled out, so nothing may differ from an untouched structure.
    QTest::newRow("the right digest in receipts")
        << QStringList{QStringLiteral("--upload-receipt-digest"), QStringLiteral("right")} << DeviceFaults{};
}

// Like switches(), this compares chosen fields, so a fault added to the table needs its own line
// below. Lists are compared element by element, which makes their order part of the check.
void TestDeviceCommandLine::downloadAndUploadFaults()
{
    QFETCH(QStringList, arguments);
    QFETCH(DeviceFaults, expected);
    DeviceOptions options;
    QString error;
    QVERIFY2(parse(arguments + QStringList{QStringLiteral("--root"), root.path()}, options, error), qPrintable(error));
    const DeviceFaults &faults = options.faults;
    // Both lines are needed. With value_or() alone, an unset text would equal a text that really
    // reads "none"; with has_value() alone, a wrong text would pass.
    QCOMPARE(faults.listedSizeText.has_value(), expected.listedSizeText.has_value());
    QCOMPARE(faults.listedSizeText.value_or("none"), expected.listedSizeText.value_or("none"));
    QCOMPARE(faults.generatedFiles, expected.generatedFiles);
    QCOMPARE(faults.dataAfterFile, expected.dataAfterFile);
    QCOMPARE(faults.dataAfterFileDelayMs, expected.dataAfterFileDelayMs);
    QCOMPARE(faults.unaskedFrames, expected.unaskedFrames);
    QCOMPARE(faults.badDigest, expected.badDigest);
    QCOMPARE(faults.corruptFile, expected.corruptFile);
    QCOMPARE(faults.closeDataAfterReceipt, expected.closeDataAfterReceipt);
    QCOMPARE(faults.uploadReadPauseMs, expected.uploadReadPauseMs);
    QCOMPARE(faults.digestField, expected.digestField);
    QCOMPARE(faults.corruptPaths, expected.corruptPaths);
    QCOMPARE(faults.repliedTwice, expected.repliedTwice);
    QCOMPARE(faults.dataAfterFileCount, expected.dataAfterFileCount);
    QCOMPARE(faults.uploadReceipt, expected.uploadReceipt);
    QCOMPARE(faults.lateUploadReceipt, expected.lateUploadReceipt);
    QCOMPARE(faults.wrongReceiptDigest, expected.wrongReceiptDigest);
    // The same pair of checks keeps unset failure words apart from empty ones.
    QCOMPARE(faults.uploadFailureWords.has_value(), expected.uploadFailureWords.has_value());
    QCOMPARE(faults.uploadFailureWords.value_or("none"), expected.uploadFailureWords.value_or("none"));
    QCOMPARE(faults.discardedUploads, expected.discardedUploads);
}

// Each row pairs one refused command line with its complete message. Rows leave out --root, which
// refusedValues() adds, and otherwise hold just what is needed to reach the check in question.
void TestDeviceCommandLine::refusedValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The message repeats the argument as typed, size included, so the rows pass the same text
    // here and on the command line.
    auto generatedFileError = [](const QString &given) {
        return QStringLiteral("--generated-file needs DEVICEPATH:SIZE, a path inside a device folder (such as "
                              "/eTablet/var/ebook/big.bin) and a size such as 5368709120 or 5G; not ")
               + given;
    };
    // The name of this row is used by refusedValues() to leave --root out. If it is renamed there
    // or here alone, a root is added, parsing succeeds and the row fails.
    QTest::newRow("no root") << QStringList{}
        << QStringLiteral("--root DIR is required");
    QTest::newRow("root missing") << QStringList{QStringLiteral("--root"), QStringLiteral("/nonexistent/device/root")}
        << QStringLiteral("--root /nonexistent/device/root is not a directory");
    // Names are not looked up; only a numeric address is accepted.
    QTest::newRow("host not an address") << QStringList{QStringLiteral("--host"), QStringLiteral("device.local")}
        << QStringLiteral("--host needs an IP address");
    // Ports have 16 bits, so 70000 must be refused and not wrapped to 4464.
    QTest::newRow("port too large") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")}
        << QStringLiteral("--port needs a port number from 0 to 65535");
    QTest::newRow("data port not a number") << QStringList{QStringLiteral("--dataport"), QStringLiteral("x")}
        << QStringLiteral("--dataport needs a port number from 0 to 65535");
    // Requests are counted from 1, so 0 can never match one.
    QTest::newRow("stall request 0") << QStringList{QStringLiteral("--stall-request"), QStringLiteral("0")}
        << QStringLiteral("--stall-request needs a request number of 1 or more");
    // The next rows take the KIND:N form apart: no colon, an unknown kind and a negative count
    // share one message.
    QTest::newRow("close-after without kind") << QStringList{QStringLiteral("--close-after"), QStringLiteral("100")}
        << QStringLiteral("--close-after needs listing:N, file:N or upload:N");
    QTest::newRow("close-after unknown kind")
        << QStringList{QStringLiteral("--close-after"), QStringLiteral("greeting:1")}
        << QStringLiteral("--close-after needs listing:N, file:N or upload:N");
    QTest::newRow("close-after negative") << QStringList{QStringLiteral("--close-after"), QStringLiteral("file:-1")}
        << QStringLiteral("--close-after needs listing:N, file:N or upload:N");
    // "upload" is a known kind for --close-after but not here, so each option has to check its own
    // set of kinds.
    QTest::newRow("length delta on uploads")
        << QStringList{QStringLiteral("--length-delta"), QStringLiteral("upload:1")}
        << QStringLiteral("--length-delta needs listing:DELTA or file:DELTA");
    QTest::newRow("bad length unknown kind")
        << QStringList{QStringLiteral("--bad-length"), QStringLiteral("file:huge")}
        << QStringLiteral("--bad-length needs listing or file, a colon, and negative or text");
    QTest::newRow("unknown flaw") << QStringList{QStringLiteral("--malformed-listing"), QStringLiteral("garbled")}
        << QStringLiteral("--malformed-listing needs one of: folder-field, xml-size, trailing-bytes, broken-xml, nul");
    QTest::newRow("slow chunk 0") << QStringList{QStringLiteral("--slow-chunk"), QStringLiteral("0")}
        << QStringLiteral("--slow-chunk needs a size of 1 or more");
    // The folder is given by number, not by name.
    QTest::newRow("fault folder not a number")
        << QStringList{QStringLiteral("--listing-fault-folder"), QStringLiteral("music")}
        << QStringLiteral("--listing-fault-folder needs a folder number");
    // A word of two letters is neither a keyword nor a single character, so it is refused instead
    // of being cut to its first letter.
    QTest::newRow("after byte unknown") << QStringList{QStringLiteral("--after-byte"), QStringLiteral("cr")}
        << QStringLiteral("--after-byte needs lf, nul, none or one printable ASCII character");
    // Qt's parser takes the next argument as the value even when it starts with a dash, so "-1"
    // reaches the range check and is not read as an option.
    QTest::newRow("split pause negative") << QStringList{QStringLiteral("--split-pause"), QStringLiteral("-1")}
        << QStringLiteral("--split-pause needs a number of 0 or more");
    QTest::newRow("trickle 0") << QStringList{QStringLiteral("--trickle"), QStringLiteral("0")}
        << QStringLiteral("--trickle needs a number of 1 or more");
    QTest::newRow("endless request 0") << QStringList{QStringLiteral("--endless-request"), QStringLiteral("0")}
        << QStringLiteral("--endless-request needs a number of 1 or more");
    // An option that only adjusts another is refused on its own instead of being silently ignored.
    QTest::newRow("endless bytes without an endless frame")
        << QStringList{QStringLiteral("--endless-bytes"), QStringLiteral("100")}
        << QStringLiteral("--endless-bytes needs --endless-frame or --endless-request");
    // --endless-frame is given so that the dependency is met and the range of the number is what
    // fails.
    QTest::newRow("endless bytes negative")
        << QStringList{QStringLiteral("--endless-frame"), QStringLiteral("--endless-bytes"), QStringLiteral("-1")}
        << QStringLiteral("--endless-bytes needs a number of 0 or more");
    QTest::newRow("upload receipt unknown") << QStringList{QStringLiteral("--upload-receipt"), QStringLiteral("maybe")}
        << QStringLiteral("--upload-receipt needs one of: stored, none, no-digest, other-words");
    QTest::newRow("upload receipt delay not a number")
        << QStringList{QStringLiteral("--upload-receipt-delay"), QStringLiteral("soon")}
        << QStringLiteral("--upload-receipt-delay needs a number of 0 or more");
    QTest::newRow("huge listing 0") << QStringList{QStringLiteral("--huge-listing"), QStringLiteral("0")}
        << QStringLiteral("--huge-listing needs a number of 1 or more");
    QTest::newRow("after byte: two characters") << QStringList{QStringLiteral("--after-byte"), QStringLiteral("xy")}
        << QStringLiteral("--after-byte needs lf, nul, none or one printable ASCII character");
    // A tab is one character but lies below the space, so the length alone does not decide.
    QTest::newRow("after byte: a control character")
        << QStringList{QStringLiteral("--after-byte"), QStringLiteral("\t")}
        << QStringLiteral("--after-byte needs lf, nul, none or one printable ASCII character");
    // DEL is 0x7f, the value just after the tilde that is still accepted.
    QTest::newRow("after byte: DEL") << QStringList{QStringLiteral("--after-byte"), QStringLiteral("\x7f")}
        << QStringLiteral("--after-byte needs lf, nul, none or one printable ASCII character");
    // One character in the argument, but two bytes in UTF-8 and outside ASCII.
    QTest::newRow("after byte: not ASCII") << QStringList{QStringLiteral("--after-byte"), QStringLiteral("\u00e9")}
        << QStringLiteral("--after-byte needs lf, nul, none or one printable ASCII character");
    // The rows up to the 64-bit one break the size: missing, empty, negative, with an unknown
    // unit, a unit without digits, and too large.
    QTest::newRow("generated file without a size")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/a.bin")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/a.bin"));
    QTest::newRow("generated file, size empty")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/a.bin:")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/a.bin:"));
    QTest::newRow("generated file, negative size")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/a.bin:-1")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/a.bin:-1"));
    QTest::newRow("generated file, unknown unit")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/a.bin:5T")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/a.bin:5T"));
    QTest::newRow("generated file, a unit alone")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/a.bin:G")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/a.bin:G"));
    // 9000000000 fits 64 bits by itself, but times 1073741824 it is about 9.66e18, above the
    // signed limit of about 9.22e18. The overflow therefore has to be caught when the unit is
    // applied, not when the digits are read.
    QTest::newRow("generated file, size beyond 64 bits")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/a.bin:9000000000G")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/a.bin:9000000000G"));
    // From here the size is valid and the path is at fault: relative, outside the device folders,
    // the folder itself, leading out, or with an empty part.
    QTest::newRow("generated file, relative path")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("eTablet/var/ebook/a.bin:1")}
        << generatedFileError(QStringLiteral("eTablet/var/ebook/a.bin:1"));
    QTest::newRow("generated file outside the folders")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/etc/passwd:1")}
        << generatedFileError(QStringLiteral("/etc/passwd:1"));
    QTest::newRow("generated file, a device folder itself")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/:1")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/:1"));
    // The text begins with a device folder, yet it resolves to /eTablet/x. Comparing the beginning
    // of the path is not enough to refuse it.
    QTest::newRow("generated file leading out")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/../../x:1")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/../../x:1"));
    QTest::newRow("generated file, empty name")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook//x:1")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook//x:1"));
    // A path ending in a slash names a folder, and a generated file needs a name of its own.
    QTest::newRow("generated file, trailing slash")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/x/:1")}
        << generatedFileError(QStringLiteral("/eTablet/var/ebook/x/:1"));
    // The sizes differ, so the path alone decides what counts as a duplicate, and the message
    // names it without a size.
    QTest::newRow("generated file given twice")
        << QStringList{QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/x:1"),
                       QStringLiteral("--generated-file"), QStringLiteral("/eTablet/var/ebook/x:2")}
        << QStringLiteral("--generated-file /eTablet/var/ebook/x is given twice");
    // Empty is refused here, while --size-text accepts it: adding no bytes after a file would be
    // no fault at all.
    QTest::newRow("data after files empty") << QStringList{QStringLiteral("--data-after-file"), QStringLiteral("")}
        << QStringLiteral("--data-after-file needs at least one byte");
    QTest::newRow("delay of data after files alone")
        << QStringList{QStringLiteral("--data-after-file-delay"), QStringLiteral("10")}
        << QStringLiteral("--data-after-file-delay needs --data-after-file");
    // The data is supplied so that the row reaches the range check and not the missing dependency.
    QTest::newRow("delay of data after files negative")
        << QStringList{QStringLiteral("--data-after-file"), QStringLiteral("x"),
                       QStringLiteral("--data-after-file-delay"), QStringLiteral("-1")}
        << QStringLiteral("--data-after-file-delay needs a number of 0 or more");
    // The number must be present, numeric and at least 1; these three rows break one of those each
    // and share a message.
    QTest::newRow("unasked frame before request 0")
        << QStringList{QStringLiteral("--unasked-frame"), QStringLiteral("0:x")}
        << QStringLiteral("--unasked-frame needs K:TEXT, K a request number of 1 or more");
    QTest::newRow("unasked frame without a number")
        << QStringList{QStringLiteral("--unasked-frame"), QStringLiteral("status")}
        << QStringLiteral("--unasked-frame needs K:TEXT, K a request number of 1 or more");
    QTest::newRow("unasked frame, number not a number")
        << QStringList{QStringLiteral("--unasked-frame"), QStringLiteral("one:x")}
        << QStringLiteral("--unasked-frame needs K:TEXT, K a request number of 1 or more");
    // Only the words once and always are known, so a count in words is refused as well.
    QTest::newRow("bad digest unknown") << QStringList{QStringLiteral("--bad-digest"), QStringLiteral("twice")}
        << QStringLiteral("--bad-digest needs one of: once, always");
    QTest::newRow("corrupt file unknown") << QStringList{QStringLiteral("--corrupt-file"), QStringLiteral("sometimes")}
        << QStringLiteral("--corrupt-file needs one of: once, always");
    // A pause of 0 would change nothing, so the smallest value is 1; delays such as
    // --upload-receipt-delay accept 0.
    QTest::newRow("upload read pause 0") << QStringList{QStringLiteral("--upload-read-pause"), QStringLiteral("0")}
        << QStringLiteral("--upload-read-pause needs a number of 1 or more");

    QTest::newRow("digest field unknown") << QStringList{QStringLiteral("--digest-field"), QStringLiteral("sha1")}
                                          << QStringLiteral("--digest-field needs one of: md5, counter, none");
    // %1 is filled with the path as given, which leaves nothing after "not " for the empty path.
    const QString corruptPathError = QStringLiteral("--corrupt-path needs the path of a file inside a device folder, "
                                                    "such as /eTablet/var/ebook/a.txt; not %1");
    // These paths fail for the same reasons as those of --generated-file, but without a size. The
    // empty string is the case of a path not filled in.
    for (const char *path : {"/etc/passwd", "/eTablet/var/ebook/", "eTablet/var/ebook/a.txt",
                             "/eTablet/var/ebook/../a.txt", "/eTablet/var/ebook//a.txt", ""}) {
        const QString given = QString::fromUtf8(path);
        // The empty path gets the word "empty" in its row name, so that it can be told apart in
        // the output.
        QTest::addRow("corrupt path %s", *path ? path : "empty") << QStringList{QStringLiteral("--corrupt-path"), given}
                                               << corruptPathError.arg(given);
    }
    const QString replyTwiceError = QStringLiteral("--reply-twice needs a request number of 1 or more");
    // 3000000000 is a plain number but exceeds the 32-bit limit of 2147483647, so it must be
    // refused and not wrapped.
    for (const char *number : {"0", "-1", "x", "3000000000"})
        QTest::addRow("reply twice %s", number) << QStringList{QStringLiteral("--reply-twice"), QString::fromUtf8(number)}
                                                << replyTwiceError;
    // Same form as --unasked-frame, but the message has to name the option that was really used.
    const QString withReplyError = QStringLiteral("--unasked-frame-with-reply needs K:TEXT, K a request number of 1 "
                                                  "or more");
    QTest::newRow("frame in an answer's write before request 0")
        << QStringList{QStringLiteral("--unasked-frame-with-reply"), QStringLiteral("0:x")} << withReplyError;
    QTest::newRow("frame in an answer's write without a number")
        << QStringList{QStringLiteral("--unasked-frame-with-reply"), QStringLiteral("status")} << withReplyError;
    // As with the delay, a count without data to count is refused.
    QTest::newRow("count of files with bytes after them alone")
        << QStringList{QStringLiteral("--data-after-file-count"), QStringLiteral("2")}
        << QStringLiteral("--data-after-file-count needs --data-after-file");
    QTest::newRow("count of files with bytes after them negative")
        << QStringList{QStringLiteral("--data-after-file"), QStringLiteral("x"), QStringLiteral("--data-after-file-count"),
                       QStringLiteral("-1")}
        << QStringLiteral("--data-after-file-count needs a number of 0 or more");
    // 0 is valid for this option, so the first refused number is -1.
    const QString discardError = QStringLiteral("--upload-discard needs an upload number of 1 or more, or 0 for every "
                                                "upload");
    QTest::newRow("upload discard negative") << QStringList{QStringLiteral("--upload-discard"), QStringLiteral("-1")}
                                             << discardError;
    QTest::newRow("upload discard not a number")
        << QStringList{QStringLiteral("--upload-discard"), QStringLiteral("first")} << discardError;
    QTest::newRow("receipt digest unknown")
        << QStringList{QStringLiteral("--upload-receipt-digest"), QStringLiteral("maybe")}
        << QStringLiteral("--upload-receipt-digest needs one of: right, wrong");
    // The message names both options, because either of them can be changed to resolve the
    // conflict.
    const QString wrongDigestError = QStringLiteral("--upload-receipt-digest wrong needs receipts with a digest: "
                                                    "--upload-receipt stored or other-words");
    // These two kinds of receipt carry no digest that could be wrong. Each value is valid alone;
    // only the combination is refused.
    for (const char *mode : {"no-digest", "none"})
        QTest::addRow("wrong receipt digest, receipts %s", mode)
            << QStringList{QStringLiteral("--upload-receipt"), QString::fromUtf8(mode),
                           QStringLiteral("--upload-receipt-digest"), QStringLiteral("wrong")}
            << wrongDigestError;
    // Without receipts there is no message that could carry the words.
    QTest::newRow("failure words without receipts")
        << QStringList{QStringLiteral("--upload-receipt"), QStringLiteral("none"), QStringLiteral("--upload-failure-words"),
                       QStringLiteral("uploadfile\\nrejected")}
        << QStringLiteral("--upload-failure-words needs receipts, not --upload-receipt none");
    QTest::newRow("held receipts without receipts")
        << QStringList{QStringLiteral("--upload-receipt"), QStringLiteral("none"), QStringLiteral("--upload-receipt-late")}
        << QStringLiteral("--upload-receipt-late needs receipts, not --upload-receipt none");
}

// Checks that parsing fails and that the message matches to the letter, so a changed wording must
// be changed in the table too.
void TestDeviceCommandLine::refusedValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // Adds a valid root unless the row has its own or is the one about its absence. Otherwise the
    // missing root could be reported in place of the fault under test. The tag is compared with a
    // QByteArray so that the text counts and not the pointer.
    if (!arguments.contains(QLatin1String("--root")) && QTest::currentDataTag() != QByteArray("no root"))
        arguments += QStringList{QStringLiteral("--root"), root.path()};
    DeviceOptions options;
    QString error;
    // options may be partly filled after a refusal, so only the error is looked at.
    QVERIFY(!parse(arguments, options, error));
    QCOMPARE(error, message);
}

// The left column is what a user types and the right one the bytes it stands for. The C++ literals
// double each backslash, so "a\\0b" is the four characters a\0b. Plain literals in the first
// column are turned into QString by Qt Test.
void TestDeviceCommandLine::escapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "a.txt" << QByteArray("a.txt");
    // The length 3 keeps the NUL and the b, which would be lost in a plain literal.
    QTest::newRow("NUL") << "a\\0b" << QByteArray("a\0b", 3);
    QTest::newRow("controls") << "\\t\\n\\r" << QByteArray("\t\n\r");
    // Exactly two digits belong to \x, so "[0m" stays as text, and the digits may be in either
    // case.
    QTest::newRow("hex") << "\\x1b[0m\\x7F" << QByteArray("\x1b[0m\x7f");
    // A doubled backslash gives one backslash and uses up both, so the 0 after it stays a digit
    // and does not become a NUL.
    QTest::newRow("backslash") << "a\\\\0" << QByteArray("a\\0");
    // \x with one digit is no escape, and its three characters pass through unchanged instead of
    // being dropped or refused.
    QTest::newRow("incomplete hex kept") << "\\x4" << QByteArray("\\x4");
    // With nothing after it, the backslash stands for itself, and the decoder must not read past
    // the end.
    QTest::newRow("trailing backslash kept") << "a\\" << QByteArray("a\\");
    QTest::newRow("UTF-8") << "M\u00e4rchen" << QByteArray("M\xc3\xa4rchen");
    // Doubled backslashes let the six characters of the frame terminator, which are real
    // backslashes and letters, be written inside a text. A single \n would become a line feed
    // instead.
    QTest::newRow("terminator text") << "a\\\\n::\\\\nb" << QByteArray("a\\n::\\nb");
    QTest::newRow("character: C1 control") << "\\u0085" << QByteArray("\xc2\x85");
    // Four digits are taken and "name" follows as text; U+202E takes three bytes in UTF-8.
    QTest::newRow("character: bidi override") << "\\u202Ename" << QByteArray("\xe2\x80\xaename");
    QTest::newRow("character in lower case") << "\\u202e" << QByteArray("\xe2\x80\xae");
    // With fewer than four digits the text is kept as typed, just as for \x.
    QTest::newRow("incomplete character kept") << "\\u20" << QByteArray("\\u20");
}

void TestDeviceCommandLine::escapes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(decodeEscapes(text), bytes);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestDeviceCommandLine)
#include "tst_devicecommandline.moc"
