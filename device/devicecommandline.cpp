#include "devicecommandline.h"

#include <QFileInfo>
#include <QStringList>

#include <cctype>
#include <optional>

namespace {

using Transfer = DeviceFaults::Transfer;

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
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    kind = text.left(colon);
    value = text.mid(colon + 1);
    return true;
}

bool readPort(const QCommandLineParser &parser, const QString &name, quint16 &port, QString &error)
{
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    if (!ok || value > 65535) {
        error = QStringLiteral("--%1 needs a port number from 0 to 65535").arg(name);
        return false;
    }
    port = quint16(value);
    return true;
}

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

} // namespace

void addDeviceOptions(QCommandLineParser &parser)
{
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
         QStringLiteral("Fault: write every reply frame in random pieces of 1 to 8 bytes.")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the random piece sizes."), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("greetings-in-one-write"), QStringLiteral("Fault: send both greeting frames in one write.")},
        {QStringLiteral("single-greeting"), QStringLiteral("Fault: send only the first greeting frame.")},
        {QStringLiteral("stall"), QStringLiteral("Fault: answer no request.")},
        {QStringLiteral("stall-request"),
         QStringLiteral("Fault: leave only the K-th request of a connection (counted from 1) unanswered."),
         QStringLiteral("K")},
        {QStringLiteral("slow-data"), QStringLiteral("Fault: send data in small chunks with pauses.")},
        {QStringLiteral("slow-chunk"), QStringLiteral("Chunk size of --slow-data."), QStringLiteral("BYTES"),
         QStringLiteral("512")},
        {QStringLiteral("slow-pause"), QStringLiteral("Pause between chunks of --slow-data."),
         QStringLiteral("MS"), QStringLiteral("2")},
        {QStringLiteral("data-before-reply"),
         QStringLiteral("Fault: send listing and file bytes before the reply that announces them.")},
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
        {QStringLiteral("malformed-listing"),
         QStringLiteral("Fault: folder-field (an extra line record with a non-numeric folder field), xml-size "
                        "(an extra XML file element with a non-numeric size), trailing-bytes (a line feed after "
                        "the listing), broken-xml (XML cut off inside an element), nul (a NUL byte in the "
                        "middle)."),
         QStringLiteral("FLAW")},
        {QStringLiteral("hostile-name"),
         QStringLiteral("Fault: list one extra file under NAME, whose download serves a few bytes. Escapes "
                        "\\\\ \\0 \\t \\n \\r \\xHH give any byte. May be repeated."),
         QStringLiteral("NAME")},
        {QStringLiteral("listing-fault-folder"),
         QStringLiteral("Apply --hostile-name and --malformed-listing to folder ID only (default: every folder)."),
         QStringLiteral("ID")},
    });
}

bool readDeviceOptions(const QCommandLineParser &parser, DeviceOptions &options, QString &error)
{
    options.root = parser.value(QStringLiteral("root"));
    if (options.root.isEmpty()) {
        error = QStringLiteral("--root DIR is required");
        return false;
    }
    if (!QFileInfo(options.root).isDir()) {
        error = QStringLiteral("--root %1 is not a directory").arg(options.root);
        return false;
    }
    if (!options.host.setAddress(parser.value(QStringLiteral("host")))) {
        error = QStringLiteral("--host needs an IP address");
        return false;
    }
    if (!readPort(parser, QStringLiteral("port"), options.commandPort, error)
        || !readPort(parser, QStringLiteral("dataport"), options.dataPort, error))
        return false;

    DeviceFaults &faults = options.faults;
    qint64 number = 0;
    faults.splitFrames = parser.isSet(QStringLiteral("split-frames"));
    if (!readCount(parser, QStringLiteral("seed"), number, error))
        return false;
    faults.randomSeed = quint32(number);
    faults.greetingsInOneWrite = parser.isSet(QStringLiteral("greetings-in-one-write"));
    faults.singleGreeting = parser.isSet(QStringLiteral("single-greeting"));
    faults.stall = parser.isSet(QStringLiteral("stall"));
    if (parser.isSet(QStringLiteral("stall-request"))) {
        if (!readCount(parser, QStringLiteral("stall-request"), number, error) || number < 1) {
            error = QStringLiteral("--stall-request needs a request number of 1 or more");
            return false;
        }
        faults.stall = true;
        faults.stallOnlyRequest = int(number);
    }
    faults.slowData = parser.isSet(QStringLiteral("slow-data"));
    if (!readCount(parser, QStringLiteral("slow-chunk"), number, error) || number < 1) {
        error = QStringLiteral("--slow-chunk needs a size of 1 or more");
        return false;
    }
    faults.slowChunkBytes = int(qMin<qint64>(number, 1 << 20));
    if (!readCount(parser, QStringLiteral("slow-pause"), number, error))
        return false;
    faults.slowPauseMs = int(qMin<qint64>(number, 60000));
    faults.dataBeforeReply = parser.isSet(QStringLiteral("data-before-reply"));

    QString kind, value;
    if (parser.isSet(QStringLiteral("close-after"))) {
        bool ok = false;
        const bool split = splitKindValue(parser.value(QStringLiteral("close-after")), kind, value);
        const std::optional<Transfer> transfer = transferNamed(kind, true);
        faults.closeAfterBytes = value.toLongLong(&ok);
        if (!split || !transfer || !ok || faults.closeAfterBytes < 0) {
            error = QStringLiteral("--close-after needs listing:N, file:N or upload:N");
            return false;
        }
        faults.closeDuring = *transfer;
    }
    if (parser.isSet(QStringLiteral("length-delta"))) {
        bool ok = false;
        const bool split = splitKindValue(parser.value(QStringLiteral("length-delta")), kind, value);
        const std::optional<Transfer> transfer = transferNamed(kind, false);
        faults.lengthDelta = value.toLongLong(&ok);
        if (!split || !transfer || !ok) {
            error = QStringLiteral("--length-delta needs listing:DELTA or file:DELTA");
            return false;
        }
        faults.lengthDeltaOn = *transfer;
    }
    if (parser.isSet(QStringLiteral("bad-length"))) {
        const bool split = splitKindValue(parser.value(QStringLiteral("bad-length")), kind, value);
        const std::optional<Transfer> transfer = transferNamed(kind, false);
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
    if (parser.isSet(QStringLiteral("malformed-listing"))) {
        using Flaw = DeviceFaults::MalformedListing;
        const QString flaw = parser.value(QStringLiteral("malformed-listing"));
        const QList<std::pair<QString, Flaw>> flaws{
            {QStringLiteral("folder-field"), Flaw::NonNumericFolderField},
            {QStringLiteral("xml-size"), Flaw::NonNumericXmlSize},
            {QStringLiteral("trailing-bytes"), Flaw::TrailingBytes},
            {QStringLiteral("broken-xml"), Flaw::BrokenXml},
            {QStringLiteral("nul"), Flaw::EmbeddedNul},
        };
        for (const auto &[name, value] : flaws) {
            if (flaw == name)
                faults.malformedListing = value;
        }
        if (faults.malformedListing == Flaw::None) {
            error = QStringLiteral("--malformed-listing needs folder-field, xml-size, trailing-bytes, broken-xml "
                                   "or nul");
            return false;
        }
    }
    for (const QString &name : parser.values(QStringLiteral("hostile-name")))
        faults.hostileNames.append(decodeEscapes(name));
    if (parser.isSet(QStringLiteral("listing-fault-folder"))) {
        bool ok = false;
        faults.listingFaultFolder = parser.value(QStringLiteral("listing-fault-folder")).toInt(&ok);
        if (!ok) {
            error = QStringLiteral("--listing-fault-folder needs a folder number");
            return false;
        }
    }
    return true;
}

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
        "line feed. Every frame on the command connection is a body, T and one LF. After\n"
        "accepting a command connection the device sends two greeting frames,\n"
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
        "    MD5 (32 uppercase hex digits); then the N file bytes on the data connection.\n"
        "  uploadfile LF id LF Size=S LF Path=NAME LF Name=NAME LF PathType=0 LF md5=DIGEST LF T\n"
        "    reply: uploadfile LF ready; the device then reads S bytes from the data connection\n"
        "    and stores them as the folder + NAME (music uploads land in DIR/eTablet/var/music/).\n"
        "    When all S bytes are in, a receipt follows: uploadfile LF stored LF MD5 when the\n"
        "    digest matches; otherwise uploadfile LF failed LF md5 mismatch, and nothing is\n"
        "    stored. A bad folder, size or name gets uploadfile LF refused LF reason instead\n"
        "    of ready, and no bytes are read.\n"
        "  anything else\n"
        "    reply: error LF unknown request.\n"
        "\n"
        "Unknown folders, missing folders, empty line listings and missing files announce N = 0\n"
        "and send nothing (a missing file's MD5 is empty). Paths with a \"..\" component are\n"
        "never served. When listening, one line \"vellumsync-device: command port P, data port Q\"\n"
        "is printed. SIGTERM or SIGINT ends the program.");
}

QByteArray decodeEscapes(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c != '\\' || i + 1 == utf8.size()) {
            bytes += c;
            continue;
        }
        const char next = utf8[++i];
        switch (next) {
        case '0': bytes += '\0'; break;
        case 't': bytes += '\t'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 'x': {
            const QByteArray digits = utf8.mid(i + 1, 2);
            if (digits.size() == 2 && std::isxdigit(uchar(digits[0])) && std::isxdigit(uchar(digits[1]))) {
                bytes += char(digits.toInt(nullptr, 16));
                i += 2;
            } else {
                bytes += "\\x";
            }
            break;
        }
        default: bytes += next; // "\\" and any other escaped character stand for themselves
        }
    }
    return bytes;
}
