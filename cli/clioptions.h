#pragma once

#include "settingsfile.h"

#include <QString>
#include <QStringList>

// Everything the command line decides before a run starts: the settings file's
// values with the options laid over them, and the command line's own options.
struct CliOptions
{
    MirrorSettings settings;
    QString settingspath;
    bool dryrun = false;
    bool quiet = false;
    int timeout = 60;
};

struct CliParse
{
    enum Action { Run, ShowHelp, ShowVersion, Fail } action = Run;
    CliOptions options;
    QString text; // the help or version text, or what was wrong
};

// Reads the arguments (program name first). The settings file is read but
// never written.
CliParse parseclioptions(const QStringList &arguments, const QString &executablepath);
