#include "settingsfile.h"

#include "conversions.h"
#include "desktopfolder.h"
#include "printable.h"
#include "runoptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

// Values are UTF-8 bytes and Qt does the text conversion; the template code
// is compiled here rather than taken from the packaged library.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <string>

namespace {

// Text values are read up to this many characters.
constexpr int maxtextlength = 2047;

// Case-insensitive sections and keys, values taken exactly as written (no
// quote handling, no multi-line values), UTF-8 text, "key=value" lines.
class IniFile : public CSimpleIniA
{
public:
    IniFile()
    {
        SetUnicode(true);
        SetSpaces(false);
    }
};

QString readerror(const QString &path, const QString &reason)
{
    return QStringLiteral("The settings file %1 could not be read: %2").arg(path, reason);
}

QString writeerror(const QString &path, const QString &reason)
{
    return QStringLiteral("The settings file %1 could not be written: %2").arg(path, reason);
}

bool isentryline(const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    if (text.isEmpty() || text.startsWith(';') || text.startsWith('#'))
        return false;
    return text.startsWith('[') || text.contains('=');
}

// The INI parser keeps a comment only when a key or section follows it (or as
// the file's opening comment block), so the lines after the last entry would
// be lost on saving. They are taken from the file as it was and put back at
// its end.
QByteArray trailinglines(const QByteArray &data)
{
    QList<QByteArray> lines = data.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    qsizetype start = lines.size();
    while (start > 0 && !isentryline(lines.at(start - 1)))
        --start;
    if (start == 0) {
        // No entry at all: the opening comment block, up to the first blank line, is kept.
        while (start < lines.size() && lines.at(start).trimmed().isEmpty())
            ++start;
        while (start < lines.size() && !lines.at(start).trimmed().isEmpty())
            ++start;
    }
    qsizetype end = lines.size();
    while (end > start && lines.at(end - 1).trimmed().isEmpty())
        --end;
    while (start < end && lines.at(start).trimmed().isEmpty())
        ++start;
    if (start == end)
        return {};
    return '\n' + lines.mid(start, end - start).join('\n') + '\n';
}

// What makes data no INI file: a NUL byte, text that is not UTF-8, or a line
// that is neither blank, a comment, a [section] nor a key=value line. Empty
// when the data is fine.
QString syntaxerror(const QByteArray &data)
{
    if (data.contains('\0'))
        return QStringLiteral("it holds NUL bytes; it is not a text file");
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(data);
    if (decoder.hasError())
        return QStringLiteral("it is not UTF-8 text");
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QString line = lines.at(number).trimmed();
        if (number == 0 && line.startsWith(QChar(0xFEFF)))
            line = line.mid(1).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        const bool section = line.startsWith(QLatin1Char('[')) && line.contains(QLatin1Char(']'));
        const bool entry = !line.startsWith(QLatin1Char('[')) && line.indexOf(QLatin1Char('=')) > 0;
        if (!section && !entry)
            return QStringLiteral("line %1 is not a [section], a key=value line or a comment: %2")
                .arg(number + 1)
                .arg(quoted(line, 80));
    }
    return {};
}

// A file that does not exist leaves the INI empty and is no error. original
// receives the file's bytes.
QString readinifile(const QString &path, IniFile &ini, QByteArray *original = nullptr)
{
    if (!QFileInfo::exists(path))
        return {};
    if (!QFileInfo(path).isFile())
        return readerror(path, QStringLiteral("not a file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return readerror(path, file.errorString());
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return readerror(path, file.errorString());
    if (const QString error = syntaxerror(data); !error.isEmpty())
        return readerror(path, error);
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0)
        return readerror(path, QStringLiteral("not an INI file"));
    if (original)
        *original = data;
    return {};
}

QString readtext(const IniFile &ini, const char *section, const char *key, const QString &defaultvalue)
{
    const char *value = ini.GetValue(section, key, nullptr);
    if (!value)
        return defaultvalue;
    QString text = QString::fromUtf8(value);
    if (text.size() > maxtextlength) {
        text.truncate(maxtextlength);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// Booleans are integers; any value other than 0 is true, one that does not
// convert (such as "true") gives the default.
bool readboolean(const IniFile &ini, const char *section, const char *key, bool defaultvalue)
{
    if (!ini.GetValue(section, key, nullptr))
        return defaultvalue;
    return strtointdef(readtext(ini, section, key, QString()), defaultvalue ? 1 : 0) != 0;
}

// One value is one line: line breaks would start new, foreign lines.
void writetext(IniFile &ini, const char *section, const char *key, QString value)
{
    value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    ini.SetValue(section, key, value.toUtf8().constData());
}

void writeboolean(IniFile &ini, const char *section, const char *key, bool value)
{
    ini.SetValue(section, key, value ? "1" : "0");
}

// A settings file to carry over is read up to this size; a larger one is none.
constexpr qint64 maxcarryoverbytes = 1024 * 1024;

// The tool's folder in the user's configuration folder; empty when the system names none.
QString userconfigfolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/Vellumsync");
}

QString installedreason()
{
    return QStringLiteral("An installed program keeps each user's settings in the user's configuration folder.");
}

// CMake writes the marker into the folder that receives every program of a build.
bool isbuildtree(const QString &folder)
{
    return QFileInfo(folder + QLatin1Char('/') + QStringLiteral(VELLUMSYNC_BUILD_TREE_MARKER)).isFile();
}

// Anything at path, a link that leads nowhere included.
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString defaulttargetfolder()
{
    return getdesktopfolder() + QStringLiteral("/ea800 mirror/");
}

MirrorSettings defaultsettings()
{
    // The run's own defaults, as the file writes them.
    const RunOptions run;
    const auto seconds = [](std::chrono::milliseconds duration) {
        return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    };
    MirrorSettings settings;
    settings.address = run.address;
    settings.commandPort = QString::number(run.commandport);
    settings.dataPort = QString::number(run.dataport);
    settings.targetFolder = defaulttargetfolder();
    settings.upload = run.upload;
    settings.explore = run.explore;
    settings.debug = run.debug;
    settings.maxexplore = QString::number(run.maxexplore);
    settings.inactivity = seconds(run.inactivity);
    settings.uploadgrace = seconds(run.uploadgrace);
    settings.maxlisting = QString::number(run.maxlistingbytes >> 20);
    settings.keepversions = run.keepversions;
    settings.pruneversions = QString::number(run.keepversionruns);
    return settings;
}

SettingsLocation settingslocation(const QString &executablepath)
{
    const QFileInfo executable(executablepath);
    const QString filename = executable.completeBaseName() + QStringLiteral(".ini");
    const QString beside = executable.absolutePath() + QLatin1Char('/') + filename;

    SettingsLocation location;
    if (isbuildtree(executable.absolutePath())) {
        location.path = beside;
        location.reason = QStringLiteral("A program run from a build tree keeps its settings beside its executable.");
        return location;
    }
    const QString folder = userconfigfolder();
    if (folder.isEmpty()) {
        location.path = beside;
        location.reason = QStringLiteral("The user's configuration folder is not known: the file beside the executable is used.");
        return location;
    }
    location.path = folder + QLatin1Char('/') + filename;
    location.reason = installedreason();
    if (!occupied(location.path) && QFileInfo(beside).isFile()) {
        location.carryfrom = beside;
        location.reason += QStringLiteral(" The values of %1 are carried over into it on first use.").arg(beside);
    }
    return location;
}

QString settingsfilepath(const QString &executablepath)
{
    return settingslocation(executablepath).path;
}

QString carryoversettings(SettingsLocation &location)
{
    if (location.carryfrom.isEmpty())
        return {};
    const QString from = location.carryfrom;
    const auto failed = [&](const QString &reason) {
        return QStringLiteral("The settings file %1 could not be carried over to %2: %3").arg(from, location.path, reason);
    };
    // A file there now, or a link, is the user's own or was carried over by another program since.
    if (occupied(location.path)) {
        location.reason = installedreason();
        location.carryfrom.clear();
        return {};
    }

    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return failed(source.errorString());
    const QByteArray data = source.read(maxcarryoverbytes + 1);
    if (source.error() != QFileDevice::NoError)
        return failed(source.errorString());
    if (data.size() > maxcarryoverbytes)
        return failed(QStringLiteral("it is larger than %1 KiB, too large for a settings file").arg(maxcarryoverbytes / 1024));

    const QString folder = QFileInfo(location.path).absolutePath();
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("the folder %1 could not be made").arg(folder));
    // Whole or not at all: the copy appears under its name only once it is written and flushed.
    QSaveFile target(location.path);
    if (!target.open(QIODevice::WriteOnly))
        return failed(target.errorString());
    if (target.write(data) != data.size()) {
        const QString reason = target.errorString();
        target.cancelWriting();
        return failed(reason);
    }
    if (!target.commit())
        return failed(target.errorString());

    location.reason = installedreason() + QStringLiteral(" The values of %1 were carried over into it.").arg(from);
    location.carryfrom.clear();
    return {};
}

SettingsRead loadsettings(const QString &path)
{
    SettingsRead read;
    const MirrorSettings defaults = defaultsettings();
    read.settings = defaults;
    IniFile ini;
    read.error = readinifile(path, ini);
    if (!read.error.isEmpty())
        return read;

    MirrorSettings &settings = read.settings;
    settings.address = readtext(ini, "net", "IP", defaults.address);
    settings.commandPort = readtext(ini, "net", "comport", defaults.commandPort);
    settings.dataPort = readtext(ini, "net", "dataport", defaults.dataPort);
    settings.targetFolder = readtext(ini, "folder", "folder", defaults.targetFolder);
    settings.upload = readboolean(ini, "upload", "upload", defaults.upload);
    settings.explore = readboolean(ini, "debug", "explore", defaults.explore);
    settings.debug = readboolean(ini, "debug", "doit", defaults.debug);
    settings.maxexplore = readtext(ini, "debug", "maxexplore", defaults.maxexplore);
    settings.inactivity = readtext(ini, "debug", "inactivity", defaults.inactivity);
    settings.uploadgrace = readtext(ini, "debug", "uploadgrace", defaults.uploadgrace);
    settings.maxlisting = readtext(ini, "debug", "maxlisting", defaults.maxlisting);
    settings.keepversions = readboolean(ini, "mirror", "keepversions", defaults.keepversions);
    settings.pruneversions = readtext(ini, "mirror", "pruneversions", defaults.pruneversions);
    return read;
}

QString savesettings(const QString &path, const MirrorSettings &settings)
{
    // Start from what the file holds so that hand-written keys, sections and
    // comments survive; a file that exists but cannot be read is not overwritten.
    IniFile ini;
    QByteArray original;
    const QString error = readinifile(path, ini, &original);
    if (!error.isEmpty())
        return error;

    // maxexplore, inactivity, uploadgrace, maxlisting and the [mirror] keys are
    // never written: they are changed by editing the file.
    writetext(ini, "net", "IP", settings.address);
    writetext(ini, "net", "comport", settings.commandPort);
    writetext(ini, "net", "dataport", settings.dataPort);
    writeboolean(ini, "upload", "upload", settings.upload);
    writetext(ini, "folder", "folder", settings.targetFolder);
    writeboolean(ini, "debug", "explore", settings.explore);
    writeboolean(ini, "debug", "doit", settings.debug);

    std::string data;
    if (ini.Save(data) < 0)
        return writeerror(path, QStringLiteral("out of memory"));
    data += trailinglines(original).toStdString();

    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return writeerror(path, file.errorString());
    if (file.write(data.data(), qint64(data.size())) != qint64(data.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return writeerror(path, reason);
    }
    if (!file.commit())
        return writeerror(path, file.errorString());
    return {};
}
