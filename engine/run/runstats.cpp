// SPDX-License-Identifier: GPL-3.0-or-later
#include "runstats.h"

#include <QStringList>

// Turns a run's counts and its outcome into the words shown at its end. summaryline() builds the
// line from outcomephrase(), bytestext() and the counts, changing none of them. clean() looks at
// the counts alone, so a run that lost its connection can still be clean; unconfirmed uploads,
// unverified files and stray bytes don't spoil it either.
bool RunStats::clean() const
{
    return listingfaults == 0 && refused == 0 && failed == 0 && uploadsrefused == 0 && uploadsfailed == 0;
}

QString outcomephrase(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Completed: return QStringLiteral("completed");
    case RunOutcome::ConnectFailed: return QStringLiteral("could not connect to the device");
    case RunOutcome::ConnectionLost: return QStringLiteral("the connection to the device was lost");
    case RunOutcome::ProtocolError: return QStringLiteral("the device broke the protocol");
    case RunOutcome::LocalError: return QStringLiteral("the mirror could not be written or read");
    case RunOutcome::Stalled: return QStringLiteral("the device stopped answering");
    case RunOutcome::Abandoned: return QStringLiteral("interrupted");
    case RunOutcome::TargetBusy: return QStringLiteral("another run is using the target folder");
    case RunOutcome::OverLimit: return QStringLiteral("the device listed more than the run holds");
    case RunOutcome::DeviceBusy: return QStringLiteral("another process is talking to the device");
    }
    return {};
}

QString bytestext(qint64 bytes)
{
    const char *units[] = {"B", "kB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // Stopping at unit 4 keeps the index inside the array, so larger amounts stay in TB. 999 gives
    // "999 B" and 1500 gives "1.5 kB".
    while (value >= 1000 && unit < 4) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', unit == 0 ? 0 : 1).arg(QLatin1String(units[unit]));
}

QString RunStats::summaryline(RunOutcome outcome) const
{
    // Each part says something that happened; a count of nothing is left out.
    QStringList parts;
    const auto add = [&parts](int count, const QString &words) {
        if (count > 0)
            parts << words.arg(count);
    };
    if (dryrun) {
        // tofetch includes the tocheck files, which are counted as already here below: 10 to fetch
        // with 2 to check reads as 8 to download.
        if (tofetch - tocheck > 0)
            parts << QStringLiteral("%1 would be downloaded (%2)").arg(tofetch - tocheck).arg(bytestext(tofetchbytes));
    } else if (downloaded > 0) {
        // The three texts go in with a single arg() call, so %3 can be empty without disturbing
        // the numbering.
        parts << QStringLiteral("%1 downloaded (%2%3)")
                     .arg(QString::number(downloaded), bytestext(downloadedbytes),
                          unverified > 0 ? QStringLiteral(", %1 of them unverified").arg(unverified) : QString());
    }
    // An empty file here that the device lists as empty is asked about, but already here.
    add(dryrun ? present + tocheck : present, QStringLiteral("%1 already here"));
    add(refused, QStringLiteral("%1 refused as unsafe"));
    add(failed, QStringLiteral("%1 failed (the lines above say why)"));
    add(versionskept, QStringLiteral("%1 earlier copies kept in versions/"));

    QStringList sentences;
    QString head = outcome == RunOutcome::Completed ? QString() : QStringLiteral("FAILED, ") + outcomephrase(outcome);
    const int ondevice = fileslisted - listedagain;
    // A run that failed before any file was listed must not claim that the device has none; only a
    // completed run may say so.
    if (folderslisted > 0 && (ondevice > 0 || outcome == RunOutcome::Completed)) {
        if (!head.isEmpty())
            head += QStringLiteral("; ");
        head += ondevice == 0 ? QStringLiteral("no files on the device")
                              : QStringLiteral("%1 files on the device").arg(ondevice);
    }
    // The colon ties the parts to what stands before them; without a head the parts open the line
    // themselves.
    if (!parts.isEmpty())
        head += (head.isEmpty() ? QString() : QStringLiteral(": ")) + parts.join(QStringLiteral(", "));
    sentences << head;

    QStringList more;
    if (listingfaults > 0)
        more << QStringLiteral("%1 folder listings were faulty").arg(listingfaults);
    if (gone > 0)
        more << QStringLiteral("%1 mirrored files no longer on the device (kept)").arg(gone);
    // A dry run sends nothing, so it reports only the uploads on offer.
    if (dryrun) {
        if (uploadsoffered > 0)
            more << QStringLiteral("%1 would be uploaded").arg(uploadsoffered);
    } else {
        if (uploaded > 0)
            more << QStringLiteral("%1 uploaded (%2)").arg(uploaded).arg(bytestext(uploadedbytes));
        if (unconfirmed > 0)
            more << QStringLiteral("%1 sent, not confirmed (%2)").arg(unconfirmed).arg(bytestext(unconfirmedbytes));
        if (uploadsrefused + uploadsfailed > 0)
            more << QStringLiteral("%1 uploads refused or failed").arg(uploadsrefused + uploadsfailed);
    }
    if (unasked > 0)
        more << QStringLiteral("%1 unasked frames ignored").arg(unasked);
    if (straybytes > 0)
        more << QStringLiteral("%1 stray data bytes ignored").arg(straybytes);
    if (!more.isEmpty())
        sentences << more.join(QStringLiteral(", "));

    const double seconds = elapsedms / 1000.0;
    QString took = QStringLiteral("took %1 s").arg(seconds, 0, 'f', seconds < 10 ? 2 : 1);
    // The rate covers the whole run, listing and waiting included, so it can be lower than the
    // rate ProgressMeter shows. The check on elapsedms below keeps the division from meeting zero
    // seconds.
    const qint64 moved = dryrun ? 0 : downloadedbytes + uploadedbytes + unconfirmedbytes;
    if (moved > 0 && elapsedms > 0)
        took += QStringLiteral(", %1/s").arg(bytestext(qint64(moved / seconds)));
    sentences << took;
    // The head is empty when a completed run has nothing to tell; left in, it would put a stray ";
    // " at the start.
    sentences.removeAll(QString());
    return (dryrun ? QStringLiteral("Summary (dry run): ") : QStringLiteral("Summary: ")) + sentences.join(QStringLiteral("; "));
}
