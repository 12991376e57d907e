// SPDX-License-Identifier: GPL-3.0-or-later
#include "replyhandling.h"

#include "conversions.h"
#include "printable.h"
#include "protocol.h"

namespace {

// Decides what a reply frame means in the state the run is in and returns that as a ReplyAction,
// without carrying anything out. handlecommandreply() first asks DeviceHabits, when the context
// has one, whether the frame can belong to the awaited request, and only then reads its length or
// wording by state. The habits are read there but not changed: a reply has to be passed to learn()
// separately, and until then mismatch() objects only to a first line that names another request.
ReplyAction action(ReplyAction::Kind kind, qint64 length = 0, const QString &message = {})
{
    return ReplyAction{kind, length, message, std::nullopt};
}

bool isrequestword(QByteArrayView line)
{
    for (const QByteArrayView word : protocol::requestwords) {
        if (line == word)
            return true;
    }
    return false;
}

ReplyAction listingreply(QByteArrayView body, bool xml, const QString &subject, qint64 maxlisting)
{
    const QByteArrayView word = xml ? QByteArrayView("xmlfile") : QByteArrayView("listfile");
    const std::optional<qint64> length =
        protocol::announcedlength(body, xml ? protocol::ReplyKind::XmlListing : protocol::ReplyKind::Listing);
    // A frame that does not name the request is taken for its answer only on
    // what it announces; without a length of its own it says nothing of the folder.
    if (protocol::firstline(body) != word
        && (!length || *length < 0 || protocol::lengthtext(body).trimmed().isEmpty())) {
        return action(ReplyAction::ListingUnreadable, 0,
                      QStringLiteral("the device's answer to the listing request for %1 cannot be read: it names no "
                                     "request and announces no length: %2")
                          .arg(subject, quoted(body, 200)));
    }
    // Only a frame that names the request gets here without a usable length, since the check above
    // has returned for the others. This ends the run, where ListingUnreadable fails one folder.
    if (!length || *length < 0) {
        return action(ReplyAction::ProtocolError, 0,
                      QStringLiteral("Protocol error: the listing reply for %1 announces %2: %3")
                          .arg(subject, length ? QStringLiteral("a negative length") : QStringLiteral("no length"),
                               quoted(body, 200)));
    }
    // Also reached when the reply names the request but its third line is empty: "listfile", "7"
    // and then nothing reads as length 0.
    if (*length == 0)
        return action(ReplyAction::ListingEmpty);
    // A listing of exactly maxlisting bytes is still taken.
    if (maxlisting > 0 && *length > maxlisting) {
        return action(ReplyAction::ListingTooLong, 0,
                      QStringLiteral("The listing of %1 is announced with %2 bytes, more than the %3 bytes a "
                                     "listing may have (maxlisting); the run stops")
                          .arg(subject, QString::number(*length), QString::number(maxlisting)));
    }
    return action(ReplyAction::ReceiveListing, *length);
}

ReplyAction downloadreply(QByteArrayView body, const QString &subject)
{
    const std::optional<qint64> length = protocol::announcedlength(body, protocol::ReplyKind::Download);
    if (!length || *length < 0) {
        return action(ReplyAction::ProtocolError, 0,
                      QStringLiteral("Protocol error: the download reply for %1 announces %2: %3")
                          .arg(printable(subject), length ? QStringLiteral("a negative length") : QStringLiteral("no length"),
                               quoted(body, 200)));
    }
    if (*length == 0)
        return action(ReplyAction::FileEmpty);
    ReplyAction receive = action(ReplyAction::ReceiveFile, *length);
    // A tail that is not a digest leaves this empty and does not stop the transfer.
    receive.digest = protocol::announceddigest(body);
    return receive;
}

} // namespace

QString deviceswords(QByteArrayView body)
{
    // Line feeds are replaced before printable() runs, because it would write them as \x0a.
    return printable(QString::fromUtf8(body).replace(QLatin1Char('\n'), QStringLiteral(" | ")), 200);
}

QString DeviceHabits::mismatch(QByteArrayView word, qint32 folder, QByteArrayView body, bool receipt) const
{
    const QByteArrayView first = protocol::firstline(body);
    if (first != word) {
        if (isrequestword(first))
            return QStringLiteral("it answers \"%1\", not \"%2\"").arg(QLatin1String(first), QLatin1String(word));
        const Echo &echo = echoof(word);
        // One learned answer without the word turns this check off for its whole group. Listings
        // and downloads share a group, so after a listing reply that began with its word, a
        // download reply has to begin with its own.
        if (!receipt && echo.echoes > 0 && !echo.varies)
            return QStringLiteral("it does not begin with \"%1\" as this device's answers to it do").arg(QLatin1String(word));
    }
    if (!receipt && folderechoed && !foldersvary) {
        // Once a reply to folder 7 has named 7, a reply naming 8 for folder 9 is a mismatch; a
        // second line that is not a number passes.
        const std::optional<qint32> named = strtoint(protocol::secondline(body));
        if (named && *named != folder)
            return QStringLiteral("it names folder %1, not %2").arg(QString::number(*named), QString::number(folder));
    }
    return {};
}

// The flags only go from false to true, so a single deviating reply ends a check for as long as
// the object lives. Pass only replies accepted as answers, since a foreign one would switch checks
// off.
void DeviceHabits::learn(QByteArrayView word, qint32 folder, QByteArrayView body)
{
    Echo &echo = echoof(word);
    if (protocol::firstline(body) == word)
        ++echo.echoes;
    else
        echo.varies = true;
    // An upload's answers say something else in their second line.
    if (word == "uploadfile")
        return;
    // A matching 0 sets neither flag, so folder numbers are not compared until a reply has
    // correctly named another folder.
    const std::optional<qint32> named = strtoint(protocol::secondline(body));
    if (!named || *named != folder)
        foldersvary = true;
    else if (folder != 0)
        folderechoed = true;
}

bool DeviceHabits::knows(QByteArrayView word) const
{
    const Echo &echo = echoof(word);
    return echo.echoes > 0 || echo.varies;
}

// Unlike mismatch() this uses no habits: the word has to be there, though firstline() allows a
// stray byte before it.
bool namesrequest(QByteArrayView body, QByteArrayView word, qint32 folder)
{
    if (protocol::firstline(body) != word)
        return false;
    const std::optional<qint32> named = strtoint(protocol::secondline(body));
    return !named || *named == folder;
}

// The other states give an empty view, which makes handlecommandreply() skip the habits check.
QByteArrayView awaitedword(tea800state state)
{
    switch (state) {
    case tea800state::ea800listfiles: return "listfile";
    case tea800state::ea800xmlfile: return "xmlfile";
    case tea800state::ea800getfile: return "downloadfile";
    case tea800state::ea800uploadfile:
    case tea800state::ea800uploadingfile: return "uploadfile";
    default: return {};
    }
}

ReplyAction handlecommandreply(tea800state state, QByteArrayView body, const ReplyContext &context)
{
    if (const QByteArrayView word = awaitedword(state); !word.isEmpty() && context.habits) {
        const bool receipt = state == tea800state::ea800uploadingfile;
        if (const QString why = context.habits->mismatch(word, context.folder, body, receipt); !why.isEmpty())
            return action(ReplyAction::Unasked, 0, why);
    }
    switch (state) {
    // The two greeting frames are told apart by state alone; their bytes are not looked at.
    case tea800state::ea800unconnected:
        return action(ReplyAction::GreetingSeen);
    case tea800state::ea800connected1:
        return action(ReplyAction::GreetingDone);
    case tea800state::ea800listfiles:
        return listingreply(body, false, context.subject, context.maxlisting);
    case tea800state::ea800xmlfile:
        return listingreply(body, true, context.subject, context.maxlisting);
    case tea800state::ea800getfile:
        return downloadreply(body, context.subject);
    case tea800state::ea800uploadfile:
        // The device's wording is not known: anything but a no is a go-ahead.
        return action(protocol::saysno(body) ? ReplyAction::UploadRefused : ReplyAction::SendUpload, 0,
                      deviceswords(body));
    case tea800state::ea800uploadingfile:
        return action(protocol::saysno(body) ? ReplyAction::UploadFailed : ReplyAction::UploadStored, 0,
                      deviceswords(body));
    // No reply is awaited in these states, so a frame is reported as Unasked whatever it says.
    case tea800state::ea800connected2:
    case tea800state::ea800listingfiles:
    case tea800state::ea800xmlingfiles:
    case tea800state::ea800gettingfile:
    case tea800state::ea800endstate:
        break;
    }
    return action(ReplyAction::Unasked, 0, QStringLiteral("nothing is asked now"));
}
