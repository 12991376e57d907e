// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running vellumsync-cli as a child process against the simulated device on
// 127.0.0.1: settings files that point there, the program's results, its
// output read while it runs, and a pseudo-terminal for its standard error.

#include "devicefixture.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

inline const QString notes = QStringLiteral("/mnt/extsdcard/note/");
inline const QString lib = QStringLiteral("/usr/local/eTablet/lib/");
inline const QString music = QStringLiteral("/eTablet/var/music/");

struct CliResult
{
    int exitcode = -1;
    QStringList lines;      // standard output
    QStringList errorlines; // standard error
    QString errors;
    qint64 elapsedms = -1;

    QString summary() const
    {
        const QStringList found = lines.filter(QRegularExpression(QStringLiteral("^Summary")));
        return found.isEmpty() ? QString() : found.last();
    }
};

// A settings file that points at the fixture's simulator, or at these ports
// of 127.0.0.1 where it will listen.
inline QString writesettings(const DeviceFixture &device, const QString &extra = {}, quint16 commandport = 0,
                             quint16 dataport = 0)
{
    const QString path = device.targetpath() + QStringLiteral("/../vellumsync.ini");
    DeviceFixture::writefile(path, QStringLiteral("[net]\nIP=127.0.0.1\ncomport=%1\ndataport=%2\n"
                                                  "[folder]\nfolder=%3\n%4")
                                       .arg(commandport != 0 ? commandport : device.simulator->commandPort())
                                       .arg(dataport != 0 ? dataport : device.simulator->dataPort())
                                       .arg(device.targetpath(), extra)
                                       .toUtf8());
    return path;
}

// A port on 127.0.0.1 that nothing listens on.
inline quint16 closedport()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

// A settings file in dir that points at a port of 127.0.0.1 nothing listens
// on, with the target folder dir/target.
inline QString writeclosedsettings(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("vellumsync.ini"));
    const QByteArray port = QByteArray::number(closedport());
    return writefile(path, "[net]\nIP=127.0.0.1\ncomport=" + port + "\ndataport=" + port + "\n[folder]\nfolder="
                               + dir.filePath(QStringLiteral("target")).toUtf8() + "\n")
        ? path
        : QString();
}

// What the finished process said and how it ended.
inline CliResult resultof(QProcess &process, const QByteArray &out = {})
{
    CliResult result;
    result.exitcode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines =
        QString::fromUtf8(out + process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    result.errors = QString::fromUtf8(process.readAllStandardError());
    result.errorlines = result.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

// Runs the command line (or a program that runs it) and waits for its end.
inline CliResult runcli(const QStringList &arguments, const QString &program = QStringLiteral(VELLUMSYNC_CLI),
                        int timeoutms = 60000)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    // The simulator lives in this process: keep its event loop turning.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutms)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    CliResult result = resultof(process);
    result.elapsedms = clock.elapsed();
    return result;
}

// The command line running in the background; the test reads its standard
// output as it comes, signals it and waits for its end.
class RunningCli
{
public:
    explicit RunningCli(const QStringList &arguments) { process.start(QStringLiteral(VELLUMSYNC_CLI), arguments); }
    ~RunningCli()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    bool started() { return process.waitForStarted(); }

    // Standard output so far, line by line.
    QStringList lines()
    {
        out += process.readAllStandardOutput();
        return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits until count lines of standard output match pattern.
    bool waitforlines(const QString &pattern, int count = 1, int timeoutms = 30000)
    {
        const QRegularExpression expression(pattern);
        return QTest::qWaitFor([&] { return lines().filter(expression).size() >= count; }, timeoutms);
    }

    void signal(int signalnumber) { ::kill(pid_t(process.processId()), signalnumber); }

    CliResult finish(int timeoutms = 30000)
    {
        if (!QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; }, timeoutms))
            return {};
        return resultof(process, out);
    }

    QProcess process;

private:
    QByteArray out;
};

// Two ports of 127.0.0.1 free now, for a device that starts listening later.
inline QPair<quint16, quint16> freeports()
{
    QTcpServer command;
    QTcpServer data;
    if (!command.listen(QHostAddress::LocalHost) || !data.listen(QHostAddress::LocalHost))
        return {0, 0};
    return {command.serverPort(), data.serverPort()};
}

// The fixture's device, made anew to listen on these ports: a device that
// comes, or comes back. listen() opens them.
inline void serveon(DeviceFixture &device, quint16 commandport, quint16 dataport)
{
    DeviceOptions options;
    options.root = device.devicepath();
    options.commandPort = commandport;
    options.dataPort = dataport;
    device.simulator = std::make_unique<DeviceSimulator>(options);
}

inline void putfiles(const DeviceFixture &device)
{
    device.putdevicefile(lib + QStringLiteral("one.so"), DeviceFixture::pattern(1000, 1));
    device.putdevicefile(lib + QStringLiteral("two.so"), DeviceFixture::pattern(2000, 2));
    device.putdevicefile(lib + QStringLiteral("three.so"), DeviceFixture::pattern(3000, 3));
}

// A pseudo-terminal for the command line's standard error, read from this end.
class Terminal
{
public:
    explicit Terminal(int columns)
    {
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = quint16(columns);
        if (::openpty(&master, &slave, nullptr, nullptr, &size) == 0)
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal()
    {
        closeslave();
        if (master >= 0)
            ::close(master);
    }

    bool isOpen() const { return master >= 0; }

    // Makes the terminal the child's standard error.
    void attach(QProcess &process) const
    {
        const int fd = slave;
        process.setChildProcessModifier([fd] { ::dup2(fd, STDERR_FILENO); });
    }
    void closeslave()
    {
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }

    // Takes what the child wrote so far.
    void drain()
    {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(master, buffer, sizeof buffer)) > 0)
            written.append(buffer, count);
    }

    QByteArray written;

private:
    int master = -1;
    int slave = -1;
};

// What the progress line drew: the texts between the clearing sequences.
inline QStringList progressdraws(const QString &terminal)
{
    QStringList draws = terminal.split(QStringLiteral("\r\x1b[K"));
    draws.removeFirst();
    return draws;
}
