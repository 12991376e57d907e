// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// Synthetic device listings for the parser benchmark, in the two formats the
// device sends: every record names a file of one of the table's folders, with
// the kind of names and sizes a real e-note holds.

// Line-based ("listfile") records: size, folder, name, two extra fields, record mark.
QByteArray synthtextlisting(int records);

// XML ("xmlfile"): folders of 1000 files each under one <filelist>.
QByteArray synthxmllisting(int records);
