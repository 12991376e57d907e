// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileidentity.h"

#include "localnames.h"


#include <sys/stat.h>

// Follows symbolic links, so the identity is that of the file a link leads to; a folder or a path
// that stat() fails on gives nothing.
std::optional<FileIdentity> fileidentity(const QString &path)
{
    struct stat status;
    if (::stat(encodename(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    FileIdentity identity;
    identity.size = status.st_size;
    identity.mtimens = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    identity.inode = status.st_ino;
    return identity;
}
