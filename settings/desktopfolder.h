#pragma once

#include <QString>

// The user's desktop folder, or "No Desktop Folder found." when the desktop
// environment names none.
QString getdesktopfolder();
