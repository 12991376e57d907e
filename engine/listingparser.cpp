/*
 * Turns a device listing, either XML or plain text records, into file items at the end of the
 * caller's queue. The first byte picks the parser; both pass each item through acceptitem(), which
 * reports a refusal through the context's callbacks instead of queueing the file. A malformed
 * listing ends the parse with an error in the result, and the files queued before the fault stay
 * queued. The text parser walks the data with a ListingCursor, while the XML parser feeds the tags
 * it reads to a builder that remembers the current folder.
 */
#include "listingparser.h"

#include "conversions.h"
#include "devicenames.h"
#include "localfiles.h"
#include "printable.h"

#include <QXmlStreamReader>

namespace {

// Two characters, a backslash and an n, not a line feed: the last field of a text record may
// therefore hold real line feeds.
constexpr QByteArrayView recordmark("\\n");

// The checks every listed file passes before it is queued; false (and a log
// line) when the item is refused. folderrefusal is what is wrong with the
// file's folder name, checked once per folder by the caller.
bool acceptitem(const TFileItem &item, const ListingContext &context, const QString &foldername = {},
                const QString &folderrefusal = {}, bool folderknown = true)
{
    QString reason = folderrefusal;
    // Only the first objection is reported: the folder's name, then the file's name, then an
    // unknown folder number.
    if (reason.isEmpty())
        reason = refusedfilename(item.filename);
    if (reason.isEmpty() && !folderknown)
        reason = QStringLiteral("folder %1 is not in this run's folder list").arg(item.folderid);
    if (reason.isEmpty())
        return true;
    const QString shown = foldername.isEmpty() ? item.filename : foldername + QLatin1Char('/') + item.filename;
    // The line goes out before refuseditem is called: MirrorPlanner keeps it from this call and
    // shows it with the record it makes in the next.
    context.error(QStringLiteral("Refused: %1 in folder %2: %3").arg(quoted(shown), QString::number(item.folderid), reason));
    if (context.refuseditem)
        context.refuseditem(item, reason);
    return false;
}

} // namespace

QByteArrayView ListingCursor::takeline()
{
    const qsizetype end = data.indexOf('\n', position);
    // The position stays put when no line feed is left, so a caller cannot count on this call to
    // get any further.
    if (end < 0)
        return {};
    const QByteArrayView line = data.sliced(position, end - position);
    position = end + 1;
    return line;
}

QByteArrayView ListingCursor::takerecordend()
{
    // marklessfrom is the lowest offset from which a search has found no mark. Any later search
    // would fail too, so it is skipped; otherwise each one-byte step through a long tail without
    // marks would scan that tail again.
    const qsizetype end = position >= marklessfrom ? -1 : data.indexOf(recordmark, position);
    if (end < 0) {
        marklessfrom = qMin(marklessfrom, position);
        // One byte is still consumed, so that the loop in parsetextlisting() moves on even when
        // takeline() found nothing to take.
        ++position;
        return {};
    }
    const QByteArrayView field = data.sliced(position, end - position);
    position = end + recordmark.size();
    return field;
}

ListingResult parselisting(QByteArrayView data, const ListingContext &context, TFileList &queue)
{
    // The emptiness test guards front(); an empty listing goes to the text parser.
    if (!data.isEmpty() && data.front() == '<')
        return parsexmllisting(data, context, queue);
    return parsetextlisting(data, context, queue);
}

ListingResult parsetextlisting(QByteArrayView data, const ListingContext &context, TFileList &queue)
{
    ListingResult result;
    ListingCursor cursor(data);
    int record = 0;
    while (!cursor.atEnd()) {
        ++record;
        const qsizetype recordstart = cursor.offset();
        auto item = std::make_unique<TFileItem>();
        // A size that is no number becomes -1 and the file is still queued; the planner then
        // fetches it on every run.
        item->filesize = strtoint(cursor.takeline()).value_or(-1);
        const QByteArrayView folderfield = cursor.takeline();
        const std::optional<qint32> folderid = strtoint(folderfield);
        // Unlike a bad size, a bad folder number ends the parse: without it the file has no place
        // in the mirror.
        if (!folderid) {
            result.error = QStringLiteral("record %1 at byte %2: folder number %3 is not a number")
                               .arg(QString::number(record), QString::number(recordstart), quoted(folderfield));
            break;
        }
        item->folderid = *folderid;
        item->filename = QString::fromUtf8(cursor.takeline());
        item->uk1 = QString::fromUtf8(cursor.takeline());
        // Runs to the record mark rather than to the end of the line.
        item->uk2 = QString::fromUtf8(cursor.takerecordend());
        const QString folderpath = folderpathbyid(context.folderlist, item->folderid);
        item->localdownloadfilename = folderpath + item->filename;
        if (context.debug) {
            context.log(QStringLiteral("File: ") + printable(item->filename));
            context.log(QStringLiteral("  Folder: %1").arg(item->folderid));
            context.log(QStringLiteral("  Foldername: ") + printable(folderpath));
            context.log(QStringLiteral("  Size: %1").arg(item->filesize));
            context.log(QStringLiteral("  UK1: ") + printable(item->uk1));
            context.log(QStringLiteral("  UK2: ") + printable(item->uk2));
        }
        if (!acceptitem(*item, context, {}, {}, findfolderitem(context.folderlist, item->folderid) != nullptr)) {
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
    XmlListingBuilder(const ListingContext &context, TFileList &queue, ListingResult &result)
        : context(context), queue(queue), result(result)
    {
        // Files before the first folder tag belong to folder 0.
        startfolder(0, QString());
    }

    void startfolder(qint32 id, const QString &name)
    {
        // What every file of the folder element shares, worked out once.
        folderid = id;
        foldername = name;
        // A folder called Notes gives "Notes/", and an empty name gives "/", whose slash
        // MirrorPlanner::downloadrecord() takes off again.
        folderremotepath = foldername + QLatin1Char('/');
        folderrefusal = refusedfoldername(foldername);
        folderknown = findfolderitem(context.folderlist, folderid) != nullptr;
        folderdirectory = normalizepath(folderpathbyid(context.folderlist, folderid) + foldername + QLatin1Char('/'));
        // The directory is made by addfile() for the first accepted file, so a folder with no
        // files, or with refused ones only, leaves no directory behind.
        directorycreated = false;
    }

    void addfile(qint32 size, const QString &name)
    {
        auto item = std::make_unique<TFileItem>();
        item->filesize = size;
        item->folderid = folderid;
        item->filename = name;
        item->remotepath = folderremotepath;
        item->localdownloadfilename = folderdirectory + item->filename;
        // Checked before anything is created on disk, so a refused folder or file name never
        // reaches forcedirectories().
        if (!acceptitem(*item, context, foldername, folderrefusal, folderknown)) {
            ++result.refused;
            return;
        }
        if (context.createdirectories && !directorycreated) {
            forcedirectories(folderdirectory);
            directorycreated = true;
        }
        if (context.debug) {
            context.log(QStringLiteral("XFile: ") + printable(item->filename));
            context.log(QStringLiteral("  Folder: %1").arg(item->folderid));
            context.log(QStringLiteral("  Foldername: ") + printable(folderdirectory));
            context.log(QStringLiteral("  Size: %1").arg(item->filesize));
        }
        queue.push_back(std::move(item));
        ++result.queued;
    }

private:
    // The builder only refers to the context, queue and result of parsexmllisting() and must not
    // outlive them.
    const ListingContext &context;
    TFileList &queue;
    ListingResult &result;
    qint32 folderid = 0;
    QString foldername;
    QString folderremotepath;
    QString folderrefusal;
    bool folderknown = false;
    QString folderdirectory;
    bool directorycreated = false;
};

} // namespace

ListingResult parsexmllisting(QByteArrayView data, const ListingContext &context, TFileList &queue)
{
    ListingResult result;
    // The listing ends at its first NUL byte.
    const qsizetype nul = data.indexOf('\0');
    // XML allows no NUL character, so padding after the listing would otherwise end the parse in
    // an error.
    if (nul >= 0)
        data = data.first(nul);
    XmlListingBuilder builder(context, queue, result);

    // The bytes are not copied: data has to stay valid for as long as the reader is used.
    QXmlStreamReader reader(QByteArray::fromRawData(data.data(), data.size()));
    // Set when the look-ahead below has already read the next token. In a folder tag directly
    // followed by a file tag, that token is the file, and reading again would skip it.
    bool havetoken = false;
    while (true) {
        if (!havetoken)
            reader.readNext();
        havetoken = false;
        // Also true after an XML error, which is told apart once the loop has ended.
        if (reader.atEnd())
            break;
        if (!reader.isStartElement())
            continue;

        // Names and attribute values are views into the reader: what is needed
        // of them is taken before the next token is read.
        const QStringView name = reader.name();
        const bool isfolder = name == QLatin1String("folder");
        const bool isfile = !isfolder && name == QLatin1String("file");
        if (!isfolder && !isfile)
            continue;
        std::optional<qint32> number;
        QString numbertext;
        QString nametext;
        {
            // A copy of the attributes held across the next token would make
            // the reader copy its own.
            const QXmlStreamAttributes attributes = reader.attributes();
            const QStringView text = attributes.value(isfolder ? QLatin1String("id") : QLatin1String("size"));
            number = strtoint(text);
            // The text is kept only for the error message, and copied because the view ends with
            // the attributes.
            if (!number)
                numbertext = text.toString();
            nametext = attributes.value(QLatin1String("name")).toString();
        }
        const qint64 tagend = reader.characterOffset();
        // An empty-element tag is reported as a start and an end at the same place.
        reader.readNext();
        // A separate end tag takes up characters of its own and so moves the offset, which tells
        // it from an empty element.
        const bool emptyelement = reader.isEndElement() && reader.characterOffset() == tagend;
        havetoken = !emptyelement;

        // Only a folder tag with content and a file tag without any count. Others are passed over,
        // and a bad number in them is no error.
        if (isfolder && !emptyelement) {
            if (!number) {
                result.error = QStringLiteral("line %1: folder id %2 is not a number")
                                   .arg(QString::number(reader.lineNumber()), quoted(numbertext));
                return result;
            }
            builder.startfolder(*number, nametext);
        } else if (isfile && emptyelement) {
            if (!number) {
                result.error = QStringLiteral("line %1: file size %2 is not a number")
                                   .arg(QString::number(reader.lineNumber()), quoted(numbertext));
                return result;
            }
            builder.addfile(*number, nametext);
        }
    }
    // A listing cut off in the middle ends up here too, with the files read before the cut already
    // queued.
    if (reader.hasError()) {
        result.error = QStringLiteral("XML error at line %1, column %2: %3")
                           .arg(QString::number(reader.lineNumber()), QString::number(reader.columnNumber()),
                                printable(reader.errorString()));
    }
    return result;
}
