#pragma once

#include "devicefaults.h"
#include "devicelistings.h"

#include <QByteArray>
#include <QList>

enum class ListingFormat { Line, Xml };

// One listed file per hostile name, each as long as the hostile content.
QList<ListedFile> hostileFiles(const DeviceFaults &faults);

// listing (non-empty) with the configured flaw worked in; flaws that do not
// belong to the format leave it unchanged.
QByteArray withListingFlaw(const QByteArray &listing, ListingFormat format, qint32 folderId,
                           DeviceFaults::MalformedListing flaw);
