#pragma once

#include <QFile>
#include <QString>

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
    explicit StagedFile(const QString &finalpath);
    ~StagedFile();
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;

    // Creates the temporary file; false (see errorString()) when it cannot.
    bool open();
    qint64 write(const char *data, qint64 count);
    // Closes the file and moves it over the final name; false (see
    // errorString()) when that fails, and then the temporary file is gone.
    bool commit();
    // Closes and removes the temporary file.
    void cancelWriting();
    QString errorString() const { return error; }

private:
    void discard();

    QString finalpath;
    QFile file;
    QString error;
};
