#include "devicelistingfaults.h"

#include "devicegenerateddata.h"

QList<ListedFile> hostileFiles(const DeviceFaults &faults)
{
    QList<ListedFile> files;
    for (const QByteArray &name : faults.hostileNames)
        files.append({faults.hostileContent.size(), name, 0});
    return files;
}

QByteArray withListingFlaw(const QByteArray &listing, ListingFormat format, qint32 folderId,
                           DeviceFaults::MalformedListing flaw)
{
    using Flaw = DeviceFaults::MalformedListing;
    QByteArray flawed = listing;
    switch (flaw) {
    case Flaw::None:
        break;
    case Flaw::NonNumericFolderField:
        if (format == ListingFormat::Line) {
            const ListedFile extra{1, "folder-field-is-not-a-number.txt", 0};
            // Not "x" followed by digits: a hexadecimal prefix that integer conversions may accept.
            flawed += lineRecord(extra, "folder" + QByteArray::number(folderId));
        }
        break;
    case Flaw::NonNumericXmlSize:
        if (format == ListingFormat::Xml) {
            const QByteArray element = "<file size=\"many\" name=\"size-is-not-a-number.txt\"/>\n";
            qsizetype at = flawed.lastIndexOf("</folder>");
            if (at < 0)
                at = flawed.lastIndexOf("</filelist>");
            flawed.insert(at < 0 ? flawed.size() : at, element);
        }
        break;
    case Flaw::TrailingBytes:
        flawed += '\n';
        break;
    case Flaw::BrokenXml:
        if (format == ListingFormat::Xml) {
            const QByteArray ending = "</folder>\n</filelist>\n";
            if (flawed.endsWith(ending))
                flawed.chop(ending.size());
            flawed += "<file size=\"1\" name=\"cut-off";
        }
        break;
    case Flaw::EmbeddedNul:
        flawed.insert(flawed.size() / 2, '\0');
        break;
    }
    return flawed;
}

std::unique_ptr<QIODevice> hugeListing(const QByteArray &listing, ListingFormat format, qint32 folderId,
                                       qint64 size)
{
    // Numbers of one width give every record the same length.
    auto name = [](qint64 index) { return "huge-" + QByteArray::number(index).rightJustified(10, '0') + ".txt"; };
    QByteArray head = listing;
    QByteArray tail;
    DeviceGeneratedData::Record record;
    if (format == ListingFormat::Line) {
        const QByteArray folderField = QByteArray::number(folderId);
        record = [=](qint64 index) { return lineRecord({1, name(index), 0}, folderField); };
    } else {
        const QByteArray ending = "</filelist>\n";
        if (head.isEmpty())
            head = xmlListing(folderId, {});
        if (head.endsWith(ending))
            head.chop(ending.size());
        head += "<folder id=\"" + QByteArray::number(folderId) + "\" name=\"huge-listing\">\n";
        tail = "</folder>\n" + ending;
        record = [=](qint64 index) { return "<file size=\"1\" name=\"" + name(index) + "\"/>\n"; };
    }
    const qint64 recordLength = record(0).size();
    const qint64 count = qMax<qint64>(0, (size - head.size() - tail.size()) / recordLength);
    return std::make_unique<DeviceGeneratedData>(head, record, recordLength, count, tail);
}
