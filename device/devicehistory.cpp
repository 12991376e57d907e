// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicehistory.h"

// Remembers served paths in a set, whose growth on insert marks a first serving, and numbers
// servings and uploads.
bool DeviceHistory::isFirstServing(const QByteArray &devicePath)
{
    const qsizetype before = paths.size();
    paths.insert(devicePath);
    return paths.size() != before;
}

qint64 DeviceHistory::countServing()
{
    return ++servings;
}

qint64 DeviceHistory::countUpload()
{
    return ++uploads;
}
