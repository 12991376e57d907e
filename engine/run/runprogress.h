// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <optional>

struct RunStats;

// Where a run stands, for a front end's status line and bar: what the run
// does and with what, the transfer under way and, once every folder is
// listed, the whole run against its plan.
struct RunProgress
{
    enum class Activity {
        DeviceWait, // another process talks to the device; subject names it
        Connecting, // subject: the device's address
        Listing,    // subject: the folder
        Downloading,
        Uploading,
    };

    Activity activity = Activity::Connecting;
    QString subject;          // the folder being listed, the file moving, printable
    qint64 transferdone = 0;  // bytes of the transfer under way
    qint64 transfertotal = 0; // 0 until its length is known
    bool planned = false;     // every folder is listed: the figures below are known
    int filesdone = 0;        // of the files to fetch
    int filestofetch = 0;
    qint64 bytesdone = 0;     // of the bytes to fetch
    qint64 bytestofetch = 0;
    double bytespersecond = 0; // of the downloads so far; 0 while not known
    qint64 secondsleft = -1;   // -1 while not known
};

// Works out a run's progress from its counts and the transfer under way, and
// says when a view wants to hear of it: at once when the activity changes and
// when a transfer is whole, otherwise a few times a second.
class ProgressMeter
{
public:
    void startrun();
    void begin(RunProgress::Activity activity, const QString &subject);
    void announce(qint64 total);
    void add(qint64 bytes);

    // The progress now, if it is due for the views (force: whatever the time).
    std::optional<RunProgress> due(const RunStats &stats, bool force = false);
    RunProgress now(const RunStats &stats) const;

private:
    RunProgress current;
    QElapsedTimer downloadclock; // from the first planned download on, for the overall rate
    QElapsedTimer shown;
    bool changed = true;
};
