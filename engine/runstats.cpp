/*
 * Boils a run's counts down to a yes-or-no verdict and to one line of text. The line grows from
 * left to right: the kind of run, a failure's reason from outcomephrase(), listings, downloads,
 * files left alone, uploads, ignored input, then time and rate. Counts of unusual events appear
 * only above zero, and a dry run words its transfers as plans. Nothing here changes a count.
 */
#include "runstats.h"

// Unconfirmed uploads and unverified downloads do not spoil the verdict. The outcome is not looked
// at either: a lost connection with these five counts at zero still gives true.
bool RunStats::clean() const
{
    return listingfaults == 0 && refused == 0 && failed == 0 && uploadsrefused == 0 && uploadsfailed == 0;
}

QString outcomephrase(RunOutcome outcome)
{
    // With no default case, a compiler can warn when a new outcome has no phrase here.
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

QString RunStats::summaryline(RunOutcome outcome) const
{
    QString line = dryrun ? QStringLiteral("Summary (dry run): ") : QStringLiteral("Summary: ");
    // The outcome alone brings in the word FAILED; a completed run with failed files shows them
    // just in its counts.
    if (outcome != RunOutcome::Completed)
        line += QStringLiteral("FAILED, %1; ").arg(outcomephrase(outcome));
    line += QStringLiteral("%1 folders listed").arg(folderslisted);
    if (listingfaults > 0)
        line += QStringLiteral(" (%1 faulty)").arg(listingfaults);
    line += QStringLiteral(", %1 files listed: ").arg(fileslisted);
    if (dryrun) {
        // Files to check are part of tofetch: 10 to fetch with 3 to check reads "7 to download, 3
        // to check".
        line += QStringLiteral("%1 to download (%2 bytes), %3 to check").arg(QString::number(tofetch - tocheck),
                                                                           QString::number(tofetchbytes),
                                                                           QString::number(tocheck));
    } else {
        // The bracket stays open so that the unverified count can still go inside it.
        line += QStringLiteral("%1 downloaded (%2 bytes, %3 verified")
                    .arg(QString::number(downloaded), QString::number(downloadedbytes), QString::number(verified));
        if (unverified > 0)
            line += QStringLiteral(", %1 unverified").arg(unverified);
        line += QLatin1Char(')');
    }
    line += QStringLiteral(", %1 present, %2 listed again, %3 refused, %4 failed")
                .arg(QString::number(present), QString::number(listedagain), QString::number(refused),
                     QString::number(failed));
    if (versionskept > 0)
        line += QStringLiteral(", %1 earlier copies kept").arg(versionskept);
    if (gone > 0)
        line += QStringLiteral(", %1 not on the device any more").arg(gone);
    if (dryrun) {
        line += QStringLiteral("; %1 to upload").arg(uploadsoffered);
    } else {
        line += QStringLiteral("; %1 uploaded (%2 bytes)").arg(QString::number(uploaded), QString::number(uploadedbytes));
        if (unconfirmed > 0)
            line += QStringLiteral(", %1 sent but not confirmed (%2 bytes)")
                        .arg(QString::number(unconfirmed), QString::number(unconfirmedbytes));
        if (uploadsrefused + uploadsfailed > 0)
            line += QStringLiteral(", %1 refused or failed").arg(uploadsrefused + uploadsfailed);
    }
    if (unasked > 0)
        line += QStringLiteral("; %1 unasked frames ignored").arg(unasked);
    if (straybytes > 0)
        line += QStringLiteral("; %1 stray data bytes ignored").arg(straybytes);
    const double seconds = elapsedms / 1000.0;
    // Unconfirmed uploads count towards the rate because their bytes were sent. 30000000 bytes in
    // 12000 ms give "12.00 s, 2.5 MB/s".
    const qint64 bytes = dryrun ? 0 : downloadedbytes + uploadedbytes + unconfirmedbytes;
    const double rate = seconds > 0 ? bytes / seconds / 1e6 : 0.0;
    line += QStringLiteral("; %1 s, %2 MB/s").arg(seconds, 0, 'f', 2).arg(rate, 0, 'f', 1);
    return line;
}
