// vellumsync-cli: a mirror run from the terminal, for schedules, SSH sessions
// and machines without a display.

#include "clioptions.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "mirrorrun.h"
#include "terminalview.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The window's name: an installed copy finds the window's settings file
    // in the same configuration folder.
    QCoreApplication::setApplicationName(QStringLiteral("Vellumsync"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLUMSYNC_VERSION));

    const CliParse parsed = parseclioptions(QCoreApplication::arguments(), QCoreApplication::applicationFilePath());
    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (parsed.action) {
    case CliParse::ShowHelp:
        out << parsed.text;
        return exitclean;
    case CliParse::ShowVersion:
        out << "vellumsync-cli " << VELLUMSYNC_VERSION << '\n';
        return exitclean;
    case CliParse::Fail:
        err << "vellumsync-cli: " << parsed.text << "\nTry 'vellumsync-cli --help'.\n";
        return exitusage;
    case CliParse::Run:
        break;
    }

    const CliOptions &options = parsed.options;
    const MirrorSettings &settings = options.settings;
    TerminalView::Options viewoptions;
    viewoptions.quiet = options.quiet;
    viewoptions.progress = ::isatty(STDERR_FILENO) == 1;
    TerminalView view(viewoptions);

    RunOptions runoptions = runoptionsfrom(settings);
    runoptions.inactivityseconds = options.timeout;
    runoptions.dryrun = options.dryrun;

    MirrorRun run(view);
    view.setStatsSource([&run]() -> const RunStats & { return run.stats(); });

    int status = exitclean;
    int interruptedby = 0;
    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &run, [&](int signalnumber) {
        interruptedby = signalnumber;
        run.abandonrun(signalnumber == SIGTERM ? QStringLiteral("Terminated; run abandoned.")
                                               : QStringLiteral("Interrupted; run abandoned."));
    });
    QObject::connect(&run, &MirrorRun::runFinished, &app, [&](RunOutcome outcome) {
        view.clearProgress();
        status = exitstatusfor(outcome, run.stats());
        if (outcome == RunOutcome::Abandoned)
            status = interruptedby == SIGTERM ? exitterminated : exitinterrupted;
        // The summary line stands at the end of the log; with --quiet it is
        // the one line besides the errors.
        if (options.quiet)
            view.printAlways(run.stats().summaryline(outcome));
        QCoreApplication::exit(status);
    });

    // The folder list could not be built from the settings; the view has said why.
    if (!run.startrun(runoptions))
        return exitusage;
    return QCoreApplication::exec();
}
