// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicecommandline.h"

#include "devicefolders.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

namespace {

using Transfer = DeviceFaults::Transfer;

// Matches the name exactly, in lower case. uploadAllowed is true only for --close-after, so
// upload:100 passes there but is refused by --length-delta, whose KIND is listing or file. An
// empty name, which a failed splitKindValue() leaves in a fresh variable, matches nothing.
std::optional<Transfer> transferNamed(const QString &name, bool uploadAllowed)
{
    if (name == QLatin1String("listing"))
        return Transfer::Listing;
    if (name == QLatin1String("file"))
        return Transfer::File;
    if (name == QLatin1String("upload") && uploadAllowed)
        return Transfer::Upload;
    return std::nullopt;
}

// "KIND:VALUE" split into its two parts.
bool splitKindValue(const QString &text, QString &kind, QString &value)
{
    // The first colon splits, so later ones stay in the value: "2:a:b" gives "2" and "a:b".
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // No colon (-1) and an empty kind (0) both fail, and kind and value then keep whatever they
    // held before, so callers must look at the result first. An empty value passes and is left to
    // the caller: "file:" fails in --close-after for want of a number, while "2:" is an
    // --unasked-frame with an empty body.
    if (colon <= 0)
        return false;
    kind = text.left(colon);
    value = text.mid(colon + 1);
    return true;
}

// Reads the value given or, without one, the default from addDeviceOptions(). port is written only
// on success.
bool readPort(const QCommandLineParser &parser, const QString &name, quint16 &port, QString &error)
{
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    // An empty text, abc and -1 clear ok. 65536 converts well and is stopped by the range check;
    // the cast to quint16 would turn it into 0, which asks for a free port.
    if (!ok || value > 65535) {
        error = QStringLiteral("--%1 needs a port number from 0 to 65535").arg(name);
        return false;
    }
    port = quint16(value);
    return true;
}

// Works on parser.value(), so an option with a default in addDeviceOptions() can be read without
// asking isSet(). One without a default would give an empty text and fail when it is not given,
// which is why --stall-request and --endless-bytes are read only when set. count is written in
// either case, with 0 when the text is no number.
bool readCount(const QCommandLineParser &parser, const QString &name, qint64 &count, QString &error)
{
    bool ok = false;
    count = parser.value(name).toLongLong(&ok);
    if (!ok || count < 0) {
        error = QStringLiteral("--%1 needs a number of 0 or more").arg(name);
        return false;
    }
    return true;
}

// A count of at least 1, when the option is given; value keeps its default otherwise.
template<typename Number>
bool readPositive(const QCommandLineParser &parser, const QString &name, Number &value, QString &error,
                  qint64 largest = std::numeric_limits<Number>::max())
{
    // This comes before readCount() because the options read here have no default in the parser:
    // the empty text of an option not given would count as an error.
    if (!parser.isSet(name))
        return true;
    qint64 count = 0;
    if (!readCount(parser, name, count, error) || count < 1) {
        // Replaces the message readCount() may have left, which would offer 0 as a valid number.
        error = QStringLiteral("--%1 needs a number of 1 or more").arg(name);
        return false;
    }
    // A number above largest is lowered, not refused, and that happens before the cast so that it
    // cannot wrap. With an int and no other limit 5000000000 becomes 2147483647; --trickle,
    // limited to 3600000, turns 5000000 into 3600000.
    value = Number(qMin(count, largest));
    return true;
}

// The value of an option that names one of a few choices, when it is given.
template<typename Value>
bool readChoice(const QCommandLineParser &parser, const QString &name, const QList<std::pair<QString, Value>> &choices,
                Value &value, QString &error)
{
    // An option not given leaves value as the caller had it, even when addDeviceOptions() names a
    // default. That default is then only text in the help and has to agree with the field's
    // initial value in DeviceFaults.
    if (!parser.isSet(name))
        return true;
    const QString given = parser.value(name);
    // Names that did not match are gathered on the way, so that after the last one the message can
    // list every choice in table order. The comparison is exact: Stored is not stored.
    QStringList names;
    for (const auto &[choiceName, choice] : choices) {
        if (given == choiceName) {
            value = choice;
            return true;
        }
        names.append(choiceName);
    }
    error = QStringLiteral("--%1 needs one of: %2").arg(name, names.join(QStringLiteral(", ")));
    return false;
}

// A size in bytes: a number of 0 or more, with K, M or G for KiB, MiB or GiB.
std::optional<qint64> byteSize(QString text)
{
    qint64 unit = 1;
    const QString suffixes = QStringLiteral("KMG");
    // Only the last character counts as a unit, in either case: 5g equals 5G, while 5GB ends in B,
    // keeps both letters and fails as a number. An empty text has no last character, hence the
    // check before back().
    const qsizetype suffix = text.isEmpty() ? -1 : suffixes.indexOf(text.back().toUpper());
    if (suffix >= 0) {
        // K, M and G stand at 0, 1 and 2, which makes shifts of 10, 20 and 30 bits. For 5G the
        // unit is 1073741824, chop() leaves 5, and the result is 5368709120.
        unit = qint64(1) << (10 * (suffix + 1));
        text.chop(1);
    }
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    // The order of the tests matters: an empty text, also the rest of a lone K, has failed the
    // conversion before front() is reached. Dividing the maximum by the unit finds an overflow
    // without causing one: with G, 8589934591 passes and 8589934592 does not. The digit test turns
    // away a leading plus sign or space, which the conversion may let through.
    if (!ok || count < 0 || count > std::numeric_limits<qint64>::max() / unit || !text.front().isDigit())
        return std::nullopt;
    return count * unit;
}

// A path of a file on the device: absolute, below one of the device's
// folders, with plain names (no empty, "." or ".." component).
bool isDeviceFilePath(const QByteArray &path)
{
    // The path has to be longer than the folder's, so that a folder itself does not pass as a
    // file. Folders may lie inside one another, as /eTablet/var/ebook/ does in /eTablet/; one
    // match is enough.
    const auto &folders = deviceFolders();
    const bool insideAFolder = std::any_of(folders.cbegin(), folders.cend(), [&](const DeviceFolder &folder) {
        return path.startsWith(folder.path) && path.size() > qsizetype(std::strlen(folder.path));
    });
    if (!insideAFolder)
        return false;
    // The match above means there is a first byte to drop, the leading slash; left in, it would
    // make split() give an empty first name. A doubled or trailing slash gives an empty name too,
    // and so refuses the path. All names are tested, the folder's included, so /eTablet/../x fails
    // on its ".." although it starts with a folder.
    const QList<QByteArray> names = path.sliced(1).split('/');
    return std::all_of(names.cbegin(), names.cend(), [](const QByteArray &name) { return isPlainFileName(name); });
}

// Appends each accepted file as it goes; after a failure the ones before the bad value stay in
// files.
bool readGeneratedFiles(const QCommandLineParser &parser, QList<DeviceFaults::GeneratedFile> &files, QString &error)
{
    for (const QString &given : parser.values(QStringLiteral("generated-file"))) {
        // The last colon splits here, not the first, because a file name may hold colons itself:
        // /eTablet/var/ebook/a:b.bin:5G is the file a:b.bin of 5 GiB.
        const qsizetype colon = given.lastIndexOf(QLatin1Char(':'));
        // Without a colon the index is -1, which left() would take as the whole text; qMax() makes
        // the path empty instead.
        const QByteArray path = given.left(qMax<qsizetype>(colon, 0)).toUtf8();
        const std::optional<qint64> size = colon > 0 ? byteSize(given.mid(colon + 1)) : std::nullopt;
        if (!size || !isDeviceFilePath(path)) {
            error = QStringLiteral("--generated-file needs DEVICEPATH:SIZE, a path inside a device folder (such as "
                                   "/eTablet/var/ebook/big.bin) and a size such as 5368709120 or 5G; not %1")
                        .arg(given);
            return false;
        }
        // Two entries for one path could disagree about its size, so a repeat is an error even
        // when the sizes are equal. The comparison is of UTF-8 bytes and knows no case folding.
        const bool again = std::any_of(files.cbegin(), files.cend(), [&](const DeviceFaults::GeneratedFile &file) {
            return file.devicePath == path;
        });
        if (again) {
            error = QStringLiteral("--generated-file %1 is given twice").arg(QString::fromUtf8(path));
            return false;
        }
        files.append({path, *size});
    }
    return true;
}

// Holds paths to the same rule as --generated-file, but takes a repeated one without complaint,
// since naming a path twice adds no contradiction. Whether the file exists is not asked here.
bool readCorruptPaths(const QCommandLineParser &parser, QList<QByteArray> &paths, QString &error)
{
    for (const QString &given : parser.values(QStringLiteral("corrupt-path"))) {
        const QByteArray path = given.toUtf8();
        if (!isDeviceFilePath(path)) {
            error = QStringLiteral("--corrupt-path needs the path of a file inside a device folder, such as "
                                   "/eTablet/var/ebook/a.txt; not %1")
                        .arg(given);
            return false;
        }
        paths.append(path);
    }
    return true;
}

// The frames of --unasked-frame, or of --unasked-frame-with-reply when inAnswersWrite.
bool readUnaskedFrames(const QCommandLineParser &parser, bool inAnswersWrite,
                       QList<DeviceFaults::UnaskedFrame> &frames, QString &error)
{
    // One reader serves both options. Their frames end up in one list, where the flag stored with
    // each frame tells them apart. readDeviceOptions() calls this first for the plain frames and
    // then for those sent with a reply; within each option the order given is kept.
    const QString name = inAnswersWrite ? QStringLiteral("unasked-frame-with-reply") : QStringLiteral("unasked-frame");
    for (const QString &given : parser.values(name)) {
        QString number, text;
        bool ok = false;
        // When the split fails toInt() is not called and ok stays false, so one test below covers
        // a missing colon, a K that is no number and a K too large for int. The text "2:hi" gives
        // request 2 and body hi.
        const int request = splitKindValue(given, number, text) ? number.toInt(&ok) : 0;
        if (!ok || request < 1) {
            error = QStringLiteral("--%1 needs K:TEXT, K a request number of 1 or more").arg(name);
            return false;
        }
        frames.append({request, decodeEscapes(text), inAnswersWrite});
    }
    return true;
}

// Every value of a repeatable option that takes a number of at least least.
template<typename Number>
bool readNumbers(const QCommandLineParser &parser, const QString &name, qint64 least, const QString &meaning,
                 QList<Number> &numbers, QString &error)
{
    // values() is empty for an option that is neither given nor has a default, so numbers then
    // stays as it was and the result is true.
    for (const QString &given : parser.values(name)) {
        bool ok = false;
        const qint64 number = given.toLongLong(&ok);
        // Unlike in readPositive(), a number too large for the type is refused, not lowered: these
        // numbers pick out one request or upload, and a lowered one would pick another.
        if (!ok || number < least || number > std::numeric_limits<Number>::max()) {
            error = QStringLiteral("--%1 needs %2").arg(name, meaning);
            return false;
        }
        numbers.append(Number(number));
    }
    return true;
}

} // namespace

// Declares the options that readDeviceOptions() looks up by the same names. A name changed in one
// place must be changed in the other, since the parser answers for an undeclared name as if it
// were not given, with no more than a warning. This has to run before the parser reads the
// arguments.
void addDeviceOptions(QCommandLineParser &parser)
{
    // An entry with only a name and a help text is a switch; a third text makes the option take a
    // value, and a fourth is its default. The defaults of host, the two ports, seed, split-pause,
    // slow-chunk, slow-pause and upload-receipt-delay are really read from here. Those of
    // after-byte, upload-receipt, upload-receipt-digest, digest-field and the two data-after-file
    // options only show in the help: when such an option is not given, the field keeps its initial
    // value in DeviceFaults.
    parser.addOptions({
        {QStringLiteral("root"), QStringLiteral("Directory that plays the device's \"/\" (required)."),
         QStringLiteral("DIR")},
        {QStringLiteral("host"), QStringLiteral("Address to listen on."), QStringLiteral("ADDRESS"),
         QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Command port; 0 picks a free one."), QStringLiteral("PORT"),
         QStringLiteral("20000")},
        {QStringLiteral("dataport"), QStringLiteral("Data port; 0 picks a free one."), QStringLiteral("PORT"),
         QStringLiteral("20001")},

        {QStringLiteral("split-frames"),
         QStringLiteral("Fault: write every frame in random pieces of 1 to 8 bytes, one at a time with random "
                        "pauses, and the byte after each terminator as a piece of its own after the longest "
                        "pause, so that it arrives in a later read than its frame.")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the random piece sizes."), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("split-pause"),
         QStringLiteral("Longest pause between pieces of --split-frames (the byte after a terminator waits this "
                        "long, at least 1 ms)."),
         QStringLiteral("MS"), QStringLiteral("3")},
        {QStringLiteral("after-byte"),
         QStringLiteral("The byte sent after every frame's terminator: lf (a line feed), nul, none, or any one "
                        "printable ASCII character (such as x)."),
         QStringLiteral("lf|nul|none|CHAR"), QStringLiteral("lf")},
        {QStringLiteral("greetings-in-one-write"), QStringLiteral("Fault: send both greeting frames in one write.")},
        {QStringLiteral("single-greeting"), QStringLiteral("Fault: send only the first greeting frame.")},
        {QStringLiteral("stall"), QStringLiteral("Fault: answer no request.")},
        {QStringLiteral("stall-request"),
         QStringLiteral("Fault: leave only the K-th request of a connection (counted from 1) unanswered."),
         QStringLiteral("K")},
        {QStringLiteral("trickle"),
         QStringLiteral("Fault: answer no request (with --stall-request, only the K-th); from the first unanswered "
                        "one on, write one space on the command connection every MS milliseconds."),
         QStringLiteral("MS")},
        {QStringLiteral("endless-frame"),
         QStringLiteral("Fault: answer the first request with a frame that never ends: text without a terminator "
                        "on the command connection, as fast as it is read, until the connection closes.")},
        {QStringLiteral("endless-request"),
         QStringLiteral("Fault: as --endless-frame, for the K-th request of a connection (counted from 1)."),
         QStringLiteral("K")},
        {QStringLiteral("endless-bytes"),
         QStringLiteral("Stop the endless frame after N bytes and close both connections."), QStringLiteral("N")},
        {QStringLiteral("unasked-frame"),
         QStringLiteral("Fault: before answering the K-th request of a command connection (counted from 1), write "
                        "one frame nobody asked for, with body TEXT (escapes as --hostile-name: \\n is a line "
                        "feed), terminator and after-byte as usual. It goes out when the request is taken up, also "
                        "when the request gets no answer. May be repeated; frames for one K go in the order given."),
         QStringLiteral("K:TEXT")},
        {QStringLiteral("unasked-frame-with-reply"),
         QStringLiteral("Fault: as --unasked-frame, but the frame goes out in the same write as the answer to the "
                        "K-th request, right before its frame (with --split-frames, queued right before it); "
                        "before a request that gets no answer it goes out alone. May be repeated."),
         QStringLiteral("K:TEXT")},
        {QStringLiteral("reply-twice"),
         QStringLiteral("Fault: send the answer to the K-th request of a command connection (counted from 1) "
                        "twice: its frame and its data (if any), then the same frame and the same data again "
                        "(an upload's go-ahead or refusal twice). Later requests wait until both copies have "
                        "gone; a request that gets no answer gets none twice. May be repeated."),
         QStringLiteral("K")},
        {QStringLiteral("slow-data"), QStringLiteral("Fault: send data in small chunks with pauses.")},
        {QStringLiteral("slow-chunk"), QStringLiteral("Chunk size of --slow-data."), QStringLiteral("BYTES"),
         QStringLiteral("512")},
        {QStringLiteral("slow-pause"), QStringLiteral("Pause between chunks of --slow-data."),
         QStringLiteral("MS"), QStringLiteral("2")},
        {QStringLiteral("data-before-reply"),
         QStringLiteral("Fault: send listing and file bytes before the reply that announces them.")},
        {QStringLiteral("data-after-file"),
         QStringLiteral("Fault: after the bytes of every file served (an empty file too; not a file the device "
                        "does not have, nor a listing), write BYTES on the data connection. Escapes as "
                        "--hostile-name."),
         QStringLiteral("BYTES")},
        {QStringLiteral("data-after-file-delay"),
         QStringLiteral("Write the bytes of --data-after-file MS milliseconds after the file's last byte. The "
                        "next request is answered meanwhile; the data of a transfer that starts before they have "
                        "gone waits for them, so that they always come before it. A data connection that is replaced "
                        "drops bytes still to come."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("data-after-file-count"),
         QStringLiteral("Write the bytes of --data-after-file only after the first N files served by this "
                        "simulator (0: after every one)."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("close-after"),
         QStringLiteral("Fault: close both connections after N bytes of a transfer; KIND is listing, file or "
                        "upload."),
         QStringLiteral("KIND:N")},
        {QStringLiteral("length-delta"),
         QStringLiteral("Fault: announce DELTA bytes more (or fewer, when negative) than are sent; KIND is "
                        "listing or file."),
         QStringLiteral("KIND:DELTA")},
        {QStringLiteral("bad-length"),
         QStringLiteral("Fault: announce a negative length or the text NaN (the bytes are still sent); KIND is "
                        "listing or file."),
         QStringLiteral("KIND:negative|text")},
        {QStringLiteral("upload-receipt"),
         QStringLiteral("How uploads are acknowledged: stored (go-ahead uploadfile LF ready, receipt uploadfile LF "
                        "stored LF MD5, or uploadfile LF failed LF reason), none (the go-ahead, never a receipt), "
                        "no-digest (as stored, but the positive receipt is uploadfile LF stored with no digest "
                        "line), other-words (go-ahead UPLOAD LF go ahead, send it; receipt UPLOAD LF saved LF MD5, "
                        "or UPLOAD LF discarded LF checksum differs)."),
         QStringLiteral("stored|none|no-digest|other-words"), QStringLiteral("stored")},
        {QStringLiteral("upload-receipt-delay"),
         QStringLiteral("Send the upload receipt MS milliseconds after the upload's last byte arrived (with "
                        "--upload-receipt-late, after the answer it follows)."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("upload-receipt-late"),
         QStringLiteral("Fault: hold each upload receipt instead of writing it when the upload ends; the next "
                        "request is taken up at once, and the receipt goes out right after the device's answer to "
                        "it (so a receipt reaches the tool after the next upload's go-ahead). A receipt still held "
                        "when the connection closes is dropped.")},
        {QStringLiteral("upload-receipt-digest"),
         QStringLiteral("The MD5 in positive receipts (stored and other-words): right, the upload's; wrong, the "
                        "MD5 of bytes never sent."),
         QStringLiteral("right|wrong"), QStringLiteral("right")},
        {QStringLiteral("upload-discard"),
         QStringLiteral("Fault: read the K-th upload of this simulator (counted from 1; 0: every upload) whole but "
                        "store nothing (an earlier file of its name stays as it was), and answer it with the "
                        "negative receipt of --upload-receipt (stored: uploadfile LF failed LF discarded). May be "
                        "repeated."),
         QStringLiteral("K")},
        {QStringLiteral("upload-failure-words"),
         QStringLiteral("Fault: TEXT is the body of every negative upload receipt, instead of the one of "
                        "--upload-receipt (escapes as --hostile-name: uploadfile\\nrejected)."),
         QStringLiteral("TEXT")},
        {QStringLiteral("close-data-after-receipt"),
         QStringLiteral("Fault: close the data connection right after writing an upload receipt (stored or "
                        "failed); the command connection stays open.")},
        {QStringLiteral("upload-read-pause"),
         QStringLiteral("Fault: read upload bytes slowly, at most 64 KiB at a time with MS milliseconds between "
                        "reads, holding no more than that: the rest waits with the sender."),
         QStringLiteral("MS")},
        {QStringLiteral("generated-file"),
         QStringLiteral("Fault: a file that exists only in the simulator, at DEVICEPATH (inside a device folder, "
                        "such as /eTablet/var/ebook/big.bin), SIZE bytes (K, M or G for KiB, MiB or GiB; 5G "
                        "works). It is listed in both formats like a file of its folder (whose directory need not "
                        "exist), and served from a generator, never held in memory, with no digest: the text after "
                        "the length in its download reply is empty, since a digest would mean reading it all. May "
                        "be repeated."),
         QStringLiteral("DEVICEPATH:SIZE")},
        {QStringLiteral("digest-field"),
         QStringLiteral("What download replies carry after the length line: md5 (the file's MD5; nothing for a "
                        "--generated-file), counter (32 uppercase hex digits that differ in every reply of this "
                        "simulator that serves a file, so never the content's MD5), or none (nothing)."),
         QStringLiteral("md5|counter|none"), QStringLiteral("md5")},
        {QStringLiteral("bad-digest"),
         QStringLiteral("Fault: give a wrong MD5 in download replies (the real one with its first hex digit moved "
                        "on by one; the content stays right; a --generated-file has none to spoil, nor has "
                        "--digest-field counter or none): once, the first time each file path is served by this "
                        "simulator; always, every time."),
         QStringLiteral("once|always")},
        {QStringLiteral("corrupt-file"),
         QStringLiteral("Fault: serve downloaded files with one byte changed, the one in the middle (at length / 2) "
                        "with every bit inverted, while the MD5 in the reply stays the true content's: once, the "
                        "first time each file path is served by this simulator; always, every time."),
         QStringLiteral("once|always")},
        {QStringLiteral("corrupt-path"),
         QStringLiteral("Fault: serve the file at DEVICEPATH (inside a device folder, such as "
                        "/eTablet/var/ebook/a.txt, whatever folder it is asked for under) with its middle byte "
                        "inverted every time, as --corrupt-file does, the MD5 in the reply staying the true "
                        "content's. May be repeated; with --corrupt-file once, other files are spoiled the first "
                        "time only."),
         QStringLiteral("DEVICEPATH")},
        {QStringLiteral("huge-listing"),
         QStringLiteral("Fault: pad every listing with generated records of tiny files (huge-N.txt; in XML, in a "
                        "folder named huge-listing) to about BYTES bytes, made while it is sent."),
         QStringLiteral("BYTES")},
        {QStringLiteral("malformed-listing"),
         QStringLiteral("Fault: folder-field (an extra line record with a non-numeric folder field), xml-size "
                        "(an extra XML file element with a non-numeric size), trailing-bytes (a line feed after "
                        "the listing), broken-xml (XML cut off inside an element), nul (a NUL byte in the "
                        "middle)."),
         QStringLiteral("FLAW")},
        {QStringLiteral("hostile-name"),
         QStringLiteral("Fault: list one extra file under NAME, whose download serves a few bytes. Escapes "
                        "\\\\ \\0 \\t \\n \\r \\xHH give any byte, \\uHHHH any character as UTF-8 "
                        "(\\\\n::\\\\n is the terminator's text). Line listings carry the bytes as they are; "
                        "XML listings carry TAB, LF, CR, DEL and C1 controls as character references and what XML "
                        "cannot hold (NUL, other C0 controls, bytes that are not UTF-8) as U+FFFD. May be "
                        "repeated."),
         QStringLiteral("NAME")},
        {QStringLiteral("size-text"),
         QStringLiteral("Fault: write exactly TEXT as the size of every file listed (escapes as --hostile-name, "
                        "so that 100\\r, abc, -1 or 2147483648 can be given): raw in line listings, escaped as "
                        "XML needs in the size attribute of XML listings. Downloads still serve the real length "
                        "and digest."),
         QStringLiteral("TEXT")},
        {QStringLiteral("listing-fault-folder"),
         QStringLiteral("Apply --hostile-name, --malformed-listing, --huge-listing and --size-text to folder ID "
                        "only (default: every folder)."),
         QStringLiteral("ID")},
    });
}

// Fills options from a parser that has already read the arguments: first the root and the
// addresses, then the faults, with an option that depends on another read after it. The first
// problem ends the reading with false and one message in error; options may then be partly filled
// and are of use only after true. They should come in freshly made, because many fields are
// written only when their option is given. An option that is not repeatable counts with its last
// value.
bool readDeviceOptions(const QCommandLineParser &parser, DeviceOptions &options, QString &error)
{
    options.root = parser.value(QStringLiteral("root"));
    // An option not given and one given as an empty text look alike here, and both end with this
    // message.
    if (options.root.isEmpty()) {
        error = QStringLiteral("--root DIR is required");
        return false;
    }
    // isDir() follows links, so a symbolic link to a directory will do. The device folders below
    // it are not looked for here.
    if (!QFileInfo(options.root).isDir()) {
        error = QStringLiteral("--root %1 is not a directory").arg(options.root);
        return false;
    }
    if (!options.host.setAddress(parser.value(QStringLiteral("host")))) {
        error = QStringLiteral("--host needs an IP address");
        return false;
    }
    // The command port is read first, and a bad one ends the reading there, so error speaks of
    // that port even when both are bad.
    if (!readPort(parser, QStringLiteral("port"), options.commandPort, error)
        || !readPort(parser, QStringLiteral("dataport"), options.dataPort, error))
        return false;

    // faults refers into options, so whatever is written to it is in the result at once. number is
    // a scratch variable for values that are limited or narrowed before they are stored; each
    // readCount() into it replaces the one before.
    DeviceFaults &faults = options.faults;
    qint64 number = 0;
    faults.splitFrames = parser.isSet(QStringLiteral("split-frames"));
    if (!readCount(parser, QStringLiteral("seed"), number, error))
        return false;
    // The cast keeps the low 32 bits, so 4294967297 gives the same seed as 1.
    faults.randomSeed = quint32(number);
    if (!readCount(parser, QStringLiteral("split-pause"), number, error))
        return false;
    // A pause above one second is lowered to 1000 ms without a message. The limit is applied to
    // the 64-bit number, before the cast to int.
    faults.splitPauseMs = int(qMin<qint64>(number, 1000));
    const QString afterByte = parser.value(QStringLiteral("after-byte"));
    // A single character is tried before the words; each word has at least two, so the two forms
    // cannot clash. The range from space to ~ is printable ASCII, which makes toLatin1() give
    // exactly the one byte meant. Without the option the text is the default lf, which goes on to
    // readChoice(), and that leaves the field alone.
    if (afterByte.size() == 1 && afterByte.front() >= QLatin1Char(' ') && afterByte.front() <= QLatin1Char('~')) {
        faults.afterTerminator = afterByte.toLatin1();
    } else if (!readChoice(parser, QStringLiteral("after-byte"),
                           {{QStringLiteral("lf"), QByteArray("\n")},
                            {QStringLiteral("nul"), QByteArray(1, '\0')},
                            {QStringLiteral("none"), QByteArray()}},
                           faults.afterTerminator, error)) {
        // Replaces the message of readChoice(), which would list the three words but not the
        // single character.
        error = QStringLiteral("--after-byte needs lf, nul, none or one printable ASCII character");
        return false;
    }
    faults.greetingsInOneWrite = parser.isSet(QStringLiteral("greetings-in-one-write"));
    faults.singleGreeting = parser.isSet(QStringLiteral("single-greeting"));
    faults.stall = parser.isSet(QStringLiteral("stall"));
    if (parser.isSet(QStringLiteral("stall-request"))) {
        if (!readCount(parser, QStringLiteral("stall-request"), number, error) || number < 1) {
            error = QStringLiteral("--stall-request needs a request number of 1 or more");
            return false;
        }
        // Has to come after the plain --stall has been read, since that assignment would set stall
        // back to false. stall says that requests go unanswered, and stallOnlyRequest narrows this
        // to one of them.
        faults.stall = true;
        faults.stallOnlyRequest = int(number);
    }
    // The limit is one hour, 3600000 ms.
    if (!readPositive(parser, QStringLiteral("trickle"), faults.trickleMs, error, 3600000))
        return false;
    // The spaces are written in place of an answer, so trickling needs stall as well, whether or
    // not --stall was given. stallOnlyRequest is left as it is: --trickle 500 with --stall-request
    // 3 ends up with stall true, trickleMs 500 and stallOnlyRequest 3.
    if (faults.trickleMs > 0)
        faults.stall = true;
    // This switch is short for --endless-request 1. When both are given, the number read next
    // replaces the 1.
    if (parser.isSet(QStringLiteral("endless-frame")))
        faults.endlessFrameRequest = 1;
    if (!readPositive(parser, QStringLiteral("endless-request"), faults.endlessFrameRequest, error))
        return false;
    if (parser.isSet(QStringLiteral("endless-bytes"))) {
        if (!readCount(parser, QStringLiteral("endless-bytes"), faults.endlessFrameBytes, error))
            return false;
        // A request of 0 shows that neither option was given, because readPositive() lets no 0 in.
        // The test therefore belongs after the reading of both.
        if (faults.endlessFrameRequest == 0) {
            error = QStringLiteral("--endless-bytes needs --endless-frame or --endless-request");
            return false;
        }
    }
    if (!readUnaskedFrames(parser, false, faults.unaskedFrames, error)
        || !readUnaskedFrames(parser, true, faults.unaskedFrames, error))
        return false;
    // Requests count from 1, so 0 is refused here, while --upload-discard further down gives 0 a
    // meaning of its own.
    if (!readNumbers(parser, QStringLiteral("reply-twice"), 1, QStringLiteral("a request number of 1 or more"),
                     faults.repliedTwice, error))
        return false;
    faults.slowData = parser.isSet(QStringLiteral("slow-data"));
    // Read whether or not --slow-data is given, so a bad size is reported in either case. Chunks
    // of 0 bytes would never get the data across, hence the lower bound.
    if (!readCount(parser, QStringLiteral("slow-chunk"), number, error) || number < 1) {
        error = QStringLiteral("--slow-chunk needs a size of 1 or more");
        return false;
    }
    // At most 1 MiB (1048576 bytes) a chunk; a larger number is lowered to that, as a pause above
    // 60000 ms is below.
    faults.slowChunkBytes = int(qMin<qint64>(number, 1 << 20));
    if (!readCount(parser, QStringLiteral("slow-pause"), number, error))
        return false;
    faults.slowPauseMs = int(qMin<qint64>(number, 60000));
    faults.dataBeforeReply = parser.isSet(QStringLiteral("data-before-reply"));
    if (parser.isSet(QStringLiteral("data-after-file"))) {
        // The text is decoded before it is tested, so what counts is the number of bytes to send:
        // the two characters \0 become one NUL byte and pass, and only an empty text is refused.
        faults.dataAfterFile = decodeEscapes(parser.value(QStringLiteral("data-after-file")));
        if (faults.dataAfterFile.isEmpty()) {
            error = QStringLiteral("--data-after-file needs at least one byte");
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("data-after-file-delay"))) {
        // The isSet() above is needed although the option has a default: without it the test for
        // --data-after-file below would turn away every run that uses neither option.
        if (!readCount(parser, QStringLiteral("data-after-file-delay"), number, error))
            return false;
        // Empty bytes mean here that --data-after-file was not given, since an empty text for it
        // has already been refused. This holds only as long as that option is read first.
        if (faults.dataAfterFile.isEmpty()) {
            error = QStringLiteral("--data-after-file-delay needs --data-after-file");
            return false;
        }
        // A delay above ten minutes (600000 ms) is lowered to that.
        faults.dataAfterFileDelayMs = int(qMin<qint64>(number, 600000));
    }
    if (parser.isSet(QStringLiteral("data-after-file-count"))) {
        // Goes straight into the field, as there is no upper limit to apply; 0 is accepted and
        // stands for every file.
        if (!readCount(parser, QStringLiteral("data-after-file-count"), faults.dataAfterFileCount, error))
            return false;
        if (faults.dataAfterFile.isEmpty()) {
            error = QStringLiteral("--data-after-file-count needs --data-after-file");
            return false;
        }
    }

    // Shared by the three options of the form KIND:VALUE below. A failed split leaves the texts of
    // the option before in them: after --close-after file:10, a --length-delta of x would find
    // file and 10 again. The test of split in each block is what refuses it.
    QString kind, value;
    if (parser.isSet(QStringLiteral("close-after"))) {
        bool ok = false;
        const bool split = splitKindValue(parser.value(QStringLiteral("close-after")), kind, value);
        const std::optional<Transfer> transfer = transferNamed(kind, true);
        faults.closeAfterBytes = value.toLongLong(&ok);
        // One message covers all four ways to go wrong: no colon, an unknown kind, a value that is
        // no number and a negative one. file:4096 is accepted and so is file:0; file:-1 is not.
        if (!split || !transfer || !ok || faults.closeAfterBytes < 0) {
            error = QStringLiteral("--close-after needs listing:N, file:N or upload:N");
            return false;
        }
        faults.closeDuring = *transfer;
    }
    if (parser.isSet(QStringLiteral("length-delta"))) {
        bool ok = false;
        const bool split = splitKindValue(parser.value(QStringLiteral("length-delta")), kind, value);
        // Uploads are excluded, as their size is announced by the sender and not by the simulator.
        const std::optional<Transfer> transfer = transferNamed(kind, false);
        faults.lengthDelta = value.toLongLong(&ok);
        // No range is tested, because both signs have a meaning: listing:-5 announces five bytes
        // fewer than are sent, and listing:5 five more.
        if (!split || !transfer || !ok) {
            error = QStringLiteral("--length-delta needs listing:DELTA or file:DELTA");
            return false;
        }
        faults.lengthDeltaOn = *transfer;
    }
    if (parser.isSet(QStringLiteral("bad-length"))) {
        const bool split = splitKindValue(parser.value(QStringLiteral("bad-length")), kind, value);
        const std::optional<Transfer> transfer = transferNamed(kind, false);
        // Any other word leaves badLength at None, which the test below takes as an unknown value.
        // This needs None to be what the field starts with.
        if (value == QLatin1String("negative"))
            faults.badLength = DeviceFaults::BadLength::Negative;
        else if (value == QLatin1String("text"))
            faults.badLength = DeviceFaults::BadLength::NonNumeric;
        if (!split || !transfer || faults.badLength == DeviceFaults::BadLength::None) {
            error = QStringLiteral("--bad-length needs listing or file, a colon, and negative or text");
            return false;
        }
        faults.badLengthOn = *transfer;
    }
    using Receipt = DeviceFaults::UploadReceipt;
    // Read before the options that are checked against it further down: late receipts, a wrong
    // digest and the words of a failure.
    if (!readChoice(parser, QStringLiteral("upload-receipt"),
                    {{QStringLiteral("stored"), Receipt::Stored},
                     {QStringLiteral("none"), Receipt::None},
                     {QStringLiteral("no-digest"), Receipt::NoDigest},
                     {QStringLiteral("other-words"), Receipt::OtherWords}},
                    faults.uploadReceipt, error))
        return false;
    if (!readCount(parser, QStringLiteral("upload-receipt-delay"), number, error))
        return false;
    // The delay is accepted together with --upload-receipt none, where there is no receipt to
    // delay. Above ten minutes it is lowered to 600000 ms.
    faults.uploadReceiptDelayMs = int(qMin<qint64>(number, 600000));
    const bool receipts = faults.uploadReceipt != Receipt::None;
    faults.lateUploadReceipt = parser.isSet(QStringLiteral("upload-receipt-late"));
    // A receipt can be held back only if there is one. The other three kinds all write receipts,
    // so None is the one that conflicts.
    if (faults.lateUploadReceipt && !receipts) {
        error = QStringLiteral("--upload-receipt-late needs receipts, not --upload-receipt none");
        return false;
    }
    // The field tells whether the digest is wrong, so right stands for false and wrong for true.
    if (!readChoice(parser, QStringLiteral("upload-receipt-digest"),
                    {{QStringLiteral("right"), false}, {QStringLiteral("wrong"), true}}, faults.wrongReceiptDigest,
                    error))
        return false;
    // With none there is no receipt, and with no-digest the receipt has no digest line, so a wrong
    // digest would have nowhere to appear. The word right needs no such test and passes with every
    // kind.
    if (faults.wrongReceiptDigest && faults.uploadReceipt != Receipt::Stored
        && faults.uploadReceipt != Receipt::OtherWords) {
        error = QStringLiteral("--upload-receipt-digest wrong needs receipts with a digest: --upload-receipt stored "
                               "or other-words");
        return false;
    }
    // The least number is 0 here because 0 stands for every upload. Numbers are kept in the order
    // given, and a 0 may stand beside others.
    if (!readNumbers(parser, QStringLiteral("upload-discard"), 0,
                     QStringLiteral("an upload number of 1 or more, or 0 for every upload"), faults.discardedUploads,
                     error))
        return false;
    if (parser.isSet(QStringLiteral("upload-failure-words"))) {
        // The words go into negative receipts, and with none there are no receipts to carry them.
        if (!receipts) {
            error = QStringLiteral("--upload-failure-words needs receipts, not --upload-receipt none");
            return false;
        }
        faults.uploadFailureWords = decodeEscapes(parser.value(QStringLiteral("upload-failure-words")));
    }
    faults.closeDataAfterReceipt = parser.isSet(QStringLiteral("close-data-after-receipt"));
    // The pause between reads is at least 1 ms when the option is given, and at most one minute.
    if (!readPositive(parser, QStringLiteral("upload-read-pause"), faults.uploadReadPauseMs, error, 60000))
        return false;
    if (!readGeneratedFiles(parser, faults.generatedFiles, error))
        return false;
    using Servings = DeviceFaults::Servings;
    // One table for --bad-digest and --corrupt-file, so that both take the same words in the same
    // sense. Neither has a default in the parser; not given, each field stays as it started.
    const QList<std::pair<QString, Servings>> servings{{QStringLiteral("once"), Servings::FirstOnly},
                                                       {QStringLiteral("always"), Servings::Every}};
    if (!readChoice(parser, QStringLiteral("bad-digest"), servings, faults.badDigest, error)
        || !readChoice(parser, QStringLiteral("corrupt-file"), servings, faults.corruptFile, error)
        || !readCorruptPaths(parser, faults.corruptPaths, error))
        return false;
    using DigestField = DeviceFaults::DigestField;
    // Not checked against --bad-digest: with counter or none there is no MD5 for that option to
    // spoil, and the two are accepted together.
    if (!readChoice(parser, QStringLiteral("digest-field"),
                    {{QStringLiteral("md5"), DigestField::Md5},
                     {QStringLiteral("counter"), DigestField::Counter},
                     {QStringLiteral("none"), DigestField::None}},
                    faults.digestField, error))
        return false;
    // A plain number of bytes. The letters K, M and G belong to byteSize(), which only
    // --generated-file uses, so 5G is an error here.
    if (!readPositive(parser, QStringLiteral("huge-listing"), faults.hugeListingBytes, error))
        return false;
    using Flaw = DeviceFaults::MalformedListing;
    // The listing has one flaw at a time: when the option is given more than once, the last word
    // counts.
    if (!readChoice(parser, QStringLiteral("malformed-listing"),
                    {{QStringLiteral("folder-field"), Flaw::NonNumericFolderField},
                     {QStringLiteral("xml-size"), Flaw::NonNumericXmlSize},
                     {QStringLiteral("trailing-bytes"), Flaw::TrailingBytes},
                     {QStringLiteral("broken-xml"), Flaw::BrokenXml},
                     {QStringLiteral("nul"), Flaw::EmbeddedNul}},
                    faults.malformedListing, error))
        return false;
    // Names are taken as decoded, without the isPlainFileName() test that device paths go through,
    // because names that break the rules are what the option is for. The text a\nb becomes three
    // bytes: a, a line feed and b.
    for (const QString &name : parser.values(QStringLiteral("hostile-name")))
        faults.hostileNames.append(decodeEscapes(name));
    // Not tested as a number, since texts such as abc and -1 are meant to reach the listing as
    // they stand.
    if (parser.isSet(QStringLiteral("size-text")))
        faults.listedSizeText = decodeEscapes(parser.value(QStringLiteral("size-text")));
    if (parser.isSet(QStringLiteral("listing-fault-folder"))) {
        bool ok = false;
        faults.listingFaultFolder = parser.value(QStringLiteral("listing-fault-folder")).toInt(&ok);
        // ok has to be asked, because toInt() gives 0 for a text that is no number, and 0 is
        // itself the id of a folder.
        if (!ok) {
            error = QStringLiteral("--listing-fault-folder needs a folder number");
            return false;
        }
    }
    return true;
}

// The text is written out by hand and takes nothing from the code it describes. The folder numbers
// and paths repeat what deviceFolders() holds, the option names repeat those in
// addDeviceOptions(), and the frames repeat what the simulator sends, so a change to one of them
// has to be made here too. The line breaks are part of the text and fit it to a terminal's width.
QString deviceDescription()
{
    return QStringLiteral(
        "Plays an Asus Eee Note EA800 on the network so that Vellumsync can be tried and tested\n"
        "without the device. The device's file system is the --root directory: device folder\n"
        "/eTablet/var/ebook/ is DIR/eTablet/var/ebook/, and so on for the fifteen folders\n"
        "0 /eTablet/var/ebook/, 2 /eTablet/var/photos/, 4 /eTablet/var/enotes/,\n"
        "5 /mnt/extsdcard/note/, 6 /eTablet/var/music/, 8 /eTablet/var/voicememo/,\n"
        "12 /eTablet/etc/db/, 14 /eTablet/etc/template/, 31 /eTablet/,\n"
        "32 /usr/local/eTablet/bin/, 33 /eTablet/etc/, 34 /eTablet/var/,\n"
        "35 /usr/local/eTablet/lib/, 36 /mnt/extsdcard/, 37 /usr/local/eTablet/bin/ebookreader/.\n"
        "\n"
        "Below, T is the frame terminator (the six characters \\n::\\n, not line feeds) and LF a\n"
        "line feed. Every frame on the command connection is a body, T and one LF (another\n"
        "byte or none with --after-byte). After accepting a command connection the device\n"
        "sends two greeting frames,\n"
        "\"EA800\" LF \"Vellumsync device simulator\" and \"EA800\" LF \"ready\". Requests end with T\n"
        "and are answered one at a time; the latest data connection carries their data.\n"
        "\n"
        "  listfile LF id LF T\n"
        "    reply: listfile LF id LF N; then N bytes on the data connection: per file directly\n"
        "    in the folder, size LF id LF name LF mtime LF 0 followed by the two characters \\n.\n"
        "  xmlfile LF id LF T\n"
        "    reply: xmlfile LF id LF N LF XML; then N bytes of XML: a filelist element holding\n"
        "    <folder id=\"id\" name=\"REL\"> for the folder (REL empty) and every folder below it,\n"
        "    each with <file size=\"S\" name=\"NAME\"/> per file directly in it.\n"
        "  downloadfile LF id LF Path=P LF T\n"
        "    P is relative to the folder (a leading / is ignored). reply: downloadfile LF id LF N LF\n"
        "    MD5 (32 uppercase hex digits; nothing for a --generated-file; --digest-field changes\n"
        "    it); then the N file bytes on the data connection.\n"
        "  uploadfile LF id LF Size=S LF Path=NAME LF Name=NAME LF PathType=0 LF md5=DIGEST LF T\n"
        "    reply: uploadfile LF ready; the device then reads S bytes from the data connection\n"
        "    and stores them as the folder + NAME (music uploads land in DIR/eTablet/var/music/).\n"
        "    When all S bytes are in, a receipt follows: uploadfile LF stored LF MD5 when the\n"
        "    digest matches; otherwise uploadfile LF failed LF md5 mismatch, and nothing is\n"
        "    stored. A bad folder, size or name gets uploadfile LF refused LF reason instead\n"
        "    of ready, and no bytes are read. --upload-receipt, --upload-receipt-delay,\n"
        "    --upload-receipt-late, --upload-receipt-digest, --upload-discard and\n"
        "    --upload-failure-words change the go-ahead and the receipt.\n"
        "  anything else\n"
        "    reply: error LF unknown request.\n"
        "\n"
        "Unknown folders, missing folders, empty line listings and missing files announce N = 0\n"
        "and send nothing (a missing file's MD5 is empty). Paths with a \"..\" component are\n"
        "never served. When listening, one line \"vellumsync-device: command port P, data port Q\"\n"
        "is printed. SIGTERM or SIGINT ends the program.");
}

// Turns the escapes of an option's text into bytes in one pass from left to right, so a byte that
// came out of an escape is not read as the start of another: \\n gives a backslash and an n, not a
// line feed. It cannot fail, as what is no valid escape is passed on in some form. The result may
// hold NUL bytes and bytes that are not UTF-8, so it has to be handled by its size.
QByteArray decodeEscapes(const QString &text)
{
    // Working on bytes does not disturb characters beyond ASCII: in UTF-8 no byte of a longer
    // character equals a backslash, so such characters are copied through byte by byte.
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // A backslash at the very end has nothing to escape and stands for itself. The test also
        // keeps the read of the next byte inside the text.
        if (c != '\\' || i + 1 == utf8.size()) {
            bytes += c;
            continue;
        }
        // From here i is on the character after the backslash, and the loop's own step moves past
        // it.
        const char next = utf8[++i];
        switch (next) {
        // Takes no further digits, unlike an octal escape in C++: \012 is a NUL byte followed by
        // the characters 1 and 2.
        case '0': bytes += '\0'; break;
        case 't': bytes += '\t'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 'x':
        case 'u': {
            // \xHH is one byte, \uHHHH one character in UTF-8; too few hex digits stand for themselves.
            const qsizetype count = next == 'x' ? 2 : 4;
            // Near the end of the text mid() gives fewer bytes than asked for, which the
            // comparison with count then finds: \x4 at the end gives one digit where two are
            // needed.
            const QByteArray digits = utf8.mid(i + 1, count);
            // The cast matters because isxdigit() is defined only for values of unsigned char and
            // EOF, and a byte of a UTF-8 character can be negative as a char.
            auto isHex = [](char d) { return std::isxdigit(uchar(d)) != 0; };
            const bool hex = digits.size() == count && std::all_of(digits.cbegin(), digits.cend(), isHex);
            if (!hex) {
                bytes += '\\';
                bytes += next;
            } else if (next == 'x') {
                bytes += char(digits.toInt(nullptr, 16));
            } else {
                // Four digits reach no further than FFFF. A character above that can be typed as
                // itself, since its UTF-8 bytes are copied as they are.
                const char32_t character = char32_t(digits.toUInt(nullptr, 16));
                bytes += QString::fromUcs4(&character, 1).toUtf8();
            }
            // The digits are skipped only when they were used. Otherwise i stays on the x or u,
            // and what follows is read as ordinary text: \x4g comes out as the same four
            // characters, with the backslash and x added above and 4 and g by the next two rounds.
            if (hex)
                i += count;
            break;
        }
        default: bytes += next; // "\\" and any other escaped character stand for themselves
        }
    }
    return bytes;
}
