// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runoptions.h"
#include "settingsfile.h"

#include <QString>
#include <QStringList>

// Everything the command line decides before a run starts: the settings file's
// values with the options laid over them, checked, and the command line's own options.
struct CliOptions
{
    RunOptions run;
    QString settingspath;
    QString settingsreason;     // why that file: named by --settings, or where the program keeps it
    bool settingsfound = false; // the file was there; otherwise the defaults were used
    bool quiet = false;
    bool verbose = false;

    // Waiting for the device, and watching it.
    bool wait = false;            // connect again and again until the device greets
    int waitseconds = 0;          // the longest wait; 0: no limit
    bool watch = false;           // mirror each time the device appears, until a signal
    int intervalms = 2000;        // between connect attempts, and between presence checks
    int retryafterseconds = 300;  // with watch: a failed run is run again this long after
    QString reportpath;           // a JSON report per run; "-": standard output
};

struct CliParse
{
    enum Action { Run, ShowHelp, ShowVersion, Fail } action = Run;
    CliOptions options;
    QString text;            // the help text, or what was wrong (one line per fault)
    bool usagefault = false; // the arguments themselves were wrong: point at --help
};

// Reads the arguments (program name first). The settings file is read but
// never written.
CliParse parseclioptions(const QStringList &arguments, const QString &executablepath);

// The settings file read when --settings names none: the window's (see settingslocation).
SettingsLocation defaultsettingslocation(const QString &executablepath);
