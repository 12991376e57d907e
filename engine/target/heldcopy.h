// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

class TargetTree;

// The earlier copy of a mirrored file, held aside in the tool's staging folder
// while the bytes that replaced it are unverified: should they turn out not to
// be the device's, the earlier copy goes back under its name. Held copies are
// the run's own; an interrupted run's are removed with its other staged files.
struct HeldCopy
{
    enum class Kind {
        Nothing,   // no file stood under the name: a failure removes the new one
        Held,      // the earlier copy is held under `heldname`
        Unchanged, // the new bytes were the earlier copy's: nothing changed, nothing to undo
    };
    Kind kind = Kind::Nothing;
    QString finalpath;    // the mirrored file, below the target
    QByteArray heldname;  // the held copy's name in the staging folder
    // The file published under the final name, by its inode, size and time of
    // change: only it is undone, not one that came under the name since.
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 mtimens = 0;
};

// Undoes the file published under held.finalpath: the earlier copy goes back,
// or the file is removed when there was none. Only the file that was
// published is undone: one the user (or anything else) put there since stays.
// Empty, or why not.
QString restoreheld(TargetTree &tree, HeldCopy &held);
// The earlier copy is not needed any more.
void releaseheld(TargetTree &tree, HeldCopy &held);
