// SPDX-License-Identifier: GPL-3.0-or-later
#include "versioninfo.h"

// Joins four version macros with dots, without padding.
QString getversionstring()
{
    // Each macro must expand to an int, as %d requires.
    return QString::asprintf("%d.%d.%d.%d", VELLUMSYNC_VERSION_MAJOR, VELLUMSYNC_VERSION_MINOR,
                             VELLUMSYNC_VERSION_PATCH, VELLUMSYNC_VERSION_TWEAK);
}
