// SPDX-License-Identifier: GPL-3.0-or-later
#include "runprogress.h"

#include "runstats.h"

#include <optional>

namespace {

// Keeps one record of the transfer under way and merges it with the run's counts when a snapshot
// is wanted. begin() comes before announce() and add(), because it zeroes the length and the bytes
// so far. due() gives a snapshot when forced, after a notable change, or once this many
// milliseconds have passed since the last one.
constexpr qint64 intervalms = 100;

} // namespace

void ProgressMeter::startrun()
{
    *this = ProgressMeter{};
}

void ProgressMeter::begin(RunProgress::Activity activity, const QString &subject)
{
    // A change not yet shown must survive a second begin(); a new subject alone waits for the
    // interval.
    changed = changed || activity != current.activity;
    current.activity = activity;
    current.subject = subject;
    current.transferdone = 0;
    current.transfertotal = 0;
    if (activity == RunProgress::Activity::Downloading && !downloadclock.isValid())
        downloadclock.start();
}

void ProgressMeter::announce(qint64 total)
{
    current.transfertotal = total;
}

void ProgressMeter::add(qint64 bytes)
{
    current.transferdone += bytes;
    // While the total is 0 a transfer can't count as whole.
    changed = changed || (bytes > 0 && current.transfertotal > 0 && current.transferdone >= current.transfertotal);
}

RunProgress ProgressMeter::now(const RunStats &stats) const
{
    RunProgress progress = current;
    progress.planned = stats.planned;
    progress.filesdone = stats.requested;
    progress.filestofetch = stats.tofetch;
    progress.bytestofetch = stats.tofetchbytes;
    const bool downloading = current.activity == RunProgress::Activity::Downloading;
    progress.bytesdone = qMin(stats.tofetchbytes, stats.downloadedbytes + (downloading ? current.transferdone : 0));
    if (downloadclock.isValid() && downloadclock.elapsed() > 0)
        progress.bytespersecond = progress.bytesdone * 1000.0 / downloadclock.elapsed();
    // With 15 MB planned and 5 MB done in 2000 ms, the rate is 2.5 MB/s and the 10 MB left take 4
    // s; adding 0.5 rounds to the nearest second.
    if (progress.planned && progress.bytespersecond > 0)
        progress.secondsleft = qint64((progress.bytestofetch - progress.bytesdone) / progress.bytespersecond + 0.5);
    return progress;
}

std::optional<RunProgress> ProgressMeter::due(const RunStats &stats, bool force)
{
    if (!force && !changed && shown.isValid() && shown.elapsed() < intervalms)
        return std::nullopt;
    changed = false;
    shown.start();
    return now(stats);
}
