/*
 * Works out where the tool's own folder lies for a target and makes it when nothing stands there,
 * the target folder first. The result carries the path and, on failure, an error number with its
 * reason. Whatever was found or made is checked last, and a link or anything but a folder is
 * refused.
 */
#include "toolfolder.h"

#include "folders.h"
#include "localfiles.h"
#include "localnames.h"


#include <cerrno>
#include <sys/stat.h>

QString toolfolderpath(const QString &targetfolder)
{
    return normalizepath(targetfolder) + QStringLiteral(".vellumsync");
}

ToolFolder maketoolfolder(const QString &targetfolder)
{
    ToolFolder folder;
    folder.path = toolfolderpath(targetfolder);
    const auto fail = [&folder](int error, const QString &reason = {}) {
        folder.error = error;
        folder.reason = reason.isEmpty() ? qt_error_string(error) : reason;
        return folder;
    };
    const QByteArray encoded = encodename(folder.path);
    struct stat status;
    if (::lstat(encoded.constData(), &status) != 0) {
        if (errno != ENOENT)
            return fail(errno);
        if (const int error = makedirectories(normalizepath(targetfolder)); error != 0)
            return fail(error);
        // EEXIST is no failure: another run may have made it since the first lstat, and the second
        // one looks at what is there now.
        if (::mkdir(encoded.constData(), 0777) != 0 && errno != EEXIST)
            return fail(errno);
        if (::lstat(encoded.constData(), &status) != 0)
            return fail(errno);
    }
    if (S_ISLNK(status.st_mode))
        return fail(ELOOP, QStringLiteral("it is a symbolic link, not a folder of the tool's own"));
    if (!S_ISDIR(status.st_mode))
        return fail(EEXIST, QStringLiteral("something that is not a folder stands there"));
    return folder;
}
