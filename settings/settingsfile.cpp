// SPDX-License-Identifier: GPL-3.0-or-later
#include "settingsfile.h"

#include "conversions.h"
#include "desktopfolder.h"
#include "printable.h"
#include "runoptions.h"
#include "publishedfile.h"
#include "userfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

// Values are UTF-8 bytes and Qt does the text conversion; the template code
// is compiled here rather than taken from the packaged library.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

namespace {

// A settings file is a few dozen lines; a file this large is something else.
constexpr qint64 maxfilebytes = 1024 * 1024;

const QByteArray byteordermark = QByteArrayLiteral("\xEF\xBB\xBF");

// Case-insensitive sections and keys, values taken exactly as written (no
// quote handling, no multi-line values), UTF-8 text, "key=value" lines. A key
// given twice keeps the value given last.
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
    return QStringLiteral("The settings file %1 could not be written: %2. It is left as it was.").arg(path, reason);
}

bool isblank(char c)
{
    return c == ' ' || c == '\t';
}

bool islineend(char c)
{
    return c == '\n' || c == '\r';
}

char asciilower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Section and key names compare as the INI reader compares them: ASCII letters in either case.
bool samename(QByteArrayView one, QByteArrayView other)
{
    if (one.size() != other.size())
        return false;
    for (qsizetype at = 0; at < one.size(); ++at) {
        if (asciilower(one[at]) != asciilower(other[at]))
            return false;
    }
    return true;
}

// One line of a settings file as written, read by the rules of the INI reader
// above, so that the line a save changes is the one a load reads: a line ends
// at LF, CR LF or a lone CR; blanks (spaces, tabs) before it are skipped; ';'
// or '#' starts a comment; '[' a section name up to ']', blanks trimmed, the
// rest of the line ignored; otherwise a key up to the first '=' and its value
// after it, blanks trimmed from both.
struct IniLine
{
    enum Kind { Blank, Comment, Section, Entry, Other };
    Kind kind = Blank;
    qsizetype start = 0;      // its first byte
    qsizetype end = 0;        // just after its last byte, before its line end
    qsizetype next = 0;       // just after its line end
    QByteArray name;          // a section's name, or an entry's key
    QByteArray section;       // the section an entry is in
    qsizetype valuestart = 0; // an entry's value
    qsizetype valueend = 0;
};

QList<IniLine> scanlines(const QByteArray &data)
{
    QList<IniLine> lines;
    QByteArray section;
    const auto trimmedend = [&data](qsizetype from, qsizetype to) {
        while (to > from && isblank(data[to - 1]))
            --to;
        return to;
    };
    for (qsizetype at = data.startsWith(byteordermark) ? byteordermark.size() : 0; at < data.size();) {
        IniLine line;
        line.start = at;
        line.end = at;
        while (line.end < data.size() && !islineend(data[line.end]))
            ++line.end;
        line.next = line.end;
        if (line.next < data.size())
            line.next += data[line.next] == '\r' && line.next + 1 < data.size() && data[line.next + 1] == '\n' ? 2 : 1;
        qsizetype first = at;
        while (first < line.end && isblank(data[first]))
            ++first;
        const QByteArrayView text(data.constData() + first, line.end - first);
        if (text.isEmpty()) {
            line.kind = IniLine::Blank;
        } else if (text.front() == ';' || text.front() == '#') {
            line.kind = IniLine::Comment;
        } else if (text.front() == '[') {
            const qsizetype close = text.indexOf(']');
            if (close < 0) {
                line.kind = IniLine::Other;
            } else {
                qsizetype namestart = first + 1;
                while (namestart < first + close && isblank(data[namestart]))
                    ++namestart;
                line.kind = IniLine::Section;
                line.name = data.mid(namestart, trimmedend(namestart, first + close) - namestart);
                section = line.name;
            }
        } else {
            const qsizetype equals = text.indexOf('=');
            if (equals <= 0) {
                line.kind = IniLine::Other;
            } else {
                line.kind = IniLine::Entry;
                line.name = data.mid(first, trimmedend(first, first + equals) - first);
                line.valuestart = first + equals + 1;
                while (line.valuestart < line.end && isblank(data[line.valuestart]))
                    ++line.valuestart;
                line.valueend = qMax(line.valuestart, trimmedend(line.valuestart, line.end));
                line.section = section;
            }
        }
        lines.append(line);
        at = line.next;
    }
    return lines;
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
    const QList<IniLine> lines = scanlines(data);
    for (qsizetype number = 0; number < lines.size(); ++number) {
        const IniLine &line = lines.at(number);
        if (line.kind == IniLine::Other)
            return QStringLiteral("line %1 is not a [section], a key=value line or a comment: %2")
                .arg(number + 1)
                .arg(quoted(QString::fromUtf8(data.mid(line.start, line.end - line.start)).trimmed(), 80));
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
    const QByteArray data = file.read(maxfilebytes + 1);
    if (file.error() != QFileDevice::NoError)
        return readerror(path, file.errorString());
    if (data.size() > maxfilebytes)
        return readerror(path, QStringLiteral("it is larger than %1 bytes; a settings file is a few lines").arg(maxfilebytes));
    if (const QString error = syntaxerror(data); !error.isEmpty())
        return readerror(path, error);
    if (ini.LoadData(data.constData(), size_t(data.size())) < 0)
        return readerror(path, QStringLiteral("not an INI file"));
    if (original)
        *original = data;
    return {};
}

// Every key's value as the INI reader sees it, by lower-case "section\nkey".
QMap<QByteArray, QByteArray> inivalues(const QByteArray &data)
{
    IniFile ini;
    ini.LoadData(data.constData(), size_t(data.size()));
    QMap<QByteArray, QByteArray> values;
    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    for (const CSimpleIniA::Entry &section : sections) {
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section.pItem, keys);
        for (const CSimpleIniA::Entry &key : keys)
            values.insert(QByteArray(section.pItem).toLower() + '\n' + QByteArray(key.pItem).toLower(),
                          ini.GetValue(section.pItem, key.pItem, ""));
    }
    return values;
}

// The text of a settings file, changed one value at a time in place.
class IniEditor
{
public:
    explicit IniEditor(const QByteArray &text) : data(text) { lines = scanlines(data); }

    const QByteArray &text() const { return data; }

    // The value of the line the reader takes for section/key is replaced; a
    // missing key goes after the last key of its section, a missing section at the end.
    void setvalue(const QByteArray &section, const QByteArray &key, const QByteArray &value)
    {
        if (const qsizetype found = lastline(IniLine::Entry, section, key); found >= 0) {
            const IniLine &line = lines.at(found);
            data.replace(line.valuestart, line.valueend - line.valuestart, value);
        } else if (const qsizetype header = lastline(IniLine::Section, {}, section); header >= 0) {
            qsizetype after = header;
            for (qsizetype at = header + 1; at < lines.size() && lines.at(at).kind != IniLine::Section; ++at) {
                if (lines.at(at).kind == IniLine::Entry)
                    after = at;
            }
            insertafter(after, key + '=' + value);
        } else {
            appendsection(section, key + '=' + value);
        }
        lines = scanlines(data);
    }

private:
    // The last line of this kind with this name (in this section, for an entry).
    qsizetype lastline(IniLine::Kind kind, const QByteArray &section, const QByteArray &name) const
    {
        for (qsizetype at = lines.size() - 1; at >= 0; --at) {
            const IniLine &line = lines.at(at);
            if (line.kind == kind && samename(line.name, name) && (kind != IniLine::Entry || samename(line.section, section)))
                return at;
        }
        return -1;
    }

    // The file's own line end: that of its first line, or LF.
    QByteArray lineend() const
    {
        for (const IniLine &line : lines) {
            if (line.next > line.end)
                return data.mid(line.end, line.next - line.end);
        }
        return QByteArrayLiteral("\n");
    }

    void insertafter(qsizetype at, const QByteArray &newline)
    {
        const IniLine &line = lines.at(at);
        if (line.next == line.end)
            data.insert(line.end, lineend() + newline); // the last line, without a line end
        else
            data.insert(line.next, newline + data.mid(line.end, line.next - line.end));
    }

    void appendsection(const QByteArray &section, const QByteArray &newline)
    {
        const QByteArray end = lineend();
        if (!lines.isEmpty()) {
            if (lines.last().next == lines.last().end)
                data += end;
            if (lines.last().kind != IniLine::Blank)
                data += end;
        }
        data += '[' + section + ']' + end + newline + end;
    }

    QByteArray data;
    QList<IniLine> lines;
};

QString readtext(const IniFile &ini, const char *section, const char *key, const QString &defaultvalue)
{
    const char *value = ini.GetValue(section, key, nullptr);
    return value ? QString::fromUtf8(value) : defaultvalue;
}

// An empty value takes the default, as a missing key does; one that is no
// boolean is kept in refused for the checks to name.
bool readboolean(const IniFile &ini, const char *section, const char *key, bool defaultvalue,
                 QMap<QString, QString> &refused)
{
    const QString text = readtext(ini, section, key, QString());
    if (text.isEmpty())
        return defaultvalue;
    if (const std::optional<bool> value = booleanvalue(text))
        return *value;
    refused.insert(QLatin1String(key), text);
    return defaultvalue;
}

// One value is one line, and its ends are blanks the reader trims: line
// breaks (and NULs) become spaces, blanks at either end go.
QByteArray valuebytes(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    for (char &c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    qsizetype first = 0;
    qsizetype last = bytes.size();
    while (first < last && isblank(bytes[first]))
        ++first;
    while (last > first && isblank(bytes[last - 1]))
        --last;
    return bytes.mid(first, last - first);
}

} // namespace

std::optional<bool> booleanvalue(const QString &text)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("on"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off"))
        return false;
    if (const std::optional<qint32> number = strtoint(QStringView(word)))
        return *number != 0;
    return std::nullopt;
}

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
    // A copied or portable program carries its settings with it.
    if (QFileInfo(beside).isFile()) {
        location.path = beside;
        location.reason = QStringLiteral("A settings file lies beside the executable, so the program uses that one.");
        return location;
    }
    const UserFolder config = userconfigfolder();
    if (config.path.isEmpty()) {
        location.error = QStringLiteral("No settings file can be named: %1, and no %2 lies beside the executable. "
                                        "Set HOME, or put a settings file at %3.")
                             .arg(config.error, filename, beside);
        return location;
    }
    location.path = config.path + QStringLiteral("/Vellumsync/") + filename;
    location.reason = QStringLiteral("No settings file lies beside the executable (%1), so the program keeps its "
                                     "settings in the user's configuration folder.")
                          .arg(beside);
    if (!config.ignored.isEmpty())
        location.reason += QLatin1Char(' ') + config.ignored;
    return location;
}

QString settingsfilepath(const QString &executablepath)
{
    return settingslocation(executablepath).path;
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
    settings.upload = readboolean(ini, "upload", "upload", defaults.upload, settings.refusedbooleans);
    settings.explore = readboolean(ini, "debug", "explore", defaults.explore, settings.refusedbooleans);
    settings.debug = readboolean(ini, "debug", "doit", defaults.debug, settings.refusedbooleans);
    settings.maxexplore = readtext(ini, "debug", "maxexplore", defaults.maxexplore);
    settings.inactivity = readtext(ini, "debug", "inactivity", defaults.inactivity);
    settings.uploadgrace = readtext(ini, "debug", "uploadgrace", defaults.uploadgrace);
    settings.maxlisting = readtext(ini, "debug", "maxlisting", defaults.maxlisting);
    settings.keepversions = readboolean(ini, "mirror", "keepversions", defaults.keepversions, settings.refusedbooleans);
    settings.pruneversions = readtext(ini, "mirror", "pruneversions", defaults.pruneversions);
    return read;
}

QString savesettings(const QString &path, const MirrorSettings &settings, WindowKeys keys)
{
    // A file that exists but cannot be read is not overwritten.
    IniFile ini;
    QByteArray original;
    if (const QString error = readinifile(path, ini, &original); !error.isEmpty())
        return error;

    // In the order a new file lists them. maxexplore, inactivity, uploadgrace
    // and maxlisting are never written: they are changed by editing the file.
    struct Written
    {
        WindowKey key;
        const char *section;
        const char *name;
        QByteArray text;
        std::optional<bool> flag; // for a boolean key
    };
    const auto flagtext = [](bool flag) { return flag ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); };
    const Written written[] = {
        {WindowKey::Address, "net", "IP", valuebytes(settings.address), std::nullopt},
        {WindowKey::CommandPort, "net", "comport", valuebytes(settings.commandPort), std::nullopt},
        {WindowKey::DataPort, "net", "dataport", valuebytes(settings.dataPort), std::nullopt},
        {WindowKey::Upload, "upload", "upload", flagtext(settings.upload), settings.upload},
        {WindowKey::TargetFolder, "folder", "folder", valuebytes(settings.targetFolder), std::nullopt},
        {WindowKey::Explore, "debug", "explore", flagtext(settings.explore), settings.explore},
        {WindowKey::Debug, "debug", "doit", flagtext(settings.debug), settings.debug},
        {WindowKey::KeepVersions, "mirror", "keepversions", flagtext(settings.keepversions), settings.keepversions},
        {WindowKey::PruneVersions, "mirror", "pruneversions", valuebytes(settings.pruneversions), std::nullopt},
    };

    IniEditor editor(original);
    QMap<QByteArray, QByteArray> expected = inivalues(original);
    for (const Written &value : written) {
        if (!keys.testFlag(value.key))
            continue;
        // A value the file holds already keeps its spelling.
        if (const char *current = ini.GetValue(value.section, value.name, nullptr)) {
            if (value.flag ? booleanvalue(QString::fromUtf8(current)) == value.flag : value.text == current)
                continue;
        }
        editor.setvalue(value.section, value.name, value.text);
        expected.insert(QByteArray(value.section).toLower() + '\n' + QByteArray(value.name).toLower(), value.text);
    }
    if (editor.text() == original && QFileInfo::exists(path))
        return {};
    // What the next load reads is what was meant: the changed keys, and everything else as it was.
    if (!syntaxerror(editor.text()).isEmpty() || inivalues(editor.text()) != expected)
        return writeerror(path, QStringLiteral("its lines could not be changed without changing what they say"));

    QDir().mkpath(QFileInfo(path).absolutePath());
    const PublishResult published = publishfile(path, editor.text(), PublishAt::UserPath);
    if (!published.ok())
        return writeerror(path, published.reason);
    return {};
}
