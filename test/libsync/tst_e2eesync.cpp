// Sync runs inside end-to-end encrypted folders, through the engine against the test server:
// a folder encrypted by one device and filled by a run, a second device of the same user
// that syncs it back, edits and deletes, a transfer that fails after the metadata was
// stored, cipher text changed on the server, deletes answered oddly, files dropped by a
// guest merged by a run, a folder of API 1.1 rewritten and one of API 1.2 migrated by a
// run. A client without keys still only reports such a folder. Each device has a keychain
// of its own: the first creates the keys through the server, the others restore them with
// the mnemonic.

#include "clientsideencryption.h"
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

#include <memory>
#include <optional>
#include <vector>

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

    // alice's devices in the test function, each with a keychain of its own, and the
    // mnemonic her first device made.
    std::vector<std::unique_ptr<InMemoryKeychainStore>> _keychains;
    QString _mnemonic;

    // Starts the key manager of the harness's account; the server announces the API at
    // apiVersion. alice's first device creates her keys through the server; every further
    // device starts with an empty keychain and restores them with her mnemonic.
    bool startKeys(SyncRunHarness &harness, const QString &apiVersion = QStringLiteral("2.0"))
    {
        harness.server().state().setEndToEndEncryption(true, apiVersion);
        InMemoryKeychainStore &keychain = *_keychains.emplace_back(std::make_unique<InMemoryKeychainStore>());
        if (!_mnemonic.isEmpty()) {
            return restoreE2eeKeys(harness.account(), _mnemonic, keychain, apiVersion);
        }
        if (!createE2eeKeys(harness.account(), keychain, apiVersion)) {
            return false;
        }
        _mnemonic = harness.account()->e2e()->getMnemonic();
        return true;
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

    // A file that another client encrypted, as the server holds it under a new random name.
    struct ForeignFile
    {
        QString name;
        QByteArray key;
        QByteArray iv;
        QByteArray tag;
        QByteArray cipherText;
    };
    static std::optional<ForeignFile> putForeignFile(SyncRunHarness &harness, const QByteArray &plain)
    {
        ForeignFile file{QString::fromLatin1(EncryptionHelper::generateRandomFilename()),
                         EncryptionHelper::generateRandom(16), EncryptionHelper::generateRandom(16), {}, {}};
        if (!EncryptionHelper::dataEncryption(file.key, file.iv, plain, file.cipherText, file.tag)
            || !harness.writeServer(folder + QLatin1Char('/') + file.name, file.cipherText)) {
            return std::nullopt;
        }
        return file;
    }

    // A guest's dropped.txt in the encrypted folder, as the server keeps it: its cipher text
    // under a new random name and, in the metadata's file-drop part, an entry that only
    // alice can open.
    static std::optional<ForeignFile> dropFile(SyncRunHarness &harness, const QByteArray &plain)
    {
        const auto dropped = putForeignFile(harness, plain);
        if (!dropped) {
            return std::nullopt;
        }
        const QJsonObject file{{QStringLiteral("filename"), QStringLiteral("dropped.txt")},
                               {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                               {QStringLiteral("key"), QString::fromLatin1(dropped->key.toBase64())},
                               {QStringLiteral("nonce"), QString::fromLatin1(dropped->iv.toBase64())},
                               {QStringLiteral("authenticationTag"), QString::fromLatin1(dropped->tag.toBase64())}};
        auto *e2e = harness.account()->e2e();
        const QJsonObject entry = fileDropEntry(file, {{QStringLiteral("alice"), e2e->getCertificate().toPem()}},
                                                EncryptionHelper::generateRandom(16), *e2e);
        if (!harness.server().state().addE2eeFileDrop(fileId(harness, folder), dropped->name, entry)) {
            return std::nullopt;
        }
        return dropped;
    }

    // A device with an encrypted folder holding a.txt, synced to the server.
    bool deviceWithOneFile(SyncRunHarness &harness, const QByteArray &contents = "alpha")
    {
        return harness.start() && startKeys(harness) && makeEncryptedFolder(harness)
            && harness.writeLocal(folder + QStringLiteral("/a.txt"), contents) && harness.run().success;
    }

private slots:
    void initTestCase() { isolateUserFolders(); }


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

    // A transfer that fails after the metadata with the new IV and tag, or with a new folder's
    // entry, was stored: the unlock rolls that metadata back, so the file on the server stays
    // readable and no entry names what the server lacks, and the next run makes the change.
    void aFailedTransferRollsTheMetadataBack_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("dropAfter");
        QTest::addColumn<QString>("file"); // written, then synced
        QTest::addColumn<QString>("failing"); // the item that fails
        const QString edited = QStringLiteral("enc/a.txt");
        QTest::newRow("500 on PUT") << QByteArray("PUT") << 500 << qint64(-1) << edited << edited;
        QTest::newRow("PUT dropped in its body") << QByteArray("PUT") << 0 << qint64(3) << edited << edited;
        QTest::newRow("500 on MKCOL") << QByteArray("MKCOL") << 500 << qint64(-1) << QStringLiteral("enc/new/b.txt")
                                      << QStringLiteral("enc/new");
    }
    void aFailedTransferRollsTheMetadataBack()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(qint64, dropAfter);
        QFETCH(QString, file);
        QFETCH(QString, failing);
        SyncRunHarness first;
        QVERIFY(deviceWithOneFile(first));
        const auto before = serverFolder(first);

        TestServer::FaultRule rule;
        rule.method = method;
        rule.pathGlob = QStringLiteral("*/enc/*");
        rule.status = status;
        rule.dropAfterRequestBytes = dropAfter;
        first.server().state().addFault(rule);
        QVERIFY(first.writeLocal(file, "alpha, edited", SyncRunHarness::seedTime().addSecs(60)));
        const auto failed = first.run();
        QVERIFY(!failed.success);
        const SyncFileItemPtr item = failed.completedItem(failing);
        QVERIFY(item);
        QVERIFY(item->_status != SyncFileItem::Success);

        const auto after = serverFolder(first);
        QVERIFY(after.lockToken.isEmpty());
        QCOMPARE(after.metadata, before.metadata);
        // The cipher text of the failed transfer is gone as well.
        const QString name = onlyFileName(first);
        QCOMPARE(filesStartingWith(QDir::tempPath(), name), QStringList{first.serverRoot() + QStringLiteral("/enc/") + name});
        const auto unlocks = requestsOf(first.server(), "DELETE");
        QVERIFY(!unlocks.isEmpty());
        QVERIFY2(unlocks.last().target.endsWith("?abort=true"), unlocks.last().target.constData());

        // Another device still reads the old content; the next run makes the change.
        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second));
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second), (QMap<QString, QByteArray>{{QStringLiteral("enc/a.txt"), "alpha"}}));
        first.server().state().clearFaults();
        first.journal().wipeErrorBlacklist(); // as when the retry delay is over
        QVERIFY(first.run().success);
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second).value(file), QByteArray("alpha, edited"));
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

    // What a DELETE answer means for the item, its journal record and the folder's metadata.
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
        const auto before = serverFolder(harness);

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
        if (succeeds) {
            return;
        }
        // A failed delete leaves the file's entry in the metadata, so the next run deletes the
        // file again instead of leaving its cipher text behind on the server.
        QCOMPARE(serverFolder(harness).metadata, before.metadata);
        harness.server().state().clearFaults();
        harness.journal().wipeErrorBlacklist();
        QVERIFY(harness.run().success);
        QCOMPARE(localEntries(harness), (QMap<QString, QByteArray>{}));
        QCOMPARE(serverEntries(harness), (QMap<QString, QByteArray>{}));
        QVERIFY(!harness.journalPaths().contains(QStringLiteral("enc/a.txt")));
    }

    // A file deleted here whose server copy changes after the run looked at it: the DELETE
    // names the version the run saw, so the server keeps the file and, rolled back, its
    // metadata entry; the next run brings the file back.
    void aDeleteSparesAServerChangeAfterDiscovery()
    {
        SyncRunHarness harness;
        QVERIFY(deviceWithOneFile(harness));
        const QString name = onlyFileName(harness);
        const auto before = serverFolder(harness);
        QVERIFY(QFile::remove(harness.localRoot() + QStringLiteral("enc/a.txt")));
        bool changed = false;
        QObject guard;
        const auto changeOnce =
            connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard, [&](SyncFileItemVector &) {
                harness.server().state().files(QStringLiteral("alice"))->bumpEtag({folder, name});
                changed = true;
            });

        const auto first = harness.run();
        disconnect(changeOnce);
        QVERIFY(changed);
        const SyncFileItemPtr item = first.completedItem(QStringLiteral("enc/a.txt"));
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_httpErrorCode, 412);
        QVERIFY(serverEntries(harness).contains(name));
        QCOMPARE(serverFolder(harness).metadata, before.metadata);
        QVERIFY(serverFolder(harness).lockToken.isEmpty());

        const auto second = harness.run();
        QVERIFY(second.success);
        QCOMPARE(localEntries(harness), (QMap<QString, QByteArray>{{QStringLiteral("enc/a.txt"), "alpha"}}));
        QCOMPARE(serverEntries(harness).keys(), QStringList{name});
    }

    // The encrypted folder deleted here while a guest drops a file into it after the run's
    // discovery: the run keeps the folder on the server, encrypted, with its files and
    // metadata, and says why; the next runs bring it back here with the dropped file.
    void aDeletedFolderKeepsAFileDroppedMeanwhile()
    {
        SyncRunHarness harness;
        QVERIFY(deviceWithOneFile(harness));
        const QString name = onlyFileName(harness);
        QVERIFY(QDir(harness.localRoot() + folder).removeRecursively());
        std::optional<ForeignFile> dropped;
        QObject guard;
        const auto dropOnce = connect(&harness.engine(), &SyncEngine::aboutToPropagate, &guard,
                                      [&](SyncFileItemVector &) { dropped = dropFile(harness, "dropped meanwhile"); });
        const auto first = harness.run();
        disconnect(dropOnce);
        QVERIFY(dropped);
        const SyncFileItemPtr item = first.completedItem(folder);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("The encrypted folder enc was not deleted: the server holds items "
                                                    "this sync has not seen yet."));
        const auto kept = serverFolder(harness);
        QVERIFY(kept.lockToken.isEmpty());
        QVERIFY(kept.metadata);
        QVERIFY(QJsonDocument::fromJson(*kept.metadata).object().contains(QStringLiteral("filedrop")));
        QVERIFY(harness.server().state().files(QStringLiteral("alice"))->metadata({folder}).encrypted);
        QCOMPARE(serverEntries(harness).value(dropped->name), dropped->cipherText);
        QVERIFY(serverEntries(harness).contains(name));

        for (int run = 0; run < 3 && !localEntries(harness).contains(QStringLiteral("enc/dropped.txt")); ++run) {
            QVERIFY(harness.run().success);
        }
        QCOMPARE(localEntries(harness).value(QStringLiteral("enc/dropped.txt")), QByteArray("dropped meanwhile"));
        QCOMPARE(serverEntries(harness).value(dropped->name), dropped->cipherText);
    }

    // A guest drops a file into the folder through a file-drop link: the server holds its
    // cipher text and, in the metadata's file-drop part, an entry that only alice can open.
    // A run moves the entry into the folder's files, stores the metadata again and asks for
    // another run, which downloads and decrypts the file; another device reads it too.
    void droppedFilesAreMergedAndDownloaded()
    {
        SyncRunHarness first;
        QVERIFY(deviceWithOneFile(first));
        const QByteArray plain = "dropped by a guest";
        const auto dropped = dropFile(first, plain);
        QVERIFY(dropped);
        const QString name = dropped->name;
        const QByteArray cipherText = dropped->cipherText;

        QVERIFY(first.run().success);
        QVERIFY(first.engine().isAnotherSyncNeeded() != NoRerun);
        const auto stored = serverFolder(first);
        QVERIFY(stored.lockToken.isEmpty());
        QVERIFY(!QJsonDocument::fromJson(*stored.metadata).object().contains(QStringLiteral("filedrop")));

        QVERIFY(first.run().success);
        QCOMPARE(localEntries(first).value(QStringLiteral("enc/dropped.txt")), plain);
        QCOMPARE(localEntries(first).value(QStringLiteral("enc/a.txt")), QByteArray("alpha"));
        QCOMPARE(serverEntries(first).value(name), cipherText);
        QCOMPARE(serverEntries(first).size(), 2);

        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second));
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second), localEntries(first));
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
        QVERIFY(first.writeLocal(QStringLiteral("enc/sub/b.txt"), "beta"));
        QVERIFY(first.run().success);
        // The folder and the one below it, by their server paths.
        QStringList folders{folder};
        for (const QString &name : serverEntries(first).keys()) {
            if (name.endsWith(QLatin1Char('/'))) {
                folders << folder + QLatin1Char('/') + name.chopped(1);
            }
        }
        QCOMPARE(folders.size(), 2);
        const auto versions = [&first, &folders] {
            QStringList found;
            for (const QString &path : folders) {
                const auto metadata = serverFolder(first, path).metadata;
                found << (metadata ? QJsonDocument::fromJson(*metadata).object().value(QStringLiteral("version")).toString()
                                   : QStringLiteral("none"));
            }
            return found;
        };
        QVERIFY(!versions().contains(QStringLiteral("2.0")));
        QVERIFY(!versions().contains(QStringLiteral("none")));

        first.server().state().setEndToEndEncryption(true, QStringLiteral("2.0"));
        QVERIFY(first.run().success);
        QCOMPARE(versions(), (QStringList{QStringLiteral("2.0"), QStringLiteral("2.0")}));
        QVERIFY(serverFolder(first).lockToken.isEmpty());

        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second));
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second).value(QStringLiteral("enc/a.txt")), QByteArray("alpha"));
        QCOMPARE(localEntries(second).value(QStringLiteral("enc/sub/b.txt")), QByteArray("beta"));
    }

    // A folder that a client of API 1.1 encrypted, prepared on a server that now speaks
    // 1.2: its one file is read and downloaded, and the next run stores the metadata again
    // in the 1.2 format, which another device reads.
    void aFolderOfApi11IsRewrittenOnA12Server()
    {
        SyncRunHarness first;
        QVERIFY(first.start());
        QVERIFY(startKeys(first, QStringLiteral("1.2")));
        QVERIFY(QDir(first.serverRoot()).mkpath(folder));
        first.server().state().files(QStringLiteral("alice"))->updateMetadata(
            {folder}, [](TestServer::EntryMetadata &metadata) { metadata.encrypted = true; });

        const QByteArray plain = "written under 1.1";
        const auto written = putForeignFile(first, plain);
        QVERIFY(written);
        const QString name = written->name;
        const QByteArray cipherText = written->cipherText;

        // The folder key wrapped for alice; each entry encrypted under it.
        auto *e2e = first.account()->e2e();
        const QByteArray folderKey = EncryptionHelper::generateRandom(16);
        const CertificateInformation alice(FolderMetadata::CertificateType::SoftwareCirraneCertificate, {},
                                           e2e->getCertificate());
        const auto wrapped =
            EncryptionHelper::encryptStringAsymmetric(alice, e2e->paddingMode(), *e2e, folderKey.toBase64());
        QVERIFY(wrapped);
        const QJsonObject entry{{QStringLiteral("filename"), QStringLiteral("old.txt")},
                                {QStringLiteral("key"), QString::fromLatin1(written->key.toBase64())},
                                {QStringLiteral("mimetype"), QStringLiteral("text/plain")}};
        const QJsonObject document{
            {QStringLiteral("metadata"),
             QJsonObject{{QStringLiteral("version"), 1.1},
                         {QStringLiteral("metadataKeys"),
                          QJsonObject{{QStringLiteral("1"), QString::fromLatin1(*wrapped)}}}}},
            {QStringLiteral("files"),
             QJsonObject{{name,
                          QJsonObject{{QStringLiteral("encrypted"),
                                       QString::fromLatin1(EncryptionHelper::encryptStringSymmetric(
                                           folderKey, QJsonDocument(entry).toJson(QJsonDocument::Compact)))},
                                      {QStringLiteral("initializationVector"), QString::fromLatin1(written->iv.toBase64())},
                                      {QStringLiteral("authenticationTag"), QString::fromLatin1(written->tag.toBase64())}}}}}};
        first.server().state().changeE2eeFolder(fileId(first, folder), [&document](TestServer::E2eeFolder &stored) {
            stored.metadata = QJsonDocument(document).toJson(QJsonDocument::Compact);
        });
        const auto versionOf = [&first] {
            const QJsonObject stored = QJsonDocument::fromJson(serverFolder(first).metadata.value_or("")).object();
            return stored.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("version")).toVariant().toString();
        };

        QVERIFY(first.run().success);
        QCOMPARE(localEntries(first).value(QStringLiteral("enc/old.txt")), plain);
        QCOMPARE(versionOf(), QStringLiteral("1.1"));
        QVERIFY(first.run().success);
        QCOMPARE(versionOf(), QStringLiteral("1.2"));
        QVERIFY(serverFolder(first).lockToken.isEmpty());
        QCOMPARE(serverEntries(first), (QMap<QString, QByteArray>{{name, cipherText}}));

        SyncRunHarness second(first.server());
        QVERIFY(second.start());
        QVERIFY(startKeys(second, QStringLiteral("1.2")));
        QVERIFY(second.run().success);
        QCOMPARE(localEntries(second), localEntries(first));
    }

    void cleanup()
    {
        _keychains.clear();
        _mnemonic.clear();
    }
};

QTEST_GUILESS_MAIN(TestE2eeSync)
#include "tst_e2eesync.moc"
