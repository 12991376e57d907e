// SPDX-License-Identifier: GPL-3.0-or-later
// The run controller on the command connection: which frame answers the request, and what it means.
#include "runcontroller.h"

#include "printable.h"
#include "protocol.h"
#include "runview.h"

#include <new>

namespace {

// The wait after a frame that may not be the answer, in round trips of the request, and its bounds.
constexpr qint64 holdroundtrips = 4;
constexpr qint64 shortestholdms = 50;
constexpr qint64 longestholdms = 200;

} // namespace

void RunController::handleframes()
{
    // Frames that came while an upload's bytes were still on their way to the
    // device cannot be its receipt, whatever they say.
    if (state == RunState::UploadSending && (upload.active() || connection.unsentdata() > 0))
        connection.markframesearly();
    while (awaitsframe(state)) {
        if (!chooseanswer())
            return;
        const std::optional<DeviceConnection::Frame> frame = connection.takeframe();
        if (!frame)
            return;
        if (frame->early && state == RunState::UploadReceipt) {
            earlyframe(frame->body);
            continue;
        }
        answer(frame->body);
    }
}

bool RunController::chooseanswer()
{
    const bool held = state == RunState::ListAnswerHeld || state == RunState::FileAnswerHeld;
    if (state != RunState::ListAsked && state != RunState::FileAsked && state != RunState::UploadAsked && !held)
        return true;
    const std::deque<DeviceConnection::Frame> &waiting = connection.waitingframes();
    if (waiting.empty())
        return false;
    const QByteArrayView word = awaitedword(conversationstate());
    const qint32 folder = replycontext().folder;
    const auto named = std::find_if(waiting.cbegin(), waiting.cend(), [&](const DeviceConnection::Frame &frame) {
        return namesrequest(frame.body, word, folder);
    });
    if (named != waiting.cend()) {
        // The device's answer is the frame that names the request; what came before it is not.
        for (auto unasked = std::distance(waiting.cbegin(), named); unasked > 0; --unasked)
            reportunasked(connection.takeframe()->body, QStringLiteral("the device's answer to the request follows it"));
        if (held) {
            waittimer.stop();
            setstate(state == RunState::ListAnswerHeld ? RunState::ListAsked : RunState::FileAsked);
        }
        return true;
    }
    if (held)
        return false;
    // A device whose habits are not known yet may have sent something else
    // first: its answer, if it names the request, follows at once.
    if (state != RunState::UploadAsked && !run.habits.knows(word)) {
        setstate(state == RunState::ListAsked ? RunState::ListAnswerHeld : RunState::FileAnswerHeld);
        const qint64 wait = std::clamp<qint64>(holdroundtrips * connection.lastroundtrip().count(), shortestholdms,
                                               longestholdms);
        waittimer.start(int(wait));
        return false;
    }
    return true;
}

void RunController::answer(const QByteArray &frame)
{
    const ReplyAction action = handlecommandreply(conversationstate(), frame, replycontext());
    if (action.kind == ReplyAction::Unasked) {
        // Not the answer: the run goes on waiting for it, and the frame is no sign of progress.
        reportunasked(frame, action.message);
        return;
    }
    noteprogress();
    if (state == RunState::ListAsked || state == RunState::FileAsked || state == RunState::UploadAsked)
        run.habits.learn(awaitedword(conversationstate()), replycontext().folder, frame);
    carryout(action, frame);
}

bool RunController::answeredtwice() const
{
    const QByteArrayView word = awaitedword(connectionstateof(
        state == RunState::Listing ? RunState::ListAsked : RunState::FileAsked, planner.listingxml()));
    const qint32 folder = state == RunState::Listing ? planner.currentfolder().id : planner.currentdownload().folderid;
    const std::deque<DeviceConnection::Frame> &waiting = connection.waitingframes();
    return std::any_of(waiting.cbegin(), waiting.cend(),
                       [&](const DeviceConnection::Frame &frame) { return namesrequest(frame.body, word, folder); });
}

ReplyContext RunController::replycontext() const
{
    ReplyContext context;
    context.habits = &run.habits;
    context.maxlisting = run.options.maxlistingbytes;
    switch (state) {
    case RunState::ListAsked:
    case RunState::ListAnswerHeld:
    case RunState::Listing:
        context.subject = planner.folderlabel();
        context.folder = planner.currentfolder().id;
        break;
    case RunState::FileAsked:
    case RunState::FileAnswerHeld:
    case RunState::FileReceiving:
        context.subject = planner.currentdownload().filename;
        context.folder = planner.currentdownload().folderid;
        break;
    case RunState::UploadAsked:
    case RunState::UploadAnswerHeld:
    case RunState::UploadReceipt:
        context.folder = planner.currentupload().folderid;
        break;
    default:
        break;
    }
    return context;
}

void RunController::reportunasked(const QByteArray &frame, const QString &why)
{
    // A frame that announces data has that many data bytes on their way: they
    // are no part of the next transfer.
    const QByteArrayView word = protocol::firstline(frame);
    const auto kind = word == "listfile"      ? std::optional(protocol::ReplyKind::Listing)
                      : word == "xmlfile"      ? std::optional(protocol::ReplyKind::XmlListing)
                      : word == "downloadfile" ? std::optional(protocol::ReplyKind::Download)
                                               : std::nullopt;
    if (kind) {
        if (const std::optional<qint64> length = protocol::announcedlength(frame, *kind); length && *length > 0)
            connection.setaside(*length);
    }
    // A device that chatters must not flood the log: the first few are shown, all are counted.
    constexpr int shown = 20;
    const int count = planner.noteunasked();
    if (count <= shown)
        view.logLine(LogLine::error(QStringLiteral("Ignored a frame the device sent unasked (%1): %2").arg(why, quoted(frame, 200))));
    else if (count == shown + 1)
        view.logLine(LogLine::error(QStringLiteral("More frames the device sent unasked are not shown; the summary counts them.")));
}

void RunController::carryout(const ReplyAction &action, const QByteArray &frame)
{
    switch (action.kind) {
    case ReplyAction::Unasked: // handleframes() reports these, and takes up no more
        break;
    case ReplyAction::GreetingSeen:
        setstate(RunState::GreetedOnce);
        break;
    case ReplyAction::GreetingDone:
        waittimer.stop();
        setstate(RunState::Working);
        emit deviceGreeted();
        view.logLine(LogLine::plain(QStringLiteral("Connected, beginning download...")));
        // The device has nothing more to say before the first request.
        connection.clearframes();
        if (!holdtarget())
            return;
        post(planner.firstfolder());
        break;
    case ReplyAction::ListingEmpty:
        dropstray();
        try {
            post(planner.listed({}));
        } catch (const std::bad_alloc &) {
            outofmemory();
        }
        break;
    case ReplyAction::ListingUnreadable:
        dropstray();
        try {
            post(planner.listingfailed(action.message));
        } catch (const std::bad_alloc &) {
            outofmemory();
        }
        break;
    case ReplyAction::ReceiveListing:
        if (!begintransfer(RunState::Listing, action.length))
            return;
        listing.begin(action.length);
        takedata();
        break;
    case ReplyAction::FileEmpty:
        dropstray();
        receiveemptyfile();
        break;
    case ReplyAction::ReceiveFile:
        if (!begintransfer(RunState::FileReceiving, action.length))
            return;
        download.begin(planner.currentdownload(), action.length, mirror.tree(),
                       planner.digestevidence() == DigestEvidence::NotDigest ? std::nullopt : action.digest);
        takedata();
        break;
    case ReplyAction::SendUpload:
    case ReplyAction::UploadRefused:
        uploadanswer(run.receipts.answer(frame), action.message);
        break;
    case ReplyAction::UploadStored:
    case ReplyAction::UploadFailed:
        uploadreceipt(run.receipts.receipt(frame), action.message);
        break;
    case ReplyAction::ProtocolError:
        failrun(RunOutcome::ProtocolError, action.message);
        break;
    case ReplyAction::ListingTooLong:
        failrun(RunOutcome::OverLimit, action.message);
        break;
    }
}
