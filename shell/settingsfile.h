#pragma once

#include <QString>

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
};

// Values used for every key the file does not hold.
MirrorSettings defaultsettings();

// Desktop folder + "/ea800 mirror/".
QString defaulttargetfolder();

// The settings file that belongs to an executable: its path with the extension
// replaced by ".ini". When the executable's folder cannot be written (an
// installed copy) the file of that name in the user's configuration folder is
// used instead, unless a writable one already lies beside the executable.
QString settingsfilepath(const QString &executablepath);

struct SettingsRead
{
    MirrorSettings settings;
    QString error; // why the file could not be read; the settings are the defaults then
};

// Reads the file. A missing file, or a missing key, gives the default; a file
// that cannot be read or is not an INI file is an error.
SettingsRead loadsettings(const QString &path);

// Writes the window's keys into the file, keeping every other key, section and
// comment in it. Returns an empty text on success, otherwise what went wrong.
QString savesettings(const QString &path, const MirrorSettings &settings);
