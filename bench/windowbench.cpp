// vellumsync-windowbench: one mirror run by the window itself, as a user
// starts it: the real window on the platform Qt is given (offscreen in
// bench/run), "Do it!" clicked, the run followed to its end. A timer ticking
// every 5 ms beside the run gives the longest time the window could not
// answer a click or a key.
//
//   vellumsync-windowbench SETTINGS [--debug] [--log]
//       SETTINGS is the window's settings file (address, ports, target
//       folder); --debug checks Debug first, --log folds the log out. Prints "run: N ms, wall: W ms,
//       longest event-loop gap: G ms, outcome: O" (N: the engine's own clock
//       of the run, as a run report gives it; W: from the click to the window
//       having shown the end) and the summary line, and exits 0 when the run
//       completed. The window is closed without writing the settings file
//       or a log.

#include "mainwindow.h"
#include "mirrorrun.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    const QStringList flags = arguments.mid(1);
    const bool debug = flags.contains(QLatin1String("--debug"));
    const bool log = flags.contains(QLatin1String("--log"));
    if (arguments.isEmpty() || flags.size() != int(debug) + int(log)) {
        std::fprintf(stderr, "usage: vellumsync-windowbench SETTINGS [--debug] [--log]\n");
        return 2;
    }
    const QString settings = arguments.first();
    if (!QFile::exists(settings)) {
        std::fprintf(stderr, "vellumsync-windowbench: no settings file %s\n", qPrintable(settings));
        return 2;
    }

    auto *window = new Tfmain(settings);
    window->findChild<QCheckBox *>(QStringLiteral("chkdebug"))->setChecked(debug);
    window->show();
    if (log)
        window->findChild<QPushButton *>(QStringLiteral("btnshowmore"))->click();
    QElapsedTimer exposed;
    exposed.start();
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) && exposed.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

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

    RunOutcome outcome = RunOutcome::Abandoned;
    qint64 wall = 0;
    QObject::connect(&window->mirrorRun(), &MirrorRun::runFinished, [&](RunOutcome ended) {
        outcome = ended;
        // What the window has still to show of the run is shown before the clock stops.
        QApplication::processEvents();
        wall = clock.elapsed();
        ticker.stop();
        QApplication::quit();
    });
    clock.start();
    ticker.start(5);
    window->findChild<QPushButton *>(QStringLiteral("btnmirror"))->click();
    if (!window->mirrorRun().isRunning()) {
        std::fprintf(stderr, "vellumsync-windowbench: no run started: %s\n", qPrintable(window->statusText()));
        return 2;
    }
    QApplication::exec();

    const RunStats stats = window->mirrorRun().stats();
    std::printf("run: %lld ms, wall: %lld ms, longest event-loop gap: %lld ms, outcome: %s\n%s\n",
                static_cast<long long>(stats.elapsedms), static_cast<long long>(wall), static_cast<long long>(longest),
                qPrintable(outcomephrase(outcome)), qPrintable(stats.summaryline(outcome)));
    std::fflush(stdout);
    // Leaves the settings file and the target as the run left them: the
    // window's close would write both.
    std::_Exit(outcome == RunOutcome::Completed ? 0 : 1);
}
