// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-looplatency: how long the event loop stays blocked while a run
// works, above all while upload digests are computed. It runs one mirror with
// the engine in this process, a timer ticking every 2 ms beside it, and
// reports the longest gap between two ticks.
//
//   vellumsync-looplatency SETTINGS
//       SETTINGS is a settings file as the window reads it (address, ports,
//       target folder, upload). Prints "longest event-loop gap: N ms, run:
//       M ms, outcome: O" and exits 0 when the run completed.

#include "mirrorrun.h"
#include "runview.h"
#include "settingschecks.h"
#include "settingsfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

// A front end that shows nothing but why a run could not start.
class SilentView : public RunView
{
public:
    void runStarted(const RunStart &) override { started = true; }
    void logLine(const LogLine &line) override
    {
        if (!started && line.kind == LogLine::Kind::Error)
            std::fprintf(stderr, "%s\n", qPrintable(line.text));
    }

private:
    bool started = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: vellumsync-looplatency SETTINGS\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const SettingsRead read = loadsettings(path);
    const CheckedRunOptions checked = runoptionsfrom(read.settings, settingsfilenames(path));
    if (!read.error.isEmpty() || !checked.errors.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(read.error + checked.errors.join(QLatin1Char('\n'))));
        return 2;
    }
    const RunOptions &options = checked.options;

    QElapsedTimer clock;
    qint64 lasttick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = qMax(longest, now - lasttick);
        lasttick = now;
    });

    SilentView view;
    MirrorRun run(view);
    RunOutcome outcome = RunOutcome::Abandoned;
    QObject::connect(&run, &MirrorRun::runFinished, [&](RunOutcome ended) {
        outcome = ended;
        QCoreApplication::quit();
    });
    clock.start();
    ticker.start(2);
    if (!run.startrun(options))
        return 2;
    QCoreApplication::exec();
    std::printf("longest event-loop gap: %lld ms, run: %lld ms, outcome: %s\n%s\n", static_cast<long long>(longest),
                static_cast<long long>(clock.elapsed()), qPrintable(outcomephrase(outcome)),
                qPrintable(run.stats().summaryline(outcome)));
    return outcome == RunOutcome::Completed ? 0 : 1;
}
