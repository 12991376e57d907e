// SPDX-License-Identifier: GPL-3.0-or-later
#include "heldrunview.h"

#include <utility>

// Each record that comes in while held becomes a closure with its own copy of the argument, so the
// replay does not depend on the caller's object still existing. The closures run in the order they
// were queued.
HeldRunView::HeldRunView(RunView &view) : view(view)
{
}

void HeldRunView::hold()
{
    kept.clear();
    held = true;
}

void HeldRunView::release()
{
    // Cleared before the replay, not after: a hold() that one of the records brings about must
    // still stand when the loop ends.
    held = false;
    // A record passed on may start the next try, which holds again: what was kept goes first.
    const std::vector<std::function<void()>> records = std::exchange(kept, {});
    for (const std::function<void()> &record : records)
        record();
}

void HeldRunView::drop()
{
    kept.clear();
    held = false;
}

void HeldRunView::runStarted(const RunStart &start)
{
    if (held)
        kept.push_back([this, start] { view.runStarted(start); });
    else
        view.runStarted(start);
}

void HeldRunView::runProgress(const RunProgress &progress)
{
    if (!held)
        view.runProgress(progress);
}

void HeldRunView::fileDone(const FileRecord &record)
{
    if (held)
        kept.push_back([this, record] { view.fileDone(record); });
    else
        view.fileDone(record);
}

void HeldRunView::runEnded(const RunEnd &end)
{
    // Stored even while held, so that the cause of a failed try can still be read after drop().
    lastend = end;
    if (held)
        kept.push_back([this, end] { view.runEnded(end); });
    else
        view.runEnded(end);
}

void HeldRunView::logLine(const LogLine &line)
{
    if (held)
        kept.push_back([this, line] { view.logLine(line); });
    else
        view.logLine(line);
}
