/*
 * Runs whole syncs against the test server with files kept as suffix placeholders, then compares
 * names, contents and modification times on both sides. Before each test, init() loads the
 * plug-in, joins it to a fresh harness and seeds three server files. The tests alternate pin state
 * changes with further runs and check that the local tree follows. TDC_BIN_DIR has to name the
 * folder that holds the built plug-in.
 */
#include "filesystem.h"
#include "syncrunharness.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QTest>

using namespace TDC;
using namespace TDC::Test;

namespace {
// Added after the full name, so b.txt is b.txt.VarentaSolvaneKesh_virtual while it is online only.
const QString suffix = QStringLiteral(".VarentaSolvaneKesh_virtual");

// The local tree when every file of the server is online only.
QMap<QString, QByteArray> allOnlineOnly()
{
    // A folder key ends in a slash and takes no suffix; a placeholder holds one space, which tells
    // it from an empty file.
    return {
        { QStringLiteral("A/"), QByteArray() },
        { QStringLiteral("A/a.txt") + suffix, QByteArray(" ") },
        { QStringLiteral("A/c.txt") + suffix, QByteArray(" ") },
        { QStringLiteral("b.txt") + suffix, QByteArray(" ") },
    };
}
} // namespace

// Sync runs in the suffix mode as a new user meets it: the built plug-in loaded by mode, the
// engine and the test server.
class TestSuffixSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncRunHarness> _harness;
    QSharedPointer<Vfs> _vfs;

    // Prints the errors before returning, because the QVERIFY around the call would show only that
    // the run failed.
    bool runSucceeds()
    {
        const auto outcome = _harness->run();
        if (!outcome.finished || !outcome.success) {
            for (const auto &error : outcome.errors) {
                qWarning() << "sync error:" << error.first;
            }
            return false;
        }
        return true;
    }

    // The path is joined without a separator, so localRoot() must end in a slash; a placeholder
    // needs its suffix in the path.
    qint64 localTime(const QString &path) const { return FileSystem::getModTime(_harness->localRoot() + path); }

private slots:
    void initTestCase() { QCoreApplication::setLibraryPaths({ qEnvironmentVariable("TDC_BIN_DIR") }); }

    void init()
    {
        _harness = std::make_unique<SyncRunHarness>();
        std::unique_ptr<Vfs> vfs = createVfsFromPlugin(Vfs::WithSuffix);
        QVERIFY(vfs);
        // release() hands the object to the shared pointer, leaving one owner group that the
        // harness can join.
        _vfs = QSharedPointer<Vfs>(vfs.release());
        _harness->setVfs(_vfs);
        QVERIFY(_harness->start());

        VfsSetupParams params;
        params.localPath = _harness->localRoot();
        params.journal = &_harness->journal();
        params.account = _harness->account();
        _vfs->start(params);
        // As for a new virtual-files folder: nothing is wanted locally unless pinned.
        QVERIFY(_vfs->setPinState(QString(), PinState::Unspecified));

        // Only a.txt gets its own time, three days before the seed time, so a placeholder stamped
        // with a common time would be noticed.
        const QDateTime older = SyncRunHarness::seedTime().addDays(-3);
        QVERIFY(_harness->writeServer(QStringLiteral("A/a.txt"), "content of a", older));
        QVERIFY(_harness->writeServer(QStringLiteral("A/c.txt"), "content of c"));
        QVERIFY(_harness->writeServer(QStringLiteral("b.txt"), "content of b"));
    }

    void cleanup()
    {
        // The harness goes first; the reference in _vfs keeps the plug-in object alive until then.
        _harness.reset();
        _vfs.reset();
    }

    // The first run creates one-byte placeholders with the server's times, and folders.
    void firstSyncCreatesPlaceholders()
    {
        QVERIFY(runSucceeds());
        QCOMPARE(_harness->localTree(), allOnlineOnly());
        QCOMPARE(localTime(QStringLiteral("A/a.txt") + suffix), SyncRunHarness::seedTime().addDays(-3).toSecsSinceEpoch());
        QCOMPARE(localTime(QStringLiteral("b.txt") + suffix), SyncRunHarness::seedTime().toSecsSinceEpoch());
        // Nothing is pinned here, so the state describes the files; the same tree under an
        // OnlineOnly pin reports OnlineOnly instead.
        QCOMPARE(*_vfs->availability(QStringLiteral("A"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 VfsItemAvailability::AllDehydrated);

        // Nothing changes on a second run.
        QVERIFY(runSucceeds());
        QCOMPARE(_harness->localTree(), allOnlineOnly());
        // Three files and the folder A; placeholders uploaded under their suffixed names would
        // raise the count.
        QCOMPARE(_harness->serverTree().size(), 4);
    }

    void fileAndFolderPinnedAlwaysLocalAreDownloaded()
    {
        QVERIFY(runSucceeds());
        // The file is pinned under the name it has on disk now, with the suffix; pinning A covers
        // both files in it.
        QVERIFY(_vfs->setPinState(QStringLiteral("b.txt") + suffix, PinState::AlwaysLocal));
        QVERIFY(_vfs->setPinState(QStringLiteral("A"), PinState::AlwaysLocal));
        QVERIFY(runSucceeds());

        const QMap<QString, QByteArray> expected = {
            { QStringLiteral("A/"), QByteArray() },
            { QStringLiteral("A/a.txt"), QByteArray("content of a") },
            { QStringLiteral("A/c.txt"), QByteArray("content of c") },
            { QStringLiteral("b.txt"), QByteArray("content of b") },
        };
        QCOMPARE(_harness->localTree(), expected);
        QCOMPARE(localTime(QStringLiteral("A/a.txt")), SyncRunHarness::seedTime().addDays(-3).toSecsSinceEpoch());
        QCOMPARE(*_vfs->availability(QStringLiteral("A"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 VfsItemAvailability::AlwaysLocal);
    }

    void folderSetOnlineOnlyIsDehydrated()
    {
        QVERIFY(runSucceeds());
        QVERIFY(_vfs->setPinState(QStringLiteral("A"), PinState::AlwaysLocal));
        QVERIFY(runSucceeds());
        // Proves that the content was local, as otherwise the later comparison would also pass for
        // files never downloaded.
        QCOMPARE(_harness->localTree().value(QStringLiteral("A/a.txt")), QByteArray("content of a"));

        QVERIFY(_vfs->setPinState(QStringLiteral("A"), PinState::OnlineOnly));
        QVERIFY(runSucceeds());
        QCOMPARE(_harness->localTree(), allOnlineOnly());
        QCOMPARE(localTime(QStringLiteral("A/a.txt") + suffix), SyncRunHarness::seedTime().addDays(-3).toSecsSinceEpoch());
        QCOMPARE(*_vfs->availability(QStringLiteral("A"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
                 VfsItemAvailability::OnlineOnly);
        // The server keeps every file.
        QCOMPARE(_harness->serverTree().value(QStringLiteral("A/a.txt")), QByteArray("content of a"));
    }
};

QTEST_GUILESS_MAIN(TestSuffixSync)
#include "tst_suffixsync.moc"
