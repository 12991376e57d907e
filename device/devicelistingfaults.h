// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicefaults.h"
#include "devicelistings.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <memory>

// One listed file per hostile name, each as long as the hostile content.
QList<ListedFile> hostileFiles(const DeviceFaults &faults);

// The listing of a folder that the listing faults hit: tree (as listedFiles()
// or listedFolderTree() gave it) with the hostile files in the listed folder,
// the size text in place of every size, and the flaw worked in.
QByteArray faultyListing(QList<ListedFolder> tree, ListingFormat format, qint32 folderId, const DeviceFaults &faults);

// Adds the generated files below the device folder at folderPath to its
// listing tree (only those directly in it with directOnly, as line-based
// listings show): each in the folder element of its directory, made with the
// ones between when the disk has none. A file on disk under the same name
// gives way to it.
void addGeneratedFiles(QList<ListedFolder> &tree, QByteArrayView folderPath,
                       const QList<DeviceFaults::GeneratedFile> &files, bool directOnly);

// listing (non-empty) with the configured flaw worked in; flaws that do not
// belong to the format leave it unchanged.
QByteArray withListingFlaw(const QByteArray &listing, ListingFormat format, qint32 folderId,
                           DeviceFaults::MalformedListing flaw);

// listing followed by generated records of tiny files named huge-N.txt, as
// many as keep the whole within size bytes (and as close to it as one record),
// made while it is sent rather than held. An XML listing gets them in a folder
// element of their own before its end; an empty one stands for a folder
// without files. Their size field is sizeText when given.
std::unique_ptr<QIODevice> hugeListing(const QByteArray &listing, ListingFormat format, qint32 folderId,
                                       qint64 size, const std::optional<QByteArray> &sizeText = std::nullopt);
