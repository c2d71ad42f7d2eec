// The encrypted steps of a run called directly, with a propagator over alice's account and a
// journal: what they do without an encrypted folder above them, the entry lookups by name,
// the decryption of a download and its clean-up, and the metadata update job's refusals.

#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "encryptfolderjob.h"
#include "propagatedownloadencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "propagateuploadencrypted.h"
#include "syncjournalfilerecord.h"
#include "tandrelpropagator.h"
#include "testutils.h"
#include "updatee2eefoldermetadatajob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;

class TestE2eePropagationSteps : public QObject
{
    Q_OBJECT

    Test::E2eeFolderFixture _e2ee;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<TandrelPropagator> _propagator;
    QSet<QString> _bulkUploadBlackList;
    QString _enc; // the encrypted folder of the test case, a new one each time
    int _cases = 0;

    QString inEnc(const QString &name) const { return _enc + QLatin1Char('/') + name; }

    TandrelPropagator &propagator() { return *_propagator; }

    void writeRecord(const QString &path, VorelEnums::ItemType type, JournalStatus status,
                     const QByteArray &mangledName = {})
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._fileId = _e2ee.fileId(mangledName.isEmpty() ? path : QString::fromUtf8(mangledName));
        record._etag = "etag";
        record._e2eEncryptionStatus = status;
        record._e2eMangledName = mangledName;
        QVERIFY(_e2ee.journal()->setFileRecord(record));
    }

    // The case's folder encrypted on the server, with its metadata, and in the journal.
    void encryptFolder()
    {
        const QByteArray id = _e2ee.makeFolder(_enc);
        QVERIFY(QDir(_local->path()).mkpath(_enc));
        writeRecord(_enc, VorelEnums::ItemTypeDirectory, JournalStatus::NotEncrypted);
        EncryptFolderJob job(_e2ee.alice().account, _e2ee.journal(), _enc, _enc, QStringLiteral("/"), id);
        QSignalSpy finished(&job, &EncryptFolderJob::finished);
        job.start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished[0][0].toInt(), int(EncryptFolderJob::Success));
        _e2ee.state().clearRequests();
    }

    static SyncFileItemPtr fileItem(const QString &path, const QString &encryptedName = {})
    {
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_type = VorelEnums::ItemTypeFile;
        item->_encryptedFileName = encryptedName;
        return item;
    }

    // The entry an upload of path into the case's folder writes: its encrypted name, after the upload
    // was finalized and the folder unlocked.
    QString upload(const QString &path, const QByteArray &contents)
    {
        if (!Test::writeFile(_local->path() + QLatin1Char('/'), path, contents)) {
            return {};
        }
        PropagateUploadEncrypted step(&propagator(), _enc, fileItem(path));
        QSignalSpy finalized(&step, &PropagateUploadEncrypted::finalized);
        step.start();
        if (!finalized.wait(30000)) {
            return {};
        }
        QSignalSpy unlocked(&step, &PropagateUploadEncrypted::folderUnlocked);
        step.unlockFolder();
        if (!unlocked.wait(30000)) {
            return {};
        }
        return finalized[0][1].toString();
    }

private slots:
    void initTestCase() { QVERIFY(_e2ee.start()); }

    void init()
    {
        _e2ee.reset();
        _enc = QStringLiteral("enc%1").arg(++_cases);
        _local = std::make_unique<QTemporaryDir>();
        _propagator = std::make_unique<TandrelPropagator>(_e2ee.alice().account, _local->path() + QLatin1Char('/'),
                                                          QStringLiteral("/"), _e2ee.journal(), _bulkUploadBlackList);
    }

    void cleanup()
    {
        _propagator.reset();
        _e2ee.closeJournal();
    }

    void cleanupTestCase() { _e2ee.stop(); }

    // Without an encrypted folder above the item, every step ends at once and asks the
    // server nothing; the upload step reports no lock before it started.
    void nothingIsSentWithoutAnEncryptedFolder()
    {
        PropagateUploadEncrypted upload(&propagator(), QStringLiteral("plain"), fileItem(QStringLiteral("plain/a.txt")));
        QVERIFY(upload.folderToken().isEmpty());
        QVERIFY(!upload.isFolderLocked());
        QVERIFY(!upload.isUnlockRunning());
        QSignalSpy uploadError(&upload, &PropagateUploadEncrypted::error);
        upload.start();
        QCOMPARE(uploadError.count(), 1);

        PropagateDownloadEncrypted download(&propagator(), fileItem(QStringLiteral("plain/a.txt"), QStringLiteral("plain/x")));
        QSignalSpy downloadFailed(&download, &PropagateDownloadEncrypted::failed);
        download.start();
        QCOMPARE(downloadFailed.count(), 1);

        auto folder = SyncFileItemPtr::create();
        folder->_file = QStringLiteral("plain");
        folder->_type = VorelEnums::ItemTypeDirectory;
        UpdateE2eeFolderMetadataJob update(&propagator(), folder, folder->_file);
        QSignalSpy updated(&update, &PropagatorJob::finished);
        QVERIFY(update.scheduleSelfOrChild());
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated[0][0].value<SyncFileItem::Status>(), SyncFileItem::FatalError);
        QCOMPARE(folder->_errorString, QStringLiteral("Failed to update folder metadata."));
        QVERIFY(!update.scheduleSelfOrChild());

        QVERIFY(_e2ee.state().requests().isEmpty());
    }

    // Names are matched exactly: an upload under the same name reuses the entry's random
    // name, another letter case makes a new entry; the download step finds an entry by the
    // last part of the item's encrypted path only.
    void entriesAreFoundByExactName()
    {
        encryptFolder();
        const QString first = upload(inEnc(QStringLiteral("a.txt")), "alpha");
        QVERIFY(first.startsWith(_enc + QLatin1Char('/')));
        QCOMPARE(first.size(), _enc.size() + 1 + 32);
        QCOMPARE(upload(inEnc(QStringLiteral("a.txt")), "alpha again"), first);
        const QString other = upload(inEnc(QStringLiteral("A.txt")), "other");
        QVERIFY(!other.isEmpty());
        QVERIFY(other != first);

        const auto find = [this](const QString &encryptedName) {
            PropagateDownloadEncrypted step(&propagator(), fileItem(inEnc(QStringLiteral("a.txt")), encryptedName));
            QSignalSpy found(&step, &PropagateDownloadEncrypted::fileMetadataFound);
            QSignalSpy failed(&step, &PropagateDownloadEncrypted::failed);
            step.start();
            QTest::qWaitFor([&] { return found.count() + failed.count() > 0; }, 30000);
            return found.count() == 1 && failed.isEmpty();
        };
        const QString randomPart = first.section(QLatin1Char('/'), -1);
        QVERIFY(find(first));
        QVERIFY(!find(inEnc(randomPart.toUpper())));
        QVERIFY(!find(inEnc(QString(32, QLatin1Char('0')))));
    }

    // decryptFile: a good download becomes the "_dec" file beside the target and the cipher
    // text goes; a bad one leaves neither file and says why.
    void decryptingADownload_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("tamper");
        QTest::newRow("a file") << QByteArray("some plain text") << false;
        QTest::newRow("an empty file: the bare tag") << QByteArray() << false;
        QTest::newRow("tampered") << QByteArray("some plain text") << true;
    }
    void decryptingADownload()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, tamper);
        encryptFolder();
        const QString name = upload(inEnc(QStringLiteral("a.txt")), plain);
        QVERIFY(!name.isEmpty());
        PropagateDownloadEncrypted step(&propagator(), fileItem(inEnc(QStringLiteral("a.txt")), name));
        QSignalSpy found(&step, &PropagateDownloadEncrypted::fileMetadataFound);
        step.start();
        QVERIFY(found.wait(30000));

        // The cipher text as the server keeps it: the plain text sealed with the entry.
        const auto &entry = step.encryptedInfo();
        QByteArray sealed;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(entry.encryptionKey, entry.initializationVector, plain, sealed, tag));
        if (tamper) {
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 0x01);
        }
        const QString downloaded = _local->path() + QLatin1Char('/') + inEnc(QStringLiteral(".a.txt.~download"));
        QVERIFY(Test::writeFile(_local->path() + QLatin1Char('/'), inEnc(QStringLiteral(".a.txt.~download")), sealed));
        QFile file(downloaded);

        QCOMPARE(step.decryptFile(file), !tamper);
        QVERIFY(!QFile::exists(downloaded));
        const QStringList left = QDir(_local->path() + QLatin1Char('/') + _enc).entryList(QDir::Files | QDir::Hidden);
        if (tamper) {
            QCOMPARE(left, QStringList{QStringLiteral("a.txt")});
            QVERIFY(step.errorString().contains(inEnc(QStringLiteral("a.txt"))));
            return;
        }
        QVERIFY(file.fileName().contains(QLatin1Char('/') + inEnc(QStringLiteral(".a.txt_dec.~"))));
        QFile decrypted(file.fileName());
        QVERIFY(decrypted.open(QIODevice::ReadOnly));
        QCOMPARE(decrypted.readAll(), plain);
    }

    // A top-level encrypted folder whose metadata is gone: its children are deleted, then the
    // folder itself with its flag; only then does the step report success.
    void aTopLevelFolderWithoutMetadataIsDeletedWhole()
    {
        encryptFolder();
        const QString name = upload(inEnc(QStringLiteral("a.txt")), "alpha");
        QVERIFY(!name.isEmpty());
        QVERIFY(Test::writeFile(_e2ee.files() + QLatin1Char('/'), name, "cipher text"));
        writeRecord(inEnc(QStringLiteral("a.txt")), VorelEnums::ItemTypeFile, JournalStatus::EncryptedMigratedV2_0,
                    name.toUtf8());
        const QByteArray id = _e2ee.fileId(_enc);
        _e2ee.state().changeE2eeFolder(QString::fromLatin1(id), [](TestServer::E2eeFolder &folder) {
            folder.metadata.reset();
        });
        _e2ee.state().clearRequests();

        auto item = SyncFileItemPtr::create();
        item->_file = _enc;
        item->_type = VorelEnums::ItemTypeDirectory;
        item->_fileId = id;
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        PropagateRemoteDeleteEncryptedRootFolder step(&propagator(), item, nullptr);
        QSignalSpy finished(&step, &BasePropagateRemoteDeleteEncrypted::finished);
        step.start();
        QVERIFY(finished.wait(30000));
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toBool(), true);
        QVERIFY(!QFileInfo::exists(_e2ee.files() + QLatin1Char('/') + _enc));
        QVERIFY(Test::e2eeFolderCalls(_e2ee.server()).contains(QStringLiteral("DELETE encrypted")));
        SyncJournalFileRecord record;
        QVERIFY(_e2ee.journal()->getFileRecord(_enc, &record));
        QVERIFY(!record.isValid());
        QVERIFY(_e2ee.journal()->getFileRecord(inEnc(QStringLiteral("a.txt")), &record));
        QVERIFY(!record.isValid());
    }

    // Metadata that is current needs no update: the job fails the item without taking a lock.
    void currentMetadataIsNotRewritten()
    {
        encryptFolder();
        auto folder = SyncFileItemPtr::create();
        folder->_file = _enc;
        folder->_type = VorelEnums::ItemTypeDirectory;
        UpdateE2eeFolderMetadataJob update(&propagator(), folder, folder->_file);
        QCOMPARE(update.encryptedRemotePath(), _enc);
        QSignalSpy updated(&update, &PropagatorJob::finished);
        QVERIFY(update.scheduleSelfOrChild());
        QVERIFY(updated.wait(30000));
        QCOMPARE(updated[0][0].value<SyncFileItem::Status>(), SyncFileItem::FatalError);
        QCOMPARE(folder->_errorString, QStringLiteral("Failed to update folder metadata."));
        QVERIFY(!Test::e2eeFolderCalls(_e2ee.server()).contains(QStringLiteral("POST lock")));
    }
};

QTEST_GUILESS_MAIN(TestE2eePropagationSteps)
#include "tst_e2eepropagationsteps.moc"
