// SPDX-License-Identifier: GPL-3.0-or-later
#include "settingschecks.h"

#include "conversions.h"
#include "printable.h"

#include <QDir>

#include <optional>

namespace {

// Collects the errors of one set of settings.
class Checker
{
public:
    // In the order the checks ran; empty means nothing was refused.
    QStringList errors;

    // Returns the trimmed text even when it was refused, so the result is usable just when no
    // error was noted.
    QString nonempty(const QString &name, const QString &text, const QString &why)
    {
        note(nonemptyerror(name, text, why));
        return text.trimmed();
    }

    // Ports are decimal: the socket takes nothing else.
    quint16 port(const QString &name, const QString &text, quint16 fallback)
    {
        if (note(porterror(name, text)))
            return fallback;
        // porterror() has already held the value to 65535, so the narrowing loses nothing.
        return quint16(text.trimmed().toUInt());
    }

    std::optional<int> number(const QString &name, const QString &text, int minimum, int maximum, const char *unit)
    {
        return checkednumber(name, text, minimum, maximum, unit, errors);
    }

    // A refused duration yields the fallback, but its error is still recorded by checkedseconds().
    std::chrono::milliseconds duration(const QString &name, const QString &text, std::chrono::milliseconds fallback)
    {
        return checkedseconds(name, text, 0, settingbounds::maxseconds, errors).value_or(fallback);
    }

    // True when there was an error to note.
    bool note(const QString &error)
    {
        if (!error.isEmpty())
            errors << error;
        return !error.isEmpty();
    }

    // Static, so that the window's single-value checks can use it without collecting errors.
    // Blanks alone count as empty, while the length is that of the untrimmed text: 4096 characters
    // pass, 4097 do not.
    static QString nonemptyerror(const QString &name, const QString &text, const QString &why)
    {
        if (text.trimmed().isEmpty())
            return QStringLiteral("%1 is empty; %2.").arg(name, why);
        if (text.size() > settingbounds::maxtextlength)
            return QStringLiteral("%1 is %2 characters long, more than the %3 a value may have.")
                .arg(name, QString::number(text.size()), QString::number(settingbounds::maxtextlength));
        return {};
    }
};

// Completes the sentence "NAME is empty; ...". The window's check and the run's check share it, so
// both give the same reason.
const QString addresswhy = QStringLiteral("it names the device, usually 169.254.2.1");
const QString folderwhy = QStringLiteral("it names the folder the mirror goes into");

} // namespace

QString addresserror(const QString &name, const QString &text)
{
    return Checker::nonemptyerror(name, text, addresswhy);
}

QString targetfoldererror(const QString &name, const QString &text)
{
    return Checker::nonemptyerror(name, text, folderwhy);
}

QString porterror(const QString &name, const QString &text)
{
    const QString digits = text.trimmed();
    bool ok = !digits.isEmpty();
    // toUInt() alone would also accept a sign, as in "+80"; this loop admits ASCII digits and
    // nothing else. Leading zeros are allowed, so "0080" is 80.
    for (const QChar c : digits)
        ok = ok && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // toUInt() clears ok when the digits overflow, so a very long number is refused rather than
    // wrapped.
    const uint value = ok ? digits.toUInt(&ok) : 0;
    if (!ok || value < 1 || value > 65535)
        return QStringLiteral("%1 must be a whole number from 1 to 65535, not %2.").arg(name, quoted(text));
    return {};
}

// Numbers may be written in hexadecimal too ("0x10", "$10"), as the settings file always allowed.
std::optional<int> checkednumber(const QString &name, const QString &text, int minimum, int maximum, const char *unit,
                                 QStringList &errors)
{
    const std::optional<qint32> value = strtoint(QStringView(text));
    if (value && *value >= minimum && *value <= maximum)
        return *value;
    // One arg() call fills all the places in a single pass, so a "%1" inside the user's text is
    // shown as typed and not replaced.
    errors << QStringLiteral("%1 must be %2 from %3 to %4, not %5.")
                  .arg(name, QLatin1String(unit), QString::number(minimum), QString::number(maximum), quoted(text));
    return std::nullopt;
}

std::optional<std::chrono::milliseconds> checkedseconds(const QString &name, const QString &text, double minimum,
                                                       int maximum, QStringList &errors)
{
    // Whole seconds as the settings file always took them, also in
    // hexadecimal; a fraction where an option is given on the command line.
    if (const std::optional<qint32> whole = strtoint(QStringView(text)); whole && *whole >= minimum && *whole <= maximum)
        return std::chrono::milliseconds(qint64(*whole) * 1000);
    bool ok = false;
    // Reached by fractions and by whole numbers out of range; the latter fail the same bounds
    // again. A NaN fails both comparisons and is refused.
    const double value = text.trimmed().toDouble(&ok);
    if (ok && value >= minimum && value <= maximum)
        return std::chrono::milliseconds(qint64(value * 1000 + 0.5));
    errors << QStringLiteral("%1 must be a number of seconds from %2 to %3, not %4.")
                  .arg(name, QString::number(minimum), QString::number(maximum), quoted(text));
    return std::nullopt;
}

SettingNames settingsfilenames(const QString &path)
{
    const auto key = [&path](const char *name, const char *section) {
        return QStringLiteral("%1 in [%2] of %3").arg(QLatin1String(name), QLatin1String(section), path);
    };
    SettingNames names;
    // Each section and key must be the pair loadsettings() reads, or an error would send the user
    // to the wrong line. Some keys differ from their field: debug is "doit", address is "IP".
    names.address = key("IP", "net");
    names.commandPort = key("comport", "net");
    names.dataPort = key("dataport", "net");
    names.targetFolder = key("folder", "folder");
    names.maxexplore = key("maxexplore", "debug");
    names.inactivity = key("inactivity", "debug");
    names.uploadgrace = key("uploadgrace", "debug");
    names.maxlisting = key("maxlisting", "debug");
    names.pruneversions = key("pruneversions", "mirror");
    names.upload = key("upload", "upload");
    names.explore = key("explore", "debug");
    names.debug = key("doit", "debug");
    names.keepversions = key("keepversions", "mirror");
    return names;
}

QString expandhome(const QString &folder)
{
    if (folder == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) drops the "~" and keeps the slash, so "~/mirror" becomes the home path plus
    // "/mirror".
    if (folder.startsWith(QLatin1String("~/")))
        return QDir::homePath() + folder.mid(1);
    return folder;
}

// Checks all values instead of stopping at the first bad one, so the user sees every refusal at
// once. The options are filled in even then, with defaults for refused numbers, so a caller must
// look at errors before using them.
CheckedRunOptions runoptionsfrom(const MirrorSettings &settings, const SettingNames &names)
{
    using namespace settingbounds;
    const RunOptions defaults;
    Checker check;
    CheckedRunOptions checked;
    RunOptions &options = checked.options;
    options.address = check.nonempty(names.address, settings.address, addresswhy);
    options.commandport = check.port(names.commandPort, settings.commandPort, defaults.commandport);
    options.dataport = check.port(names.dataPort, settings.dataPort, defaults.dataport);
    options.targetfolder = expandhome(check.nonempty(names.targetFolder, settings.targetFolder, folderwhy));
    // The keys are the bare names readboolean() stores in refusedbooleans. A new boolean setting
    // needs an entry here; without one, the message falls back to the bare key.
    const QMap<QString, QString> booleannames = {{QStringLiteral("upload"), names.upload},
                                                 {QStringLiteral("explore"), names.explore},
                                                 {QStringLiteral("doit"), names.debug},
                                                 {QStringLiteral("keepversions"), names.keepversions}};
    for (auto it = settings.refusedbooleans.cbegin(); it != settings.refusedbooleans.cend(); ++it) {
        check.errors << QStringLiteral("%1 must be 1 or 0, true or false, yes or no, on or off, not %2.")
                            .arg(booleannames.value(it.key(), it.key()), quoted(it.value()));
    }
    // A boolean that was refused already holds its default here, because readboolean() returned
    // that when it noted the text.
    options.upload = settings.upload;
    options.explore = settings.explore;
    options.debug = settings.debug;
    const std::optional<int> explorelimit = check.number(names.maxexplore, settings.maxexplore, 0, maxexplore, "a whole number");
    options.maxexplore = explorelimit.value_or(defaults.maxexplore);
    // Tests the parsed number, not the default that replaces a refused one, so a value out of
    // range is reported once. In explore mode 36 is refused and 37 passes; otherwise 0 is allowed.
    if (options.explore && explorelimit && *explorelimit < exploreminimum) {
        check.errors << QStringLiteral("%1 must be at least %2 in explore mode, where the table's folders keep "
                                       "their places, not %3.")
                            .arg(names.maxexplore, QString::number(exploreminimum), quoted(settings.maxexplore));
    }
    options.inactivity = check.duration(names.inactivity, settings.inactivity, defaults.inactivity);
    options.uploadgrace = check.duration(names.uploadgrace, settings.uploadgrace, defaults.uploadgrace);
    // The setting is in MiB and the option in bytes, hence the shift by 20. Widening to qint64
    // comes first because the upper bound, 4096 << 20, is 2^32 and does not fit an int.
    options.maxlistingbytes = qint64(check.number(names.maxlisting, settings.maxlisting, 1, maxlistingmib, "a number of MiB")
                                         .value_or(int(defaults.maxlistingbytes >> 20)))
        << 20;
    options.keepversions = settings.keepversions;
    options.keepversionruns = check.number(names.pruneversions, settings.pruneversions, 0, maxversionruns, "a whole number")
                                  .value_or(defaults.keepversionruns);
    checked.errors = check.errors;
    return checked;
}
