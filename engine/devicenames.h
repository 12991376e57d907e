#pragma once

#include <QString>

// Names the device supplies become parts of local paths. A name that could
// reach outside the mirror (a ".." component, an absolute path), that the file
// system cannot hold (a NUL, an over-long component) or that would garble a
// terminal (control characters) is refused.

// Why a file name is refused, or an empty text when it is safe.
QString refusedfilename(const QString &name);

// The same for a folder name relative to a device folder; empty means the folder itself.
QString refusedfoldername(const QString &name);
