// The console client on a local disk that is full or nearly so: each run ends with its exit
// status and a message, never by a signal, and the folder syncs once space comes back. The
// disk is a small loop-mounted file system (see SmallFileSystem), so the tests need root.

#include "consoleclient.h"
#include "programrunner.h"
#include "smallfilesystem.h"
#include "testutils.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::ProgramRunner;

class TestFullDisk : public QObject
{
    Q_OBJECT

    std::unique_ptr<SmallFileSystem> _disk;
    TemporaryTree _serverRoot;
    ProgramRunner _server;

    QString serverFiles() const { return _serverRoot.path() + QStringLiteral("/alice"); }

    // A run of the client on folder; lockingMode, unless null, is the journal's.
    ClientRun sync(const QString &folder, const QByteArray &lockingMode = {})
    {
        // No free-space margin of the client's own: the disk itself refuses.
        return runClient({ "--non-interactive", "-u", "alice", "-p", "secret", folder, _server.url().toString() },
            { { "TANDREL_FREE_SPACE_BYTES", "0" }, { "TANDREL_CRITICAL_FREE_SPACE_BYTES", "0" },
                { "TANDREL_SQLITE_LOCKING_MODE", lockingMode } });
    }

    // The tree without the folder's journal files and the temporary files of downloads that
    // the full disk cut short (hidden, never synced).
    static QMap<QString, QByteArray> syncedTree(const QString &root)
    {
        static const QRegularExpression partialDownload(QStringLiteral("(^|/)\\.[^/]*\\.~[0-9a-f]{8}$"));
        QMap<QString, QByteArray> tree = treeContents(root);
        tree.removeIf([](const auto &entry) {
            return entry.key().startsWith(QLatin1String(".sync_")) || partialDownload.match(entry.key()).hasMatch();
        });
        return tree;
    }

private slots:
    void initTestCase()
    {
        isolateUserFolders();
        _disk = std::make_unique<SmallFileSystem>();
        if (!_disk->skipReason().isEmpty()) {
            QSKIP(qPrintable(_disk->skipReason()));
        }
        QVERIFY(QDir().mkpath(serverFiles()));
        QVERIFY2(_server.start({ "--root", _serverRoot.path(), "--listen", "127.0.0.1:0", "--user", "alice:secret" }),
            qPrintable(_server.firstLines()));
    }

    void init() { QVERIFY(_disk->release()); }

    void cleanupTestCase()
    {
        _server.stop();
        _disk.reset();
    }

    // The journal is opened, read and written with a few blocks left, a page's worth of them
    // and more: SQLite's shared-memory index was grown there with holes that it could not
    // fill when touched, and the run died of SIGBUS while the journal opened. Every run now
    // ends by itself, with exit status 1 and the disk's or the journal's error when it failed;
    // once space comes back, the next run brings everything. A journal set to share its file
    // (the normal locking mode) is locked exclusively on such a disk.
    void testRunsOnANearlyFullDiskEndByThemselves_data()
    {
        QTest::addColumn<QByteArray>("lockingMode");
        QTest::newRow("default locking") << QByteArray();
        QTest::newRow("normal locking") << QByteArray("NORMAL");
    }

    void testRunsOnANearlyFullDiskEndByThemselves()
    {
        QFETCH(QByteArray, lockingMode);
        const QString local = _disk->path() + QStringLiteral("/Sync ") + QString::fromLatin1(QTest::currentDataTag());
        QVERIFY(QDir().mkpath(local));
        QVERIFY(buildTree(serverFiles(),
            { { "\u00dcbersicht/\u65e5\u672c\u8a9e/a.txt", "a" }, { "\u00e9t\u00e9/e\u0301te\u0301.txt", "decomposed" },
                { "\U0001F389.txt", "party" } }));
        const ClientRun first = sync(local, lockingMode);
        QVERIFY2(first.exitCode == 0, qPrintable(first.transcript()));

        static const QRegularExpression reason(
            QStringLiteral("The local disk is full\\.|database or disk is full|No space left on device"));
        QStringList problems;
        for (int freeKiB = 0; freeKiB <= 40; ++freeKiB) {
            const QByteArray name = "\u00dcbersicht/new " + QByteArray(QTest::currentDataTag()) + ' '
                + QByteArray::number(freeKiB) + ".txt";
            QVERIFY(writeFile(serverFiles(), QString::fromUtf8(name), name));
            QVERIFY(_disk->fillLeaving(freeKiB * 1024));
            const ClientRun run = sync(local, lockingMode);
            const QString output = QString::fromUtf8(run.err + run.out);
            // Each one logged in full, the list of them in short.
            if (!run.crashReport().isEmpty() || run.exitCode < 0) {
                qWarning().noquote() << freeKiB << "KiB free: crashed:" << run.crashReport();
                problems << QStringLiteral("%1 KiB crashed").arg(freeKiB);
            } else if (run.exitCode != 0 && (run.exitCode != 1 || !reason.match(output).hasMatch())) {
                qWarning().noquote() << freeKiB << "KiB free: exit" << run.exitCode << "without the reason:"
                                     << output.right(600);
                problems << QStringLiteral("%1 KiB failed without the reason").arg(freeKiB);
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral(", "))));

        QVERIFY(_disk->release());
        const ClientRun last = sync(local, lockingMode);
        QVERIFY2(last.exitCode == 0, qPrintable(last.transcript()));
        QCOMPARE(syncedTree(local), syncedTree(serverFiles()));
    }

    // A folder synced for the first time on a full disk has no room for its journal: the run
    // says that the disk is full, not that the folder may not be written.
    void testFirstRunOnAFullDiskSaysSo_data()
    {
        QTest::addColumn<int>("freeKiB");
        QTest::newRow("nothing free") << 0;
        QTest::newRow("a few blocks") << 8;
        QTest::newRow("less than a journal") << 64;
    }

    void testFirstRunOnAFullDiskSaysSo()
    {
        QFETCH(int, freeKiB);
        const QString folder = _disk->path() + QStringLiteral("/Neu \u00dcbersicht");
        QVERIFY(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        QVERIFY(_disk->fillLeaving(freeKiB * 1024));
        const ClientRun full = sync(folder);
        QVERIFY2(full.crashReport().isEmpty(), qPrintable(full.transcript()));
        QVERIFY2(full.exitCode == 1 && full.err.contains("Sync error: \"The local disk is full.\""),
            qPrintable(full.transcript()));

        QVERIFY(_disk->release());
        const ClientRun next = sync(folder);
        QVERIFY2(next.exitCode == 0, qPrintable(next.transcript()));
        QCOMPARE(syncedTree(folder), syncedTree(serverFiles()));
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
