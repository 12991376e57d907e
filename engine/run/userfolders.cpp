// SPDX-License-Identifier: GPL-3.0-or-later
#include "userfolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// A missing marker, or a directory of that name, gives false, which sends debugroot() to the
// user's state folder.
bool isbuildtree(const QString &folder)
{
    return QFileInfo(folder + QLatin1Char('/') + QStringLiteral(VELLUMSYNC_BUILD_TREE_MARKER)).isFile();
}

UserFolder userfolder(const char *variable, const QString &fallback)
{
    UserFolder folder;
    const QString name = QString::fromLatin1(variable);
    const QString value = qEnvironmentVariable(variable);
    // A variable set to nothing reads the same as an unset one: both go on to HOME with no note in
    // ignored.
    if (!value.isEmpty()) {
        if (QDir::isAbsolutePath(value)) {
            folder.path = QDir::cleanPath(value);
            return folder;
        }
        // The note stays in the result whatever HOME gives, so it can stand beside a path as well
        // as beside an error.
        folder.ignored = QStringLiteral("%1 is not an absolute path (%2), so it is ignored.").arg(name, value);
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home)) {
        folder.error = home.isEmpty()
            ? QStringLiteral("HOME is not set, nor %1 to an absolute path").arg(name)
            : QStringLiteral("HOME is not an absolute path (%1), nor is %2 set to one").arg(home, name);
        return folder;
    }
    // HOME=/home/me/ with .config gives /home/me/.config: cleanPath() folds the doubled slash.
    folder.path = QDir::cleanPath(home + QLatin1Char('/') + fallback);
    return folder;
}

UserFolder userconfigfolder()
{
    return userfolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

UserFolder userstatefolder()
{
    return userfolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
}

UserFolder debugroot()
{
    const QString programfolder = QCoreApplication::applicationDirPath();
    if (isbuildtree(programfolder)) {
        UserFolder beside;
        beside.path = programfolder + QStringLiteral("/debug");
        return beside;
    }
    UserFolder state = userstatefolder();
    // Without this check a failed lookup would turn its empty path into /vellumsync/debug, which
    // looks usable.
    if (!state.path.isEmpty())
        state.path += QStringLiteral("/vellumsync/debug");
    return state;
}
