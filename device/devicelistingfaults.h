#pragma once

#include "devicefaults.h"
#include "devicelistings.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>

#include <memory>

enum class ListingFormat { Line, Xml };

// One listed file per hostile name, each as long as the hostile content.
QList<ListedFile> hostileFiles(const DeviceFaults &faults);

// listing (non-empty) with the configured flaw worked in; flaws that do not
// belong to the format leave it unchanged.
QByteArray withListingFlaw(const QByteArray &listing, ListingFormat format, qint32 folderId,
                           DeviceFaults::MalformedListing flaw);

// listing followed by generated records of tiny files named huge-N.txt, as
// many as keep the whole within size bytes (and as close to it as one record),
// made while it is sent rather than held. An XML listing gets them in a folder
// element of their own before its end; an empty one stands for a folder
// without files.
std::unique_ptr<QIODevice> hugeListing(const QByteArray &listing, ListingFormat format, qint32 folderId,
                                       qint64 size);
