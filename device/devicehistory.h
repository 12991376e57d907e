// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QSet>

// What a simulator has done so far that some faults depend on, kept across
// its connections: the device paths it has served files from, and how many
// files it has served and uploads it has taken.
class DeviceHistory
{
public:
    // True when devicePath has not been served before; it counts as served from now on.
    bool isFirstServing(const QByteArray &devicePath);
    // One more file served; its number, from 1.
    qint64 countServing();
    // One more upload taken; its number, from 1.
    qint64 countUpload();

private:
    QSet<QByteArray> paths;
    qint64 servings = 0;
    qint64 uploads = 0;
};
