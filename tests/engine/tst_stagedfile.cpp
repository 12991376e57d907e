// A download's local file: nothing appears or is replaced before commit().

#include "stagedfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contentof(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeplain(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestStagedFile : public QObject
{
    Q_OBJECT

private slots:
    void appearsWholeOnCommit_data();
    void appearsWholeOnCommit();
    void droppedLeavesEverythingAsItWas();
    void replacementKeepsThePermissions();
    void folderUnderTheNameIsRefused();
    void fileThatAppearsMeanwhileIsNotLost_data();
    void fileThatAppearsMeanwhileIsNotLost();
};

void TestStagedFile::appearsWholeOnCommit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("earliercopy");
    QTest::newRow("new file") << "book.pdf" << false;
    QTest::newRow("replaces an earlier copy") << "book.pdf" << true;
    QTest::newRow("name at the file system's limit") << QString(255, QLatin1Char('n')) << false;
}

void TestStagedFile::appearsWholeOnCommit()
{
    QFETCH(QString, name);
    QFETCH(bool, earliercopy);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(name);
    if (earliercopy)
        writeplain(path, "earlier copy");

    StagedFile file(path);
    QVERIFY2(file.open(), qPrintable(file.errorString()));
    QVERIFY(file.write("first ", 6));
    QVERIFY(file.write("second", 6));
    // Until the commit the final name shows what was there before.
    QCOMPARE(QFile::exists(path), earliercopy);
    QCOMPARE(entries(folder.path()).size(), earliercopy ? 2 : 1);
    QVERIFY2(file.commit(), qPrintable(file.errorString()));
    QCOMPARE(contentof(path), QByteArray("first second"));
    QCOMPARE(entries(folder.path()), QStringList{name});
}

// The file goes away unfinished, as when a run is abandoned.
void TestStagedFile::droppedLeavesEverythingAsItWas()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("notes.txt");
    writeplain(path, "the good copy");
    {
        StagedFile file(path);
        QVERIFY(file.open());
        QVERIFY(file.write("half a new", 10));
    }
    QCOMPARE(contentof(path), QByteArray("the good copy"));
    QCOMPARE(entries(folder.path()), QStringList{"notes.txt"});
}

void TestStagedFile::replacementKeepsThePermissions()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("script.sh");
    writeplain(path, "old");
    const QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(path, permissions));

    StagedFile file(path);
    QVERIFY(file.open());
    QVERIFY(file.write("new", 3));
    QVERIFY(file.commit());
    QCOMPARE(contentof(path), QByteArray("new"));
    QCOMPARE(QFile::permissions(path), permissions);
}

void TestStagedFile::folderUnderTheNameIsRefused()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("blocked");
    QVERIFY(QDir().mkpath(path));
    StagedFile file(path);
    QVERIFY(!file.open());
    QVERIFY(!file.errorString().isEmpty());
    QCOMPARE(entries(folder.path()), QStringList{"blocked"});
}

void TestStagedFile::fileThatAppearsMeanwhileIsNotLost_data()
{
    QTest::addColumn<bool>("appears");
    QTest::newRow("nothing appears") << false;
    QTest::newRow("a file appears while the new one is written") << true;
}

void TestStagedFile::fileThatAppearsMeanwhileIsNotLost()
{
    // The caller knew of no file under the name, so none was looked for at the start.
    QFETCH(bool, appears);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("notes.txt");
    const QString keep = folder.filePath("versions/run/notes.txt");
    StagedFile file(path);
    QVERIFY(file.open(true));
    QVERIFY(file.write("new", 3));
    if (appears)
        writeplain(path, "came meanwhile");
    QVERIFY2(file.commit(keep), qPrintable(file.errorString()));
    QCOMPARE(contentof(path), QByteArray("new"));
    QCOMPARE(file.keptas(), appears);
    if (appears)
        QCOMPARE(contentof(keep), QByteArray("came meanwhile"));
    else
        QVERIFY(!QFile::exists(keep));
}

QTEST_GUILESS_MAIN(TestStagedFile)
#include "tst_stagedfile.moc"
