#include "clioptions.h"

#include "settingschecks.h"
#include "settingsfile.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

const char *const description =
    "Mirrors the folders of an e-note device into a local folder, without a window.\n"
    "Reads the settings file of the window program (vellumsync.ini beside the\n"
    "executables) unless --settings names another; the options below override\n"
    "its values for this run only. The settings file is never written.\n"
    "\n"
    "Exit status: 0 the run completed and nothing failed; 1 a local file could not\n"
    "be written or read; 2 bad usage or settings; 3 a connection could not be opened\n"
    "or was lost; 4 the device broke the protocol; 5 the run completed but some items\n"
    "were refused or failed; 6 the device stopped answering (--timeout);\n"
    "129 hangup (SIGHUP); 130 interrupted (Ctrl-C, SIGINT); 143 terminated (SIGTERM).";

} // namespace

QString defaultsettingspath(const QString &executablepath)
{
    return settingsfilepath(QFileInfo(executablepath).absolutePath() + QStringLiteral("/vellumsync"));
}

CliParse parseclioptions(const QStringList &arguments, const QString &executablepath)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    const QCommandLineOption help = parser.addHelpOption();
    // Not addVersionOption(): -v is --verbose here.
    const QCommandLineOption version("version", "Show the version and end.");
    const QCommandLineOption settings({"s", "settings"}, "Read the settings from FILE.", "FILE");
    const QCommandLineOption ip("ip", "Device address.", "ADDRESS");
    const QCommandLineOption port("port", "Command port (1-65535).", "PORT");
    const QCommandLineOption dataport("dataport", "Data port (1-65535).", "PORT");
    const QCommandLineOption target({"t", "target"}, "Target folder of the mirror; a leading ~ is the home folder.",
                                    "FOLDER");
    const QCommandLineOption upload("upload", "Offer music files from the upload folder to the device.");
    const QCommandLineOption noupload("no-upload", "Do not upload.");
    const QCommandLineOption explore("explore", "Probe every folder number from 0 to maxexplore.");
    const QCommandLineOption maxexplore("maxexplore", "Highest folder number probed with --explore (at least 37, at most 65535).", "N");
    const QCommandLineOption debug("debug", "Log every listed file and keep raw XML listings (0.txt).");
    const QCommandLineOption dryrun({"n", "dry-run"},
                                    "List every folder and print what would be transferred; "
                                    "download, upload and create nothing.");
    const QCommandLineOption timeout("timeout", "End the run when the device sends nothing for SECONDS "
                                                "while an answer is awaited (0-86400, default 60, 0 = never).",
                                     "SECONDS");
    const QCommandLineOption quiet({"q", "quiet"}, "Print only errors and the summary.");
    const QCommandLineOption verbose({"v", "verbose"}, "Also print the settings file read, socket states and "
                                                       "the device's upload replies.");
    for (const QCommandLineOption &option : {version, settings, ip, port, dataport, target, upload, noupload, explore,
                                             maxexplore, debug, dryrun, timeout, quiet, verbose})
        parser.addOption(option);

    CliParse result;
    const auto fail = [&result](const QString &text, bool usagefault) {
        result.action = CliParse::Fail;
        result.text = text;
        result.usagefault = usagefault;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText(), true);

    CliOptions &options = result.options;
    options.settingspath = parser.isSet(settings) ? parser.value(settings) : defaultsettingspath(executablepath);
    options.settingsfound = QFileInfo::exists(options.settingspath);
    if (parser.isSet(help)) {
        result.action = CliParse::ShowHelp;
        result.text = parser.helpText() + QStringLiteral("\nSettings file: %1%2\n")
                                              .arg(options.settingspath,
                                                   options.settingsfound ? QString() : QStringLiteral(" (not there: defaults)"));
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CliParse::ShowVersion;
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()), true);
    if (parser.isSet(upload) && parser.isSet(noupload))
        return fail(QStringLiteral("--upload and --no-upload exclude each other."), true);
    if (parser.isSet(quiet) && parser.isSet(verbose))
        return fail(QStringLiteral("--quiet and --verbose exclude each other."), true);
    // A file named on the command line must be there; the default one may be missing.
    if (parser.isSet(settings) && !options.settingsfound)
        return fail(QStringLiteral("No settings file at %1").arg(options.settingspath), true);

    const SettingsRead read = loadsettings(options.settingspath);
    if (!read.error.isEmpty())
        return fail(read.error, false);

    // Each value is named in messages by where it came from: an option, or the file's key.
    MirrorSettings values = read.settings;
    SettingNames names = settingsfilenames(options.settingspath);
    const auto overlay = [&parser](const QCommandLineOption &option, QString &value, QString &name) {
        if (!parser.isSet(option))
            return;
        value = parser.value(option);
        name = QStringLiteral("--") + option.names().constLast();
    };
    overlay(ip, values.address, names.address);
    overlay(port, values.commandPort, names.commandPort);
    overlay(dataport, values.dataPort, names.dataPort);
    overlay(target, values.targetFolder, names.targetFolder);
    overlay(maxexplore, values.maxexplore, names.maxexplore);
    overlay(timeout, values.inactivity, names.inactivity);
    if (parser.isSet(upload))
        values.upload = true;
    if (parser.isSet(noupload))
        values.upload = false;
    if (parser.isSet(explore))
        values.explore = true;
    if (parser.isSet(debug))
        values.debug = true;

    const CheckedRunOptions checked = runoptionsfrom(values, names);
    if (!checked.errors.isEmpty())
        return fail(checked.errors.join(QLatin1Char('\n')), false);
    options.run = checked.options;
    options.run.dryrun = parser.isSet(dryrun);
    options.quiet = parser.isSet(quiet);
    options.verbose = parser.isSet(verbose);
    return result;
}
