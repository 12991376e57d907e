// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fetchpolicy.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What runs into a target have learned of the devices they mirrored, kept in
// the tool's own folder (TARGET/.vellumsync/device) so that the next run
// starts from it: whether the text after a download's length is the MD5 of the
// file's bytes. A device is known by its address and ports.
//
// The file holds a header line and one line per device: its key, a tab, and
// what is known. A file that cannot be read, or does not read back, is as
// good as none: nothing is known, and the device shows itself again.
class DeviceMemory
{
public:
    static QString pathfor(const QString &targetfolder);
    static QByteArray keyfor(const QString &address, quint16 commandport, quint16 dataport);

    // Reads what the target's file knows of the device with this key.
    static DigestEvidence recall(const QString &targetfolder, const QByteArray &key);
    // Writes it, keeping what is known of other devices; empty, or why it
    // could not be written.
    static QString remember(const QString &targetfolder, const QByteArray &key, DigestEvidence evidence);

    // The file's content for these entries, and the entries of a content.
    using Entries = QList<std::pair<QByteArray, DigestEvidence>>;
    static QByteArray format(const Entries &entries);
    static std::optional<Entries> parse(QByteArrayView data);
};
