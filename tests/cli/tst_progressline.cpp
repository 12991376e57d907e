// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's progress line: what it shows, and how it fits a terminal.

#include "progressline.h"

#include <QtTest>

// Checks the text progressline() builds from a ProgressFigures and a terminal width. QtTest runs
// fitsTheTerminal_data() first to fill a table, then calls fitsTheTerminal() once per row, which
// copies the row into the figures and compares the whole line with the expected one. Together the
// rows pin down which parts give way first as the terminal narrows, how a long name is shortened,
// and how sizes and times are written.
class TestProgressLine : public QObject
{
    Q_OBJECT

private slots:
    void fitsTheTerminal_data();
    void fitsTheTerminal();
};

void TestProgressLine::fitsTheTerminal_data()
{
    // Rows must stream their values in this column order and with these exact types; a bare 0 is
    // an int, hence the qint64() around every byte count.
    QTest::addColumn<QString>("status");
    QTest::addColumn<qint64>("filebytes");
    QTest::addColumn<qint64>("filetotal");
    QTest::addColumn<bool>("planned");
    QTest::addColumn<qint64>("donebytes");
    QTest::addColumn<qint64>("plannedbytes");
    QTest::addColumn<int>("filesdone");
    QTest::addColumn<int>("filestofetch");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("expected");

    const QString ellipsis(QChar(0x2026));
    const QString longname = QString(100, QLatin1Char('n')) + QStringLiteral(".pdf");
    QTest::newRow("listing, before the plan") << "List /eTablet/var/" << qint64(400) << qint64(1000) << false << qint64(0)
                                              << qint64(0) << 0 << 0 << 0.0 << 80 << "List /eTablet/var/  400 B/1.0 kB";
    // With their separators the parts take 10 + 17 + 16 + 11 + 9 + 10 = 73 characters, so all fit
    // into 80. The ETA is (4200000 - 1200000) / 1e6 = 3 s.
    QTest::newRow("everything on a wide terminal")
        << "Down a.pdf" << qint64(500000) << qint64(1000000) << true << qint64(1200000) << qint64(4200000) << 1 << 3
        << 1e6 << 80 << "Down a.pdf  500.0 kB/1.0 MB  all 1.2/4.2 MB  1/3 files  ETA 3 s  1.0 MB/s";
    QTest::newRow("the rate goes first")
        << "Down a.pdf" << qint64(500000) << qint64(1000000) << true << qint64(1200000) << qint64(4200000) << 1 << 3
        << 1e6 << 70 << "Down a.pdf  500.0 kB/1.0 MB  all 1.2/4.2 MB  1/3 files  ETA 3 s";
    // Keeping the files part would make 54 characters, so the line falls back to 43.
    QTest::newRow("then the ETA and the files")
        << "Down a.pdf" << qint64(500000) << qint64(1000000) << true << qint64(1200000) << qint64(4200000) << 1 << 3
        << 1e6 << 50 << "Down a.pdf  500.0 kB/1.0 MB  all 1.2/4.2 MB";
    QTest::newRow("only the status is left")
        << "Down a.pdf" << qint64(500000) << qint64(1000000) << true << qint64(1200000) << qint64(4200000) << 1 << 3
        << 1e6 << 20 << "Down a.pdf";
    QTest::newRow("even the verb is shortened")
        << "Down a.pdf" << qint64(0) << qint64(0) << false << qint64(0) << qint64(0) << 0 << 0 << 0.0 << 8
        << QStringLiteral("Dow") + ellipsis + QStringLiteral("pdf");
    // The verb stays whole and only the name is cut: 5 + 37 + 1 + 36 = 79, one less than the
    // width.
    QTest::newRow("long name shortened in its middle")
        << QStringLiteral("Down ") + longname << qint64(0) << qint64(0) << false << qint64(0) << qint64(0) << 0 << 0
        << 0.0 << 80
        << QStringLiteral("Down ") + QString(37, QLatin1Char('n')) + ellipsis + QString(32, QLatin1Char('n'))
               + QStringLiteral(".pdf");
    // The name shrinks to 7 + 1 + 7 characters so that the figures can stay: 20 + 12 + 16 + 11 =
    // 59. A rate of 0 gives neither ETA nor speed.
    QTest::newRow("long name beside its figures")
        << QStringLiteral("Down ") + longname << qint64(0) << qint64(2000) << true << qint64(0) << qint64(2000) << 0
        << 1 << 0.0 << 60
        << QStringLiteral("Down ") + QString(7, QLatin1Char('n')) + ellipsis + QString(3, QLatin1Char('n'))
               + QStringLiteral(".pdf  0 B/2.0 kB  all 0 B/2.0 kB  0/1 files");
    // 150000000 bytes remain at 1e6 per second: 150 s, written 2:30. A file total of 0 leaves out
    // the file's own figures.
    QTest::newRow("ETA in minutes") << "Down b" << qint64(0) << qint64(0) << true << qint64(1000000) << qint64(151000000)
                                    << 0 << 2 << 1e6 << 100 << "Down b  all 1.0/151.0 MB  0/2 files  ETA 2:30  1.0 MB/s";
    QTest::newRow("ETA in hours") << "Down b" << qint64(0) << qint64(0) << true << qint64(0) << qint64(3700000000)
                                  << 0 << 2 << 1e6 << 100 << "Down b  all 0 B/3.7 GB  0/2 files  ETA 1:01:40  1.0 MB/s";
    // The plan is made but has nothing to fetch, so the "all" and files parts are left out.
    QTest::newRow("uploads after the plan") << "Up song.mp3" << qint64(5) << qint64(10) << true << qint64(0) << qint64(0)
                                            << 0 << 0 << 0.0 << 80 << "Up song.mp3  5/10 B";
}

void TestProgressLine::fitsTheTerminal()
{
    QFETCH(QString, status);
    QFETCH(qint64, filebytes);
    QFETCH(qint64, filetotal);
    QFETCH(bool, planned);
    QFETCH(qint64, donebytes);
    QFETCH(qint64, plannedbytes);
    QFETCH(int, filesdone);
    QFETCH(int, filestofetch);
    QFETCH(double, rate);
    QFETCH(int, columns);
    QFETCH(QString, expected);

    ProgressFigures figures;
    figures.status = status;
    figures.filebytes = filebytes;
    figures.filetotal = filetotal;
    figures.planned = planned;
    figures.donebytes = donebytes;
    figures.plannedbytes = plannedbytes;
    figures.filesdone = filesdone;
    figures.filestofetch = filestofetch;
    figures.bytespersecond = rate;

    const QString line = progressline(figures, columns);

    QCOMPARE(line, expected);
    // Strictly shorter: the last column must stay free, so 80 characters on 80 columns would fail.
    QVERIFY(line.size() < columns);
}

QTEST_APPLESS_MAIN(TestProgressLine)
#include "tst_progressline.moc"
