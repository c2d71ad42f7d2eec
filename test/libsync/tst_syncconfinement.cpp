// Whole sync runs against the in-process test server while another process that can write in
// the sync folder puts links in place, at a chosen moment: the recorded temporary file of a
// download, or a folder between discovery and the download, the move or the delete, becomes a
// link to somewhere outside. Nothing outside the sync folder is ever written, moved or
// deleted; the item fails with a text that names the place, and once the link is gone the next
// run syncs as usual. Every case runs in folders three levels deep, plain and non-ASCII
// (composed and decomposed).

#include "syncengine.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTest>

#include <functional>

using namespace TDC;
using namespace TDC::Test;

namespace {

const QByteArray syncedBytes = "the contents both sides had";
const QByteArray precious = "a file of the user outside the sync folder";

void forEachFolder(const std::function<void(const char *, const QString &)> &addRow)
{
    addRow("plain", QStringLiteral("Docs/Sub/Deep"));
    addRow("composed", QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/\u00e9t\u00e9"));
    addRow("decomposed", QStringLiteral("U\u0308bersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301"));
    addRow("emoji", QStringLiteral("\U0001F389/\u65e5\u672c\u8a9e/\U0001F389 \u00e9t\u00e9"));
}

// Many lines that all differ, so that a resumed download shows a seam.
QByteArray numberedLines()
{
    QByteArray bytes;
    for (int line = 0; bytes.size() < 200 * 1024; ++line) {
        bytes += "line " + QByteArray::number(line) + '\n';
    }
    return bytes;
}

QStringList temporaryFiles(const QString &root)
{
    QStringList found;
    QDirIterator it(
        root, { QStringLiteral(".*.~*") }, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        found.append(it.next());
    }
    return found;
}

// Everything below a folder outside the sync folder as it is: each entry's kind, bytes (hashed),
// modification and status change times, links not followed.
QStringList snapshot(const QString &root)
{
    QStringList entries;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QFile file(path);
        const QByteArray bytes = info.isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        entries << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(path.mid(root.size()),
                           info.isSymLink()   ? QStringLiteral("link")
                               : info.isDir() ? QStringLiteral("dir")
                                              : QStringLiteral("file"),
                           QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()),
                           QString::number(info.lastModified().toMSecsSinceEpoch()),
                           QString::number(info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch()));
    }
    entries.sort();
    return entries;
}

QString firstSegments(const QString &path, int count)
{
    return path.section(QLatin1Char('/'), 0, count - 1);
}

// A folder of the sync folder moved outside it while a link to it takes its place, and put
// back at the end.
class SwappedFolder
{
public:
    SwappedFolder(const QString &localPath, const QString &outsideRoot)
        : _localPath(localPath)
        , _outsidePath(outsideRoot + QStringLiteral("/moved away"))
    {
    }
    ~SwappedFolder() { restore(); }
    Q_DISABLE_COPY_MOVE(SwappedFolder)

    bool swap()
    {
        _swapped = QDir().rename(_localPath, _outsidePath) && QFile::link(_outsidePath, _localPath);
        return _swapped;
    }
    bool restore()
    {
        if (!_swapped) {
            return true;
        }
        _swapped = false;
        return QFile::remove(_localPath) && QDir().rename(_outsidePath, _localPath);
    }
    bool swapped() const { return _swapped; }

private:
    QString _localPath;
    QString _outsidePath;
    bool _swapped = false;
};

// One run in which, from the moment propagation starts, the folder relativeFolder of the sync
// folder is outside it and a link takes its place: nothing outside changes, and the item at
// itemPath fails with a text that names the folder. Then, with the folder back in place, a run
// that syncs both trees to the same.
void runWithFolderSwapped(SyncRunHarness &harness, const QString &relativeFolder, const QString &itemPath)
{
    TemporaryTree outside;
    SwappedFolder swap(harness.localRoot() + relativeFolder, outside.path());
    QStringList outsideBefore;
    const auto connection = QObject::connect(
        &harness.engine(), &SyncEngine::aboutToPropagate, &harness.engine(), [&](SyncFileItemVector &) {
            swap.swap();
            outsideBefore = snapshot(outside.path());
        });
    const auto outcome = harness.run();
    QObject::disconnect(connection);
    QVERIFY(swap.swapped());
    QVERIFY(outcome.finished);
    QCOMPARE(snapshot(outside.path()), outsideBefore);
    QVERIFY(!outcome.success);
    const auto item = outcome.completedItem(itemPath);
    QVERIFY2(item, qPrintable(outcome.failures()));
    QCOMPARE(item->_status, SyncFileItem::NormalError);
    QVERIFY2(item->_errorString.contains(QDir::toNativeSeparators(harness.localRoot() + relativeFolder)),
        qPrintable(item->_errorString));

    QVERIFY(swap.restore());
    harness.journal().wipeErrorBlacklist();
    const auto next = harness.run();
    QVERIFY2(next.success, qPrintable(next.failures()));
    QCOMPARE(harness.localTree(), harness.serverTree());
}

} // namespace

class TestSyncConfinement : public QObject
{
    Q_OBJECT

private slots:
    // The temporary file of an interrupted download becomes a link to a file of the user,
    // before the resumed run or while its request is held on the server: the user's file keeps
    // its bytes and time, no link comes to the file's name, and the item fails.
    void aReplacedTemporaryFileIsNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("whileRequestHeld");
        forEachFolder([](const char *names, const QString &folder) {
            QTest::addRow("%s, before the run", names) << folder << false;
            QTest::addRow("%s, while the request is held", names) << folder << true;
        });
    }
    void aReplacedTemporaryFileIsNeverWrittenThrough()
    {
        QFETCH(QString, folder);
        QFETCH(bool, whileRequestHeld);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        const QString file = folder + QStringLiteral("/\U0001F389 \u00dcbersicht.bin");
        const QByteArray bytes = numberedLines();
        QVERIFY(harness.writeServer(file, bytes));
        auto cut = faultOn("GET", QStringLiteral("*.bin"));
        cut.truncateBodyAt = 5000;
        harness.server().state().addFault(cut);
        const auto first = harness.run();
        QVERIFY(first.finished);
        QVERIFY(!first.success);
        const auto info = harness.journal().getDownloadInfo(file);
        QVERIFY(info._valid);
        const QString tmp = harness.localRoot() + info._tmpfile;
        QVERIFY2(QFileInfo(tmp).size() > 0, qPrintable(tmp));

        // A file of the user of the download's size: what is left to check of the temporary
        // file by its name finds nothing amiss.
        TemporaryTree outside;
        QVERIFY(writeFile(outside.path(), QStringLiteral("\u65e5\u672c\u8a9e.rc"),
            precious.leftJustified(bytes.size(), '.'), SyncRunHarness::seedTime()));
        const QString victim = outside.filePath(QStringLiteral("\u65e5\u672c\u8a9e.rc"));
        const QStringList outsideBefore = snapshot(outside.path());
        const auto replaceByLink = [tmp, victim] { return QFile::remove(tmp) && QFile::link(victim, tmp); };

        harness.server().state().clearFaults();
        harness.journal().wipeErrorBlacklist();
        auto swapped = std::make_shared<std::atomic_bool>(false);
        if (whileRequestHeld) {
            // The client holds the file open when its request reaches the server.
            auto hold = faultOn("GET", QStringLiteral("*.bin"));
            hold.times = 1;
            hold.hook = [replaceByLink, swapped](const TestServer::HttpRequest &) { *swapped = replaceByLink(); };
            harness.server().state().addFault(hold);
        } else {
            *swapped = replaceByLink();
        }
        const auto second = harness.run();
        QVERIFY(*swapped);
        QVERIFY(second.finished);
        QCOMPARE(snapshot(outside.path()), outsideBefore);
        QVERIFY(!second.success);
        const auto item = second.completedItem(file);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(QDir::toNativeSeparators(tmp)), qPrintable(item->_errorString));
        QVERIFY(!QFileInfo(harness.localRoot() + file).isSymLink());
        QVERIFY(!QFileInfo::exists(harness.localRoot() + file));
        QVERIFY(QFileInfo(tmp).isSymLink()); // not the client's: left alone

        QVERIFY(QFile::remove(tmp));
        harness.journal().wipeErrorBlacklist();
        const auto third = harness.run();
        QVERIFY2(third.success, qPrintable(third.failures()));
        QCOMPARE(harness.localTree().value(file), bytes);
        QCOMPARE(temporaryFiles(harness.localRoot()), QStringList());
        QCOMPARE(harness.journal().downloadInfoCount(), 0);
        QCOMPARE(snapshot(outside.path()), outsideBefore);
    }

    // A folder, at the top or at the bottom of the path, becomes a link to a folder outside
    // between discovery and the download: nothing comes there.
    void aFolderReplacedBeforeTheDownloadLeadsNowhere_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("depth");
        forEachFolder([](const char *names, const QString &folder) {
            QTest::addRow("%s, top folder", names) << folder << 1;
            QTest::addRow("%s, deepest folder", names) << folder << 3;
        });
    }
    void aFolderReplacedBeforeTheDownloadLeadsNowhere()
    {
        QFETCH(QString, folder);
        QFETCH(int, depth);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/klein.txt"), syncedBytes));
        QVERIFY(harness.recordSynced());
        const QString file = folder + QStringLiteral("/\U0001F389 neu \u00e9t\u00e9.txt");
        const QByteArray serverBytes = "new on the server, for this folder only";
        QVERIFY(harness.writeServer(file, serverBytes));

        runWithFolderSwapped(harness, firstSegments(folder, depth), file);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(harness.localTree().value(file), serverBytes);
        QCOMPARE(temporaryFiles(harness.localRoot()), QStringList());
    }

    // The server moved or deleted a file or a folder, or made a folder; between discovery and
    // the local move, delete or mkdir a folder on the way becomes a link to a folder outside:
    // nothing there moves, goes or comes.
    void aFolderReplacedBeforeAMoveOrDeleteLeadsNowhere_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("from"); // the item
        QTest::addColumn<QString>("to"); // empty: deleted
        QTest::addColumn<bool>("created"); // from is a folder new on the server
        int row = 0;
        forEachFolder([&row](const char *names, const QString &folder) {
            const int depth = row++ % 2 == 0 ? 3 : 1;
            const QString file = folder + QStringLiteral("/\U0001F389 f.txt");
            const QString sub = folder + QStringLiteral("/Unter \u65e5\u672c");
            QTest::addRow("%s, file moved", names)
                << folder << depth << file << folder + QStringLiteral("/verschoben.txt") << false;
            QTest::addRow("%s, file deleted", names) << folder << depth << file << QString() << false;
            QTest::addRow("%s, folder moved", names)
                << folder << depth << sub << sub + QStringLiteral(" (neu)") << false;
            QTest::addRow("%s, folder deleted", names) << folder << depth << sub << QString() << false;
            QTest::addRow("%s, folder made", names)
                << folder << depth << folder + QStringLiteral("/Neu \u00e9t\u00e9") << QString() << true;
        });
    }
    void aFolderReplacedBeforeAMoveOrDeleteLeadsNowhere()
    {
        QFETCH(QString, folder);
        QFETCH(int, depth);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, created);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/\U0001F389 f.txt"), syncedBytes));
        QVERIFY(harness.writeBoth(folder + QStringLiteral("/Unter \u65e5\u672c/g \u00e9t\u00e9.txt"), syncedBytes));
        QVERIFY(harness.recordSynced());
        const QString serverFrom = harness.serverRoot() + QLatin1Char('/') + from;
        if (created) {
            QVERIFY(QDir().mkpath(serverFrom));
        } else if (to.isEmpty()) {
            QVERIFY(QFileInfo(serverFrom).isDir() ? QDir(serverFrom).removeRecursively() : QFile::remove(serverFrom));
        } else {
            QVERIFY(QDir().rename(serverFrom, harness.serverRoot() + QLatin1Char('/') + to));
        }

        runWithFolderSwapped(harness, firstSegments(folder, depth), from);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto localTree = harness.localTree();
        QCOMPARE(localTree.contains(from) || localTree.contains(from + QLatin1Char('/')), created);
        if (!to.isEmpty()) {
            QVERIFY(localTree.contains(to) || localTree.contains(to + QLatin1Char('/')));
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncConfinement)
#include "tst_syncconfinement.moc"
