// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktopfolder.h"

#include <QStandardPaths>

QString getdesktopfolder()
{
    // writableLocation() just names the folder; it may not exist yet, and nothing creates it here.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty())
        return QStringLiteral("No Desktop Folder found.");
    return desktop;
}
