// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runview.h"

#include <functional>
#include <vector>

// The view a run talks to while a front end waits for the device: it passes
// every call on to the front end's own view, except while a try is held.
// Then the calls are kept until the device greets the try (they are passed on
// in order) or the try ends without it (they are dropped), so that the tries
// that find no device leave no trace in the log. The status line and the
// progress of a held try are stale once the device greets it: they are never
// passed on, and the first request brings fresh ones.
class HeldRunView : public RunView
{
public:
    explicit HeldRunView(RunView &view);

    // From now on, keep the calls.
    void hold();
    // Pass on what was kept, and keep no more.
    void release();
    // Forget what was kept, and keep no more.
    void drop();
    bool holding() const { return held; }

    // How the latest run ended, whether its end was passed on or not.
    const RunEnd &lastEnd() const { return lastend; }

    void appendLog(const QString &line) override;
    void clearLog() override;
    void appendError(const QString &line) override;
    void appendDetail(const QString &line) override;
    void suspendLogRepaint() override;
    void resumeLogRepaint() override;
    void setStatus(const QString &text) override;
    void setProgressMaximum(qint64 maximum) override;
    void setProgressPosition(qint64 position) override;
    void addProgress(qint64 delta) override;
    void fileDone(const FileRecord &record) override;
    bool wantsQuietRecords() const override { return view.wantsQuietRecords(); }
    void runProgress(const RunProgress &progress) override;
    void runEnded(const RunEnd &end) override;
    void enableStart(bool enabled) override;
    void showError(const QString &message) override;

private:
    RunView &view;
    bool held = false;
    std::vector<std::function<void()>> kept;
    RunEnd lastend;
};
