// Sync runs inside end-to-end encrypted folders, through the engine against the test server:
// a folder encrypted by one device and filled by a run, a second device of the same user
// that syncs it back, edits and deletes, a transfer that fails after the metadata was
// stored, cipher text changed on the server, deletes answered oddly, and a folder of API 1.2
// migrated by a run. A client without keys still only reports such a folder.

#include "clientsideencryptionjobs.h"
#include "e2eetestuser.h"
#include "encryptfolderjob.h"
#include "inmemorykeychainstore.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace TDC;
using namespace TDC::Test;

namespace {
const QString folder = QStringLiteral("enc");

// A name as the server must see it inside an encrypted folder.
bool isRandomName(const QString &name)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(name).hasMatch();
}

// The files (not folders) below root whose names start with prefix.
QStringList filesStartingWith(const QString &root, const QString &prefix)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(prefix)) {
            found << it.filePath();
        }
    }
    return found;
}
} // namespace

class TestE2eeSync : public QObject
{
    Q_OBJECT

    std::unique_ptr<InMemoryKeychainStore> _keychain;
    // alice's key pair in the test function: every device of hers holds the same one.
    std::optional<TestServer::CertificateAuthority::Leaf> _leaf;

    // Gives the harness's account alice's keys; the server announces the API at apiVersion.
    bool startKeys(SyncRunHarness &harness, const QString &apiVersion = QStringLiteral("2.0"))
    {
        auto &state = harness.server().state();
        state.setEndToEndEncryption(true, apiVersion);
        // The first device's keys are on the server already.
        const bool onServer = state.e2eePublicKey(QStringLiteral("alice"))
            || (state.storeE2eePublicKey(QStringLiteral("alice"), state.certificateAuthority().issue({}).certificatePem)
                && state.storeE2eePrivateKey(QStringLiteral("alice"), "blob"));
        if (!_leaf) {
            _leaf = state.certificateAuthority().issue({});
        }
        return onServer
            && startE2eeWithSoftwareKeys(harness.account(), QStringLiteral("alice"), *_leaf, *_keychain, apiVersion);
    }

    static QString fileId(SyncRunHarness &harness, const QString &path)
    {
        return QString::number(
            harness.server().state().files(QStringLiteral("alice"))->metadata(path.split(QLatin1Char('/'))).fileId);
    }

    static TestServer::E2eeFolder serverFolder(SyncRunHarness &harness, const QString &path = folder)
    {
        return harness.server().state().e2eeFolder(fileId(harness, path));
    }

    // An empty folder synced by a run, then encrypted as the settings page does it.
    static bool makeEncryptedFolder(SyncRunHarness &harness)
    {
        if (!QDir(harness.localRoot()).mkpath(folder) || !harness.run().success) {
            return false;
        }
        EncryptFolderJob job(harness.account(), &harness.journal(), folder, folder, QStringLiteral("/"),
                             fileId(harness, folder).toUtf8());
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        return finished.wait(30000) && finished[0][0].toInt() == EncryptFolderJob::Success;
    }

    // The server's names inside the encrypted folder; its files' cipher texts by name.
    static QMap<QString, QByteArray> serverEntries(SyncRunHarness &harness)
    {
        QMap<QString, QByteArray> entries;
        const QMap<QString, QByteArray> tree = harness.serverTree();
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().startsWith(folder + QLatin1Char('/')) && it.key().size() > folder.size() + 1) {
                entries.insert(it.key().mid(folder.size() + 1), it.value());
            }
        }
        return entries;
    }

    static QMap<QString, QByteArray> localEntries(SyncRunHarness &harness)
    {
        QMap<QString, QByteArray> entries;
        const QMap<QString, QByteArray> tree = harness.localTree();
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (it.key().startsWith(folder + QLatin1Char('/')) && it.key().size() > folder.size() + 1) {
                entries.insert(it.key(), it.value());
            }
        }
        return entries;
    }

    // The server name of the one file of the encrypted folder.
    static QString onlyFileName(SyncRunHarness &harness)
    {
        const auto entries = serverEntries(harness);
        return entries.size() == 1 ? entries.firstKey() : QString();
    }

    // A device with an encrypted folder holding a.txt, synced to the server.
    bool deviceWithOneFile(SyncRunHarness &harness, const QByteArray &contents = "alpha")
    {
        return harness.start() && startKeys(harness) && makeEncryptedFolder(harness)
            && harness.writeLocal(folder + QStringLiteral("/a.txt"), contents) && harness.run().success;
    }

private slots:
    void initTestCase()
    {
        isolateUserFolders();
        _keychain = std::make_unique<InMemoryKeychainStore>();
    }

    void init() { _leaf.reset(); }

    // One device fills the encrypted folder; the server sees random names and cipher text
    // only; a second device syncs it back byte for byte; an edit keeps its name and key,
    // a delete removes the entry, and deleting the folder removes it from the server.
    void twoDevicesShareAnEncryptedFolder()
    {
        SyncRunHarness first;
        QVERIFY(first.start());
        QVERIFY(startKeys(first));
        QVERIFY(makeEncryptedFolder(first));
        QVERIFY(first.writeLocal(QStringLiteral("enc/a.txt"), "alpha"));
        QVERIFY(first.writeLocal(QStringLiteral("enc/sub/b.txt"), "beta, in a folder below"));
        QVERIFY(first.writeLocal(QStringLiteral("enc/empty.txt"), ""));
        const auto uploaded = first.run();
        QVERIFY(uploaded.success);

        // The server: three random names at the top (two files and a folder), one below.
        const QMap<QString, QByteArray> onServer = serverEntries(first);
        QCOMPARE(onServer.size(), 4);
        QSet<qint64> sizes;
        for (auto it = onServer.cbegin(); it != onServer.cend(); ++it) {
            const QStringList parts = QString(it.key()).remove(QRegularExpression(QStringLiteral("/$"))).split(QLatin1Char('/'));
            for (const QString &part : parts) {
                QVERIFY2(isRandomName(part), qPrintable(it.key()));
            }
            QVERIFY(!it.value().contains("alpha") && !it.value().contains("beta"));
            if (!it.key().endsWith(QLatin1Char('/'))) {
                sizes.insert(it.value().size());
            }
        }
        // Cipher text is the plain text and the 16-byte tag.
        QCOMPARE(sizes, (QSet<qint64>{5 + 16, 23 + 16, 16}));
        QVERIFY(serverFolder(first).lockToken.isEmpty());
        QVERIFY(first.journal().e2EeLockedFolders().isEmpty());
        // No cipher text stays behind in the temporary folder: the server's copy is the only one.
        for (const QString &name : onServer.keys()) {
            if (!name.endsWith(QLatin1Char('/'))) {
                const QStringList copies = filesStartingWith(QDir::tempPath(), name.section(QLatin1Char('/'), -1));
                QCOMPARE(copies, QStringList{first.serverRoot() + QStringLiteral("/enc/") + name});
            }
        }

        // The second device, its own journal and folder, the same keys.
        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second));
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second), localEntries(first));

        // An edit: the same name and size class, new cipher text.
        const QString name = [&] {
            for (auto it = onServer.cbegin(); it != onServer.cend(); ++it) {
                if (it.value().size() == 5 + 16) {
                    return it.key();
                }
            }
            return QString();
        }();
        QVERIFY(first.writeLocal(QStringLiteral("enc/a.txt"), "alpha!", SyncRunHarness::seedTime().addSecs(60)));
        QVERIFY(first.run().success);
        const QMap<QString, QByteArray> afterEdit = serverEntries(first);
        QCOMPARE(afterEdit.keys(), onServer.keys());
        QCOMPARE(afterEdit.value(name).size(), 6 + 16);
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second).value(QStringLiteral("enc/a.txt")), QByteArray("alpha!"));

        // A delete on the second device.
        QVERIFY(QFile::remove(second.localRoot() + QStringLiteral("enc/a.txt")));
        QVERIFY(second.run().success);
        QVERIFY(!serverEntries(first).contains(name));
        QVERIFY(!second.journalPaths().contains(QStringLiteral("enc/a.txt")));
        QVERIFY(first.run().success);
        QVERIFY(!localEntries(first).contains(QStringLiteral("enc/a.txt")));

        // A client without keys still reports the folder instead of syncing cipher text.
        SyncRunHarness withoutKeys(first.server());
        QVERIFY(withoutKeys.start());
        const auto reported = withoutKeys.run();
        const SyncFileItemPtr item = reported.completedItem(folder);
        QVERIFY(item);
        QVERIFY2(item->_errorString.contains(QStringLiteral("is end-to-end encrypted; this client cannot decrypt it")),
                 qPrintable(item->_errorString));
        QVERIFY(localEntries(withoutKeys).isEmpty());

        // The whole top-level folder goes, from the server and from both journals.
        QVERIFY(QDir(first.localRoot() + folder).removeRecursively());
        QVERIFY(first.run().success);
        QVERIFY(!first.serverTree().contains(folder + QLatin1Char('/')));
        QVERIFY(first.journalPaths().isEmpty());
        QVERIFY(second.run().success);
        QVERIFY(!second.localTree().contains(folder + QLatin1Char('/')));
    }

    // A transfer that fails after the metadata with the new IV and tag was stored: the unlock
    // rolls that metadata back, so the file on the server stays readable, and the next run
    // uploads the edit.
    void aFailedTransferRollsTheMetadataBack_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("dropAfter");
        QTest::newRow("500 on PUT") << 500 << qint64(-1);
        QTest::newRow("PUT dropped in its body") << 0 << qint64(3);
    }
    void aFailedTransferRollsTheMetadataBack()
    {
        QFETCH(int, status);
        QFETCH(qint64, dropAfter);
        SyncRunHarness first;
        QVERIFY(deviceWithOneFile(first));
        const auto before = serverFolder(first);

        TestServer::FaultRule rule;
        rule.method = "PUT";
        rule.pathGlob = QStringLiteral("*/enc/*");
        rule.status = status;
        rule.dropAfterRequestBytes = dropAfter;
        first.server().state().addFault(rule);
        QVERIFY(first.writeLocal(QStringLiteral("enc/a.txt"), "alpha, edited", SyncRunHarness::seedTime().addSecs(60)));
        const auto failed = first.run();
        QVERIFY(!failed.success);
        const SyncFileItemPtr item = failed.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        QVERIFY(item->_status != SyncFileItem::Success);

        const auto after = serverFolder(first);
        QVERIFY(after.lockToken.isEmpty());
        QCOMPARE(after.metadata, before.metadata);
        const auto unlocks = requestsOf(first.server(), "DELETE");
        QVERIFY(!unlocks.isEmpty());
        QVERIFY2(unlocks.last().target.endsWith("?abort=true"), unlocks.last().target.constData());

        // Another device still reads the old content; the next run uploads the edit.
        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second));
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second).value(QStringLiteral("enc/a.txt")), QByteArray("alpha"));
        first.server().state().clearFaults();
        first.journal().wipeErrorBlacklist(); // as when the retry delay is over
        QVERIFY(first.run().success);
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second).value(QStringLiteral("enc/a.txt")), QByteArray("alpha, edited"));
    }

    // Cipher text changed on the server does not pass as the file: the download fails and
    // leaves neither the cipher text nor a partial plain file in the folder.
    void tamperedCipherTextIsRefused()
    {
        SyncRunHarness first;
        QVERIFY(deviceWithOneFile(first));
        const QString name = onlyFileName(first);
        QVERIFY(isRandomName(name));
        QFile stored(first.serverRoot() + QStringLiteral("/enc/") + name);
        QVERIFY(stored.open(QIODevice::ReadWrite));
        QByteArray bytes = stored.readAll();
        bytes[0] = char(bytes[0] ^ 0x01);
        QVERIFY(stored.seek(0));
        QCOMPARE(stored.write(bytes), bytes.size());
        stored.close();

        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second));
        const auto outcome = second.run();
        QVERIFY(!outcome.success);
        const SyncFileItemPtr item = outcome.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY(!QFile::exists(second.localRoot() + QStringLiteral("enc/a.txt")));
        QCOMPARE(filesStartingWith(second.localRoot() + folder, QStringLiteral(".")), QStringList());
    }

    // What a DELETE answer means for the item and its journal record.
    void deleteAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("dropAfter");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("error");
        QTest::newRow("404") << 404 << qint64(-1) << true << QString();
        QTest::newRow("200") << 200 << qint64(-1) << false
                             << QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\".");
        QTest::newRow("dropped") << 0 << qint64(0) << false << QString();
    }
    void deleteAnswers()
    {
        QFETCH(int, status);
        QFETCH(qint64, dropAfter);
        QFETCH(bool, succeeds);
        QFETCH(QString, error);
        SyncRunHarness harness;
        QVERIFY(deviceWithOneFile(harness));
        const QString name = onlyFileName(harness);

        TestServer::FaultRule rule;
        rule.method = "DELETE";
        rule.pathGlob = QStringLiteral("*/enc/") + name;
        rule.status = status;
        rule.dropAfterResponseBytes = dropAfter;
        harness.server().state().addFault(rule);
        QVERIFY(QFile::remove(harness.localRoot() + QStringLiteral("enc/a.txt")));
        const auto outcome = harness.run();
        const SyncFileItemPtr item = outcome.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status == SyncFileItem::Success, succeeds);
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        QCOMPARE(harness.journalPaths().contains(QStringLiteral("enc/a.txt")), !succeeds);
        // Every delete skips the trash bin and carries the folder's lock token.
        const auto deletes = requestsOf(harness.server(), "DELETE");
        bool seen = false;
        for (const auto &request : deletes) {
            if (request.path.endsWith(name)) {
                seen = true;
                QCOMPARE(request.headers.value("X-CR-Skip-Trashbin"), QByteArray("true"));
                QVERIFY(!request.headers.value("e2e-token").isEmpty());
            }
        }
        QVERIFY(seen);
        QVERIFY(serverFolder(harness).lockToken.isEmpty());
    }

    // A folder written under API 1.2 on a server that now speaks 2.0 gets its metadata
    // migrated by the next run, and a device reading only 2.0 then reads its files.
    void aFolderOfApi12IsMigratedDuringARun()
    {
        SyncRunHarness first;
        QVERIFY(first.start());
        QVERIFY(startKeys(first, QStringLiteral("1.2")));
        QVERIFY(makeEncryptedFolder(first));
        QVERIFY(first.writeLocal(QStringLiteral("enc/a.txt"), "alpha"));
        QVERIFY(first.run().success);
        const auto versionOf = [&first] {
            const auto metadata = serverFolder(first).metadata;
            return metadata ? QJsonDocument::fromJson(*metadata).object().value(QStringLiteral("version")).toString()
                            : QStringLiteral("none");
        };
        QVERIFY(versionOf() != QStringLiteral("2.0"));

        first.server().state().setEndToEndEncryption(true, QStringLiteral("2.0"));
        QVERIFY(first.run().success);
        QCOMPARE(versionOf(), QStringLiteral("2.0"));
        QVERIFY(serverFolder(first).lockToken.isEmpty());

        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second));
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second).value(QStringLiteral("enc/a.txt")), QByteArray("alpha"));
    }

    void cleanupTestCase() { _keychain.reset(); }
};

QTEST_GUILESS_MAIN(TestE2eeSync)
#include "tst_e2eesync.moc"
