// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runoutcome.h"

#include <QString>

// The step message: what the engine does next, once the event that finished
// the previous exchange has returned. The codes are the device tool's.
struct Step
{
    enum class Code {
        ListFile = 1, // list the folder at `folder` of the folder list with "listfile"
        XmlFile = 2,  // ... with "xmlfile"
        Download = 3, // ask for the head of the download queue
        Upload = 4,   // offer the head of the upload queue
        Finish = 5,   // end the run
    };

    Code code = Code::Finish;
    int folder = 0; // the listing steps' folder index

    friend bool operator==(const Step &a, const Step &b) { return a.code == b.code && a.folder == b.folder; }
};

// What the planner answers when asked what comes next.
struct Next
{
    enum class Kind {
        Post,  // post `step`
        Later, // work goes on off the event thread; the planner hands the step over when it is done
        Stop,  // the run cannot go on: `failure` says why, `outcome` how it ends
    };

    Kind kind = Kind::Post;
    Step step;
    QString failure;
    RunOutcome outcome = RunOutcome::LocalError;
    // Post: quiet moments the data connection must have before the step's
    // request goes out (a transfer asked for again), 0 for none of its own.
    int quiet = 0;

    static Next post(Step::Code code, int folder = 0) { return Next{Kind::Post, Step{code, folder}, {}}; }
    static Next postquiet(Step::Code code, int folder, int quiet)
    {
        Next next = post(code, folder);
        next.quiet = quiet;
        return next;
    }
    static Next later() { return Next{Kind::Later, {}, {}}; }
    static Next stop(const QString &failure, RunOutcome outcome = RunOutcome::LocalError)
    {
        return Next{Kind::Stop, {}, failure, outcome};
    }
};
