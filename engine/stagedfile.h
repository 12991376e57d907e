#pragma once

#include <QString>

#include <sys/types.h>

// A download's local file: written under a hidden temporary name in the same
// folder, and moved to its final name only when every byte has arrived, so
// that an unfinished download leaves nothing behind and replaces nothing.
// Unlike QSaveFile it does not force each file to disk before the move: a
// mirror of thousands of small files would wait for the disk thousands of
// times, and a file cut short by a crash has the wrong length, so the next
// run fetches it again.
class StagedFile
{
public:
    // The hidden temporary names: prefix, 12 hexadecimal digits, suffix.
    static constexpr const char *tempprefix = ".vellumsync-";
    static constexpr const char *tempsuffix = ".part";

    explicit StagedFile(const QString &finalpath);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Creates the temporary file; false (see errorString()) when it cannot.
    // expectabsent: the caller knows of no file under the final name, so it is
    // not looked for now; should one appear meanwhile, commit() still finds it.
    bool open(bool expectabsent = false);
    // Writes all of data; false (see errorString()) when the file took less.
    bool write(const char *data, qint64 count);
    // Closes the file and moves it over the final name; false (see
    // errorString()) when that fails, and then the temporary file is gone.
    // With keepas, a file under the final name is first moved there (its
    // folders made as needed), and moved back if the new file cannot take its
    // place; keptas() then says whether a copy was kept.
    bool commit(const QString &keepas = {});
    bool keptas() const { return kept; }

    QString errorString() const;
    // The system's error number behind the last failure (0 when there was none).
    int errorNumber() const { return error; }
    // Whether the last failure came from what stands under the final name (a
    // folder, a file that may not be written), not from the folder or the disk.
    bool blockedByExisting() const { return blocked; }

private:
    // Looks at what stands under the final name: false when it may not be replaced.
    bool checkexisting(mode_t *mode);
    void fail(int number);
    void discard();

    QString finalpath;
    QByteArray temppath; // encoded for the file system; empty when no file is held
    int fd = -1;
    int error = 0;
    bool blocked = false;
    bool kept = false;
    bool existed = false;  // a file stood under the final name when this one was opened
    bool unchecked = false; // nobody looked at the final name when this one was opened
};

// Whether name is one of StagedFile's temporary names.
bool isstagedfilename(QStringView name);

// Removes the temporary files an interrupted run left in folder; returns how many.
int removestagedfiles(const QString &folder);
