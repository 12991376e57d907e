// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicelistingfaults.h"

#include "devicegenerateddata.h"

#include <algorithm>

namespace {

// The time generated files are listed with: 2023-11-14, Unix seconds.
constexpr qint64 generatedFileTime = 1700000000;

// The folder of tree named relativeName, made in its place (the tree is in
// byte order of the names) when there is none.
ListedFolder &folderNamed(QList<ListedFolder> &tree, const QByteArray &relativeName)
{
    // The tree has to be sorted already: lower_bound gives the first folder not before
    // relativeName, which is both the only place an equal one can be and the place where a new one
    // keeps the order.
    const auto at = std::lower_bound(tree.begin(), tree.end(), relativeName,
                                     [](const ListedFolder &folder, const QByteArray &name) {
                                         return folder.relativeName < name;
                                     });
    if (at != tree.end() && at->relativeName == relativeName)
        return *at;
    // The reference points into tree and holds only until the next insertion.
    return *tree.insert(at, ListedFolder{relativeName, {}});
}

} // namespace

QList<ListedFile> hostileFiles(const DeviceFaults &faults)
{
    QList<ListedFile> files;
    for (const QByteArray &name : faults.hostileNames)
        files.append({faults.hostileContent.size(), name, 0});
    return files;
}

QByteArray faultyListing(QList<ListedFolder> tree, ListingFormat format, qint32 folderId, const DeviceFaults &faults)
{
    if (!faults.hostileNames.isEmpty()) {
        // An empty tree stands for a folder that is not there. With hostile names it gets a
        // nameless folder all the same, so that they have somewhere to be listed.
        if (tree.isEmpty())
            tree.append(ListedFolder{});
        // Appended after the sorted files without sorting again, so nothing that searches the
        // files by name may run after this.
        tree.first().files += hostileFiles(faults);
    }
    const QByteArray listing = listingOf(tree, format, folderId, faults.listedSizeText);
    // An empty listing stays empty: a flaw such as the trailing byte would otherwise make it look
    // as if there were something to send.
    return listing.isEmpty() ? listing : withListingFlaw(listing, format, folderId, faults.malformedListing);
}

void addGeneratedFiles(QList<ListedFolder> &tree, QByteArrayView folderPath,
                       const QList<DeviceFaults::GeneratedFile> &files, bool directOnly)
{
    for (const DeviceFaults::GeneratedFile &file : files) {
        // The comparison is by bytes, so folderPath has to end in a slash: below "/a/", the file
        // "/a/b/c.txt" has the relative path "b/c.txt".
        if (!file.devicePath.startsWith(folderPath))
            continue;
        const QByteArray relativePath = file.devicePath.sliced(folderPath.size());
        // In "Camera/2024/a.jpg" the last slash is at 11, which leaves the directory "Camera/2024"
        // and the name "a.jpg". Without a slash it is -1, and slash + 1 below takes the whole path
        // as the name.
        const qsizetype slash = relativePath.lastIndexOf('/');
        if (directOnly && slash >= 0)
            continue;
        const QByteArray directory = slash >= 0 ? relativePath.first(slash) : QByteArray();
        // The listed folder and every one down to the file's own.
        folderNamed(tree, QByteArray());
        // Makes only the folders above the file's own: for "Camera/2024" that is "Camera". An
        // empty directory has no slash and skips the loop.
        for (qsizetype at = directory.indexOf('/'); at >= 0; at = directory.indexOf('/', at + 1))
            folderNamed(tree, directory.first(at));
        // Looked up after the loop, because making the parents may move the folders and leave an
        // earlier reference dangling.
        QList<ListedFile> &listed = folderNamed(tree, directory).files;

        const ListedFile generated{file.size, relativePath.sliced(slash + 1), generatedFileTime};
        // Needs the files in byte order of their names, as listedFiles() and listedFolderTree()
        // leave them.
        const auto at = std::lower_bound(listed.begin(), listed.end(), generated.name,
                                         [](const ListedFile &one, const QByteArray &name) { return one.name < name; });
        // Of two generated files with the same path, the later one in the list stays.
        if (at != listed.end() && at->name == generated.name)
            *at = generated;
        else
            listed.insert(at, generated);
    }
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
        // The extra record is well formed except for its folder field, which for folder 5 reads
        // "folder5".
        if (format == ListingFormat::Line) {
            const ListedFile extra{1, "folder-field-is-not-a-number.txt", 0};
            // Not "x" followed by digits: a hexadecimal prefix that integer conversions may accept.
            flawed += lineRecord(extra, "folder" + QByteArray::number(folderId));
        }
        break;
    case Flaw::NonNumericXmlSize:
        if (format == ListingFormat::Xml) {
            const QByteArray element = "<file size=\"many\" name=\"size-is-not-a-number.txt\"/>\n";
            // The element goes into the last folder; without a folder it goes before the end of
            // the file list, and without that at the very end.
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
            // Both end tags go first, so that the text breaks off inside a name right after the
            // last complete element, with nothing closed behind it.
            if (flawed.endsWith(ending))
                flawed.chop(ending.size());
            flawed += "<file size=\"1\" name=\"cut-off";
        }
        break;
    case Flaw::EmbeddedNul:
        // Applies to both formats and makes the listing one byte longer: in 10 bytes the NUL goes
        // before the byte at index 5.
        flawed.insert(flawed.size() / 2, '\0');
        break;
    }
    return flawed;
}

std::unique_ptr<QIODevice> hugeListing(const QByteArray &listing, ListingFormat format, qint32 folderId,
                                       qint64 size, const std::optional<QByteArray> &sizeText)
{
    // Numbers of one width give every record the same length.
    auto name = [](qint64 index) { return "huge-" + QByteArray::number(index).rightJustified(10, '0') + ".txt"; };
    QByteArray head = listing;
    QByteArray tail;
    DeviceGeneratedData::Record record;
    if (format == ListingFormat::Line) {
        const QByteArray folderField = QByteArray::number(folderId);
        // Captured by copy, since the function is called long after this one has returned, while
        // the listing is being sent.
        record = [=](qint64 index) { return lineRecord({1, name(index), 0}, folderField, sizeText); };
    } else {
        const QByteArray ending = "</filelist>\n";
        // A missing folder still needs a document around the records, so an empty file list stands
        // in, whose end is cut off next.
        if (head.isEmpty())
            head = xmlListing(folderId, {});
        // The end tag makes room for the extra folder, and tail puts it back after the last
        // record.
        if (head.endsWith(ending))
            head.chop(ending.size());
        head += "<folder id=\"" + QByteArray::number(folderId) + "\" name=\"huge-listing\">\n";
        tail = "</folder>\n" + ending;
        const QByteArray sizeField = sizeText ? xmlEscaped(*sizeText) : QByteArrayLiteral("1");
        record = [=](qint64 index) { return "<file size=\"" + sizeField + "\" name=\"" + name(index) + "\"/>\n"; };
    }
    const qint64 recordLength = record(0).size();
    // For folder 5 without a size text a line record has 29 bytes, so a size of 1000 with an empty
    // head gives 34 records, 986 bytes. When head and tail alone exceed size there are no records,
    // and the whole is longer than size.
    const qint64 count = qMax<qint64>(0, (size - head.size() - tail.size()) / recordLength);
    return std::make_unique<DeviceGeneratedData>(head, record, recordLength, count, tail);
}
