// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QtGlobal>

// Where the device's conversation stands between the two connections. The
// order is fixed: the ordinals are part of how the device's conversation is
// described. The run keeps its own, finer state (RunState); this one is what
// a reply is read against.
enum class tea800state : quint8 {
    ea800unconnected,   // waiting for the first greeting frame
    ea800connected1,    // waiting for the second greeting frame
    ea800connected2,    // greeting done, first listing step pending
    ea800listfiles,     // waiting for the reply to "listfile"
    ea800listingfiles,  // receiving a line-based listing
    ea800xmlfile,       // waiting for the reply to "xmlfile"
    ea800xmlingfiles,   // receiving an XML listing
    ea800getfile,       // waiting for the reply to "downloadfile"
    ea800gettingfile,   // receiving file bytes
    ea800uploadfile,    // waiting for the device to take an "uploadfile"
    ea800uploadingfile, // sending an upload, then waiting a while for the device's receipt
    ea800endstate,
};
