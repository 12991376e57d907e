// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fuzzdrivers.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every libFuzzer target shares: an application object for the event
// queue, no Qt warnings on the terminal, and an abort when a check fails so
// that the fuzzer keeps the input.
namespace fuzztarget {

inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

inline int initialize()
{
    static int argc = 1;
    static char name[] = "vellumsync-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    qInstallMessageHandler(quiet);
    return 0;
}

inline int run(QString (*check)(QByteArrayView), const std::uint8_t *data, std::size_t size)
{
    const QString problem = check(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "check failed: %s\n", problem.toLocal8Bit().constData());
        std::abort();
    }
    return 0;
}

} // namespace fuzztarget
