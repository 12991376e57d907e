// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The options a mistyped one may have meant. written is the name as typed,
// without its dashes and "=value"; known are the program's option names. The
// closest ones, in the order of known, at most three; none when nothing is
// close. Case, dashes and underscores do not count ("dryrun", "Dry_Run" and
// "dry-run" are the same), nor does a missing end ("verb" for "verbose").
QStringList closeoptions(const QString &written, const QStringList &known);

// "Did you mean --dry-run?", "Did you mean --upload or --no-upload?"; empty
// for no options. options are written as on the command line.
QString didyoumean(const QStringList &options);
