#include "clioptions.h"

#include "conversions.h"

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
    "be written or read; 2 bad usage; 3 a connection could not be opened or was\n"
    "lost; 4 the device broke the protocol; 5 the run completed but some items\n"
    "were refused or failed; 6 the device stopped answering (--timeout);\n"
    "130 interrupted (Ctrl-C); 143 terminated (SIGTERM).";

std::optional<int> wholenumber(const QString &text)
{
    const std::optional<qint32> value = strtoint(QStringView(text));
    if (!value)
        return std::nullopt;
    return *value;
}

} // namespace

CliParse parseclioptions(const QStringList &arguments, const QString &executablepath)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption settings({"s", "settings"}, "Read the settings from FILE.", "FILE");
    const QCommandLineOption ip("ip", "Device address.", "ADDRESS");
    const QCommandLineOption port("port", "Command port.", "PORT");
    const QCommandLineOption dataport("dataport", "Data port.", "PORT");
    const QCommandLineOption target({"t", "target"}, "Target folder of the mirror.", "FOLDER");
    const QCommandLineOption upload("upload", "Offer music files from the upload folder to the device.");
    const QCommandLineOption noupload("no-upload", "Do not upload.");
    const QCommandLineOption explore("explore", "Probe every folder number from 0 to maxexplore.");
    const QCommandLineOption maxexplore("maxexplore", "Highest folder number probed with --explore.", "N");
    const QCommandLineOption debug("debug", "Log every listed file and keep raw XML listings (0.txt).");
    const QCommandLineOption dryrun({"n", "dry-run"},
                                    "List every folder and print what would be transferred; "
                                    "download, upload and create nothing.");
    const QCommandLineOption timeout("timeout", "End the run when the device sends nothing for SECONDS "
                                                "while an answer is awaited (default 60, 0 = never).",
                                     "SECONDS");
    const QCommandLineOption quiet({"q", "quiet"}, "Print only errors and the summary.");
    for (const QCommandLineOption &option :
         {settings, ip, port, dataport, target, upload, noupload, explore, maxexplore, debug, dryrun, timeout, quiet})
        parser.addOption(option);

    CliParse result;
    if (!parser.parse(arguments)) {
        result.action = CliParse::Fail;
        result.text = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CliParse::ShowHelp;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CliParse::ShowVersion;
        return result;
    }
    const auto fail = [&result](const QString &text) {
        result.action = CliParse::Fail;
        result.text = text;
        return result;
    };
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    if (parser.isSet(upload) && parser.isSet(noupload))
        return fail(QStringLiteral("--upload and --no-upload exclude each other."));

    CliOptions &options = result.options;
    if (parser.isSet(settings)) {
        options.settingspath = parser.value(settings);
        if (!QFileInfo(options.settingspath).isFile())
            return fail(QStringLiteral("No settings file at %1").arg(options.settingspath));
    } else {
        // The window's settings file lies beside the executables.
        options.settingspath = settingsfilepath(QFileInfo(executablepath).absolutePath() + QStringLiteral("/vellumsync"));
    }
    options.settings = loadsettings(options.settingspath);
    MirrorSettings &values = options.settings;
    if (parser.isSet(ip))
        values.address = parser.value(ip);
    if (parser.isSet(port))
        values.commandPort = parser.value(port);
    if (parser.isSet(dataport))
        values.dataPort = parser.value(dataport);
    if (parser.isSet(target))
        values.targetFolder = parser.value(target);
    if (parser.isSet(upload))
        values.upload = true;
    if (parser.isSet(noupload))
        values.upload = false;
    if (parser.isSet(explore))
        values.explore = true;
    if (parser.isSet(debug))
        values.debug = true;
    if (parser.isSet(maxexplore)) {
        const std::optional<int> value = wholenumber(parser.value(maxexplore));
        if (!value)
            return fail(QStringLiteral("--maxexplore takes a whole number, not \"%1\"").arg(parser.value(maxexplore)));
        values.maxexplore = *value;
    }
    options.timeout = values.inactivity;
    if (parser.isSet(timeout)) {
        const std::optional<int> value = wholenumber(parser.value(timeout));
        if (!value || *value < 0)
            return fail(QStringLiteral("--timeout takes a number of seconds, not \"%1\"").arg(parser.value(timeout)));
        options.timeout = *value;
    }
    options.dryrun = parser.isSet(dryrun);
    options.quiet = parser.isSet(quiet);
    return result;
}
