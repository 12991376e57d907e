// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runoptions.h"
#include "runoutcome.h"
#include "runstats.h"

#include <QObject>
#include <QString>

#include <memory>

class RunController;
class RunView;

// One mirror run at a time against the device: what a front end starts,
// stops and hears the end of. The run itself is carried out by a controller
// behind it; the front end sees it through its RunView.
class MirrorRun : public QObject
{
    Q_OBJECT

public:
    explicit MirrorRun(RunView &view, QObject *parent = nullptr);
    ~MirrorRun() override;

    // Starts a run with these options. The end of the run, however early it
    // comes, is reported by runFinished() from the event loop, once the
    // connections are closed. False only when no run was started at all (the
    // folder list could not be built, and the view has had an error line
    // saying why; or a run is still going or closing).
    bool startrun(const RunOptions &options);

    // Ends a run that is still going: it counts as abandoned.
    void finishrun();

    // Ends a running run from outside, with a log line saying why.
    void abandonrun(const QString &reason);

    // A run is under way: from its start until it ends (its connections may still be closing then).
    bool isRunning() const;
    // No run is under way or closing its connections: startrun() may start one.
    bool isIdle() const;
    const RunStats &stats() const;
    const RunOptions &options() const;
    // The time-stamped folder a run with Debug made, if it made one.
    QString debugFolderName() const;

signals:
    // The device has greeted the run: from now on it is talking to the run.
    void deviceGreeted();
    // Another process is talking to the device, and the run waits its turn
    // (RunOptions::waitfordevice); holder names that process, and is empty
    // once it has let go and the run goes on.
    void deviceBusy(const QString &holder);
    void runFinished(RunOutcome outcome);

private:
    std::unique_ptr<RunController> controller;
};
