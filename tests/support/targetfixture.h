// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "localnames.h"
#include "targettree.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <sys/stat.h>

// A target folder in a temporary folder, opened as a run opens it, with a
// folder beside it that stands for everything outside the target.
class TargetFixture
{
public:
    TargetFixture()
    {
        QDir().mkpath(mirrorfolder());
        QDir().mkpath(outside());
        opened = tree.open(target());
    }

    QString target() const { return dir.path() + QStringLiteral("/target"); }
    // A folder of the mirror, with its "/".
    QString mirrorfolder() const { return target() + QStringLiteral("/download/eTablet/"); }
    QString outside() const { return dir.path() + QStringLiteral("/outside"); }
    QString staging() const { return target() + QStringLiteral("/.vellumsync/tmp"); }

    // The names in folder, sorted, every byte of them kept (see localnames.h).
    static QStringList entries(const QString &folder)
    {
        QStringList names;
        DIR *directory = ::opendir(encodename(folder).constData());
        if (!directory)
            return names;
        while (const dirent *entry = ::readdir(directory)) {
            const QByteArrayView name(entry->d_name);
            if (name != "." && name != "..")
                names << decodename(name);
        }
        ::closedir(directory);
        names.sort();
        return names;
    }

    // What stands at path, a link not followed: its inode, or 0 when nothing does.
    static quint64 inode(const QString &path)
    {
        struct stat status;
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? quint64(status.st_ino) : 0;
    }

    QTemporaryDir dir;
    TargetTree tree;
    bool opened = false;
};
