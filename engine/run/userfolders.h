// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Where a program of the tool keeps what is not in a target folder: beside its
// executable in a build tree, in the user's own folders once installed.

// Whether folder holds the marker file CMake writes beside the programs of a build tree.
bool isbuildtree(const QString &folder);

// A base folder of the user's, by the XDG base directory rules: the variable
// when it holds an absolute path (a relative one is ignored, as the rules
// say), otherwise HOME followed by fallback. No path, and the reason, when
// neither can be used: a path is never guessed.
struct UserFolder
{
    QString path;   // without a trailing "/"; empty when none can be named
    QString error;  // why none can be named
    QString ignored; // a variable that was set but not used, and why, in a sentence; empty when none
};
UserFolder userfolder(const char *variable, const QString &fallback);

// $XDG_CONFIG_HOME, else ~/.config.
UserFolder userconfigfolder();
// $XDG_STATE_HOME, else ~/.local/state.
UserFolder userstatefolder();

// The folder that takes the time-stamped debug/ folders of the program run
// now: beside the executable in a build tree, otherwise
// $XDG_STATE_HOME/vellumsync/debug (~/.local/state/vellumsync/debug). No
// path, and the reason, when neither can be named.
UserFolder debugroot();
