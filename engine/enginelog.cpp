/*
 * Defines the engine's logging category; by default it passes warnings and worse.
 */
#include "enginelog.h"

Q_LOGGING_CATEGORY(lcEngine, "vellumsync.engine", QtWarningMsg)
