#pragma once

#include "runoptions.h"

#include <QString>

// What the settings file keeps between uses: the window's entries and check
// boxes, and two limits that are only ever set by editing the file.
struct MirrorSettings
{
    QString address;      // net/IP
    QString commandPort;  // net/comport, text all the way to the socket
    QString dataPort;     // net/dataport
    QString targetFolder; // folder/folder
    bool upload = false;  // upload/upload
    bool explore = false; // debug/explore
    bool debug = false;   // debug/doit
    int maxexplore = 255; // debug/maxexplore, read only
    int inactivity = 60;  // debug/inactivity: seconds the device may stay silent, read only
    int uploadgrace = 5;  // debug/uploadgrace: seconds to wait for an upload's receipt, read only
    int maxlisting = 256; // debug/maxlisting: MiB a listing may have, read only
};

// The options of a run started with these settings.
RunOptions runoptionsfrom(const MirrorSettings &settings);

// Values used for every key the file does not hold.
MirrorSettings defaultsettings();

// Desktop folder + "/ea800 mirror/".
QString defaulttargetfolder();

// The settings file that belongs to an executable: its path with the extension
// replaced by ".ini". When the executable's folder cannot be written (an
// installed copy) the file of that name in the user's configuration folder is
// used instead, unless a writable one already lies beside the executable.
QString settingsfilepath(const QString &executablepath);

// Reads the file; a missing or unreadable file, or a missing key, gives the default.
MirrorSettings loadsettings(const QString &path);

// Writes the window's keys into the file, keeping every other key, section and
// comment in it. Returns an empty text on success, otherwise what went wrong.
QString savesettings(const QString &path, const MirrorSettings &settings);
