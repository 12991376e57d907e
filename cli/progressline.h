// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runwords.h"

#include <QString>
#include <QtGlobal>

// What the progress line shows: the transfer under way, and once every folder
// is listed, where the whole run stands against its plan.
struct ProgressFigures
{
    QString status;          // the run's status: "List /eTablet/", "Down a.pdf", "Up b.mp3"
    qint64 filebytes = 0;    // the transfer under way
    qint64 filetotal = 0;
    bool planned = false;    // the totals below are known
    qint64 donebytes = 0;    // of the planned downloads
    qint64 plannedbytes = 0;
    int filesdone = 0;
    int filestofetch = 0;
    double bytespersecond = 0; // overall rate of the downloads; 0 while unknown
};

// The line for a terminal columns wide: it never reaches the last column, so
// that it cannot wrap. When it does not fit, the rate and ETA go first, then
// the other figures, and the file name is shortened in its middle.
QString progressline(const ProgressFigures &figures, int columns);
