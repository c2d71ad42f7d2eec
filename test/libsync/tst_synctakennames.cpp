// Whole sync runs against the in-process test server in which another device takes the
// name this run writes to after the run looked at the server: a new file's upload (plain,
// finished through a poll URL, in chunks of either protocol), a file renamed onto that name, a folder renamed onto a
// folder the other device made. The request names what it expects there, the server
// refuses it, and the next runs keep both versions at live paths on both sides. Every case
// runs in folders with non-ASCII names, composed and decomposed.

#include "syncengine.h"
#include "syncrunharness.h"
#include "testutils.h"

#include <QDir>
#include <QJsonObject>
#include <QTest>


using namespace TDC;
using namespace TDC::Test;

namespace {

const QByteArray syncedBytes = "the contents both sides had";
const QByteArray theirBytes = "written by the other device, after the discovery";

enum class Case { NewFile, NewFileThroughAPollUrl, NewFileInChunks, NewFileInFirstProtocolChunks, RenamedFile, RenamedFolder };

// Our new file: larger than the chunk size of the chunked cases.
QByteArray ourBytes()
{
    QByteArray bytes;
    for (int line = 0; bytes.size() < 5000; ++line) {
        bytes += "our line " + QByteArray::number(line) + '\n';
    }
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(Case)

class TestSyncTakenNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init() { SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); }

    void aNameTakenAfterDiscoveryKeepsBoth_data()
    {
        QTest::addColumn<Case>("change");
        QTest::addColumn<QString>("folder");
        const struct
        {
            const char *name;
            Case change;
        } cases[] = {
            {"new file", Case::NewFile},
            {"new file finished through a poll URL", Case::NewFileThroughAPollUrl},
            {"new file in chunks", Case::NewFileInChunks},
            {"new file in first-protocol chunks", Case::NewFileInFirstProtocolChunks},
            {"file renamed", Case::RenamedFile},
            {"folder renamed", Case::RenamedFolder},
        };
        const QStringList folders{
            QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e"),
            QStringLiteral("U\u0308bersicht/e\u0301te\u0301"),
            QStringLiteral("\U0001F389 \u00e9t\u00e9"),
        };
        for (const auto &c : cases) {
            for (const QString &folder : folders) {
                QTest::addRow("%s in %s", c.name, qPrintable(folder)) << c.change << folder;
            }
        }
    }

    void aNameTakenAfterDiscoveryKeepsBoth()
    {
        QFETCH(Case, change);
        QFETCH(QString, folder);

        SyncRunHarness harness;
        QVERIFY(harness.start());
        if (change == Case::NewFileThroughAPollUrl) {
            harness.server().state().setAsyncUploads(TestServer::AsyncUploads::Always, 1);
        }
        if (change == Case::NewFileInChunks || change == Case::NewFileInFirstProtocolChunks) {
            SyncOptions options = harness.engine().syncOptions();
            options._initialChunkSize = 1000;
            harness.engine().setSyncOptions(options);
        }
        if (change == Case::NewFileInFirstProtocolChunks) {
            harness.server().state().mergeCapabilities(
                QJsonObject{{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QJsonValue::Null}}}});
        }

        const bool folderCase = change == Case::RenamedFolder;
        const QString source = folder + (folderCase ? QStringLiteral("/Alt") : QStringLiteral("/alt \U0001F389.txt"));
        const QString target = folder + (folderCase ? QStringLiteral("/Neu \u00e9t\u00e9") : QStringLiteral("/Notiz \u00e9t\u00e9.txt"));
        // What the other device writes: the file at the name, or a file in the folder it made.
        const QString theirFile = folderCase ? target + QStringLiteral("/fremd.txt") : target;
        const QString ourFile = folderCase ? target + QStringLiteral("/inhalt.txt") : target;
        const QByteArray ours = change == Case::RenamedFile || folderCase ? syncedBytes : ourBytes();

        QVERIFY(harness.writeBoth(folder + QStringLiteral("/Nachbar.txt"), "the neighbour"));
        if (change == Case::RenamedFile) {
            QVERIFY(harness.writeBoth(source, syncedBytes));
        } else if (folderCase) {
            QVERIFY(harness.writeBoth(source + QStringLiteral("/inhalt.txt"), syncedBytes));
        }
        QVERIFY(harness.recordSynced());
        if (change == Case::RenamedFile || folderCase) {
            QVERIFY(QDir(harness.localRoot()).rename(source, target));
        } else {
            QVERIFY(harness.writeLocal(target, ours));
        }

        bool written = false;
        QObject guard;
        const auto writeOnce =
            QObject::connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard, [&](SyncFileItemVector &) {
                written = harness.writeServer(theirFile, theirBytes);
            });
        const auto first = harness.run();
        QObject::disconnect(writeOnce);
        QVERIFY(first.finished);
        QVERIFY(written);
        // The request was refused: the other device's file stays, and the item says why.
        QVERIFY2(harness.serverTree().value(theirFile) == theirBytes, qPrintable(SyncRunHarness::listed(harness.serverTree())));
        const auto item = first.completedItem(change == Case::RenamedFile || folderCase ? source : target);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY2(item->_errorString.contains(target), qPrintable(item->_errorString));
        // The local rename stays as the user made it.
        QCOMPARE(harness.localTree().value(ourFile), ours);

        for (int run = 0; run < 3; ++run) {
            harness.journal().wipeErrorBlacklist();
            const auto next = harness.run();
            QVERIFY2(next.success, qPrintable(next.failures()));
        }
        const auto localTree = harness.localTree();
        const auto serverTree = harness.serverTree();
        // Conflict copies stay here unless the server asks for them.
        QVERIFY2(compareTrees(withoutConflictCopies(localTree), withoutConflictCopies(serverTree)).isEmpty(),
                 qPrintable(QStringLiteral("local:\n") + SyncRunHarness::listed(localTree) + QStringLiteral("server:\n")
                            + SyncRunHarness::listed(serverTree)));
        QVERIFY2(!serverTree.contains(folderCase ? source + QLatin1Char('/') : source), qPrintable(SyncRunHarness::listed(serverTree)));
        QCOMPARE(serverTree.value(theirFile), theirBytes);
        const QStringList ourCopies = pathsHolding(localTree, ours);
        QVERIFY2(ourCopies.size() == 1, qPrintable(SyncRunHarness::listed(localTree)));
        if (folderCase) {
            // Both folders' contents under the new name, on both sides.
            QCOMPARE(ourCopies.first(), ourFile);
            QCOMPARE(serverTree.value(ourFile), ours);
        } else {
            // The server's file under the name, ours beside it as a conflict copy.
            QVERIFY2(isConflictCopy(ourCopies.first()), qPrintable(ourCopies.first()));
            QCOMPARE(ourCopies.first().section(QLatin1Char('/'), 0, -2), folder);
        }
        QCOMPARE(serverTree.value(folder + QStringLiteral("/Nachbar.txt")), QByteArray("the neighbour"));
    }
};

QTEST_GUILESS_MAIN(TestSyncTakenNames)
#include "tst_synctakennames.moc"
