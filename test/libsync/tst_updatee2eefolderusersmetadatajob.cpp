// Adding and removing a user of an encrypted folder against the test server, as the share
// management will do it: the certificate from the server, the top folder's metadata written
// under one lock, the encrypted folders below re-encrypted one after the other, and what
// the other user can read afterwards. alice and bob have software keys.
#include "account.h"
#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "encryptfolderjob.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "updatee2eefolderusersmetadatajob.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using Job = UpdateE2eeFolderUsersMetadataJob;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

class TestUpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT

    Test::E2eeFolderFixture _e2ee;
    Test::E2eeTestUser _bob;
    QString _topId;
    QHash<QString, QString> _subIds; // server path -> file id

    TestServer::ServerState &state() { return _e2ee.state(); }

    QString fileId(const QString &path) { return QString::fromLatin1(_e2ee.fileId(path)); }

    void writeRecord(const QString &path, VorelEnums::ItemType type, const QByteArray &mangledName = {})
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._fileId = fileId(mangledName.isEmpty() ? path : QString::fromUtf8(mangledName)).toUtf8();
        record._etag = "etag";
        record._e2eMangledName = mangledName;
        record._e2eEncryptionStatus = JournalStatus::EncryptedMigratedV2_0;
        QVERIFY(_e2ee.journal()->setFileRecord(record));
    }

    // Whether user can read the folder's metadata as the server holds it now.
    bool canRead(const Test::E2eeTestUser &user, const QString &id)
    {
        const auto folder = state().e2eeFolder(id);
        if (!folder.metadata) {
            return false;
        }
        const QByteArray reply = Test::metadataReply(*folder.metadata);
        FolderMetadata metadata(user.account, QStringLiteral("/"), reply, RootEncryptedFolderInfo::makeDefault(),
                                folder.signature, FolderMetadata::FolderType::Root);
        QSignalSpy complete(&metadata, &FolderMetadata::setupComplete);
        return complete.wait(10000) && metadata.isValid();
    }

    // Runs a job to its end; the one finished, or (-999, "") when there was none.
    static std::pair<int, QString> run(Job *job)
    {
        QSignalSpy finished(job, &Job::finished);
        job->start();
        if (finished.isEmpty() && !finished.wait(60000)) {
            return {-999, {}};
        }
        QTest::qWait(100);
        if (finished.count() != 1) {
            return {-998, QString::number(finished.count())};
        }
        return {finished[0][0].toInt(), finished[0][1].toString()};
    }

    Job *makeJob(Job::Operation operation, const QString &userId, const QString &displayName = {})
    {
        return new Job(_e2ee.alice().account, _e2ee.journal(), QStringLiteral("/"), operation, QStringLiteral("/share"), userId,
                       displayName);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_e2ee.start());
        QVERIFY(Test::makeE2eeTestUser(_bob, QStringLiteral("bob"), _e2ee.server(), _e2ee.keychain()));
        // What alice's client finds on the server for bob.
        QVERIFY(state().storeE2eePublicKey(QStringLiteral("bob"), _bob.leaf.certificatePem));
        QVERIFY(QDir(_e2ee.files()).mkpath(QStringLiteral("share/m1/m2")));
        QVERIFY(QDir(_e2ee.files()).mkpath(QStringLiteral("share/m3")));
        QVERIFY(QDir(_e2ee.files()).mkpath(QStringLiteral("plain")));
        _topId = fileId(QStringLiteral("share"));
    }

    // A fresh encrypted top folder with three encrypted folders below it, in the journal
    // under their plain names and on the server under their random ones.
    void init()
    {
        _e2ee.reset();
        for (const QString &path : {QStringLiteral("share"), QStringLiteral("share/m1"), QStringLiteral("share/m1/m2"),
                                    QStringLiteral("share/m3")}) {
            state().changeE2eeFolder(fileId(path), [](TestServer::E2eeFolder &folder) { folder = {}; });
        }
        EncryptFolderJob encrypt(_e2ee.alice().account, _e2ee.journal(), QStringLiteral("share"), QStringLiteral("share"),
                                 QStringLiteral("/"), _topId.toUtf8());
        QSignalSpy encrypted(&encrypt, &EncryptFolderJob::finished);
        encrypt.start();
        QVERIFY(encrypted.wait(30000));
        QCOMPARE(encrypted[0][0].toInt(), int(EncryptFolderJob::Success));
        writeRecord(QStringLiteral("share"), VorelEnums::ItemTypeDirectory);
        writeRecord(QStringLiteral("share/a"), VorelEnums::ItemTypeDirectory, "share/m1");
        writeRecord(QStringLiteral("share/a/b"), VorelEnums::ItemTypeVirtualDirectory, "share/m1/m2");
        writeRecord(QStringLiteral("share/c"), VorelEnums::ItemTypeDirectory, "share/m3");
        writeRecord(QStringLiteral("share/f.txt"), VorelEnums::ItemTypeFile, "share/m3");
        state().clearRequests();
    }

    void cleanup() { _e2ee.closeJournal(); }

    void cleanupTestCase()
    {
        _bob.account.clear();
        _e2ee.stop();
    }

    // Bob is added with his certificate from the server, then removed again: the folders
    // below are written under the same single lock, and after the removal a new key keeps
    // him out.
    void aUserIsAddedAndRemoved()
    {
        QVERIFY(!canRead(_bob, _topId));
        auto *add = makeJob(Job::Add, QStringLiteral("bob"), QStringLiteral("Bob"));
        const auto sharedItem = SyncFileItemPtr::create();
        add->setSubJobSyncItems({{QStringLiteral("share/m3"), sharedItem}});
        QSignalSpy unlocked(add, &Job::folderUnlocked);
        QPointer<Job> alive(add);
        QCOMPARE(run(add), std::make_pair(200, QString()));
        QCOMPARE(unlocked.count(), 1);
        QTRY_VERIFY(alive.isNull()); // it deletes itself once unlocked

        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), (QStringList{QStringLiteral("GET meta-data"),
                                          QStringLiteral("POST lock"), QStringLiteral("PUT meta-data"),
                                          QStringLiteral("GET meta-data"), QStringLiteral("POST meta-data"),
                                          QStringLiteral("GET meta-data"), QStringLiteral("POST meta-data"),
                                          QStringLiteral("GET meta-data"), QStringLiteral("POST meta-data"),
                                          QStringLiteral("DELETE lock")}));
        QVERIFY(canRead(_bob, _topId));
        QVERIFY(state().e2eeFolder(_topId).lockToken.isEmpty());
        QCOMPARE(sharedItem->_e2eEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QCOMPARE(sharedItem->_e2eEncryptionServerCapability,
                 EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        for (const QString &path : {QStringLiteral("share/m1"), QStringLiteral("share/m1/m2"), QStringLiteral("share/m3")}) {
            QVERIFY2(state().e2eeFolder(fileId(path)).metadata, qPrintable(path));
        }
        // Bob's certificate came from the server and was kept in the keychain.
        const auto keyRequests = Test::requestsOf(_e2ee.server(), "GET");
        QVERIFY(std::any_of(keyRequests.cbegin(), keyRequests.cend(), [](const TestServer::RecordedRequest &request) {
            return request.path.endsWith(QLatin1String("/public-key")) && request.target.contains("bob");
        }));
        QVERIFY(_e2ee.keychain().calledKeys(Test::InMemoryKeychainStore::Operation::Write)
                    .filter(QStringLiteral("bob"))
                    .size()
                >= 1);

        state().clearRequests();
        auto *remove = makeJob(Job::Remove, QStringLiteral("bob"));
        QCOMPARE(run(remove), std::make_pair(200, QString()));
        QVERIFY(!canRead(_bob, _topId));
        QVERIFY(canRead(_e2ee.alice(), _topId));
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()).filter(QStringLiteral("lock")),
                 (QStringList{QStringLiteral("POST lock"), QStringLiteral("DELETE lock")}));
        QVERIFY(_e2ee.journal()->e2EeLockedFolders().isEmpty());
    }

    // A failure after the lock was taken is what the job reports, even though the unlock
    // that follows it succeeds; the folders after the failed one are left alone.
    void aFailureAfterTheLockIsReported_data()
    {
        QTest::addColumn<QString>("failing"); // server path whose metadata write fails
        QTest::addColumn<int>("code");
        QTest::newRow("top folder") << QStringLiteral("share") << 500;
        QTest::newRow("sub-folder") << QStringLiteral("share/m1") << 423;
    }
    void aFailureAfterTheLockIsReported()
    {
        QFETCH(QString, failing);
        QFETCH(int, code);
        auto rule = Test::faultOn("*", QStringLiteral("*/meta-data/") + fileId(failing));
        rule.status = code;
        rule.method = failing == QLatin1String("share") ? QByteArray("PUT") : QByteArray("POST");
        state().addFault(rule);
        auto *add = makeJob(Job::Add, QStringLiteral("bob"), QStringLiteral("Bob"));
        const auto [result, message] = run(add);
        QCOMPARE(result, code);
        QVERIFY(message.startsWith(QStringLiteral("Error updating metadata for a folder")));
        const QStringList calls = Test::e2eeFolderCalls(_e2ee.server());
        QCOMPARE(calls.filter(QStringLiteral("lock")),
                 (QStringList{QStringLiteral("POST lock"), QStringLiteral("DELETE lock")}));
        QVERIFY(state().e2eeFolder(_topId).lockToken.isEmpty());
        // Nothing is written after the failure: the failed write is the last before the unlock.
        QCOMPARE(calls.last(), QStringLiteral("DELETE lock"));
        QList<TestServer::RecordedRequest> writes;
        for (const auto &request : state().requests()) {
            if (request.path.contains(QLatin1String("/meta-data/")) && request.method != "GET") {
                writes.append(request);
            }
        }
        QVERIFY(writes.last().path.endsWith(QLatin1Char('/') + fileId(failing)));
        QCOMPARE(writes.last().status, code);
    }

    void failuresBeforeTheLock_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no certificate") << int(Job::Add) << QStringLiteral("/share") << QStringLiteral("carol") << 404
                                        << QStringLiteral("Could not fetch public key for user Carol");
        QTest::newRow("not in an encrypted folder") << int(Job::Remove) << QStringLiteral("/plain")
                                                    << QStringLiteral("bob") << -1
                                                    << QStringLiteral("Error updating metadata for a folder plain");
        QTest::newRow("invalid operation") << int(Job::Invalid) << QStringLiteral("/share") << QStringLiteral("bob")
                                           << -1 << QStringLiteral("Error updating metadata for a folder share");
    }
    void failuresBeforeTheLock()
    {
        QFETCH(int, operation);
        QFETCH(QString, path);
        QFETCH(QString, userId);
        QFETCH(int, code);
        QFETCH(QString, message);
        Job job(_e2ee.alice().account, _e2ee.journal(), QStringLiteral("/"), static_cast<Job::Operation>(operation), path,
                userId, QStringLiteral("Carol"));
        QCOMPARE(run(&job), std::make_pair(code, message));
        QVERIFY(Test::e2eeFolderCalls(_e2ee.server()).filter(QStringLiteral("lock")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateE2eeFolderUsersMetadataJob)
#include "tst_updatee2eefolderusersmetadatajob.moc"
