// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzzdrivers.h"

#include "devicenames.h"
#include "framereader.h"
#include "listingparser.h"
#include "printable.h"
#include "protocol.h"
#include "replyhandling.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// A target folder for the listing parsers, which create nothing.
const QString listingtarget = QStringLiteral("/nonexistent/vellumsync-fuzz-target");

// Runs one parser over the input and then tests the queue and counters it left behind, returning
// the first rule that is broken. Text and XML share the queue checks; xml picks the parser and the
// extra rules for remote paths and error positions.
QString checklisting(QByteArrayView input, bool xml)
{
    static const TFolderList folderlist = buildfolderlist(false, 255, listingtarget);
    // The trailing slash matters to the prefix test below: without it, a sibling such as
    // "/downloads/x" would pass as inside the mirror.
    const QString downloadroot = listingtarget + QStringLiteral("/download/");
    int loglines = 0;
    // Both callbacks raise the same counter by reference, so a refusal counts as logged whichever
    // of the two reports it.
    const ListingContext context{folderlist, true, [&loglines](const QString &) { ++loglines; },
                                 [&loglines](const TFileItem &, const QString &, const QString &) { ++loglines; }};
    TFileList queue;
    const ListingResult result =
        xml ? parsexmllisting(input, context, queue) : parsetextlisting(input, context, queue);

    if (result.queued != int(queue.size()))
        return QStringLiteral("%1 items counted as queued, %2 in the queue").arg(result.queued).arg(queue.size());
    // More log lines than refusals is fine, as other events may log too: 2 refused with 3 lines
    // passes, 3 refused with 2 fails.
    if (result.refused > loglines)
        return QStringLiteral("%1 items refused without a log line each").arg(result.refused);
    static const QRegularExpression placed(QStringLiteral("line [1-9]"));
    if (xml && !result.error.isEmpty() && !result.error.contains(placed))
        return QStringLiteral("the fault \"%1\" does not say on which line it is").arg(result.error);
    for (const auto &item : queue) {
        const QString name = item.filename;
        if (const QString reason = refusedfilename(name); !reason.isEmpty())
            return QStringLiteral("queued a file whose name is refused (%1)").arg(reason);
        if (!findfolderitem(folderlist, item.folderid))
            return QStringLiteral("queued a file of folder %1, which the run does not list").arg(item.folderid);
        // cleanPath() resolves ".." in the text alone, so the folder need not exist:
        // ".../download/a/../../x" becomes ".../x" and fails the prefix test.
        if (!QDir::cleanPath(item.localdownloadfilename()).startsWith(downloadroot))
            return QStringLiteral("local path %1 leads out of the mirror").arg(item.localdownloadfilename());
        if (!item.localdownloadfilename().endsWith(name))
            return QStringLiteral("local path %1 does not end in the file's name").arg(item.localdownloadfilename());
        if (xml) {
            // This must come before the next check, which cuts off the last character as the
            // slash. An empty path fails here too, so chopped(1) has a character to remove.
            if (!item.remotepath.endsWith(QLatin1Char('/')))
                return QStringLiteral("remote path %1 does not end in /").arg(item.remotepath);
            if (const QString reason = refusedfoldername(item.remotepath.chopped(1)); !reason.isEmpty())
                return QStringLiteral("queued a file of a folder whose name is refused (%1)").arg(reason);
        } else if (!item.remotepath.isEmpty()) {
            return QStringLiteral("a line-based record got a remote path");
        }
    }
    return {};
}

} // namespace

QString checktextlisting(QByteArrayView input)
{
    return checklisting(input, false);
}

QString checkxmllisting(QByteArrayView input)
{
    return checklisting(input, true);
}

namespace {

// The frames a reader cuts from bytes that arrive in pieces of `piece` bytes
// (0: all at once).
QByteArrayList framesof(QByteArrayView bytes, qsizetype piece, QString &problem)
{
    // A new reader for each call keeps bytes left over from one run out of the next, so two runs
    // can be compared.
    CommandFrameReader reader;
    QByteArrayList frames;
    // The step is at least 1 even for empty input. Ten bytes in pieces of 4 arrive as 4, 4 and 2.
    const qsizetype step = piece == 0 ? qMax<qsizetype>(bytes.size(), 1) : piece;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        if (!reader.append(bytes.sliced(at, qMin(step, bytes.size() - at)))) {
            problem = QStringLiteral("more than the reader's limit");
            return frames;
        }
        // Measured before frames are taken out, while the buffer is at its fullest for this piece.
        if (reader.buffered() > reader.maximum())
            problem = QStringLiteral("the reader holds %1 bytes, more than its limit").arg(reader.buffered());
        // One piece can complete several frames, so the reader is drained before the next append;
        // otherwise finished frames would still count towards its limit.
        while (std::optional<QByteArray> frame = reader.takeframe())
            frames.append(*frame);
    }
    return frames;
}

bool hascontrolcharacters(const QString &text)
{
    for (const QChar c : text) {
        if (isunsafecharacter(c.unicode()))
            return true;
    }
    return false;
}

} // namespace

QString checkcommandreply(QByteArrayView input)
{
    // Byte 0: the connection state. Byte 1: the size of the pieces the rest
    // arrives in (0: all at once). The rest is what the device sends on the
    // command connection.
    const quint8 statebyte = input.size() > 0 ? quint8(input[0]) : 0;
    const qsizetype piece = input.size() > 1 ? quint8(input[1]) : 0;
    // With two bytes or fewer there is nothing to send, so no frame comes out and the loop below
    // does not run.
    const QByteArrayView bytes = input.size() > 2 ? input.sliced(2) : QByteArrayView();
    // The remainder maps any byte onto 0 to ea800endstate, both included, so the cast stays within
    // that range.
    const auto state = tea800state(statebyte % (int(tea800state::ea800endstate) + 1));

    // However the bytes are split, the same frames come out.
    QString problem;
    const QByteArrayList whole = framesof(bytes, 0, problem);
    const QByteArrayList pieces = framesof(bytes, piece, problem);
    // Hitting the limit is a permitted outcome, not a finding, and it may depend on how the bytes
    // were split. The prefix must match the text framesof() sets; rewording one without the other
    // would turn oversized inputs into failures.
    if (!problem.isEmpty())
        return problem.startsWith(QLatin1String("more than")) ? QString() : problem;
    if (whole != pieces)
        return QStringLiteral("%1 frames at once, %2 in pieces of %3 bytes").arg(whole.size()).arg(pieces.size()).arg(piece);

    // Checking one list is enough, since both are equal by now. Each frame is handled in the same
    // starting state; no action changes it for the next.
    for (const QByteArray &frame : whole) {
        if (frame.contains(protocol::frameterminator))
            return QStringLiteral("a frame holds the terminator");
        // front() needs a non-empty array, so the emptiness test comes first. An empty frame is
        // accepted.
        if (!frame.isEmpty() && (frame.front() == '\n' || frame.front() == '\r' || frame.front() == '\0'))
            return QStringLiteral("a frame starts with a separator byte");
        const ReplyAction action = handlecommandreply(state, frame, ReplyContext{QStringLiteral("subject"), 0, nullptr});
        switch (action.kind) {
        case ReplyAction::ReceiveListing:
        case ReplyAction::ReceiveFile:
            if (action.length <= 0)
                return QStringLiteral("data of %1 bytes announced").arg(action.length);
            break;
        case ReplyAction::ProtocolError:
            if (action.message.isEmpty())
                return QStringLiteral("a protocol error without a message");
            break;
        default:
            break;
        }
        if (hascontrolcharacters(action.message))
            return QStringLiteral("control characters reach the log: %1").arg(action.message.toHtmlEscaped());
        const bool listing = state == tea800state::ea800listfiles || state == tea800state::ea800xmlfile;
        // The rule runs one way: a listing state may also give other actions, but these two need a
        // listing state.
        if ((action.kind == ReplyAction::ReceiveListing || action.kind == ReplyAction::ListingEmpty) && !listing)
            return QStringLiteral("a listing outside a listing state");
        if ((action.kind == ReplyAction::ReceiveFile || action.kind == ReplyAction::FileEmpty) && state != tea800state::ea800getfile)
            return QStringLiteral("a file outside the download state");
    }
    return {};
}
