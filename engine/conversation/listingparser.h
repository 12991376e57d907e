// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "folders.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <limits>

// The two listing formats the device sends on the data connection, turned into
// queued file items. Both parsers are plain functions over the listing's bytes.
//
// Line-based ("listfile"): records back to back, each five fields:
//   size LF folder LF name LF extra1 LF extra2 followed by the record mark
//   (the two printable characters backslash, n).
// XML ("xmlfile"): <folder id=".." name=".."> start tags holding empty
//   <file size=".." name=".."/> elements.

// What a parser needs besides the bytes. Parsers only read: they create no
// folder and write no file.
struct ListingContext
{
    const TFolderList &folderlist;
    bool debug = false; // log every listed file
    std::function<void(const QString &)> log;
    // An item not queued because its name or folder is not safe to use:
    // shown is its name as the listing gave it, with its folder for an XML listing.
    std::function<void(const TFileItem &item, const QString &shown, const QString &reason)> refused;
    // The memory the files of this listing may take (listingmemory()); the
    // parser stops when they would take more. Negative: no limit.
    qint64 memorylimit = -1;
};

struct ListingResult
{
    int queued = 0;
    int refused = 0;
    QString error;      // what was wrong when the listing could not be read to its end
    qint64 memory = 0;  // what the files it named take, queued or refused (for their records)
    bool overlimit = false; // it stopped at the memory limit
};

// About what a listed file takes in memory while a run holds it: the item,
// its name, and its place in the run's records.
qint64 listingmemory(const TFileItem &item);

// Chooses the parser by the first byte: "<" means XML.
ListingResult parselisting(QByteArrayView data, const ListingContext &context, TFileList &queue);
ListingResult parsetextlisting(QByteArrayView data, const ListingContext &context, TFileList &queue);
ListingResult parsexmllisting(QByteArrayView data, const ListingContext &context, TFileList &queue);

// Reads a line-based listing front to back without copying it.
class ListingCursor
{
public:
    explicit ListingCursor(QByteArrayView listing) : data(listing) { }

    bool atEnd() const { return position >= data.size(); }
    qsizetype offset() const { return position; }

    // The bytes before the next LF, which is consumed with them; empty, and
    // nothing consumed, when no LF is left.
    QByteArrayView takeline();
    // The bytes before the next record mark, which is consumed with them; when
    // no mark is left, empty, and one byte is consumed.
    QByteArrayView takerecordend();

private:
    // Where the first record mark at or after from starts, or -1.
    qsizetype findmark(qsizetype from) const;

    QByteArrayView data;
    qsizetype position = 0;
    // Where a search for a record mark found none: none lies beyond it either,
    // so a listing without marks is not searched again for every record.
    qsizetype marklessfrom = std::numeric_limits<qsizetype>::max();
};
