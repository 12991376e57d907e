// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The mirrored files that no listing names any more, as the last run that
// read every listing found them, kept in the tool's own folder
// (TARGET/.vellumsync/gone): a run names a file gone from the device once,
// and later runs count it without naming it again. Each path is the file's
// place below the target, as the file system's bytes.
//
// The file holds a header line and one percent-encoded path a line. A file
// that cannot be read, or does not read back, is as good as none: every gone
// file is named again.
class GoneFiles
{
public:
    static QString pathfor(const QString &targetfolder);

    // The paths the target's file holds; none when it is missing or unreadable.
    static QList<QByteArray> recall(const QString &targetfolder);
    // Writes these paths, in place of those there were; empty, or why they could not be kept.
    static QString remember(const QString &targetfolder, const QList<QByteArray> &paths);

    static QByteArray format(const QList<QByteArray> &paths);
    static std::optional<QList<QByteArray>> parse(QByteArrayView data);
};
