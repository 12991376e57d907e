// SPDX-License-Identifier: GPL-3.0-or-later
#include "mirrorrun.h"

#include "runcontroller.h"

// Hands every call straight on to the RunController it owns and passes three of that controller's
// signals on as its own, so the front end deals with one object while the state of the run stays
// behind it.
MirrorRun::MirrorRun(RunView &view, QObject *parent)
    : QObject(parent), controller(std::make_unique<RunController>(view))
{
    connect(controller.get(), &RunController::deviceGreeted, this, &MirrorRun::deviceGreeted);
    connect(controller.get(), &RunController::runFinished, this, &MirrorRun::runFinished);
    connect(controller.get(), &RunController::deviceBusy, this, &MirrorRun::deviceBusy);
}

// Defined here, where RunController is a complete type: the unique_ptr in the header cannot delete
// it otherwise.
MirrorRun::~MirrorRun() = default;

bool MirrorRun::startrun(const RunOptions &options)
{
    return controller->startrun(options);
}

void MirrorRun::finishrun()
{
    controller->finishrun();
}

void MirrorRun::abandonrun(const QString &reason)
{
    controller->abandonrun(reason);
}

bool MirrorRun::isRunning() const
{
    return controller->running();
}

bool MirrorRun::isIdle() const
{
    return controller->idle();
}

const RunStats &MirrorRun::stats() const
{
    return controller->stats();
}

const RunOptions &MirrorRun::options() const
{
    return controller->options();
}

QString MirrorRun::debugFolderName() const
{
    return controller->debugfolder();
}
