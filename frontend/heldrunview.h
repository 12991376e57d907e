// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runview.h"

#include <functional>
#include <vector>

// The view a run talks to while a front end waits for the device: it passes
// every record on to the front end's own view, except while a try is held.
// Then the records are kept until the device greets the try (they are passed
// on in order) or the try ends without it (they are dropped), so that the
// tries that find no device leave no trace in the log. The progress of a held
// try is stale once the device greets it: it is never passed on, and the
// first request brings fresh progress.
class HeldRunView : public RunView
{
public:
    explicit HeldRunView(RunView &view);

    // From now on, keep the records.
    void hold();
    // Pass on what was kept, and keep no more.
    void release();
    // Forget what was kept, and keep no more.
    void drop();
    bool holding() const { return held; }

    // How the latest run ended, whether its end was passed on or not.
    const RunEnd &lastEnd() const { return lastend; }

    void runStarted(const RunStart &start) override;
    void runProgress(const RunProgress &progress) override;
    void fileDone(const FileRecord &record) override;
    void runEnded(const RunEnd &end) override;
    void logLine(const LogLine &line) override;
    bool wantsQuietRecords() const override { return view.wantsQuietRecords(); }

private:
    RunView &view;
    bool held = false;
    std::vector<std::function<void()>> kept;
    RunEnd lastend;
};
