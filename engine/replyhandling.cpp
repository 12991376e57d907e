/*
 * Turns one reply body into a ReplyAction, with the run's state deciding how the body is read.
 * Greeting states ignore the text, listing and download states look for an announced length, and
 * upload states look only for a no. Nothing is kept between calls, so the caller must pass the
 * current state and move it on itself.
 */
#include "replyhandling.h"

#include "printable.h"
#include "protocol.h"

namespace {

ReplyAction action(ReplyAction::Kind kind, qint64 length = 0, const QString &message = {})
{
    return ReplyAction{kind, length, message};
}

// The device's words, one line: its line breaks are shown as " | ".
QString deviceswords(QByteArrayView body)
{
    // Line feeds are replaced before printable() gets the text, so "busy\nlater" reaches it as
    // "busy | later".
    QString words = printable(QString::fromUtf8(body).replace(QLatin1Char('\n'), QStringLiteral(" | ")), 200);
    return words;
}

ReplyAction listingreply(QByteArrayView body, bool xml, const QString &subject)
{
    const std::optional<qint32> length =
        protocol::announcedlength(body, xml ? protocol::ReplyKind::XmlListing : protocol::ReplyKind::Listing);
    // The empty optional is tested first, so the length is read only when there is one. Zero is
    // valid and handled below.
    if (!length || *length < 0) {
        return action(ReplyAction::ProtocolError, 0,
                      QStringLiteral("Protocol error: the listing reply for %1 announces %2: %3")
                          .arg(subject, length ? QStringLiteral("a negative length") : QStringLiteral("no length"),
                               quoted(body, 200)));
    }
    if (*length == 0)
        return action(ReplyAction::ListingEmpty);
    return action(ReplyAction::ReceiveListing, *length);
}

ReplyAction downloadreply(QByteArrayView body, const QString &subject)
{
    const std::optional<qint32> length = protocol::announcedlength(body, protocol::ReplyKind::Download);
    // An announced -1 ends as ProtocolError, 0 as FileEmpty, and 20000 as ReceiveFile with length
    // 20000.
    if (!length || *length < 0) {
        // One arg() call fills all three places at once, so a "%2" inside a file name stays as it
        // is.
        return action(ReplyAction::ProtocolError, 0,
                      QStringLiteral("Protocol error: the download reply for %1 announces %2: %3")
                          .arg(printable(subject), length ? QStringLiteral("a negative length") : QStringLiteral("no length"),
                               quoted(body, 200)));
    }
    if (*length == 0)
        return action(ReplyAction::FileEmpty);
    return action(ReplyAction::ReceiveFile, *length);
}

} // namespace

ReplyAction handlecommandreply(tea800state state, QByteArrayView body, const QString &subject)
{
    switch (state) {
    case tea800state::ea800unconnected:
        return action(ReplyAction::GreetingSeen);
    case tea800state::ea800connected1:
        return action(ReplyAction::GreetingDone);
    case tea800state::ea800listfiles:
        return listingreply(body, false, subject);
    case tea800state::ea800xmlfile:
        return listingreply(body, true, subject);
    case tea800state::ea800getfile:
        return downloadreply(body, subject);
    case tea800state::ea800uploadfile:
        // The device's wording is not known: anything but a no is a go-ahead.
        return action(protocol::saysno(body) ? ReplyAction::UploadRefused : ReplyAction::SendUpload, 0,
                      deviceswords(body));
    // The same "busy" that gives UploadRefused before the bytes are sent gives UploadFailed here.
    case tea800state::ea800uploadingfile:
        return action(protocol::saysno(body) ? ReplyAction::UploadFailed : ReplyAction::UploadStored, 0,
                      deviceswords(body));
    // Without a default label, compilers that check enum switches can warn about a state added
    // later.
    case tea800state::ea800connected2:
    case tea800state::ea800listingfiles:
    case tea800state::ea800xmlingfiles:
    case tea800state::ea800gettingfile:
    case tea800state::ea800endstate:
        break;
    }
    return action(ReplyAction::Ignore);
}
