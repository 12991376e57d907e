// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

enum class ListingFormat { Line, Xml };

// One file as the device lists it.
struct ListedFile
{
    qint64 size;
    QByteArray name; // the file system's bytes, UTF-8 on the device
    qint64 modified; // modification time, Unix seconds
};

// One folder of an XML listing: its path relative to the listed folder
// ("" for the listed folder itself, "Camera/2024" below it) and its files.
struct ListedFolder
{
    QByteArray relativeName;
    QList<ListedFile> files;
};

// The regular files directly in directory (a local path), sorted by name.
QList<ListedFile> listedFiles(const QByteArray &directory);

// directory itself and every folder below it, sorted by relative path (so the
// directory comes first), each with the files directly in it. Empty when the
// directory does not exist. Symbolic links are left out.
QList<ListedFolder> listedFolderTree(const QByteArray &directory);

// Listings write each file's length as its size, or sizeText, when given,
// for every file (raw in line-based listings, escaped in XML).

// One record of a line-based listing, record mark included.
QByteArray lineRecord(const ListedFile &file, QByteArrayView folderField,
                      const std::optional<QByteArray> &sizeText = std::nullopt);

// A line-based listing: one record per file, nothing between or after them.
QByteArray lineListing(qint32 folderId, const QList<ListedFile> &files,
                       const std::optional<QByteArray> &sizeText = std::nullopt);

// An XML listing with one folder element per listed folder.
QByteArray xmlListing(qint32 folderId, const QList<ListedFolder> &folders,
                      const std::optional<QByteArray> &sizeText = std::nullopt);

// The listing of a folder in format: line-based, the files of the tree's
// first folder (the listed one); XML, every folder of the tree. Empty for an
// empty tree: the folder is not there.
QByteArray listingOf(const QList<ListedFolder> &tree, ListingFormat format, qint32 folderId,
                     const std::optional<QByteArray> &sizeText = std::nullopt);

// text (UTF-8) as an attribute value of a well-formed XML 1.0 document: & < > "
// as entities; TAB, LF, CR, DEL and the C1 controls as character references,
// so that they survive the reader's normalisation and show in the bytes; what
// XML 1.0 cannot carry at all (NUL, the other C0 controls, U+FFFE, U+FFFF, bytes
// that are not UTF-8) as U+FFFD. Everything else stays as it is.
QByteArray xmlEscaped(QByteArrayView text);

// The value an XML reader gives back for xmlEscaped(text), as UTF-8: text with
// what XML cannot carry replaced by U+FFFD.
QByteArray xmlReadBack(const QByteArray &text);
