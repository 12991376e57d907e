// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The tool's own hidden folder inside a target folder, TARGET/.vellumsync (no
// trailing "/"): the lock of the run going on and the digest cache live there.
// Nothing a device lists lands there; its files go below TARGET/download/.
QString toolfolderpath(const QString &targetfolder);

struct ToolFolder
{
    QString path;   // toolfolderpath() of the target
    int error = 0;  // the system's error number; 0 when the folder is there to use
    QString reason; // why not, in words; empty when it is there

    bool ok() const { return error == 0; }
};

// Makes the tool's folder, and the target folder, when missing. What stands
// there must be a real folder: a symbolic link, even to a folder, or anything
// else is refused, never followed or replaced.
ToolFolder maketoolfolder(const QString &targetfolder);

// A small file of the tool's own, read whole without following a link.
struct ToolFileRead
{
    enum Kind {
        Read,       // `data` is all of it
        Missing,    // nothing there, or it cannot be opened
        Link,       // a symbolic link: not read through
        NotRegular, // a folder, a device, a FIFO: not read
        TooLarge,   // more than maxbytes (`size`), also one that grew while it was read
    };
    Kind kind = Missing;
    QByteArray data;
    qint64 size = 0;
};
ToolFileRead readtoolfilewhole(const QString &path, qint64 maxbytes);
// Its bytes, or nothing when it could not be read whole.
std::optional<QByteArray> readtoolfile(const QString &path, qint64 maxbytes);
