// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// The engine's trace for developers (state changes of a run), kept apart from
// the log the user sees; off by default:
//   QT_LOGGING_RULES="vellumsync.engine.debug=true" vellumsync-cli ...
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
