// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFlags>
#include <QMap>
#include <QString>

#include <optional>

// What the settings file keeps between uses: the window's entries and check
// boxes, and limits that are only ever set by editing the file. Values are
// kept as written; they are checked when a run is made of them.
struct MirrorSettings
{
    QString address;      // net/IP
    QString commandPort;  // net/comport
    QString dataPort;     // net/dataport
    QString targetFolder; // folder/folder
    bool upload = false;  // upload/upload
    bool explore = false; // debug/explore
    bool debug = false;   // debug/doit
    QString maxexplore;   // debug/maxexplore: highest folder number probed, read only
    QString inactivity;   // debug/inactivity: seconds the device may stay silent, read only
    QString uploadgrace;  // debug/uploadgrace: seconds to wait for an upload's receipt, read only
    QString maxlisting;   // debug/maxlisting: MiB a listing may have, read only
    bool keepversions = true; // mirror/keepversions: move a replaced copy to versions/, read only
    QString pruneversions;    // mirror/pruneversions: run folders kept in versions/, 0 = all, read only
    // Boolean keys ("upload", "explore", "doit", "keepversions") whose value is
    // none of the accepted spellings, with the value as written; the key's
    // default stands in its field until a front end sets the value itself and
    // drops the key from here.
    QMap<QString, QString> refusedbooleans;
};

// Values used for every key the file does not hold.
MirrorSettings defaultsettings();

// Desktop folder + "/ea800 mirror/".
QString defaulttargetfolder();

// A boolean as the settings file may spell it: 1 or 0 (any whole number, also
// in hexadecimal; one other than 0 is true), true or false, yes or no, on or
// off, in any case. Nothing for any other text.
std::optional<bool> booleanvalue(const QString &text);

// Which settings file a program uses, and why that one.
struct SettingsLocation
{
    QString path;   // the file read, and written by the window; empty when none can be named
    QString reason; // why that file, in a sentence for --help, -v and the About box
    QString error;  // why no file can be named (no HOME to find the user's folder in)
};

// The settings file of the program at executablepath, named after it with the
// extension replaced by ".ini". A program run from a build tree (its folder
// holds the marker file CMake writes there) keeps it beside its executable, as
// does a copied or portable program that has one there; otherwise the file is
// in the user's configuration folder ($XDG_CONFIG_HOME/Vellumsync, by default
// ~/.config/Vellumsync). Deciding writes nothing.
SettingsLocation settingslocation(const QString &executablepath);

// settingslocation(executablepath).path.
QString settingsfilepath(const QString &executablepath);

struct SettingsRead
{
    MirrorSettings settings;
    QString error; // why the file could not be read; the settings are the defaults then
};

// Reads the file. A missing file, or a missing key, gives the default; a file
// that cannot be read or is not an INI file is an error. When a key appears
// more than once in a section (or in two sections of one name), the last one
// counts.
SettingsRead loadsettings(const QString &path);

// The keys the window writes.
enum class WindowKey {
    Address = 0x01,        // net/IP
    CommandPort = 0x02,    // net/comport
    DataPort = 0x04,       // net/dataport
    TargetFolder = 0x08,   // folder/folder
    Upload = 0x10,         // upload/upload
    Explore = 0x20,        // debug/explore
    Debug = 0x40,          // debug/doit
    KeepVersions = 0x80,   // mirror/keepversions
    PruneVersions = 0x100, // mirror/pruneversions
};
Q_DECLARE_FLAGS(WindowKeys, WindowKey)
Q_DECLARE_OPERATORS_FOR_FLAGS(WindowKeys)
// The window's entries and check boxes, written at every close.
inline constexpr WindowKeys allwindowkeys = WindowKeys(0x7f);
// The [mirror] keys, written only once they were changed in the window.
inline constexpr WindowKeys versionkeys = WindowKeys(0x180);

// Writes these of the window's keys into the file, and changes nothing else in
// it: a key whose value the file holds already (as the same text, or the same
// boolean however spelled) is left as it is; a changed value is replaced on
// its own line, the one loadsettings() reads; a missing key is added to its
// section and a missing section at the end. Byte-order mark, line ends,
// spacing, comments, other keys and sections stay as written. The file is
// replaced only when the new one is whole on the disk (a link is followed to
// the file it names). Returns an empty text on success, otherwise what went
// wrong; the file is then as it was.
QString savesettings(const QString &path, const MirrorSettings &settings, WindowKeys keys = allwindowkeys);
