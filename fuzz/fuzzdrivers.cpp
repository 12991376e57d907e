#include "fuzzdrivers.h"

#include "devicenames.h"
#include "listingparser.h"
#include "mirrorrun.h"
#include "recordingview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

// Reaches into a run to set it up as if it were waiting for a reply in a given
// state, and hands it bytes as the command connection would.
class MirrorRunProbe
{
public:
    explicit MirrorRunProbe(MirrorRun &run) : run(run) { }

    void prepare(tea800state state, int folderindex, int downloads, bool uploadwritten, const QString &target,
                 const QString &uploadfile)
    {
        run.targetfolder = target;
        run.folderlist = buildfolderlist(false, run.maxexplore, target);
        run.folder = folderindex;
        for (int i = 0; i < downloads; ++i) {
            auto item = std::make_unique<TFileItem>();
            item->folderid = i % 2 == 0 ? 0 : 2;
            item->filesize = 10 * (i + 1);
            item->filename = QStringLiteral("f%1.txt").arg(i);
            item->remotepath = i % 2 == 0 ? QString() : QStringLiteral("Camera/");
            item->localdownloadfilename =
                folderpathbyid(run.folderlist, item->folderid) + item->remotepath + item->filename;
            run.downloadfilelist.push_back(std::move(item));
        }
        auto upload = std::make_unique<TFileItem>();
        upload->folderid = 6;
        upload->filename = QStringLiteral("u.mp3");
        upload->localuploadfilename = uploadfile;
        upload->localdownloadfilename = folderpathbyid(run.folderlist, 6) + upload->filename;
        upload->filesize = QFileInfo(uploadfile).size();
        run.uploadsize = upload->filesize;
        run.uploadfilelist.push_back(std::move(upload));
        run.uploadwritten = uploadwritten;
        run.connectionstate = state;
        run.replyawaited = true; // as if the request of that state had just gone out
        ++run.rungeneration;
        run.running = true;
        run.view.enableStart(false);
    }

    // One read's worth of bytes on the command connection.
    void feed(QByteArrayView bytes)
    {
        run.commandbuffer += bytes;
        run.handlecommandframes();
    }

    bool downloadfileopen() const { return run.downloadfile != nullptr; }
    bool listsreleased() const
    {
        return run.folderlist.empty() && run.downloadfilelist.empty() && run.uploadfilelist.empty();
    }

private:
    MirrorRun &run;
};

namespace {

// Where the command reply driver's run keeps its mirror and upload source; the
// paths it may create below it are fixed by the queues, not by the input.
struct Workspace
{
    Workspace()
    {
        target = folder.path() + QStringLiteral("/mirror");
        uploadfile = folder.path() + QStringLiteral("/u.mp3");
        QFile file(uploadfile);
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(100, 'u'));
    }

    QTemporaryDir folder;
    QString target;
    QString uploadfile;
};

const Workspace &workspace()
{
    static const Workspace instance;
    return instance;
}

// A target folder for the listing parsers; they are told to create nothing.
const QString listingtarget = QStringLiteral("/nonexistent/vellumsync-fuzz-target");

QString checklisting(QByteArrayView input, bool xml)
{
    static const TFolderList folderlist = buildfolderlist(false, 255, listingtarget);
    const QString downloadroot = listingtarget + QStringLiteral("/download/");
    int loglines = 0;
    const ListingContext context{folderlist, true, false, [&loglines](const QString &) { ++loglines; },
                                 [&loglines](const QString &) { ++loglines; }};
    TFileList queue;
    const ListingResult result =
        xml ? parsexmllisting(input, context, queue) : parsetextlisting(input, context, queue);

    if (result.queued != int(queue.size()))
        return QStringLiteral("%1 items counted as queued, %2 in the queue").arg(result.queued).arg(queue.size());
    if (result.refused > loglines)
        return QStringLiteral("%1 items refused without a log line each").arg(result.refused);
    static const QRegularExpression placed(QStringLiteral("line [1-9]"));
    if (xml && !result.error.isEmpty() && !result.error.contains(placed))
        return QStringLiteral("the fault \"%1\" does not say on which line it is").arg(result.error);
    for (const auto &item : queue) {
        const QString name = item->filename;
        if (const QString reason = refusedfilename(name); !reason.isEmpty())
            return QStringLiteral("queued a file whose name is refused (%1)").arg(reason);
        if (!findfolderitem(folderlist, item->folderid))
            return QStringLiteral("queued a file of folder %1, which the run does not list").arg(item->folderid);
        if (!QDir::cleanPath(item->localdownloadfilename).startsWith(downloadroot))
            return QStringLiteral("local path %1 leads out of the mirror").arg(item->localdownloadfilename);
        if (!item->localdownloadfilename.endsWith(name))
            return QStringLiteral("local path %1 does not end in the file's name").arg(item->localdownloadfilename);
        if (xml) {
            if (!item->remotepath.endsWith(QLatin1Char('/')))
                return QStringLiteral("remote path %1 does not end in /").arg(item->remotepath);
            if (const QString reason = refusedfoldername(item->remotepath.chopped(1)); !reason.isEmpty())
                return QStringLiteral("queued a file of a folder whose name is refused (%1)").arg(reason);
        } else if (!item->remotepath.isEmpty()) {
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

QString checkcommandreply(QByteArrayView input)
{
    // Byte 0: the connection state. Byte 1: bits 0-3 the size of the pieces the
    // rest arrives in (0: all at once, n: 4n bytes); bit 4 lets the run's posted
    // steps happen between pieces (otherwise they are dropped); bit 5 means the
    // upload's bytes are all out; bit 6 puts the run at its last folder; bit 7
    // leaves one file in the download queue instead of three.
    const quint8 statebyte = input.size() > 0 ? quint8(input[0]) : 0;
    const quint8 flags = input.size() > 1 ? quint8(input[1]) : 0;
    const QByteArrayView bytes = input.size() > 2 ? input.sliced(2) : QByteArrayView();
    const auto state = tea800state(statebyte % (int(tea800state::ea800endstate) + 1));
    const qsizetype piece = (flags & 0x0f) == 0 ? qMax<qsizetype>(bytes.size(), 1) : 4 * (flags & 0x0f);
    const bool dispatch = flags & 0x10;

    RecordingView view;
    MirrorRun run(view);
    int finishes = 0;
    QObject::connect(&run, &MirrorRun::runFinished, [&finishes] { ++finishes; });
    MirrorRunProbe probe(run);
    probe.prepare(state, flags & 0x40 ? 14 : 1, flags & 0x80 ? 1 : 3, flags & 0x20, workspace().target,
                  workspace().uploadfile);

    const auto settle = [&run, dispatch] {
        // The steps a run posts come back to it through the event loop.
        for (int round = 0; round < 8 && dispatch; ++round)
            QCoreApplication::sendPostedEvents(&run, 0);
        QCoreApplication::removePostedEvents(&run);
    };
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        probe.feed(bytes.sliced(at, qMin(piece, bytes.size() - at)));
        settle();
    }

    if (finishes > 1)
        return QStringLiteral("the run reported its end %1 times").arg(finishes);
    if (run.isRunning()) {
        if (view.startenabled)
            return QStringLiteral("the start button is enabled while the run goes on");
        return {};
    }
    if (finishes != 1)
        return QStringLiteral("the run ended without reporting how");
    if (!view.startenabled)
        return QStringLiteral("the run ended with the start button disabled");
    if (probe.downloadfileopen() || !probe.listsreleased())
        return QStringLiteral("the run ended but still holds its file or lists");
    return {};
}
