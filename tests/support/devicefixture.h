// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "devicesimulator.h"
#include "mirrorrun.h"
#include "recordingview.h"
#include "testfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A device tree in a temporary folder, served by a simulator on 127.0.0.1,
// and a target folder for the mirror beside it.
class DeviceFixture
{
public:
    explicit DeviceFixture(const DeviceFaults &faults = {})
    {
        QDir().mkpath(devicepath());
        QDir().mkpath(targetpath());
        DeviceOptions options;
        options.root = devicepath();
        options.commandPort = 0;
        options.dataPort = 0;
        options.faults = faults;
        simulator = std::make_unique<DeviceSimulator>(options);
    }

    bool listen() { return simulator->listen(); }

    QString devicepath() const { return folder.path() + QStringLiteral("/device"); }
    QString targetpath() const { return folder.path() + QStringLiteral("/mirror"); }
    QString mirrorpath(const QString &devicefile) const { return targetpath() + QStringLiteral("/download") + devicefile; }

    // Puts a file on the device, e.g. devicefile = "/eTablet/var/ebook/a.txt".
    void putdevicefile(const QString &devicefile, const QByteArray &content) const
    {
        writefile(devicepath() + devicefile, content);
    }

    static void writefile(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }

    static QByteArray readfile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Deterministic bytes that differ from offset to offset.
    static QByteArray pattern(qsizetype size, char seed = 1) { return testpattern(size, seed); }

    // The requests the device received, cut to their first line.
    QStringList requestwords() const
    {
        QStringList words;
        for (const QByteArray &request : simulator->receivedRequests())
            words << QString::fromUtf8(request.left(request.indexOf('\n')));
        return words;
    }

    int countrequests(const QString &word) const { return requestwords().count(word); }

    // Every file below root, as paths relative to it, sorted.
    static QStringList filesbelow(const QString &root)
    {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(root.size());
        files.sort();
        return files;
    }

    // Options for a run against this device into targetpath().
    RunOptions options() const
    {
        RunOptions options;
        options.address = QStringLiteral("127.0.0.1");
        options.commandport = simulator->commandPort();
        options.dataport = simulator->dataPort();
        options.targetfolder = targetpath();
        return options;
    }

    std::unique_ptr<DeviceSimulator> simulator;

private:
    QTemporaryDir folder;
};

// Starts a run with these options and waits for its end.
inline RunOutcome runmirror(MirrorRun &run, const RecordingView &view, const RunOptions &options, int timeoutms = 30000)
{
    QSignalSpy finished(&run, &MirrorRun::runFinished);
    const bool started = run.startrun(options);
    if (started && finished.isEmpty())
        finished.wait(timeoutms);
    if (qEnvironmentVariableIsSet("VELLUMSYNC_TEST_LOG"))
        qInfo().noquote() << view.log.join(QLatin1Char('\n'));
    if (finished.isEmpty())
        return RunOutcome::Abandoned;
    return finished.takeFirst().at(0).value<RunOutcome>();
}

// The same with the fixture's options.
inline RunOutcome runmirror(MirrorRun &run, const RecordingView &view, const DeviceFixture &device, int timeoutms = 30000)
{
    return runmirror(run, view, device.options(), timeoutms);
}
