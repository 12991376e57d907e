#include "runstats.h"

#include <QLocale>

QString RunStats::summaryline() const
{
    const double seconds = elapsedms / 1000.0;
    const qint64 bytes = dryrun ? 0 : downloadedbytes + uploadedbytes;
    const double rate = seconds > 0 ? bytes / seconds / 1e6 : 0.0;
    const QString counts = dryrun
        ? QStringLiteral("%1 to download (%2 bytes), %3 skipped as present, %4 to upload")
              .arg(planned)
              .arg(plannedbytes)
              .arg(skipped)
              .arg(plannedupload)
        : QStringLiteral("%1 downloaded (%2 bytes), %3 skipped as present, %4 uploaded (%5 bytes)%6")
              .arg(downloaded)
              .arg(downloadedbytes)
              .arg(skipped)
              .arg(uploaded)
              .arg(uploadedbytes)
              .arg(unconfirmed > 0 ? QStringLiteral(", %1 sent but not confirmed").arg(unconfirmed) : QString());
    return QStringLiteral("Summary%1: %2 folders listed, %3 files listed, %4, %5 refused or failed, %6 s, %7 MB/s")
        .arg(dryrun ? QStringLiteral(" (dry run)") : QString())
        .arg(folderslisted)
        .arg(fileslisted)
        .arg(counts)
        .arg(refused + failed)
        .arg(seconds, 0, 'f', 2)
        .arg(rate, 0, 'f', 1);
}
