// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The user's desktop folder, or "No Desktop Folder found." when the desktop
// environment names none.
QString getdesktopfolder();
