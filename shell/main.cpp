// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"
#include "settingsfile.h"
#include "versioninfo.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

namespace {

// What the window's command line understands, besides Qt's own options: -v is
// never the version in the tool's programs, -V is, as in vellumsync-cli.
struct WindowOptions
{
    QCommandLineParser parser;
    // Set up from parser, so parser has to stay declared above it: members are initialised in the
    // order of declaration.
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version{{QStringLiteral("V"), QStringLiteral("version")}, QStringLiteral("Show the version and end.")};

    WindowOptions()
    {
        parser.setApplicationDescription(QStringLiteral("Mirror the folders of an e-note device into a local folder."));
        parser.addOption(version);
    }
};

// Compares whole arguments as plain C strings, because it runs before an application object or a
// parser exists.
bool asksforanswer(const char *argument)
{
    for (const char *option : {"-h", "--help", "-?", "--help-all", "-V", "--version"}) {
        if (std::strcmp(argument, option) == 0)
            return true;
    }
    return false;
}

// --help and --version, answered without a display.
int answer(int argc, char *argv[])
{
    // Needs no display, unlike QApplication, and must exist before arguments() and
    // applicationFilePath() are called.
    QCoreApplication application(argc, argv);
    WindowOptions options;
    // parse() only reports a failure, where process() would end the program itself; the message
    // and exit code 2 are therefore chosen here.
    if (!options.parser.parse(QCoreApplication::arguments())) {
        std::fputs(qPrintable(QStringLiteral("vellumsync: %1\nTry 'vellumsync --help'.\n").arg(options.parser.errorText())),
                   stderr);
        return 2;
    }
    // Tested first, so "-h -V" prints the version alone.
    if (options.parser.isSet(options.version)) {
        std::fputs(qPrintable(QStringLiteral("vellumsync %1\n").arg(getversionstring())), stdout);
        return 0;
    }
    const SettingsLocation settings = settingslocation(QCoreApplication::applicationFilePath());
    const QString file = settings.path.isEmpty()
        ? QStringLiteral("Settings file: none. %1\n").arg(settings.error)
        : QStringLiteral("Settings file: %1\n%2\n").arg(settings.path, settings.reason);
    // Help needs no test of its own: main() comes here only when an argument matched, and the
    // version has been dealt with.
    std::fputs(qPrintable(options.parser.helpText() + QLatin1Char('\n') + file), stdout);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come before QApplication, which cannot be constructed without a display.
    for (int at = 1; at < argc; ++at) {
        if (asksforanswer(argv[at]))
            return answer(argc, argv);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumsync"));
    WindowOptions options;
    // QApplication has already taken Qt's own options, such as -style, out of the arguments, so
    // the parser does not refuse them.
    if (!options.parser.parse(QApplication::arguments())) {
        QMessageBox::critical(nullptr, QStringLiteral("Vellumsync"), options.parser.errorText());
        return 2;
    }

    const SettingsLocation settings = settingslocation(QApplication::applicationFilePath());
    if (settings.path.isEmpty()) {
        // Without a settings file to name the window could keep nothing: it says so rather than guess one.
        QMessageBox::critical(nullptr, QStringLiteral("Vellumsync"), settings.error);
        return 2;
    }

    // Declared after application, so it is destroyed first, while the application object that
    // widgets need still exists.
    Tfmain fmain(settings.path, settings.reason);
    fmain.show();
    return application.exec();
}
