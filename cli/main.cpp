// SPDX-License-Identifier: GPL-3.0-or-later
// vellumsync-cli: a mirror run from the terminal, for schedules, SSH sessions
// and machines without a display.

#include "clioptions.h"
#include "exitstatus.h"
#include "interruptwatcher.h"
#include "localnames.h"
#include "mirrorloop.h"
#include "runreport.h"
#include "terminalview.h"

#include <QCoreApplication>
#include <QTextStream>

#include <unistd.h>

namespace {

// The arguments as given: a byte that is not UTF-8 (a folder named in another
// encoding) is kept as that byte, so the path names the folder it named.
QStringList givenarguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int at = 0; at < argc; ++at)
        arguments << decodename(QByteArrayView(argv[at]));
    return arguments;
}

} // namespace

int main(int argc, char *argv[])
{
    const QStringList arguments = givenarguments(argc, argv);
    QCoreApplication app(argc, argv);
    // The window's name: an installed copy finds the window's settings file
    // in the same configuration folder.
    QCoreApplication::setApplicationName(QStringLiteral("Vellumsync"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLUMSYNC_VERSION));

    const CliParse parsed = parseclioptions(arguments, QCoreApplication::applicationFilePath());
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
        for (const QString &line : parsed.text.split(QLatin1Char('\n')))
            err << "vellumsync-cli: " << line << '\n';
        if (parsed.usagefault)
            err << "Try 'vellumsync-cli --help'.\n";
        return exitusage;
    case CliParse::Run:
        break;
    }

    const CliOptions &options = parsed.options;
    TerminalView::Options viewoptions;
    viewoptions.quiet = options.quiet;
    viewoptions.verbose = options.verbose;
    viewoptions.progress = ::isatty(STDERR_FILENO) == 1;
    viewoptions.logtostderr = !options.reportpath.isEmpty() && reportgoestostdout(options.reportpath);
    viewoptions.keeprecords = !options.reportpath.isEmpty();
    TerminalView view(viewoptions);
    if (options.verbose) {
        view.appendLog(options.settingsfound
                           ? QStringLiteral("Settings file: %1. %2").arg(options.settingspath, options.settingsreason)
                           : QStringLiteral("Settings file: %1 is not there; the defaults apply. %2")
                                 .arg(options.settingspath, options.settingsreason));
    }

    MirrorLoop loop(options, view);
    InterruptWatcher interrupts;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &loop, &MirrorLoop::interrupt);
    QObject::connect(&loop, &MirrorLoop::finished, &app, [](int status) { QCoreApplication::exit(status); });

    // The folder list could not be built from the options; the view has said why.
    if (!loop.start())
        return exitusage;
    return QCoreApplication::exec();
}
