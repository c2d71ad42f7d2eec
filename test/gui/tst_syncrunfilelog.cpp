/*
 * Writes sync run logs into a redirected application data folder and reads them back from disk as
 * lines. A log is driven in the order start, laps and items, finish; what is written after finish
 * is dropped. The first line of a file names the folder it belongs to, and the choice of file name
 * depends on it, so several tests plant files with a chosen first line before they start a run.
 * Since the tests use the same directory, it is created before and removed after each of them.
 */
#include "syncrunfilelog.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace TDC;

namespace {
// Second line of each file, after the folder path. It is written when a file is begun and not per
// run, so two runs into one file leave it there once.
const QString header = QStringLiteral(
    "# timestamp | duration | file | instruction | dir | modtime | etag | size | fileId | status | errorString | "
    "http result code | other size | other modtime | X-Request-ID");

// Asked anew on each call, so no path from before initTestCase() isolated the user folders is
// kept.
QString logDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// An unreadable file gives an empty list, so callers use value(0) or check the size before
// indexing. The newline at the end of the text yields one empty last part, which is dropped:
// "a\nb\n" counts as 2 lines. Empty lines elsewhere stay and count.
QStringList linesOf(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Opening with WriteOnly truncates, so an existing log is replaced by this single line. That is
// how a test hands a file name to another folder or back to its own.
bool writeFirstLine(const QString &fileName, const QString &line)
{
    QFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write((line + QLatin1Char('\n')).toUtf8()) > 0;
}

// Fields not set here keep their defaults and show up in the log as empty or 0.
SyncFileItem item(const QString &file, VorelEnums::SyncInstructions instruction, SyncFileItem::Direction direction)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._direction = direction;
    return item;
}
} // namespace

// The per-folder run log: which file a folder writes to, its head, marker and item lines, and
// its rotation.
class TestSyncRunFileLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void init() { QVERIFY(QDir().mkpath(logDir())); }

    // Leftover files would count as taken names and push the next test's folder to a longer one.
    void cleanup() { QDir(logDir()).removeRecursively(); }

    // Each candidate that belongs to another folder pushes the name one directory further up,
    // then "_1" is appended once all directory names are used.
    void fileNameWidensUntilItsOwnFileIsFound()
    {
        const QString folder = QStringLiteral("/Users/me/Sync/");
        // The fourth name starts with "_" because the part before the path's leading slash is
        // empty and is joined like a directory name. After that, each further clash appends
        // another "_1".
        const QStringList candidates = {"Sync", "me_Sync", "Users_me_Sync", "_Users_me_Sync", "_Users_me_Sync_1",
                                        "_Users_me_Sync_1_1"};
        for (const QString &candidate : candidates) {
            const QString expected = logDir() + QLatin1Char('/') + candidate + QStringLiteral("_sync.log");
            QCOMPARE(SyncRunFileLog::chooseFileName(logDir(), folder), expected);
            // Marks the name just returned as belonging to a different folder, so that the next
            // round has to move on to the following candidate.
            QVERIFY(writeFirstLine(expected, QStringLiteral("/elsewhere/") + candidate + QLatin1Char('/')));
        }
        // A file whose first line is this folder is taken again.
        const QString own = logDir() + QStringLiteral("/me_Sync_sync.log");
        // "Sync" still belongs to another folder, so the search passes it and stops here at the
        // second candidate, although the longer names exist as well.
        QVERIFY(writeFirstLine(own, folder));
        QCOMPARE(SyncRunFileLog::chooseFileName(logDir(), folder), own);
    }

    void twoFoldersOfTheSameNameKeepTheirFiles()
    {
        SyncRunFileLog first;
        SyncRunFileLog second;
        // The second round matters: each log has to find its file again by the first line instead
        // of widening the name further. The first folder started earlier and so holds the short
        // name.
        for (int run = 0; run < 2; ++run) {
            first.start(QStringLiteral("/home/me/Sync/"));
            first.finish();
            second.start(QStringLiteral("/home/other/Sync/"));
            second.finish();
        }
        const auto mine = linesOf(logDir() + QStringLiteral("/Sync_sync.log"));
        const auto theirs = linesOf(logDir() + QStringLiteral("/other_Sync_sync.log"));
        QCOMPARE(mine.value(0), QStringLiteral("/home/me/Sync/"));
        QCOMPARE(theirs.value(0), QStringLiteral("/home/other/Sync/"));
        // Path, header and two runs of a start and a finish line each.
        QCOMPARE(mine.size(), 6);
        QCOMPARE(theirs.size(), 6);
        QCOMPARE(mine.count(header), 1);
    }

    void runLines()
    {
        const QString folder = QStringLiteral("/home/me/Tricky/");
        SyncRunFileLog log;
        log.start(folder);
        log.writeLap(QStringLiteral("Propagation starts"));

        auto download = item(QStringLiteral("dir/new.txt"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Down);
        // Just the time of day, 12:03:27, is expected from this header date in the line.
        download._responseTimeStamp = "Mon, 14 Dec 2026 12:03:27 GMT";
        download._modtime = 1700000000;
        download._etag = "e1";
        download._size = 42;
        download._fileId = "00000012ocabc";
        download._status = SyncFileItem::Success;
        download._httpErrorCode = 200;
        download._requestId = "req-1";
        log.writeItem(download);

        // Separators inside names and messages are written as they are. A line with such a name
        // therefore splits into more parts than the header has columns.
        auto rename = item(QStringLiteral("a|b.txt"), VorelEnums::VOREL_INSTRUCTION_RENAME, SyncFileItem::Up);
        rename._renameTarget = QStringLiteral("c|d.txt");
        rename._responseTimeStamp = "12:03";
        rename._status = SyncFileItem::NormalError;
        rename._errorString = QStringLiteral("no | way");
        rename._previousSize = 7;
        rename._previousModtime = 1600000000;
        log.writeItem(rename);

        auto moved = item(QStringLiteral("x.txt"), VorelEnums::VOREL_INSTRUCTION_SYNC, SyncFileItem::Up);
        // With an instruction other than rename, the target alone is logged: "y.txt", without the
        // "x.txt -> " that a rename line carries.
        moved._renameTarget = QStringLiteral("y.txt");
        // With no time to pick out, the whole text goes into the first column.
        moved._responseTimeStamp = "no time in here";
        log.writeItem(moved);

        log.writeItem(item(QStringLiteral("ignored"), VorelEnums::VOREL_INSTRUCTION_IGNORE, SyncFileItem::Up));
        // Neither an ignored item nor one without a direction gets a line, which the count of 8
        // below confirms.
        log.writeItem(item(QStringLiteral("nowhere"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::None));
        log.finish();
        // Lines between runs go nowhere.
        log.writeItem(download);

        const auto lines = linesOf(SyncRunFileLog::chooseFileName(logDir(), folder));
        // Path, header, start, one lap, three items and finish: 8 lines.
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines[0], folder);
        QCOMPARE(lines[1], header);
        const QString time = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
        QVERIFY2(QRegularExpression(QStringLiteral("^#=#=#=# Syncrun started ") + time + QLatin1Char('$')).match(lines[2]).hasMatch(),
                 qPrintable(lines[2]));
        // Lap and finish lines add the time since the previous step and since the start; the start
        // line ends after its timestamp. Durations vary, so digits are matched rather than values.
        QVERIFY2(QRegularExpression(QStringLiteral("^#=#=#=#=# Propagation starts ") + time
                                    + QStringLiteral(" \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                     .match(lines[3])
                     .hasMatch(),
                 qPrintable(lines[3]));
        // Instruction, direction and status are written as their enum numbers, here 8, 2 and 13.
        // The duration column stays empty, and each line ends with a separator.
        QCOMPARE(lines[4], QStringLiteral("12:03:27||dir/new.txt|8|2|1700000000|e1|42|00000012ocabc|13||200|0|0|req-1|"));
        QCOMPARE(lines[5], QStringLiteral("12:03||a|b.txt -> c|d.txt|4|1|0||0||2|no | way|0|7|1600000000||"));
        QCOMPARE(lines[6], QStringLiteral("no time in here||y.txt|64|1|0||0||0||0|0|0||"));
        QVERIFY2(QRegularExpression(QStringLiteral("^#=#=#=# Syncrun finished ") + time
                                    + QStringLiteral(" \\(last step: \\d+ msec, total: \\d+ msec\\)$"))
                     .match(lines[7])
                     .hasMatch(),
                 qPrintable(lines[7]));
    }

    // A new user's data folder may not exist yet, nor the folder above it: the run still has its log.
    void freshDataFolder()
    {
        const QString dataHome = QFileInfo(logDir()).absolutePath();
        // Must come before the removal: if the isolation had not taken effect, the next line would
        // delete the user's real data folder.
        QVERIFY(dataHome.startsWith(QDir::tempPath()));
        QVERIFY(QDir(dataHome).removeRecursively());
        const QString folder = QStringLiteral("/home/me/Übersicht/");
        SyncRunFileLog log;
        // init() had created the directory, and it is gone now, so start() itself has to create
        // the whole path.
        log.start(folder);
        log.finish();
        QCOMPARE(linesOf(SyncRunFileLog::chooseFileName(logDir(), folder)).value(0), folder);
    }

    // A file beyond the limit becomes the one older generation; the new file starts with its head.
    void rotation()
    {
        const QString folder = QStringLiteral("/home/me/Big/");
        const QString fileName = SyncRunFileLog::chooseFileName(logDir(), folder);
        // An older generation is already there, so the rotation has to replace it and cannot
        // simply rename onto a free name.
        QVERIFY(writeFirstLine(fileName + QStringLiteral(".1"), QStringLiteral("older generation")));
        {
            // The folder line must be in place before the file grows. Without it the file would
            // count as another folder's, and the run would go to a different name.
            QVERIFY(writeFirstLine(fileName, folder));
            QFile big(fileName);
            // One byte above the limit is the smallest size that rotates.
            QVERIFY(big.resize(SyncRunFileLog::maxFileSize + 1)); // sparse
        }
        SyncRunFileLog log;
        log.start(folder);
        log.finish();
        // The size shows both effects: the planted one-line file is gone, and the large one was
        // moved whole.
        QCOMPARE(QFileInfo(fileName + QStringLiteral(".1")).size(), SyncRunFileLog::maxFileSize + 1);
        const auto lines = linesOf(fileName);
        // Path, header, start and finish, with nothing carried over from the large file.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], folder);
        QCOMPARE(lines[1], header);

        // Exactly at the limit nothing moves.
        QVERIFY(QFile(fileName).resize(SyncRunFileLog::maxFileSize));
        log.start(folder);
        log.finish();
        // The run was appended to the full file, which is now over the limit. Had it rotated, the
        // file would hold four short lines. The size therefore matters when a run starts, and a
        // file may exceed the limit by what one run writes.
        QCOMPARE(QFileInfo(fileName).size() > SyncRunFileLog::maxFileSize, true);
    }
};

QTEST_GUILESS_MAIN(TestSyncRunFileLog)
#include "tst_syncrunfilelog.moc"
