// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "runoptions.h"
#include "settingsfile.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The bounds of the numbers a run accepts. Seconds stay within a day, so that
// they fit an int in milliseconds; explore mode lists one folder per number.
namespace settingbounds {
constexpr int maxexplore = 65535;
constexpr int exploreminimum = 37; // the highest folder number of the table
constexpr int maxseconds = 86400;
constexpr int maxlistingmib = 4096;
constexpr int maxversionruns = 10000; // run folders kept in versions/
// The longest text value: a path of the system's longest. A longer one is
// refused, never cut.
constexpr int maxtextlength = 4096;
} // namespace settingbounds

// How messages name each value: an option of the command line, an entry of
// the window, or a key of the settings file.
struct SettingNames
{
    QString address;
    QString commandPort;
    QString dataPort;
    QString targetFolder;
    QString maxexplore;
    QString inactivity;
    QString uploadgrace;
    QString maxlisting;
    QString pruneversions;
    QString upload;
    QString explore;
    QString debug;
    QString keepversions;
};

// The keys of the settings file at path, as messages name them:
// "comport in [net] of /path/vellumsync.ini".
SettingNames settingsfilenames(const QString &path);

struct CheckedRunOptions
{
    RunOptions options;
    QStringList errors; // one sentence per value that cannot be used
};

// The options of a run started with these settings, every value checked the
// same way for both front ends. Each error names the value and shows it.
CheckedRunOptions runoptionsfrom(const MirrorSettings &settings, const SettingNames &names);

// The checks of the window's own values, one each: the sentence that refuses
// text, named name, or an empty text when a run can use it.
QString addresserror(const QString &name, const QString &text);
QString porterror(const QString &name, const QString &text);
QString targetfoldererror(const QString &name, const QString &text);

// A whole number from minimum to maximum, also in hexadecimal ("0x10", "$10").
// Otherwise nothing, and errors gets a sentence that names the value:
// "NAME must be UNIT from MINIMUM to MAXIMUM, not "TEXT"."
std::optional<int> checkednumber(const QString &name, const QString &text, int minimum, int maximum, const char *unit,
                                 QStringList &errors);

// A number of seconds from minimum to maximum, whole ("60", also hexadecimal)
// or with a fraction ("0.5"). Otherwise nothing, and errors gets a sentence
// that names the value.
std::optional<std::chrono::milliseconds> checkedseconds(const QString &name, const QString &text, double minimum,
                                                       int maximum, QStringList &errors);

// A leading "~" or "~/" stands for the home folder; "~user" is left alone.
QString expandhome(const QString &folder);
