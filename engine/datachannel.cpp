// The data connection: announced listings and files coming in, uploads going out.

#include "mirrorrun.h"

#include "listingparser.h"
#include "localfiles.h"
#include "protocol.h"
#include "runview.h"
#include "stagedfile.h"

#include <QFile>
#include <QMetaObject>
#include <QTcpSocket>

namespace {

// Transfers move through buffers of this size; it is also the upload chunk.
constexpr qint64 transferchunk = 20000;

// Upload chunks kept queued in the socket at once.
constexpr qint64 uploadqueuedchunks = 8;

} // namespace

// Chooses the reader by connectionstate, because the bytes themselves do not say whether they are
// a listing or a file. Activity is noted first, so bytes that are left waiting count as well.
void MirrorRun::wscktdataDataAvailable()
{
    noteactivity();
    switch (connectionstate) {
    case tea800state::ea800listingfiles:
    case tea800state::ea800xmlingfiles:
        receivelisting();
        break;
    case tea800state::ea800gettingfile:
        receivefile();
        break;
    default:
        // Not expected yet: the bytes wait in the socket until a reply announces them.
        break;
    }
}

// The call is queued, so the handler runs from the event loop once the caller has returned, and
// chooses its branch by the connectionstate of that moment.
void MirrorRun::takewaitingdata()
{
    // Bytes that arrived before their announcing reply are not signalled again.
    if (wscktdata->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &MirrorRun::wscktdataDataAvailable, Qt::QueuedConnection);
}

// Runs once per arriving piece. Pieces gather in databuffer while downloadbytes counts down what
// is still due; the listing is parsed only when that count reaches zero or falls below it.
void MirrorRun::receivelisting()
{
    // Everything readable is taken: the device sends nothing else while a
    // listing is announced.
    const QByteArray bytes = wscktdata->readAll();
    // A queued call from takewaitingdata() can find its bytes already taken. Going on with
    // downloadbytes at zero would parse again and advance the folder a second time.
    if (bytes.isEmpty())
        return;
    downloadbytes -= bytes.size();
    view.addProgress(bytes.size());
    databuffer += bytes;
    if (downloadbytes > 0)
        return;

    if (downloadbytes < 0) {
        view.appendError(QStringLiteral("Listing of %1 is %2 bytes longer than announced; the surplus is ignored.")
                           .arg(folderlabel(folder))
                           .arg(-downloadbytes));
        ++runstats.failed;
        // With 100 bytes announced and pieces of 60 and 45, downloadbytes goes to 40 and then -5,
        // so the last 5 bytes are cut off.
        databuffer.chop(-downloadbytes);
        downloadbytes = 0;
    }
    // Parsing also empties databuffer, which must happen before nextfolder() so that the next
    // listing starts in an empty buffer.
    parselisting(folder);
    ++runstats.folderslisted;
    nextfolder();
}

void MirrorRun::parselisting(int folderindex)
{
    const bool debug = view.debugChecked();
    const bool xml = databuffer.startsWith('<');
    if (xml && debug && !dryrun) {
        // The raw listing, for looking at what the device sent; every XML
        // listing replaces the previous one.
        forcedirectories(targetfolder);
        QFile dump(targetfolder + QStringLiteral("/0.txt"));
        if (dump.open(QIODevice::WriteOnly | QIODevice::Truncate))
            dump.write(databuffer);
    }

    // The parser can log many lines through the two callbacks below, so repainting is held until
    // it returns. Each suspend needs its resume.
    view.suspendLogRepaint();
    const ListingContext context{folderlist, debug, !dryrun,
                                 [this](const QString &line) { view.appendLog(line); },
                                 [this](const QString &line) { view.appendError(line); }};
    // The leading :: selects the free function; without it the name would resolve to this member.
    const ListingResult result = ::parselisting(databuffer, context, downloadfilelist);
    view.resumeLogRepaint();
    databuffer.clear();

    // Counted before the error is looked at, since files queued ahead of a fault stay in
    // downloadfilelist.
    runstats.fileslisted += result.queued;
    runstats.refused += result.refused;
    if (!result.error.isEmpty()) {
        ++runstats.failed;
        view.appendError(QStringLiteral("Malformed listing of %1: %2; %3 files before the fault are queued.")
                           .arg(folderlabel(folderindex), result.error)
                           .arg(result.queued));
    }
}

// Runs once per arriving piece of the file at the head of downloadfilelist. Between calls,
// downloadfile or discarding marks a file in progress; with neither set, this is its first piece.
// After a local failure the rest is still read and dropped, so that the connection stays in step
// with the device.
void MirrorRun::receivefile()
{
    TFileItem &head = *downloadfilelist.front();
    if (!downloadfile && !discarding) {
        downloadfile = std::make_unique<StagedFile>(head.localdownloadfilename);
        if (!downloadfile->open()) {
            view.appendError(QStringLiteral("Download failed: cannot create %1: %2")
                               .arg(head.localdownloadfilename, downloadfile->errorString()));
            downloadfile.reset();
            discarding = true;
        }
    }

    char buffer[transferchunk];
    while (downloadbytes > 0) {
        // Never asks for more than is still due, so anything beyond the announced length stays in
        // the socket for the surplus check. A file of 45000 bytes is read in pieces of at most
        // 20000, 20000 and 5000.
        const qint64 count = wscktdata->read(buffer, qMin(downloadbytes, transferchunk));
        if (count <= 0)
            break;
        downloadbytes -= count;
        view.addProgress(count);
        if (downloadfile && downloadfile->write(buffer, count) != count) {
            view.appendError(QStringLiteral("Download failed: cannot write %1: %2")
                               .arg(head.localdownloadfilename, downloadfile->errorString()));
            downloadfile->cancelWriting();
            downloadfile.reset();
            discarding = true;
        }
        // Discarded bytes count too: this is what the device sent, not what was written.
        downloadreceived += count;
    }
    if (downloadbytes > 0)
        return;

    // The device sends nothing on the data connection before the next request:
    // bytes waiting now belong to this file, so the announced length was short.
    const QByteArray surplus = wscktdata->readAll();
    // A surplus is looked for first. The listed size is compared only when it is known (not
    // negative), and only a shortfall counts: with 500 listed, 480 received is a mismatch and 520
    // is not.
    QString mismatch;
    if (!surplus.isEmpty())
        mismatch = QStringLiteral("the device sent more than the %1 bytes it announced").arg(downloadreceived);
    else if (head.filesize >= 0 && downloadreceived < head.filesize)
        mismatch = QStringLiteral("the device sent %1 of the %2 bytes listed").arg(downloadreceived).arg(head.filesize);
    // While discarding, an error has already been reported and downloadfile is null, so this block
    // must be skipped.
    if (!mismatch.isEmpty() && !discarding) {
        view.appendError(QStringLiteral("Download failed: %1: %2").arg(head.localdownloadfilename, mismatch));
        downloadfile->cancelWriting();
        downloadfile.reset();
        discarding = true;
    }

    bool stored = !discarding;
    if (downloadfile && !downloadfile->commit()) {
        view.appendError(QStringLiteral("Download failed: cannot store %1: %2")
                           .arg(head.localdownloadfilename, downloadfile->errorString()));
        stored = false;
    }
    // Both markers are cleared before nextfile(), or the next file would be taken for one already
    // in progress.
    downloadfile.reset();
    discarding = false;
    if (stored) {
        view.appendLog(QStringLiteral("Downloaded: %1 (%2 bytes)").arg(head.filename).arg(head.filesize));
        ++runstats.downloaded;
        runstats.downloadedbytes += downloadreceived;
    } else {
        ++runstats.failed;
    }
    // head refers to this entry, so it must not be used after this line.
    downloadfilelist.pop_front();
    nextfile();
    connectionstate = tea800state::ea800getfile;
}

// Opens the file at the head of uploadfilelist and queues its first chunks. uploadsize must
// already be set. The counters are reset before continueupload(), which works from them.
void MirrorRun::sendupload()
{
    const TFileItem &head = *uploadfilelist.front();
    uploadsource = std::make_unique<QFile>(head.localuploadfilename);
    if (!uploadsource->open(QIODevice::ReadOnly)) {
        uploadsource.reset();
        failrun(RunOutcome::LocalError, QStringLiteral("Upload failed: cannot read %1").arg(head.localuploadfilename));
        return;
    }
    connectionstate = tea800state::ea800uploadingfile;
    uploadsent = 0;
    uploadwritten = false;
    view.setProgressMaximum(uploadsize);
    continueupload();
}

void MirrorRun::continueupload()
{
    // Chunks go out as the socket drains, so the event loop keeps running
    // between them and only one upload is ever in flight.
    char buffer[transferchunk];
    // The queue is tested before each write, so the limit of 8 * 20000 = 160000 bytes can be
    // passed by one chunk: at 159999 queued, another 20000 still go in.
    while (uploadsource && uploadsent < uploadsize
           && wscktdata->bytesToWrite() < uploadqueuedchunks * transferchunk) {
        // Capped at uploadsize, so a file that grows meanwhile sends no extra bytes. One that
        // shrinks reads 0 bytes early and ends the run below.
        const qint64 count = uploadsource->read(buffer, qMin(transferchunk, uploadsize - uploadsent));
        if (count <= 0) {
            const QString name = uploadfilelist.front()->localuploadfilename;
            failrun(RunOutcome::LocalError,
                    QStringLiteral("Upload failed: %1 could not be read whole (%2 of %3 bytes)")
                        .arg(name)
                        .arg(uploadsent)
                        .arg(uploadsize));
            return;
        }
        if (wscktdata->write(buffer, count) != count) {
            failrun(RunOutcome::ConnectionLost,
                    QStringLiteral("Connection lost: data connection %1").arg(wscktdata->errorString()));
            return;
        }
        uploadsent += count;
        view.addProgress(count);
    }
    // Resetting uploadsource makes this happen once per upload, as later calls fail both tests on
    // it. An empty file skips the loop and completes here at once. uploadwritten means handed to
    // the socket, which may still hold queued bytes.
    if (uploadsource && uploadsent == uploadsize) {
        uploadsource.reset();
        uploadwritten = true;
        // The device's receipt may already be waiting.
        QMetaObject::invokeMethod(this, &MirrorRun::handlecommandframes, Qt::QueuedConnection);
    }
}

// Handles the device's receipt, the frame that ends at terminatorat in commandbuffer. The body and
// the log text are copied out before consumeframe() takes the frame away.
void MirrorRun::finishupload(qsizetype terminatorat)
{
    const QByteArray body = commandbuffer.left(terminatorat);
    view.appendLog(QString::fromUtf8(commandbuffer.left(terminatorat + protocol::frameterminator.size())));
    consumeframe(terminatorat);
    replyawaited = false;
    const TFileItem &head = *uploadfilelist.front();
    if (protocol::replyword(body) == "stored") {
        view.appendLog(QStringLiteral("Uploaded: %1 (%2 bytes)").arg(head.filename).arg(uploadsize));
        ++runstats.uploaded;
        runstats.uploadedbytes += uploadsize;
    } else {
        view.appendError(QStringLiteral("Upload failed: the device did not store %1").arg(head.filename));
        // A file that was not stored is only counted; the run goes on with the next one.
        ++runstats.failed;
    }
    uploadwritten = false;
    uploadfilelist.pop_front();
    connectionstate = tea800state::ea800uploadfile;
    // Chosen after the pop, so an empty list means that this was the last upload.
    poststep(uploadfilelist.empty() ? stepfinish : stepupload);
}
