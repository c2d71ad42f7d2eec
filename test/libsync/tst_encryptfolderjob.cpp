// Turning a server folder into an encrypted folder as the settings page and the remote
// mkdir do it, against the test server: the flag, the journal record, the metadata stored
// under the folder's lock, and the refusals on the way.
#include "account.h"
#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "encryptfolderjob.h"
#include "foldermetadata.h"
#include "syncjournaldb.h"
#include "tandrelpropagator.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "testvfs.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;

class TestEncryptFolderJob : public QObject
{
    Q_OBJECT

    Test::E2eeFolderFixture _e2ee;

    TestServer::ServerState &state() { return _e2ee.state(); }

    QByteArray makeFolder(const QString &path) { return _e2ee.makeFolder(path); }

    void writeRecord(const QString &path, const QByteArray &fileId, JournalStatus status,
                     const QByteArray &mangledName = {})
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = VorelEnums::ItemTypeDirectory;
        record._fileId = fileId;
        record._etag = "etag";
        record._e2eEncryptionStatus = status;
        record._e2eMangledName = mangledName;
        QVERIFY(_e2ee.journal()->setFileRecord(record));
    }

    JournalStatus recordStatus(const QString &path)
    {
        SyncJournalFileRecord record;
        _e2ee.journal()->getFileRecord(path, &record);
        return record.isValid() ? record._e2eEncryptionStatus : JournalStatus(-1);
    }

    // Runs the job to its one finished: the status, the encryption status and the error text.
    std::tuple<int, ItemStatus, QString> run(EncryptFolderJob &job)
    {
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        if (!finished.wait(30000)) {
            return {-1, ItemStatus::NotEncrypted, QStringLiteral("no answer")};
        }
        QTest::qWait(50);
        if (finished.count() != 1) {
            return {-1, ItemStatus::NotEncrypted, QStringLiteral("more than one answer")};
        }
        return {finished[0][0].toInt(), finished[0][1].value<ItemStatus>(), job.errorString()};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_e2ee.start());
    }

    void init()
    {
        _e2ee.reset();
    }

    void cleanup() { _e2ee.closeJournal(); }

    void cleanupTestCase()
    {
        _e2ee.stop();
    }

    // As the settings page does it: flag, journal, then lock, store and unlock.
    void aFolderIsEncrypted_data()
    {
        QTest::addColumn<int>("recorded"); // the record's status before, -1 for none
        QTest::addColumn<int>("expected"); // after, -1 for none
        QTest::newRow("no record") << -1 << -1;
        QTest::newRow("unencrypted record") << int(JournalStatus::NotEncrypted) << int(JournalStatus::EncryptedMigratedV2_0);
        QTest::newRow("encrypted record") << int(JournalStatus::Encrypted) << int(JournalStatus::Encrypted);
        QTest::newRow("1.2 record") << int(JournalStatus::EncryptedMigratedV1_2) << int(JournalStatus::EncryptedMigratedV1_2);
    }
    void aFolderIsEncrypted()
    {
        QFETCH(int, recorded);
        QFETCH(int, expected);
        const QString path = QStringLiteral("gui-%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QByteArray fileId = makeFolder(path);
        if (recorded >= 0) {
            writeRecord(path, fileId, JournalStatus(recorded));
        }
        EncryptFolderJob job(_e2ee.alice().account, _e2ee.journal(), path, path, QStringLiteral("/"), fileId);
        const auto [status, encryption, error] = run(job);
        QCOMPARE(status, int(EncryptFolderJob::Success));
        QCOMPARE(encryption, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(error, QString());
        QCOMPARE(int(recordStatus(path)), expected);
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), (QStringList{QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"),
                                          QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock")}));
        QVERIFY(state().files(QStringLiteral("alice"))->metadata({path}).encrypted);
        const auto folder = state().e2eeFolder(QString::fromLatin1(fileId));
        QVERIFY(folder.metadata);
        QVERIFY(folder.lockToken.isEmpty());
        QVERIFY(_e2ee.journal()->e2EeLockedFolders().isEmpty());

        // The stored metadata is the folder's own, readable by its user, as a top-level folder.
        const QByteArray reply = Test::metadataReply(*folder.metadata);
        FolderMetadata read(_e2ee.alice().account, QStringLiteral("/"), reply, RootEncryptedFolderInfo::makeDefault(),
                            folder.signature, FolderMetadata::FolderType::Root);
        QSignalSpy complete(&read, &FolderMetadata::setupComplete);
        QVERIFY(complete.wait(10000));
        QVERIFY(read.isValid());
        QVERIFY(read.isRootEncryptedFolder());
    }

    // As the remote mkdir does it: the record of the new directory is created from the item.
    void aNewDirectoryGetsItsRecord()
    {
        const QByteArray fileId = makeFolder(QStringLiteral("made"));
        QTemporaryDir local;
        QSet<QString> blackList;
        TandrelPropagator propagator(_e2ee.alice().account, local.path(), QStringLiteral("/"), _e2ee.journal(), blackList);
        SyncOptions options;
        options._vfs = QSharedPointer<Test::TestVfs>::create();
        propagator.setSyncOptions(options);
        QVERIFY(QDir(local.path()).mkpath(QStringLiteral("made")));
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("made");
        item->_type = VorelEnums::ItemTypeDirectory;
        item->_fileId = fileId;
        item->_etag = "etag";
        EncryptFolderJob job(_e2ee.alice().account, _e2ee.journal(), QStringLiteral("made"), item->_file, QStringLiteral("/"),
                             fileId, &propagator, item);
        QCOMPARE(std::get<0>(run(job)), int(EncryptFolderJob::Success));
        QCOMPARE(item->_e2eEncryptionStatus, ItemStatus::EncryptedMigratedV2_0);
        QCOMPARE(recordStatus(QStringLiteral("made")), JournalStatus::EncryptedMigratedV2_0);
    }

    // A directory made inside an encrypted folder gets metadata bound to the top folder's.
    void aNestedFolderGetsNestedMetadata()
    {
        const QByteArray topId = makeFolder(QStringLiteral("top"));
        EncryptFolderJob top(_e2ee.alice().account, _e2ee.journal(), QStringLiteral("top"), QStringLiteral("top"),
                             QStringLiteral("/"), topId);
        writeRecord(QStringLiteral("top"), topId, JournalStatus::NotEncrypted);
        QCOMPARE(std::get<0>(run(top)), int(EncryptFolderJob::Success));

        const QByteArray nestedId = makeFolder(QStringLiteral("top/inner"));
        // Below an encrypted folder a directory goes by the name its parent's metadata gives it.
        writeRecord(QStringLiteral("top/inner"), nestedId, JournalStatus::NotEncrypted, "top/inner");
        EncryptFolderJob nested(_e2ee.alice().account, _e2ee.journal(), QStringLiteral("top/inner"), QStringLiteral("top/inner"),
                                QStringLiteral("/"), nestedId);
        QCOMPARE(std::get<0>(run(nested)), int(EncryptFolderJob::Success));
        const auto stored = state().e2eeFolder(QString::fromLatin1(nestedId)).metadata;
        QVERIFY(stored);
        // A nested document names no users: the keys come from the top folder.
        QVERIFY(!QJsonDocument::fromJson(*stored).object().contains(QStringLiteral("users")));
        QVERIFY(QJsonDocument::fromJson(*state().e2eeFolder(QString::fromLatin1(topId)).metadata)
                    .object()
                    .contains(QStringLiteral("users")));
    }

    // The sync folder, and with it its journal, may go while the server sets the flag: the job
    // then ends in an error, touches no freed journal and stores no metadata.
    void journalGoneWhileFlagging()
    {
        const QString path = QStringLiteral("gone");
        const QByteArray fileId = makeFolder(path);
        auto slow = Test::faultOn("PUT", QStringLiteral("*/encrypted/*"));
        slow.delayMs = 300;
        state().addFault(slow);
        EncryptFolderJob job(_e2ee.alice().account, _e2ee.journal(), path, path, QStringLiteral("/"), fileId);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        _e2ee.closeJournal();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), int(EncryptFolderJob::Error));
        QCOMPARE(job.errorString(), QStringLiteral("The sync folder was removed while the folder was being encrypted."));
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), QStringList{QStringLiteral("PUT encrypted")});
        QVERIFY(!state().e2eeFolder(QString::fromLatin1(fileId)).metadata);
    }

    void refusalsEndInError_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("glob");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: the server's own text
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("flag refused") << QByteArray("PUT") << QStringLiteral("*/encrypted/*") << 403 << QString()
                                      << QStringList{QStringLiteral("PUT encrypted")};
        QTest::newRow("lock refused") << QByteArray("POST") << QStringLiteral("*/lock/*") << 423
                                      << QStringLiteral("Error locking folder.")
                                      << QStringList{QStringLiteral("PUT encrypted"), QStringLiteral("POST lock")};
        QTest::newRow("store refused") << QByteArray("POST") << QStringLiteral("*/meta-data/*") << 500
                                       << QStringLiteral("Failed to upload metadata")
                                       << QStringList{QStringLiteral("PUT encrypted"), QStringLiteral("POST lock"),
                                                      QStringLiteral("POST meta-data"), QStringLiteral("DELETE lock")};
    }
    void refusalsEndInError()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, glob);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QStringList, calls);
        const QString path = QStringLiteral("refused-%1").arg(status);
        const QByteArray fileId = makeFolder(path);
        Test::answer(_e2ee.server(), method, glob, status, R"({"ocs":{"meta":{"message":"No, not you"}}})");
        EncryptFolderJob job(_e2ee.alice().account, _e2ee.journal(), path, path, QStringLiteral("/"), fileId);
        const auto [result, encryption, text] = run(job);
        QCOMPARE(result, int(EncryptFolderJob::Error));
        QCOMPARE(encryption, ItemStatus::NotEncrypted);
        if (error.isEmpty()) {
            QVERIFY(!text.isEmpty());
        } else {
            QCOMPARE(text, error);
        }
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), calls);
        QVERIFY(state().e2eeFolder(QString::fromLatin1(fileId)).lockToken.isEmpty());
        QVERIFY(!state().e2eeFolder(QString::fromLatin1(fileId)).metadata);
    }
};

QTEST_GUILESS_MAIN(TestEncryptFolderJob)
#include "tst_encryptfolderjob.moc"
