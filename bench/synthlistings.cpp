// SPDX-License-Identifier: GPL-3.0-or-later
#include "synthlistings.h"

#include "folders.h"

namespace {

// Builds benchmark input in memory from nothing but a record count, so equal counts give identical
// bytes. Both listings take sizes and names from the same helpers, so record n has one size and
// one name in either format. They differ in folders: the text form cycles through the device
// table, the XML form fills one shelf after another.
constexpr int filesperfolder = 1000;

QByteArray filesize(int record)
{
    // Record 0 gives 1024 and record 1 gives 1024 + 7919 = 8943.
    return QByteArray::number(1024 + (record * 7919) % 5000000);
}

QByteArray filename(int record)
{
    return QByteArrayLiteral("note-") + QByteArray::number(record).rightJustified(7, '0') + QByteArrayLiteral(".pdf");
}

} // namespace

QByteArray synthtextlisting(int records)
{
    const auto &table = devicefoldertable();
    QByteArray listing;
    listing.reserve(qsizetype(records) * 48);
    for (int record = 0; record < records; ++record) {
        listing += filesize(record);
        listing += '\n';
        listing += QByteArray::number(table[size_t(record) % table.size()].id);
        listing += '\n';
        listing += filename(record);
        listing += "\n1700000000\n0\\n";
    }
    return listing;
}

QByteArray synthxmllisting(int records)
{
    QByteArray listing;
    listing.reserve(qsizetype(records) * 48 + 100);
    listing += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist>\n";
    for (int record = 0; record < records; ++record) {
        // Records 0, 1000 and 2000 open shelf-0, shelf-1 and shelf-2; all but the first close the
        // shelf before them.
        if (record % filesperfolder == 0) {
            if (record > 0)
                listing += "</folder>\n";
            listing += "<folder id=\"0\" name=\"shelf-" + QByteArray::number(record / filesperfolder) + "\">\n";
        }
        listing += "<file size=\"" + filesize(record) + "\" name=\"" + filename(record) + "\"/>\n";
    }
    if (records > 0)
        listing += "</folder>\n";
    listing += "</filelist>\n";
    return listing;
}
