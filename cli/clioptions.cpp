// SPDX-License-Identifier: GPL-3.0-or-later
#include "clioptions.h"

#include "optionsuggestion.h"
#include "settingschecks.h"
#include "settingsfile.h"

#include "printable.h"
#include "publishedfile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

#include <cerrno>
#include <sys/stat.h>

namespace {

// Turns the command line into a CliParse: help, version, a fault with its text, or the options of
// a run. The arguments are parsed first, then the settings file is located, help and version are
// answered, and contradictory options are refused. After that the settings are loaded, options
// replace the values they name, and the merged set is checked as a whole. When the parser or a
// stray argument ends the parse, the arguments as typed are walked a second time for a likelier
// spelling to offer.
const char *const programdescription =
    "Mirrors the folders of an e-note device into a local folder, without a window.\n"
    "Reads the settings file of the window program (installed:\n"
    "~/.config/Vellumsync/vellumsync.ini; in a build tree: vellumsync.ini beside the\n"
    "executables) unless --settings names another; the options below override its\n"
    "values for this run only. The settings file is never written.\n"
    "\n"
    "Exit status: 0 the run completed and nothing failed; 1 a local file could not\n"
    "be written or read; 2 bad usage or settings; 3 a connection could not be opened\n"
    "or was lost; 4 the device broke the protocol; 5 the run completed but some items\n"
    "were refused or failed; 6 the device stopped answering (--timeout); 7 another\n"
    "run is using the target folder, so this one did not start; 8 another process\n"
    "(a run, a dry run, the window's check) is talking to the device, so this run\n"
    "did not start: with --wait or --watch a run waits its turn instead;\n"
    "129 hangup (SIGHUP); 130 interrupted (Ctrl-C, SIGINT); 143 terminated (SIGTERM).\n"
    "With --wait, status 3 also when the device did not answer within SECONDS, and\n"
    "8 when another process talked to it all that time; --watch ends only by a signal.";

// The help text of --interval states this limit too, so both have to change together. In
// milliseconds it is 3600000, which fits an int.
constexpr int maxintervalseconds = 3600;

// The option whose value is optional, and so only ever written after "=".
const QString optionalvalue = QStringLiteral("--wait");

// The options that take a value, as written: "--port", "-s".
QStringList valueoptions(const QList<QCommandLineOption> &options)
{
    QStringList takevalues;
    for (const QCommandLineOption &option : options) {
        // An empty value name is what marks a switch; makeoption leaves it empty unless a value is
        // given.
        if (option.valueName().isEmpty())
            continue;
        for (const QString &name : option.names())
            takevalues << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    return takevalues;
}

// QCommandLineParser knows no optional values: a bare --wait becomes "--wait="
// (no limit), so that "--wait 30" stays a stray argument as with other programs.
// The values of options that take one are passed over.
QStringList withoptionalwait(QStringList arguments, const QList<QCommandLineOption> &options)
{
    const QStringList takevalues = valueoptions(options);
    // Element 0 is the program's own name, so the walk starts at 1.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        // --wait has a value name and so is in takevalues as well. Testing for it first keeps the
        // argument after it from being passed over as its value. In "--target --wait" the second
        // word is skipped as the folder's name and stays as typed.
        if (argument == optionalvalue)
            arguments[i] = optionalvalue + QLatin1Char('=');
        else if (takevalues.contains(argument))
            ++i;
    }
    return arguments;
}

// Where the arguments go wrong first, said better than the parser can, and what
// the user probably meant.
struct Suggestion
{
    QString fault; // a word of short options that is no such thing: "Unknown option '-verbose'."
    QString meant; // "Did you mean --verbose?"; empty when nothing comes close
};

// The first option not known but close to one ("--dryrun", "-verbose"), or the
// value of --wait written apart ("--wait 120").
Suggestion suggestion(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    QStringList longnames;
    QString shortnames;
    // One-letter names go into a single string, because grouped short options are looked up letter
    // by letter below. Long names are kept without their dashes.
    for (const QCommandLineOption &option : options) {
        for (const QString &name : option.names()) {
            if (name.size() == 1)
                shortnames += name;
            else
                longnames << name;
        }
    }
    const QStringList takevalues = valueoptions(options);
    const auto close = [&longnames](const QString &written) {
        QStringList meant = closeoptions(written, longnames);
        for (QString &name : meant)
            name.prepend(QStringLiteral("--"));
        return didyoumean(meant);
    };
    const auto wordofletters = [&close](const QString &argument) -> Suggestion {
        // "-verbose=1" is looked up as "verbose". A single unknown letter is too little to
        // compare, so the parser's own message stands for it.
        const QString word = argument.mid(1).section(QLatin1Char('='), 0, 0);
        if (word.size() < 2)
            return {};
        const QString meant = close(word);
        // The fault is reworded only together with a suggestion; without one, the empty fault lets
        // the caller keep the parser's text.
        return {meant.isEmpty() ? QString() : QStringLiteral("Unknown option '-%1'.").arg(word), meant};
    };

    bool strayseen = false; // the stray argument the parser names is the first one
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        // A lone "-" counts as a stray argument here, not as an option.
        if (!argument.startsWith(QLatin1Char('-')) || argument.size() == 1) {
            strayseen = true;
            continue;
        }
        if (argument.startsWith(QLatin1String("--"))) {
            const QString name = argument.mid(2).section(QLatin1Char('='), 0, 0);
            // The first unknown name ends the search even when nothing is close to it, so that a
            // later argument is not offered as the cause of this fault.
            if (!longnames.contains(name))
                return {QString(), close(name)};
            // "--wait 120" yields "--wait=120". With an earlier stray argument the message is
            // about that one, and this suggestion would not belong to it.
            if (argument == optionalvalue && !strayseen && i + 1 < arguments.size()
                && !arguments.at(i + 1).startsWith(QLatin1Char('-')))
                return {QString(), didyoumean({optionalvalue + QLatin1Char('=') + arguments.at(i + 1)})};
            // Only the form without "=" matches: after "--port" the next argument is its value and
            // is passed over, while "--port=80" carries its own.
            if (takevalues.contains(argument))
                ++i;
            continue;
        }
        // Short options, several in one argument; one that takes a value takes the rest, or the next argument.
        const QString letters = argument.mid(1);
        // In "-nqs FILE" the letters n and q are switches and s is the last letter, so FILE is
        // skipped as its value. In "-nsFILE" the rest of the word is the value, and reading it as
        // letters would report unknown options.
        for (qsizetype j = 0; j < letters.size(); ++j) {
            // One unknown letter makes the whole word suspect: in "-verbose" the v is known but
            // the e is not, so "verbose" is compared with the long names.
            if (!shortnames.contains(letters.at(j)))
                return wordofletters(argument);
            if (takevalues.contains(QStringLiteral("-") + letters.at(j))) {
                if (j + 1 == letters.size())
                    ++i;
                break;
            }
        }
    }
    return {};
}

// Seconds with a fraction ("0.5"), as milliseconds.
std::optional<int> milliseconds(const QString &name, const QString &text, double minimum, int maximum, QStringList &errors)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (ok && value >= minimum && value <= maximum)
        return int(value * 1000 + 0.5);
    errors << QStringLiteral("%1 must be a number of seconds from %2 to %3, not %4.")
                  .arg(name, QString::number(minimum), QString::number(maximum), quoted(text));
    return std::nullopt;
}

// Why a report could not be written to path, known before the run: a folder
// there, or no folder for it. Empty when it can be tried.
QString reportpathfault(const QString &path)
{
    const QFileInfo file(path);
    if (file.isDir())
        return QStringLiteral("--report %1 is a folder; it names the file the report goes to.").arg(quoted(path));
    // absolutePath() resolves a relative name against the current folder, so a bare "out.json" is
    // accepted here as long as that folder exists.
    if (!QFileInfo(file.absolutePath()).isDir())
        return QStringLiteral("--report %1: the folder %2 is not there.").arg(quoted(path), quoted(file.absolutePath()));
    // What a link leads to, and whether the user may write there, is known now too.
    if (const PublishResult refused = publishable(path); !refused.ok())
        return QStringLiteral("--report %1 cannot be written: %2.").arg(quoted(path), refused.reason);
    // The caller appends this empty text to the errors all the same; parseclioptions removes empty
    // entries before it looks whether there are any.
    return {};
}

// The options of waiting, watching and the report, checked; faults go to errors.
void takeloopoptions(const QCommandLineParser &parser, CliOptions &options, QStringList &errors)
{
    const QString wait = parser.value(QStringLiteral("wait"));
    options.wait = parser.isSet(QStringLiteral("wait"));
    // A bare --wait arrives as "--wait=" and so with an empty value: wait is set while waitseconds
    // keeps its default. A value that is refused leaves 0 here, but the parse then ends with the
    // recorded fault.
    if (options.wait && !wait.isEmpty())
        options.waitseconds = checkednumber(QStringLiteral("--wait"), wait, 0, settingbounds::maxseconds,
                                            "a number of seconds", errors)
                                  .value_or(0);
    options.watch = parser.isSet(QStringLiteral("watch"));
    // On a fault milliseconds() returns nothing and the field keeps its default; it is the entry
    // in errors that stops the run.
    if (parser.isSet(QStringLiteral("interval")))
        options.intervalms = milliseconds(QStringLiteral("--interval"), parser.value(QStringLiteral("interval")), 0.1,
                                          maxintervalseconds, errors)
                                 .value_or(options.intervalms);
    if (parser.isSet(QStringLiteral("retry-after")))
        options.retryafterseconds = checkednumber(QStringLiteral("--retry-after"), parser.value(QStringLiteral("retry-after")),
                                                  1, settingbounds::maxseconds, "a number of seconds", errors)
                                        .value_or(options.retryafterseconds);
    if (!parser.isSet(QStringLiteral("report")))
        return;
    options.reportpath = parser.value(QStringLiteral("report"));
    if (options.reportpath.isEmpty())
        errors << QStringLiteral("--report is empty; it names the file the report goes to, or - for standard output.");
    else if (options.reportpath != QLatin1String("-"))
        errors << reportpathfault(options.reportpath);
}

} // namespace

SettingsLocation defaultsettingslocation(const QString &executablepath)
{
    // The path handed on is that of "vellumsync" in this executable's folder, not of the
    // executable itself, so the lookup is made as for the window program.
    return settingslocation(QFileInfo(executablepath).absolutePath() + QStringLiteral("/vellumsync"));
}

namespace {

// An option whose names, description and value name are plain ASCII texts.
QCommandLineOption makeoption(std::initializer_list<const char *> names, const char *description, const char *value = "")
{
    // List the short name before the long one: parseclioptions takes the last name for its
    // messages.
    QStringList texts;
    for (const char *name : names)
        texts << QString::fromLatin1(name);
    return QCommandLineOption(texts, QString::fromLatin1(description), QString::fromLatin1(value));
}

} // namespace

// Expects the program name as the first argument. It uses parse(), not process(), so nothing is
// printed and the program is not ended here; the caller acts on the returned action and text. A
// successful run leaves the action as CliParse sets it up.
CliParse parseclioptions(const QStringList &arguments, const QString &executablepath)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(programdescription));
    const QCommandLineOption help = parser.addHelpOption();
    // addHelpOption() adds this one too; it asks for the same help.
    const QCommandLineOption helpall(QStringLiteral("help-all"), QString());
    // Not addVersionOption(): -v is --verbose, -V the version, in every program of the tool.
    const QCommandLineOption version = makeoption({"V", "version"}, "Show the version and end.");
    const QCommandLineOption settings = makeoption({"s", "settings"}, "Read the settings from FILE.", "FILE");
    const QCommandLineOption ip = makeoption({"ip"}, "Device address.", "ADDRESS");
    const QCommandLineOption port = makeoption({"port"}, "Command port (1-65535).", "PORT");
    const QCommandLineOption dataport = makeoption({"dataport"}, "Data port (1-65535).", "PORT");
    const QCommandLineOption target = makeoption({"t", "target"}, "Target folder of the mirror; a leading ~ is the home folder.",
                                    "FOLDER");
    const QCommandLineOption upload = makeoption({"upload"}, "Offer music files from the upload folder to the device.");
    const QCommandLineOption noupload = makeoption({"no-upload"}, "Do not upload.");
    const QCommandLineOption explore = makeoption({"explore"}, "Probe every folder number from 0 to maxexplore.");
    const QCommandLineOption maxexplore = makeoption({"maxexplore"}, "Highest folder number probed with --explore (at least 37, at most 65535).", "N");
    const QCommandLineOption debug = makeoption({"debug"}, "Log every listed file and keep raw XML listings (0.txt).");
    const QCommandLineOption dryrun = makeoption({"n", "dry-run"},
                                    "List every folder and print what would be transferred; "
                                    "download, upload and create nothing.");
    const QCommandLineOption timeout = makeoption({"timeout"}, "End the run when the device sends nothing for SECONDS "
                                                "while an answer is awaited (0-86400, default 60, 0 = never).",
                                     "SECONDS");
    const QCommandLineOption quiet = makeoption({"q", "quiet"}, "Print only errors and the summary.");
    const QCommandLineOption verbose = makeoption({"v", "verbose"}, "Also print the settings file read, socket states and "
                                                       "the device's upload replies.");
    const QCommandLineOption keepversions = makeoption({"keep-versions"}, "Move a mirrored file that a download replaces to "
                                                           "versions/<run start>/ in the target folder (the default).");
    const QCommandLineOption nokeepversions = makeoption({"no-keep-versions"}, "Let downloads replace mirrored files without "
                                                                "keeping the earlier copy.");
    const QCommandLineOption pruneversions = makeoption({"prune-versions"}, "Keep only the newest N run folders in versions/ "
                                                             "(0-10000, 0 = keep all).", "N");
    const QCommandLineOption refetch = makeoption({"refetch"}, "Download files matching PATTERN again even when their length "
                                                "matches; a glob on the file name, or with \"/\" on the path below "
                                                "the target folder. May be repeated.", "PATTERN");
    const QCommandLineOption wait = makeoption({"wait"}, "Wait for the device: try to connect every --interval until it answers, "
                                          "at most SECONDS if given as --wait=SECONDS (default: no limit), then mirror.",
                                  "SECONDS");
    const QCommandLineOption watch = makeoption({"watch"}, "Keep running: mirror each time the device appears and again after it "
                                            "was away, until interrupted.");
    const QCommandLineOption interval = makeoption({"interval"}, "Seconds between connect attempts while waiting and between "
                                                  "checks that the device is still there while watching "
                                                  "(0.1-3600, default 2).", "SECONDS");
    const QCommandLineOption retryafter = makeoption({"retry-after"}, "With --watch: after a run that failed, run again after "
                                                       "SECONDS even if the device stayed (1-86400, default 300).",
                                        "SECONDS");
    const QCommandLineOption report = makeoption({"report"}, "Write a JSON report of each run to FILE (- for standard output; "
                                              "the log then goes to standard error).", "FILE");
    // This list registers the options, tells which of them take values and supplies names for
    // suggestions, so an option left out of it is unknown to all three. The two help options are
    // kept out because addHelpOption() has registered them already.
    const QList<QCommandLineOption> all{version, settings, ip, port, dataport, target, upload, noupload, explore,
                                        maxexplore, debug, dryrun, timeout, quiet, verbose, keepversions,
                                        nokeepversions, pruneversions, refetch, wait, watch, interval, retryafter,
                                        report};
    for (const QCommandLineOption &option : all)
        parser.addOption(option);

    CliParse result;
    // Fills the shared result and returns a copy, so whatever was stored in the options before the
    // fault goes along with it. The flag separates faults in how the command was written from
    // those found in the settings or in checked values.
    const auto fail = [&result](const QString &text, bool usagefault) {
        result.action = CliParse::Fail;
        result.text = text;
        result.usagefault = usagefault;
        return result;
    };
    // Usage faults end with what the user probably meant, when something comes close.
    const auto usagefault = [&](const QString &text) {
        // Gets the arguments as typed, not the rewritten ones: suggestion() looks for a bare
        // "--wait", which withoptionalwait has turned into "--wait=". The help options are added
        // so that a misspelt --help can be matched too.
        const Suggestion said = suggestion(arguments, all + QList<QCommandLineOption>{help, helpall});
        const QString fault = said.fault.isEmpty() ? text : said.fault;
        return fail(said.meant.isEmpty() ? fault : fault + QLatin1Char(' ') + said.meant, true);
    };
    if (!parser.parse(withoptionalwait(arguments, all)))
        return usagefault(parser.errorText());

    CliOptions &options = result.options;
    SettingsLocation location;
    if (parser.isSet(settings)) {
        location.path = parser.value(settings);
        location.reason = QStringLiteral("It is the one --settings names.");
    } else {
        location = defaultsettingslocation(executablepath);
    }
    // Stored ahead of the help branch, which shows this path and whether the file is there.
    options.settingspath = location.path;
    options.settingsreason = location.reason;
    options.settingsfound = QFileInfo::exists(options.settingspath);
    // Help and version are answered before the combination checks and before the settings are
    // read, so a broken settings file or two clashing options do not keep them from being shown. A
    // command line that does not parse has already ended above.
    if (parser.isSet(help) || parser.isSet(helpall.names().constFirst())) {
        result.action = CliParse::ShowHelp;
        // The value of --wait is optional: shown the way such values are written.
        result.text = parser.helpText().replace(QStringLiteral("--wait <SECONDS>"), QStringLiteral("--wait[=SECONDS]"));
        // An empty path means that no default location was found, and location.error says why.
        // Below, the three texts go into one arg() call, so a "%2" inside a path is not mistaken
        // for a placeholder.
        if (location.path.isEmpty())
            result.text += QStringLiteral("\nSettings file: none. %1\n").arg(location.error);
        else
            result.text += QStringLiteral("\nSettings file: %1%2\n%3\n")
                               .arg(options.settingspath,
                                    options.settingsfound ? QString() : QStringLiteral(" (not there: defaults)"),
                                    location.reason);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CliParse::ShowVersion;
        return result;
    }
    // "--wait 30" ends up here: it was rewritten to "--wait=" and "30", which leaves 30 as a stray
    // argument, and the suggestion then offers "--wait=30".
    if (!parser.positionalArguments().isEmpty())
        return usagefault(QStringLiteral("Unexpected argument: %1.").arg(parser.positionalArguments().first()));
    // Without this check --no-upload would silently win, because its overlay is applied after that
    // of --upload. The same holds for the keep-versions pair.
    if (parser.isSet(upload) && parser.isSet(noupload))
        return fail(QStringLiteral("--upload and --no-upload exclude each other."), true);
    if (parser.isSet(quiet) && parser.isSet(verbose))
        return fail(QStringLiteral("--quiet and --verbose exclude each other."), true);
    if (parser.isSet(keepversions) && parser.isSet(nokeepversions))
        return fail(QStringLiteral("--keep-versions and --no-keep-versions exclude each other."), true);
    if (parser.isSet(wait) && parser.isSet(watch))
        return fail(QStringLiteral("--wait and --watch exclude each other: --watch waits for the device by itself."), true);
    if (parser.isSet(interval) && !parser.isSet(wait) && !parser.isSet(watch))
        return fail(QStringLiteral("--interval goes with --wait or --watch."), true);
    if (parser.isSet(retryafter) && !parser.isSet(watch))
        return fail(QStringLiteral("--retry-after goes with --watch."), true);
    // A file named on the command line must be there; the default one may be missing.
    if (parser.isSet(settings) && !options.settingsfound) {
        // A folder on the way that this user may not enter hides the file: that is said, not "no file".
        struct stat status;
        // exists() says no both for a missing file and for one that cannot be reached; stat()
        // tells them apart. errno is read within the same expression, before the temporary path is
        // released or another call can change it.
        const int error = ::stat(QFile::encodeName(options.settingspath).constData(), &status) == 0 ? 0 : errno;
        if (error != 0 && error != ENOENT)
            return fail(QStringLiteral("The settings file %1 cannot be read: %2").arg(options.settingspath, qt_error_string(error)),
                        true);
        return fail(QStringLiteral("No settings file at %1").arg(options.settingspath), true);
    }

    // Only the default location can still be empty here: an empty --settings counts as not found
    // and was refused above.
    if (location.path.isEmpty())
        return fail(location.error, false);

    const SettingsRead read = loadsettings(options.settingspath);
    if (!read.error.isEmpty())
        return fail(read.error, false);

    // Each value is named in messages by where it came from: an option, or the file's key.
    MirrorSettings values = read.settings;
    SettingNames names = settingsfilenames(options.settingspath);
    // Replaces the text of a value and its name in messages together. The value stays unconverted,
    // so "--port 70000" goes through the same check as a port from the file, under the name
    // "--port".
    const auto overlay = [&parser](const QCommandLineOption &option, QString &value, QString &name) {
        if (!parser.isSet(option))
            return;
        value = parser.value(option);
        // The last name is the long one, as in "t", "target"; with the order reversed, messages
        // would speak of "--t".
        name = QStringLiteral("--") + option.names().constLast();
    };
    overlay(ip, values.address, names.address);
    overlay(port, values.commandPort, names.commandPort);
    overlay(dataport, values.dataPort, names.dataPort);
    overlay(target, values.targetFolder, names.targetFolder);
    overlay(maxexplore, values.maxexplore, names.maxexplore);
    overlay(timeout, values.inactivity, names.inactivity);
    overlay(pruneversions, values.pruneversions, names.pruneversions);
    // A switch given here decides, whatever the file says for its key.
    const auto overlayswitch = [&parser, &values](const QCommandLineOption &option, bool value, bool &field,
                                                  const char *key) {
        if (!parser.isSet(option))
            return;
        field = value;
        // Has to go with setting the field: otherwise a value refused for this key in the file
        // would stay on record although the option has replaced it.
        values.refusedbooleans.remove(QLatin1String(key));
    };
    overlayswitch(keepversions, true, values.keepversions, "keepversions");
    overlayswitch(nokeepversions, false, values.keepversions, "keepversions");
    overlayswitch(upload, true, values.upload, "upload");
    overlayswitch(noupload, false, values.upload, "upload");
    // --explore and --debug have no opposite, so the command line can turn them on but not off
    // when the file has them on.
    overlayswitch(explore, true, values.explore, "explore");
    // The key for debug is "doit", not the option's name. A key that does not match an entry
    // removes nothing, so these strings must be the ones refusedbooleans holds.
    overlayswitch(debug, true, values.debug, "doit");

    // Checked after all overlays, so a bad value in the file does no harm once an option has
    // replaced it.
    CheckedRunOptions checked = runoptionsfrom(values, names);
    // A reference into checked, so the faults of --refetch, waiting and the report join those of
    // the settings and are shown together, one to a line.
    QStringList &errors = checked.errors;
    // The patterns are only tried out here; the run is given them as typed, further down.
    for (const QString &pattern : parser.values(refetch)) {
        if (pattern.trimmed().isEmpty())
            errors << QStringLiteral("--refetch is empty; it names the files to download again.");
        else if (!QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).isValid())
            errors << QStringLiteral("--refetch %1 is not a pattern that can be used.").arg(quoted(pattern));
    }
    takeloopoptions(parser, options, errors);
    // A null string equals an empty one, so this drops every blank entry, such as that of a report
    // path without fault. Left in, one would fail a correct command line with an empty message.
    errors.removeAll(QString());
    if (!errors.isEmpty())
        return fail(errors.join(QLatin1Char('\n')), false);
    // Replaces the whole of options.run, so the dry-run flag and the patterns have to be set after
    // it or they would be lost. As options refers into result, returning result carries them
    // along.
    options.run = checked.options;
    options.run.dryrun = parser.isSet(dryrun);
    options.run.refetch = parser.values(refetch);
    options.quiet = parser.isSet(quiet);
    options.verbose = parser.isSet(verbose);
    return result;
}
