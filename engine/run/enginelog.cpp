// SPDX-License-Identifier: GPL-3.0-or-later
#include "enginelog.h"

// QtWarningMsg is the threshold: warnings still appear by default, debug and info messages do not.
Q_LOGGING_CATEGORY(lcEngine, "vellumsync.engine", QtWarningMsg)
