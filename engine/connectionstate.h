#pragma once

#include <QString>
#include <QtGlobal>

// Where the run stands between the two connections. The order is fixed: the
// ordinals are part of how the device's conversation is described.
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

// The step message codes: what the engine does next, once the event that
// finished the previous exchange has returned.
enum stepcode {
    steplistfile = 1,
    stepxmlfile = 2,
    stepdownload = 3,
    stepupload = 4,
    stepfinish = 5,
};

// A step message: code and argument (the folder index for the listing steps).
// A step with a failure is not posted: the run ends with that message.
struct Step
{
    Step(int code = stepfinish, int argument = 0) : code(code), argument(argument) { }
    // No step yet: the run works off the event thread and says when it is done.
    static Step later() { return Step(0); }
    bool islater() const { return code == 0 && failure.isEmpty(); }

    static Step stop(const QString &failure)
    {
        Step step;
        step.failure = failure;
        return step;
    }

    int code;
    int argument;
    QString failure;
};
