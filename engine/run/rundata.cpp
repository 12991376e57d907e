// SPDX-License-Identifier: GPL-3.0-or-later
// The run controller on the data connection: listings and files received, and bytes that belong to none.
#include "runcontroller.h"

#include "printable.h"
#include "runview.h"

#include <QTcpSocket>

#include <new>

namespace {

// The most a file's bytes take of one turn of the event loop.
constexpr qint64 receiveslice = 2 * 1024 * 1024;

// Log lines about bytes that came around transfers, at most; the summary counts them all.
constexpr int shownsurpluslines = 20;

} // namespace

bool RunController::begintransfer(RunState receiving, qint64 length)
{
    // The bytes come on the data connection, which the device may have closed after its answer.
    if (failediflost())
        return false;
    setstate(receiving);
    connection.transferbegan();
    run.progress.announce(length);
    return true;
}

void RunController::takedata()
{
    if (connection.data().bytesAvailable() <= 0)
        return;
    switch (state) {
    case RunState::Listing:
        receivelisting();
        break;
    case RunState::FileReceiving:
        receivefile();
        break;
    case RunState::UploadAsked:
    case RunState::UploadAnswerHeld:
    case RunState::UploadSending:
    case RunState::UploadReceipt:
        // The device sends nothing on the data connection during an upload.
        dropstray();
        break;
    default:
        // The bytes wait in the connection: the reply that announces them may
        // be read after them. The next request drops whatever answers nothing.
        break;
    }
}

void RunController::dropstray()
{
    const qint64 stray = connection.dropdata();
    if (stray <= 0)
        return;
    connection.distrust();
    if (planner.stats().straybytes == 0)
        view.logLine(LogLine::error(QStringLiteral("The device sent data bytes that no request asked for; they are not part of any "
                                        "file, and requests now wait for the data connection to be quiet.")));
    notestray(stray);
}

void RunController::notestray(qint64 bytes)
{
    if (bytes > 0)
        planner.notestray(bytes);
}

void RunController::reportsurplus(qint64 bytes, const QString &what)
{
    notestray(bytes);
    connection.distrust();
    if (++run.shownsurplus <= shownsurpluslines)
        view.logLine(LogLine::error(QStringLiteral("The device sent %1 bytes more than it announced for %2; they are not part of "
                                        "it.")
                             .arg(QString::number(bytes), what)));
    else if (run.shownsurplus == shownsurpluslines + 1)
        view.logLine(LogLine::error(QStringLiteral("More transfers came with bytes around them; the summary counts the bytes.")));
}

void RunController::receivelisting()
{
    // However the run's listings are bounded, the machine may have less
    // memory than they take: the run then ends as any other, with its summary.
    try {
        takelisting();
    } catch (const std::bad_alloc &) {
        outofmemory();
    }
}

void RunController::readheldlisting()
{
    try {
        const std::optional<Next> stop = planner.readheldlisting();
        // Reading it was the run's own time, not the device's.
        noteprogress();
        if (stop)
            post(*stop);
    } catch (const std::bad_alloc &) {
        outofmemory();
    }
}

void RunController::outofmemory()
{
    listing.abandon();
    failrun(RunOutcome::LocalError, QStringLiteral("This computer has no memory left for the listing of %1 and the "
                                                   "files listed before it; the run stops.")
                                        .arg(planner.listinglabel()));
}

void RunController::takelisting()
{
    const qint64 count = listing.receive(connection.data());
    if (count == 0)
        return;
    noteprogress();
    run.progress.add(count);
    showprogress();
    if (listing.complete())
        listingdone();
}

void RunController::listingdone()
{
    // A listing with bytes around it, or one the device answered twice, may
    // hold another transfer's bytes: the folder is listed again once the data
    // connection is quiet, and fails when it never comes clean.
    const qint64 surplus = listing.surplus();
    const bool twice = answeredtwice();
    if (!connection.transferended(surplus == 0 && !twice)) {
        if (surplus > 0)
            reportsurplus(surplus, QStringLiteral("the listing of ") + planner.folderlabel());
        else
            connection.distrust();
        listing.abandon();
        post(planner.listingdoubtful(twice            ? QStringLiteral("the device answered its request twice")
                                     : surplus > 0 ? QStringLiteral("the device sent more bytes than it announced")
                                                   : QStringLiteral("bytes an unasked frame announced may be in it")));
        return;
    }
    post(planner.listed(listing.take()));
}

void RunController::receivefile()
{
    if (state != RunState::FileReceiving)
        return;
    // A fast device keeps the connection full: the loop takes a slice at a
    // time so that the window repaints and timers fire during a big file.
    const qint64 count = download.receive(connection.data(), receiveslice);
    if (count > 0) {
        noteprogress();
            run.progress.add(count);
        showprogress();
    }
    if (download.remaining() > 0) {
        // Bytes Qt holds already are not signalled again.
        if (count == receiveslice && connection.data().bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &RunController::receivefile, Qt::QueuedConnection);
        return;
    }
    filedone();
}

void RunController::filedone()
{
    // Bytes beyond the announced length are no part of the file, whatever
    // they are: the announced length was short, or the device adds something,
    // or the file began with bytes of another transfer. Nor is a file whose
    // request the device answered twice surely the file.
    const qint64 surplus = connection.dropdata();
    const bool twice = answeredtwice();
    const QString name = printable(planner.currentdownload().filename);
    if (surplus > 0)
        reportsurplus(surplus, name);
    if (twice) {
        connection.distrust();
        view.logLine(LogLine::error(QStringLiteral("The device answered the request for %1 twice.").arg(name)));
    }
    const bool clean = connection.transferended(surplus == 0 && !twice);
    const DownloadReceiver::Received received = download.finish();
    const FetchPolicy::Verdict verdict = planner.judgedownload(received, clean);
    DownloadReceiver::Stored stored;
    HeldCopy held;
    if (verdict.kind == FetchPolicy::Verdict::Refetch || verdict.kind == FetchPolicy::Verdict::Fail)
        download.abandon();
    else
        stored = download.store(planner.versionsfor(verdict), planner.holdsearlier(verdict) ? &held : nullptr);
    Next next = planner.downloaded(verdict, received, stored, std::move(held));
    if (verdict.kind == FetchPolicy::Verdict::Refetch)
        next.quiet = verdict.quiet;
    post(next);
}

void RunController::receiveemptyfile()
{
    // The device announces no bytes: a file listed as empty (or without a
    // length) is empty, and the mirror gets it as such; one listed with bytes
    // did not come.
    if (planner.emptycopystands()) {
        post(planner.present());
        return;
    }
    download.begin(planner.currentdownload(), 0, mirror.tree());
    const DownloadReceiver::Received received = download.finish();
    const FetchPolicy::Verdict verdict = planner.judgedownload(received, true);
    DownloadReceiver::Stored stored;
    if (verdict.kind == FetchPolicy::Verdict::Fail)
        download.abandon();
    else
        stored = download.store(planner.versionsfor(verdict));
    post(planner.downloaded(verdict, received, stored));
}
