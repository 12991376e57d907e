// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The program's version as "major.minor.release.build", from the build.
QString getversionstring();
