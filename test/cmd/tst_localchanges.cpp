// The console client against the cirrane_test_server program with local changes that keep
// the size and the modification second of the files they touch: a same-size edit right
// after the upload, edits in place with the time put back, renames over files, swaps,
// rotations and chains of renames, of files and of folders. Every run brings each content
// to its new name on the server, and leaves the journal with a record of every entry as it
// is on disk.

#include "consoleclient.h"
#include "consoleserver.h"
#include "samesecondchanges.h"
#include "smallfilesystem.h"
#include "syncjournaldb.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace TDC;
using namespace TDC::Test;

Q_DECLARE_METATYPE(TDC::Test::SameSecondCase)

class TestLocalChanges : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConsoleServer> _console;

    QString serverFiles() const { return _console->files(); }
    QString local() const { return _console->local(); }

    // One run of the client; then both sides must hold expected and the journal what is on disk.
    void syncAndCheck(const QMap<QString, QByteArray> &expected) { syncAndCheck(local(), expected); }

    void syncAndCheck(const QString &folder, const QMap<QString, QByteArray> &expected,
                      const QMap<QString, QByteArray> &environment = {})
    {
        const ClientRun run = runClient({"--non-interactive", "-u", "alice", "-p", "secret", folder,
                                         _console->url().toString()},
                                        environment);
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        const auto localTree = syncedTree(folder);
        const auto serverTree = syncedTree(serverFiles());
        QCOMPARE(localTree, expected);
        QCOMPARE(serverTree, expected);

        const QStringList journals = QDir(folder).entryList({QStringLiteral(".sync_*.db")}, QDir::Files | QDir::Hidden);
        QCOMPARE(journals.size(), 1);
        SyncJournalDb journal(folder + QLatin1Char('/') + journals.first());
        const QStringList mismatches = journalMismatches(journal, folder);
        QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(QLatin1Char('\n'))));
    }

    // The local file's inode change time, whole seconds.
    static qint64 changeSecond(const QString &path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ctim.tv_sec) : -1;
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init()
    {
        _console = std::make_unique<ConsoleServer>();
        QVERIFY2(_console->start("secret"), qPrintable(_console->firstLines()));
    }

    void cleanup() { _console.reset(); }

    // Written, synced and written again with as many bytes at once: the second version goes
    // up, and the other device's later edit comes down over it only once it is on the server.
    void aSameSizeEditRightAfterTheUploadGoesUp()
    {
        const QString path = QStringLiteral("\u65e5\u672c\u8a9e/r.txt");
        // Both versions in the second of the upload.
        const QDateTime second = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        QVERIFY(writeFile(local(), path, "first!", second));
        syncAndCheck(placedTree({{path, "first!"}}, {}));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(writeFile(local(), path, "again!", second));
        syncAndCheck(placedTree({{path, "again!"}}, {}));
        if (QTest::currentTestFailed()) {
            return;
        }
        syncAndCheck(placedTree({{path, "again!"}}, {}));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(writeFile(serverFiles(), path, "theirs"));
        syncAndCheck(placedTree({{path, "theirs"}}, {}));
    }

    // The sync folder on a file system that keeps whole seconds only: a same-size edit with
    // the time put back, in the second in which this client downloaded the file, leaves the
    // file's size, times and inode as the download left them. The next run still sends it up.
    void aSameSizeEditInTheSecondOfTheDownloadGoesUp_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("plain, at the top") << QString();
        QTest::newRow("non-ASCII, deep") << QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/");
    }

    void aSameSizeEditInTheSecondOfTheDownloadGoesUp()
    {
        QFETCH(QString, prefix);
        SmallFileSystem disk(16 * 1024 * 1024, SmallFileSystem::Times::WholeSeconds);
        if (!disk.skipReason().isEmpty()) {
            QSKIP(qPrintable(disk.skipReason()));
        }
        const QString folder = disk.path() + QStringLiteral("/sync");
        QVERIFY(QDir().mkpath(folder));
        const QDateTime old = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
        // No free-space margin of the client's own on the small disk.
        const QMap<QString, QByteArray> environment{{"TANDREL_FREE_SPACE_BYTES", "0"},
                                                    {"TANDREL_CRITICAL_FREE_SPACE_BYTES", "0"}};
        QMap<QString, QByteArray> expected;
        // A run that ends in a later second than its download's last change of the file
        // cannot show it: another file is downloaded and edited then.
        for (int attempt = 1; attempt <= 10; ++attempt) {
            const QString path = prefix + QStringLiteral("e\u0301te\u0301 \U0001F389 %1.txt").arg(attempt);
            QVERIFY(writeFile(serverFiles(), path, "theirs", old));
            expected.insert(path, "theirs");
            syncAndCheck(folder, placedTree(expected, {}), environment);
            if (QTest::currentTestFailed()) {
                return;
            }
            const qint64 downloaded = changeSecond(folder + QLatin1Char('/') + path);
            QVERIFY(writeFile(folder, path, "mine!!", old));
            if (changeSecond(folder + QLatin1Char('/') + path) != downloaded) {
                expected.insert(path, "mine!!");
                continue;
            }
            expected.insert(path, "mine!!");
            syncAndCheck(folder, placedTree(expected, {}), environment);
            if (QTest::currentTestFailed()) {
                return;
            }
            syncAndCheck(folder, placedTree(expected, {}), environment);
            return;
        }
        QSKIP("no edit fell into the second of its download");
    }

    // Plain at the top, 日本語 and decomposed été deep.
    static QList<CasePlace> somePlaces()
    {
        const auto places = casePlaces();
        return {places.at(0), places.at(5), places.at(9)};
    }

    void aChangeKeepingSizeAndSecondGoesUp_data()
    {
        QTest::addColumn<SameSecondCase>("change");
        QTest::addColumn<QString>("prefix");
        for (const auto &change : sameSecondCases()) {
            for (const CasePlace &place : somePlaces()) {
                QTest::addRow("%s, %s", change.name, qPrintable(place.label)) << change << place.prefix;
            }
        }
    }

    static void addPlaceRows()
    {
        QTest::addColumn<QString>("prefix");
        for (const CasePlace &place : somePlaces()) {
            QTest::newRow(qPrintable(place.label)) << place.prefix;
        }
    }

    // The same bytes on both sides with one time, no record and no checksum from the server:
    // the client takes them as one file without a transfer, and its record still holds the
    // content, so that a later edit that keeps the size and the time goes up.
    void aFileOnBothSidesIsRecordedWithItsContent_data() { addPlaceRows(); }

    void aFileOnBothSidesIsRecordedWithItsContent()
    {
        QFETCH(QString, prefix);
        const QString path = prefix + QStringLiteral("both.txt");
        QVERIFY(writeFile(local(), path, "same bytes", sameSecond()));
        QVERIFY(writeFile(serverFiles(), path, "same bytes", sameSecond()));
        syncAndCheck(placedTree({{path, "same bytes"}}, {}));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(writeFile(local(), path, "edit here!", sameSecond()));
        syncAndCheck(placedTree({{path, "edit here!"}}, {}));
    }

    // Two files of the same bytes, size and time; here one is edited in place and then the two
    // swap names, while another device removes the first name on the server. The file now at
    // that name is the other one, moved there: the removal is not its, and no content is lost.
    void aSwapOfEqualFilesOverANameRemovedThereKeepsBoth_data() { addPlaceRows(); }

    void aSwapOfEqualFilesOverANameRemovedThereKeepsBoth()
    {
        QFETCH(QString, prefix);
        const QMap<QString, QByteArray> before{{QStringLiteral("a.txt"), "same!"}, {QStringLiteral("b.txt"), "same!"}};
        QVERIFY(writeCaseTree(local(), before, prefix));
        syncAndCheck(placedTree(before, prefix));
        if (QTest::currentTestFailed()) {
            return;
        }
        QString why;
        QVERIFY2(applySteps(local(),
                            {QStringLiteral("put a.txt edit!"), QStringLiteral("mv a.txt t.txt"),
                             QStringLiteral("mv b.txt a.txt"), QStringLiteral("mv t.txt b.txt")},
                            prefix, &why),
                 qPrintable(why));
        QVERIFY(QFile::remove(serverFiles() + QLatin1Char('/') + prefix + QStringLiteral("a.txt")));
        syncAndCheck(placedTree({{QStringLiteral("a.txt"), "same!"}, {QStringLiteral("b.txt"), "edit!"}}, prefix));
    }

    // Edited on both sides since the last run, each keeping the size and the time, the server
    // giving no checksum: the two copies agree in all but their bytes, and both are kept.
    void anEditOnBothSidesKeepingSizeAndTimeKeepsBoth_data() { addPlaceRows(); }

    void anEditOnBothSidesKeepingSizeAndTimeKeepsBoth()
    {
        QFETCH(QString, prefix);
        const QString path = prefix + QStringLiteral("both.txt");
        QVERIFY(writeFile(local(), path, "first", sameSecond()));
        syncAndCheck(placedTree({{path, "first"}}, {}));
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(writeFile(local(), path, "mine!", sameSecond()));
        // Another device's upload makes a new file there.
        QVERIFY(QFile::remove(serverFiles() + QLatin1Char('/') + path));
        QVERIFY(writeFile(serverFiles(), path, "their", sameSecond()));
        const ClientRun run = runClient({"--non-interactive", "-u", "alice", "-p", "secret", local(),
                                         _console->url().toString()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.transcript()));
        // The server's copy at the name, this one's beside it as a conflict copy (kept here:
        // this server does not take conflict copies).
        auto localTree = syncedTree(local());
        const QStringList copies = localTree.keys(QByteArray("mine!"));
        QCOMPARE(copies.size(), 1);
        QVERIFY2(copies.first().startsWith(prefix + QStringLiteral("both (conflicted copy")), qPrintable(copies.first()));
        localTree.remove(copies.first());
        QCOMPARE(localTree, placedTree({{path, "their"}}, {}));
        QCOMPARE(syncedTree(serverFiles()), localTree);
    }

    void aChangeKeepingSizeAndSecondGoesUp()
    {
        QFETCH(SameSecondCase, change);
        QFETCH(QString, prefix);
        QVERIFY(writeCaseTree(local(), change.before, prefix));
        syncAndCheck(placedTree(change.before, prefix));
        if (QTest::currentTestFailed()) {
            return;
        }
        QString why;
        QVERIFY2(applySteps(local(), change.steps, prefix, &why), qPrintable(why));
        syncAndCheck(placedTree(change.after, prefix));
        if (QTest::currentTestFailed()) {
            return;
        }
        syncAndCheck(placedTree(change.after, prefix));
    }
};

QTEST_GUILESS_MAIN(TestLocalChanges)
#include "tst_localchanges.moc"
