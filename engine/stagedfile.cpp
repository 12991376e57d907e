#include "stagedfile.h"

#include "localfiles.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>

StagedFile::StagedFile(const QString &finalpath)
    : finalpath(finalpath)
{
}

StagedFile::~StagedFile()
{
    discard();
}

bool StagedFile::open()
{
    // What stands under the final name now decides, as it would for a file
    // opened there directly.
    QFile::Permissions earlier;
    const QFileInfo existing(finalpath);
    if (existing.exists()) {
        if (existing.isDir()) {
            error = QStringLiteral("Filename refers to a directory");
            return false;
        }
        if (!existing.isWritable()) {
            error = QStringLiteral("Existing file %1 is not writable").arg(finalpath);
            return false;
        }
        // A file that replaces an earlier copy keeps that copy's permissions.
        earlier = existing.permissions();
    }

    const QString folder = directorypart(finalpath);
    // The temporary name does not grow with the file's name, so a name just
    // short of the file system's limit still works.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".vellumsync-%1.part")
                                 .arg(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 12, 16, QLatin1Char('0'));
        file.setFileName(folder + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (earlier)
                file.setPermissions(earlier);
            return true;
        }
        if (!QFile::exists(file.fileName()))
            break; // not a clash of names: the folder refuses the file
    }
    error = file.errorString();
    file.setFileName(QString());
    return false;
}

qint64 StagedFile::write(const char *data, qint64 count)
{
    const qint64 written = file.write(data, count);
    if (written != count)
        error = file.errorString();
    return written;
}

bool StagedFile::commit()
{
    if (!file.isOpen()) {
        error = QStringLiteral("the file is not open");
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        discard();
        return false;
    }
    // rename() replaces an existing file in one step.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(finalpath).constData()) != 0) {
        error = qt_error_string(errno);
        discard();
        return false;
    }
    file.setFileName(QString());
    return true;
}

void StagedFile::cancelWriting()
{
    discard();
}

void StagedFile::discard()
{
    if (file.fileName().isEmpty())
        return;
    file.close();
    file.remove();
    file.setFileName(QString());
}
