// SPDX-License-Identifier: GPL-3.0-or-later
#include "listingparser.h"

#include "conversions.h"
#include "devicenames.h"
#include "localnames.h"
#include "printable.h"

#include <QStringDecoder>

#include <expat.h>

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr QByteArrayView recordmark("\\n");

// The checks every listed file passes before it is queued; false (and a log
// line) when the item is refused. folderrefusal is what is wrong with the
// file's folder name, checked once per folder by the caller.
bool acceptitem(const TFileItem &item, const ListingContext &context, const QString &foldername = {},
                const QString &folderrefusal = {}, bool folderknown = true)
{
    QString reason = folderrefusal;
    if (reason.isEmpty())
        reason = refusedfilename(item.filename);
    if (reason.isEmpty() && !folderknown)
        reason = QStringLiteral("folder %1 is not in this run's folder list").arg(item.folderid);
    if (reason.isEmpty())
        return true;
    const QString shown = foldername.isEmpty() ? item.filename : foldername + QLatin1Char('/') + item.filename;
    if (context.refused)
        context.refused(item, shown, reason);
    return false;
}

// Counts what item takes; false when the listing's files now take more than they may.
bool charge(const TFileItem &item, const ListingContext &context, ListingResult &result)
{
    result.memory += listingmemory(item);
    if (context.memorylimit >= 0 && result.memory > context.memorylimit) {
        result.overlimit = true;
        return false;
    }
    return true;
}

} // namespace

qint64 listingmemory(const TFileItem &item)
{
    // The item, its name's text with its header, and an entry in the set of
    // listed files; what a folder's files share is not counted again.
    constexpr qint64 fixed = qint64(sizeof(TFileItem)) + 128;
    return fixed + 2 * item.filename.size();
}

QByteArrayView ListingCursor::takeline()
{
    const qsizetype end = data.indexOf('\n', position);
    if (end < 0)
        return {};
    const QByteArrayView line = data.sliced(position, end - position);
    position = end + 1;
    return line;
}

qsizetype ListingCursor::findmark(qsizetype from) const
{
    // The mark's first byte by memchr, then the byte after it: the field
    // before a mark is short, and a general search costs more to set up.
    if (from + recordmark.size() > data.size())
        return -1;
    const char *const begin = data.data();
    const char *const last = begin + data.size() - 1; // a mark needs a byte after its backslash
    for (const char *at = begin + from; at < last;) {
        const auto *backslash = static_cast<const char *>(std::memchr(at, recordmark[0], size_t(last - at)));
        if (!backslash)
            break;
        if (backslash[1] == recordmark[1])
            return backslash - begin;
        at = backslash + 1;
    }
    return -1;
}

QByteArrayView ListingCursor::takerecordend()
{
    const qsizetype end = position >= marklessfrom ? -1 : findmark(position);
    if (end < 0) {
        marklessfrom = qMin(marklessfrom, position);
        ++position;
        return {};
    }
    const QByteArrayView field = data.sliced(position, end - position);
    position = end + recordmark.size();
    return field;
}

ListingResult parselisting(QByteArrayView data, const ListingContext &context, TFileList &queue)
{
    if (!data.isEmpty() && data.front() == '<')
        return parsexmllisting(data, context, queue);
    return parsetextlisting(data, context, queue);
}

ListingResult parsetextlisting(QByteArrayView data, const ListingContext &context, TFileList &queue)
{
    ListingResult result;
    ListingCursor cursor(data);
    int record = 0;
    // The folder of the record before, looked up once for all its files.
    std::optional<qint32> lastfolderid;
    bool folderknown = false;
    QString folderpath;
    while (!cursor.atEnd()) {
        ++record;
        const qsizetype recordstart = cursor.offset();
        TFileItem item;
        // A size that does not convert, or a negative one, is no size: the
        // file is asked for on every run.
        item.filesize = qMax<qint64>(strtoint64(cursor.takeline()).value_or(-1), -1);
        const QByteArrayView folderfield = cursor.takeline();
        const std::optional<qint32> folderid = strtoint(folderfield);
        if (!folderid) {
            result.error = QStringLiteral("record %1 at byte %2: folder number %3 is not a number")
                               .arg(QString::number(record), QString::number(recordstart), quoted(folderfield));
            break;
        }
        item.folderid = *folderid;
        // The name's bytes, every one of them, as the local name and in the request back.
        item.filename = decodename(cursor.takeline());
        // The two extra fields mean nothing to the mirror: they are shown with Debug and not kept.
        const QByteArrayView uk1 = cursor.takeline();
        const QByteArrayView uk2 = cursor.takerecordend();
        // A listing names the files of one folder, one record after another:
        // the folder is looked up when the number changes.
        if (item.folderid != lastfolderid) {
            lastfolderid = item.folderid;
            folderknown = findfolderitem(context.folderlist, item.folderid) != nullptr;
            folderpath = folderpathbyid(context.folderlist, item.folderid);
        }
        item.localfolder = folderpath;
        if (context.debug) {
            context.log(QStringLiteral("File: ") + printable(item.filename));
            context.log(QStringLiteral("  Folder: %1").arg(item.folderid));
            context.log(QStringLiteral("  Foldername: ") + printable(item.localfolder));
            context.log(QStringLiteral("  Size: %1").arg(item.filesize));
            context.log(QStringLiteral("  UK1: ") + printable(uk1));
            context.log(QStringLiteral("  UK2: ") + printable(uk2));
        }
        if (!charge(item, context, result))
            break;
        if (!acceptitem(item, context, {}, {}, folderknown)) {
            ++result.refused;
            continue;
        }
        queue.push_back(std::move(item));
        ++result.queued;
    }
    return result;
}

namespace {

// What an XML listing's <folder> and <file> tags do.
class XmlListingBuilder
{
public:
    XmlListingBuilder(const ListingContext &listingcontext, TFileList &filequeue, ListingResult &listingresult)
        : context(listingcontext), queue(filequeue), result(listingresult)
    {
        // Files before the first folder tag belong to folder 0.
        startfolder(0, QString());
    }

    void startfolder(qint32 id, QString name)
    {
        // What every file of the folder element shares, worked out once.
        folderid = id;
        foldercharged = false;
        foldername = std::move(name);
        folderremotepath = foldername + QLatin1Char('/');
        folderrefusal = refusedfoldername(foldername);
        folderknown = findfolderitem(context.folderlist, folderid) != nullptr;
        folderdirectory = normalizepath(folderpathbyid(context.folderlist, folderid) + foldername + QLatin1Char('/'));
    }

    // Queues the file; false when the listing's files take more memory than they may.
    bool addfile(qint64 size, QString name)
    {
        TFileItem item;
        item.filesize = size;
        item.folderid = folderid;
        item.filename = std::move(name);
        item.remotepath = folderremotepath;
        item.localfolder = folderdirectory;
        // The folder's texts are held as long as its files are.
        if (!foldercharged) {
            result.memory += 2 * (folderremotepath.size() + folderdirectory.size()) + 64;
            foldercharged = true;
        }
        if (!charge(item, context, result))
            return false;
        // The folder's checks were made once; only a refusal needs more.
        const bool accepted = folderrefusal.isEmpty() && folderknown && refusedfilename(item.filename).isEmpty();
        if (!accepted && !acceptitem(item, context, foldername, folderrefusal, folderknown)) {
            ++result.refused;
            return true;
        }
        if (context.debug) {
            context.log(QStringLiteral("XFile: ") + printable(item.filename));
            context.log(QStringLiteral("  Folder: %1").arg(item.folderid));
            context.log(QStringLiteral("  Foldername: ") + printable(folderdirectory));
            context.log(QStringLiteral("  Size: %1").arg(item.filesize));
        }
        queue.push_back(std::move(item));
        ++result.queued;
        return true;
    }

private:
    const ListingContext &context;
    TFileList &queue;
    ListingResult &result;
    qint32 folderid = 0;
    QString foldername;
    QString folderremotepath;
    QString folderrefusal;
    bool folderknown = false;
    QString folderdirectory;
    bool foldercharged = false; // the folder's texts are counted in result.memory
};

static_assert(sizeof(XML_Char) == 1, "expat is expected to hand over UTF-8");

// Reads an XML listing with expat and hands its folder start tags and empty
// file elements to the builder, in document order.
class XmlListingReader
{
public:
    enum Outcome { read, unknownencoding };

    // encoding overrides what the document declares; null keeps the declaration.
    XmlListingReader(XmlListingBuilder &listingbuilder, ListingResult &listingresult, const char *encoding = nullptr)
        : builder(listingbuilder), result(listingresult), parser(XML_ParserCreate(encoding))
    {
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, startelement, endelement);
        XML_SetUnknownEncodingHandler(parser, noteencoding, this);
    }
    ~XmlListingReader() { XML_ParserFree(parser); }
    XmlListingReader(const XmlListingReader &) = delete;
    XmlListingReader &operator=(const XmlListingReader &) = delete;

    // Reads the document; a fault ends it with result.error set. When complete
    // is false, data is the part of a listing before a fault found outside
    // expat, and where it ends is not judged. Nothing has been handed to the
    // builder when the outcome is unknownencoding.
    Outcome readall(QByteArrayView data, bool complete = true)
    {
        // expat scans a token cut by a piece boundary again from its start
        // with every piece: a few large pieces keep a huge token from costing
        // that many times over, and spare expat a copy of the whole listing.
        constexpr qsizetype smallestpiece = 1 << 20;
        constexpr qsizetype largestpiece = std::numeric_limits<int>::max();
        const qsizetype piece = qBound(smallestpiece, data.size() / 16 + 1, largestpiece);
        bool parsed = true;
        for (qsizetype at = 0; parsed;) {
            const qsizetype length = qMin(piece, data.size() - at);
            const bool last = at + length == data.size();
            parsed = XML_Parse(parser, data.data() + at, int(length), last && complete) == XML_STATUS_OK;
            at += length;
            if (last)
                break;
        }
        if (stopped)
            return read;
        if (!parsed && XML_GetErrorCode(parser) == XML_ERROR_UNKNOWN_ENCODING && !encodingname.isEmpty())
            return unknownencoding;
        // The tag read last before a fault is judged by its start tag alone.
        settlepending(false);
        if (!parsed && !stopped) {
            result.error = QStringLiteral("XML error at line %1, column %2: %3")
                               .arg(QString::number(XML_GetCurrentLineNumber(parser)),
                                    QString::number(XML_GetCurrentColumnNumber(parser) + 1),
                                    QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser))));
        }
        return read;
    }

    // The encoding the document declared when the outcome was unknownencoding.
    QByteArray declaredencoding() const { return encodingname; }

private:
    enum class Tag { none, folder, file };

    static void XMLCALL startelement(void *reader, const XML_Char *name, const XML_Char **attributes)
    {
        static_cast<XmlListingReader *>(reader)->start(name, attributes);
    }

    static void XMLCALL endelement(void *reader, const XML_Char *)
    {
        auto self = static_cast<XmlListingReader *>(reader);
        // An empty-element tag is reported as a start and then an end that
        // takes no bytes of its own.
        if (self->pending != Tag::none)
            self->settleat(XML_GetCurrentByteCount(self->parser) == 0);
    }

    static int XMLCALL noteencoding(void *reader, const XML_Char *name, XML_Encoding *)
    {
        // Refused here; the caller decodes the listing with Qt and reads it again.
        static_cast<XmlListingReader *>(reader)->encodingname = QByteArray(name);
        return XML_STATUS_ERROR;
    }

    void start(const char *name, const char **attributes)
    {
        if (pending != Tag::none)
            settleat(false);
        if (stopped)
            return;
        Tag tag;
        if (std::strcmp(name, "folder") == 0)
            tag = Tag::folder;
        else if (std::strcmp(name, "file") == 0)
            tag = Tag::file;
        else
            return;
        // Absent attributes read as empty text; expat refuses repeated ones.
        const char *numbername = tag == Tag::folder ? "id" : "size";
        const char *numbervalue = "";
        const char *namevalue = "";
        for (; *attributes; attributes += 2) {
            if (std::strcmp(attributes[0], numbername) == 0)
                numbervalue = attributes[1];
            else if (std::strcmp(attributes[0], "name") == 0)
                namevalue = attributes[1];
        }
        pending = tag;
        pendingposition = XML_GetCurrentByteIndex(parser);
        // Folder numbers are 32-bit; sizes are 64-bit, and a negative one is no size.
        if (tag == Tag::folder)
            number = strtoint(QByteArrayView(numbervalue));
        else if ((number = strtoint64(QByteArrayView(numbervalue))) && *number < 0)
            number = -1;
        if (!number) {
            // Kept for the message, needed only if the tag turns out to count.
            numbertext = QString::fromUtf8(numbervalue);
            numberline = XML_GetCurrentLineNumber(parser);
            numbercolumn = XML_GetCurrentColumnNumber(parser) + 1;
        }
        nametext = QString::fromUtf8(namevalue);
    }

    // Called from the event after a pending tag.
    void settleat(bool emptyelement)
    {
        // Every event of an entity's replacement text is placed at the entity
        // reference, so the form of a tag written there cannot be told: only
        // tags written out in the listing itself count.
        if (XML_GetCurrentByteIndex(parser) == pendingposition)
            pending = Tag::none;
        else
            settlepending(emptyelement);
    }

    // A folder counts in its start-tag form, a file in its empty-element form.
    void settlepending(bool emptyelement)
    {
        const Tag tag = std::exchange(pending, Tag::none);
        if (tag == Tag::folder && !emptyelement) {
            if (!number)
                return fail(QStringLiteral("folder id"));
            builder.startfolder(qint32(*number), std::move(nametext));
        } else if (tag == Tag::file && emptyelement) {
            if (!number)
                return fail(QStringLiteral("file size"));
            if (!builder.addfile(*number, std::move(nametext)))
                stop();
        }
    }

    void fail(const QString &what)
    {
        result.error = QStringLiteral("line %1, column %2: %3 %4 is not a number")
                           .arg(QString::number(numberline), QString::number(numbercolumn), what, quoted(numbertext));
        stop();
    }

    void stop()
    {
        stopped = true;
        XML_StopParser(parser, XML_FALSE);
    }

    XmlListingBuilder &builder;
    ListingResult &result;
    XML_Parser parser;
    bool stopped = false;
    QByteArray encodingname;
    // The folder or file start tag read last, until the next event tells
    // whether it was an empty-element tag.
    Tag pending = Tag::none;
    XML_Index pendingposition = -1;
    std::optional<qint64> number;
    QString numbertext;
    XML_Size numberline = 0;
    XML_Size numbercolumn = 0;
    QString nametext;
};

// A listing in an encoding that expat does not know but Qt does, as UTF-8:
// whole when its bytes decode, otherwise the lines before the first one that
// does not (badline, counted from 1).
struct TranscodedListing
{
    QByteArray utf8;
    qsizetype badline = 0;
};

TranscodedListing transcode(QByteArrayView data, const QByteArray &encoding)
{
    // Stateless: bytes left over at the end count as undecodable.
    QStringDecoder decoder(encoding.constData(), QStringDecoder::Flag::Stateless);
    const QString whole = decoder(data);
    if (!decoder.hasError())
        return {whole.toUtf8(), 0};
    // Fed line by line, a decoder reports its first error on the line that holds it.
    QStringDecoder linedecoder(encoding.constData());
    QString text;
    qsizetype line = 1;
    for (qsizetype at = 0; at < data.size(); ++line) {
        const qsizetype newline = data.indexOf('\n', at);
        const qsizetype end = newline < 0 ? data.size() : newline + 1;
        const QString decoded = linedecoder(data.sliced(at, end - at));
        if (linedecoder.hasError())
            return {text.toUtf8(), line};
        text += decoded;
        at = end;
    }
    // Only bytes left over at the very end failed to decode.
    return {text.toUtf8(), line - 1};
}

} // namespace

ListingResult parsexmllisting(QByteArrayView data, const ListingContext &context, TFileList &queue)
{
    ListingResult result;
    // The listing ends at its first NUL byte.
    const qsizetype nul = data.indexOf('\0');
    if (nul >= 0)
        data = data.first(nul);
    XmlListingBuilder builder(context, queue, result);

    XmlListingReader reader(builder, result);
    if (reader.readall(data) == XmlListingReader::read)
        return result;

    // expat reads UTF-8, UTF-16, ISO-8859-1 and US-ASCII itself; a listing in
    // another encoding is decoded by Qt and read again as UTF-8.
    const QByteArray encoding = reader.declaredencoding();
    if (!QStringDecoder(encoding.constData()).isValid()) {
        result.error = QStringLiteral("XML error at line 1: encoding %1 is not supported").arg(quoted(encoding));
        return result;
    }
    const TranscodedListing transcoded = transcode(data, encoding);
    XmlListingReader(builder, result, "UTF-8").readall(transcoded.utf8, transcoded.badline == 0);
    if (transcoded.badline > 0 && result.error.isEmpty()) {
        result.error = QStringLiteral("XML error at line %1: bytes that are not %2 text")
                           .arg(QString::number(transcoded.badline), printable(encoding));
    }
    return result;
}
