// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Names the device supplies become parts of local paths. A name that could
// reach outside the mirror (a ".." component, an absolute path), that the file
// system cannot hold (a NUL, an over-long component), that would garble a
// terminal (control characters, C1 controls, bidi overrides and isolates) or
// that would end a request early when sent back (the frame terminator) is
// refused. Local names offered for upload pass the same checks. Bytes that are
// not UTF-8 (held as escaped bytes, see localnames.h) are no reason to refuse
// a name: the file system takes them, and each counts as one byte of its length.

// Why a file name is refused, or an empty text when it is safe.
QString refusedfilename(const QString &name);

// The same for a folder name relative to a device folder; empty means the folder itself.
QString refusedfoldername(const QString &name);
