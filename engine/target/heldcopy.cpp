// SPDX-License-Identifier: GPL-3.0-or-later
#include "heldcopy.h"

#include "localfiles.h"
#include "localnames.h"
#include "targettree.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// Undoes or lets go of a file published over an earlier copy, as the kind in HeldCopy says.
// Restoring first proves that the final name still leads to the very file that was published, then
// renames the staged copy over it, or unlinks it when there was no earlier one. Once the folder is
// reached, every outcome ends with kind Unchanged and no held name, so a second call of either
// function does nothing. A folder that cannot be reached leaves the record as it was.
QString restoreheld(TargetTree &tree, HeldCopy &held)
{
    if (held.kind == HeldCopy::Kind::Unchanged)
        return {};
    const TargetTree::Folder folder = tree.folder(directorypart(held.finalpath), false);
    if (!folder.ok())
        return folder.reason;
    const QByteArray name = encodename(QStringView(held.finalpath).sliced(held.finalpath.lastIndexOf(QLatin1Char('/')) + 1));
    struct stat status;
    // A link put under the name fails the regular file test, because it is not followed.
    // Modification times are compared in whole nanoseconds: 5 s and 20 ns make 5000000020.
    if (::fstatat(folder.fd.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
        || status.st_dev != held.device || status.st_ino != held.inode || status.st_size != held.size
        || qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec != held.mtimens) {
        releaseheld(tree, held);
        return QStringLiteral("the file under its name is not the one this run stored any more, and is left as it is");
    }
    int result = 0;
    if (held.kind == HeldCopy::Kind::Held)
        result = ::renameat(tree.stagingfd(), held.heldname.constData(), folder.fd.get(), name.constData());
    else
        result = ::unlinkat(folder.fd.get(), name.constData(), 0);
    if (result != 0) {
        // Saved first, since the unlink in releaseheld() may overwrite errno.
        const int error = errno;
        releaseheld(tree, held);
        return qt_error_string(error);
    }
    held.heldname.clear();
    held.kind = HeldCopy::Kind::Unchanged;
    return {};
}

void releaseheld(TargetTree &tree, HeldCopy &held)
{
    // The other kinds own no staged file, and a closed tree has no staging folder to unlink from.
    if (held.kind == HeldCopy::Kind::Held && !held.heldname.isEmpty() && tree.isopen())
        ::unlinkat(tree.stagingfd(), held.heldname.constData(), 0);
    held.heldname.clear();
    held.kind = HeldCopy::Kind::Unchanged;
}
