// SPDX-License-Identifier: GPL-3.0-or-later
#include "filerecord.h"

#include "printable.h"

// The switch has no default, so compilers can warn when a new outcome is given no word. The empty
// string after it is reached only by a value outside the enum.
QString outcomename(FileRecord::Outcome outcome)
{
    switch (outcome) {
    case FileRecord::Outcome::Downloaded: return QStringLiteral("downloaded");
    case FileRecord::Outcome::Present: return QStringLiteral("present");
    case FileRecord::Outcome::ListedAgain: return QStringLiteral("listed again");
    case FileRecord::Outcome::Refused: return QStringLiteral("refused");
    case FileRecord::Outcome::Failed: return QStringLiteral("failed");
    case FileRecord::Outcome::Uploaded: return QStringLiteral("uploaded");
    case FileRecord::Outcome::Unconfirmed: return QStringLiteral("unconfirmed");
    case FileRecord::Outcome::Gone: return QStringLiteral("gone");
    case FileRecord::Outcome::WouldDownload: return QStringLiteral("would download");
    case FileRecord::Outcome::ToCheck: return QStringLiteral("to check");
    case FileRecord::Outcome::WouldUpload: return QStringLiteral("would upload");
    }
    return {};
}

// The outcome picks the wording. Refused and Failed serve both directions, so they branch on
// upload first, and for uploads then on devicewords, which tells the device's own answer from a
// reason found on this side.
QString filerecordline(const FileRecord &record)
{
    const bool upload = record.direction == FileRecord::Direction::Upload;
    const QString name = printable(record.name);
    // mirrorpath is empty for a file outside the target folder, such as an upload's source may be;
    // the full local path stands in.
    const QString path = printable(record.mirrorpath.isEmpty() ? record.localpath : record.mirrorpath);
    switch (record.outcome) {
    case FileRecord::Outcome::Present:
    case FileRecord::Outcome::ListedAgain:
    case FileRecord::Outcome::ToCheck:
        return {};
    // Only a negative listed size gives way to the bytes that arrived: -1 with 5120 bytes received
    // prints 5120, but a listed 0 prints 0.
    case FileRecord::Outcome::Downloaded:
        // The listed size, as the device tool says it; what arrived when the listing gave none.
        return QStringLiteral("Downloaded%1: %2 (%3 bytes)")
            .arg(record.unverified ? QStringLiteral(" unverified") : QString(), path,
                 QString::number(record.listedsize >= 0 ? record.listedsize : record.bytes));
    case FileRecord::Outcome::Uploaded:
        return QStringLiteral("Uploaded: %1 (%2 bytes)").arg(name, QString::number(record.bytes));
    case FileRecord::Outcome::Unconfirmed:
        return QStringLiteral("Upload sent, not confirmed: %1 (%2 bytes): %3")
            .arg(name, QString::number(record.bytes),
                 record.devicewords.isEmpty() ? QStringLiteral("the device said nothing of it")
                                              : QStringLiteral("the device answered ") + record.devicewords);
    case FileRecord::Outcome::Refused:
        // A refused download is named by its listing's name and folder number, not by a local
        // path, since that name may be the very thing refused.
        if (!upload)
            return QStringLiteral("Refused: %1 in folder %2: %3")
                .arg(quoted(record.name), QString::number(record.folderid), record.reason);
        // The device's words win: when they are set, reason is not shown.
        if (!record.devicewords.isEmpty())
            return QStringLiteral("Upload refused by the device: %1: %2").arg(name, record.devicewords);
        return QStringLiteral("Refused: %1 in the upload folder: %2").arg(quoted(record.name), record.reason);
    case FileRecord::Outcome::Failed:
        if (!upload)
            return QStringLiteral("Download failed: %1: %2").arg(quoted(record.mirrorpath.isEmpty() ? record.localpath : record.mirrorpath), record.reason);
        if (!record.devicewords.isEmpty())
            return QStringLiteral("Upload failed: the device did not store %1: %2").arg(name, record.devicewords);
        return QStringLiteral("Upload failed: %1: %2").arg(quoted(record.localpath), record.reason);
    case FileRecord::Outcome::Gone:
        // Only the line is dropped; reportgone() has still handed over the record and includes the
        // file in its count.
        if (record.namedbefore)
            return {};
        return QStringLiteral("Not on the device any more: %1 (the mirror keeps it; later runs only count it)").arg(path);
    case FileRecord::Outcome::WouldDownload:
        // A reason takes the place of the size. It is set for files listed as empty or without a
        // usable size, so a listedsize of -1 is not printed as a byte count.
        if (!record.reason.isEmpty())
            return QStringLiteral("Would download: %1 (%2)").arg(path, record.reason);
        return QStringLiteral("Would download: %1 (%2 bytes)").arg(path, QString::number(record.listedsize));
    case FileRecord::Outcome::WouldUpload:
        // The size found on disk, since a dry run has moved no bytes.
        return QStringLiteral("Would upload: %1 (%2 bytes)").arg(path, QString::number(record.listedsize));
    }
    return {};
}
