// The encrypted steps of a run called directly, with a propagator over alice's account and a
// journal: what they do without an encrypted folder above them, the entries an upload makes
// or reuses and its cipher text, the entry lookups by name, the decryption of a download and
// its clean-up, the deletes of one item and of a top-level folder, the metadata update job
// with file drops and its refusals, and a failed migration.

#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "encryptfolderjob.h"
#include "propagatedownloadencrypted.h"
#include "propagateremotedeleteencrypted.h"
#include "propagateremotedeleteencryptedrootfolder.h"
#include "propagateuploadencrypted.h"
#include "syncjournalfilerecord.h"
#include "tandrelpropagator.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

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
        // The version on the server now, as a run that synced it would have it on record.
        const QString onServer = mangledName.isEmpty() ? path : QString::fromUtf8(mangledName);
        record._etag = _e2ee.state().files(QStringLiteral("alice"))->etag(onServer.split(QLatin1Char('/')));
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

    static SyncFileItemPtr folderItem(const QString &path)
    {
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_type = VorelEnums::ItemTypeDirectory;
        return item;
    }

    // The entry an upload of path into the case's folder writes: its encrypted name, after the upload
    // was finalized and the folder unlocked.
    QString upload(const QString &path, const QByteArray &contents)
    {
        if (!Test::writeFile(_local->path() + QLatin1Char('/'), path, contents)) {
            return {};
        }
        return uploadExisting(path);
    }

    // The same for what already is at path locally, a file or a folder. A file's cipher text
    // lies in a folder that only its owner may enter, and is gone once the folder is unlocked.
    QString uploadExisting(const QString &path)
    {
        PropagateUploadEncrypted step(&propagator(), _enc, fileItem(path));
        QSignalSpy finalized(&step, &PropagateUploadEncrypted::finalized);
        step.start();
        if (!finalized.wait(30000)) {
            return {};
        }
        const QString cipherText = finalized[0][0].toString();
        const bool isFile = QFileInfo(_local->path() + QLatin1Char('/') + path).isFile();
        constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        if (isFile && (!QFileInfo::exists(cipherText) || (QFileInfo(QFileInfo(cipherText).path()).permissions() & others))) {
            qWarning() << "cipher text missing or in a folder open to others:" << cipherText;
            return {};
        }
        QSignalSpy unlocked(&step, &PropagateUploadEncrypted::folderUnlocked);
        step.unlockFolder();
        if (!unlocked.wait(30000) || (isFile && QFileInfo::exists(cipherText))) {
            return {};
        }
        return finalized[0][1].toString();
    }

    // The case's folder encrypted, with a.txt uploaded into it, on the server and in the
    // journal; a.txt's encrypted name.
    QString folderWithOneFile()
    {
        encryptFolder();
        const QString name = upload(inEnc(QStringLiteral("a.txt")), "alpha");
        if (name.isEmpty() || !Test::writeFile(_e2ee.files() + QLatin1Char('/'), name, "cipher text")) {
            return {};
        }
        writeRecord(inEnc(QStringLiteral("a.txt")), VorelEnums::ItemTypeFile, JournalStatus::EncryptedMigratedV2_0,
                    name.toUtf8());
        return name;
    }

    SyncFileItemPtr topLevelItem()
    {
        auto item = folderItem(_enc);
        item->_fileId = _e2ee.fileId(_enc);
        item->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        return item;
    }

    // The server loses the metadata of the case's folder.
    void forgetMetadata()
    {
        _e2ee.state().changeE2eeFolder(QString::fromLatin1(_e2ee.fileId(_enc)),
                                       [](TestServer::E2eeFolder &folder) { folder.metadata.reset(); });
    }

    // Runs a delete step to its finished signal: its success, or nothing when it did not end
    // exactly once.
    static std::optional<bool> finish(BasePropagateRemoteDeleteEncrypted &step)
    {
        QSignalSpy finished(&step, &BasePropagateRemoteDeleteEncrypted::finished);
        step.start();
        if (!finished.wait(30000)) {
            return std::nullopt;
        }
        QTest::qWait(50); // time for a second signal
        return finished.count() == 1 ? std::optional<bool>(finished[0][0].toBool()) : std::nullopt;
    }

    // The entry of the case's folder metadata on the server under encryptedName, found as a
    // download finds it.
    std::optional<FolderMetadata::EncryptedFile> entryOf(const QString &encryptedName)
    {
        PropagateDownloadEncrypted step(&propagator(), fileItem(inEnc(QStringLiteral("a.txt")), encryptedName));
        QSignalSpy found(&step, &PropagateDownloadEncrypted::fileMetadataFound);
        QSignalSpy failed(&step, &PropagateDownloadEncrypted::failed);
        step.start();
        if (!QTest::qWaitFor([&] { return found.count() + failed.count() > 0; }, 30000) || found.count() != 1
            || !failed.isEmpty()) {
            return std::nullopt;
        }
        return step.encryptedInfo();
    }

    // A guest's file drop in the metadata of the case's folder, as the server keeps it; its
    // random name.
    QString dropFile(const QString &fileName)
    {
        ClientSideEncryption &e2e = *_e2ee.alice().account->e2e();
        const auto base64 = [](int size) { return QString::fromLatin1(EncryptionHelper::generateRandom(size).toBase64()); };
        const QJsonObject file{{QStringLiteral("filename"), fileName},
                               {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                               {QStringLiteral("key"), base64(16)},
                               {QStringLiteral("nonce"), base64(16)},
                               {QStringLiteral("authenticationTag"), base64(16)}};
        const QString name = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        const QJsonObject entry = Test::fileDropEntry(file, {{QStringLiteral("alice"), e2e.getCertificate().toPem()}},
                                                      EncryptionHelper::generateRandom(16), e2e);
        return _e2ee.state().addE2eeFileDrop(QString::fromLatin1(_e2ee.fileId(_enc)), name, entry) ? name : QString();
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

        auto folder = folderItem(QStringLiteral("plain"));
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

        const auto find = [this](const QString &encryptedName) { return entryOf(encryptedName).has_value(); };
        const QString randomPart = first.section(QLatin1Char('/'), -1);
        QVERIFY(find(first));
        QVERIFY(!find(inEnc(randomPart.toUpper())));
        QVERIFY(!find(inEnc(QString(32, QLatin1Char('0')))));
    }

    // An upload of a file that has an entry keeps the entry's name, key and MIME type and
    // seals the new content under a fresh IV; a folder's entry is the directory type, without tag.
    void entriesKeepTheirKeyAndGetAFreshIv()
    {
        encryptFolder();
        const QString name = upload(inEnc(QStringLiteral("a.txt")), "alpha");
        const auto first = entryOf(name);
        QVERIFY(first);
        QCOMPARE(first->encryptionKey.size(), 16);
        QCOMPARE(first->initializationVector.size(), 16);
        QCOMPARE(first->authenticationTag.size(), 16);
        QCOMPARE(first->mimetype, QByteArray("text/plain"));

        QCOMPARE(upload(inEnc(QStringLiteral("a.txt")), "alpha, edited"), name);
        const auto second = entryOf(name);
        QVERIFY(second);
        QCOMPARE(second->originalFilename, QStringLiteral("a.txt"));
        QCOMPARE(second->encryptionKey, first->encryptionKey);
        QCOMPARE(second->mimetype, first->mimetype);
        QCOMPARE(second->initializationVector.size(), 16);
        QVERIFY(second->initializationVector != first->initializationVector);
        QVERIFY(second->authenticationTag != first->authenticationTag);

        QVERIFY(QDir(_local->path()).mkpath(inEnc(QStringLiteral("photos"))));
        const QString folderName = uploadExisting(inEnc(QStringLiteral("photos")));
        QCOMPARE(folderName.size(), _enc.size() + 1 + 32);
        const auto folder = entryOf(folderName);
        QVERIFY(folder);
        QCOMPARE(folder->originalFilename, QStringLiteral("photos"));
        QVERIFY(folder->isDirectory()); // the 2.0 format keeps a folder's name only
        QVERIFY(folder->authenticationTag.isEmpty());
    }

    // A refused metadata upload ends the step with error(), and the cipher text made for the
    // transfer that will not come is removed at once.
    void aRefusedMetadataUploadLeavesNoCipherText()
    {
        encryptFolder();
        auto rule = Test::faultOn("PUT", QStringLiteral("*/meta-data/") + QString::fromLatin1(_e2ee.fileId(_enc)));
        rule.status = 500;
        _e2ee.state().addFault(rule);
        QVERIFY(Test::writeFile(_local->path() + QLatin1Char('/'), inEnc(QStringLiteral("a.txt")), "alpha"));
        const SyncFileItemPtr item = fileItem(inEnc(QStringLiteral("a.txt")));
        PropagateUploadEncrypted step(&propagator(), _enc, item);
        QSignalSpy error(&step, &PropagateUploadEncrypted::error);
        QSignalSpy finalized(&step, &PropagateUploadEncrypted::finalized);
        step.start();
        QVERIFY(error.wait(30000));
        QVERIFY(finalized.isEmpty());
        const QString name = item->_encryptedFileName.section(QLatin1Char('/'), -1);
        QCOMPARE(name.size(), 32);
        QDirIterator it(QDir::tempPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QVERIFY2(it.next().section(QLatin1Char('/'), -1) != name, qPrintable(it.filePath()));
        }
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
        const QString name = folderWithOneFile();
        QVERIFY(!name.isEmpty());
        forgetMetadata();
        _e2ee.state().clearRequests();

        PropagateRemoteDeleteEncryptedRootFolder step(&propagator(), topLevelItem(), nullptr);
        QVERIFY(finish(step) == true);
        QVERIFY(!QFileInfo::exists(_e2ee.files() + QLatin1Char('/') + _enc));
        QVERIFY(Test::e2eeFolderCalls(_e2ee.server()).contains(QStringLiteral("DELETE encrypted")));
        SyncJournalFileRecord record;
        QVERIFY(_e2ee.journal()->getFileRecord(_enc, &record));
        QVERIFY(!record.isValid());
        QVERIFY(_e2ee.journal()->getFileRecord(inEnc(QStringLiteral("a.txt")), &record));
        QVERIFY(!record.isValid());
    }

    // A child that cannot be deleted keeps the top-level folder with its flag, and the
    // metadata as it was, so that the child stays readable; the lock is released and the
    // step fails with the first error.
    void aTopLevelFolderWhoseChildFailsStays()
    {
        const QString name = folderWithOneFile();
        QVERIFY(!name.isEmpty());
        const QString id = QString::fromLatin1(_e2ee.fileId(_enc));
        const auto before = _e2ee.state().e2eeFolder(id);
        auto rule = Test::faultOn("DELETE", QStringLiteral("*/") + name);
        rule.status = 200;
        _e2ee.state().addFault(rule);
        _e2ee.state().clearRequests();

        PropagateRemoteDeleteEncryptedRootFolder step(&propagator(), topLevelItem(), nullptr);
        QVERIFY(finish(step) == false);
        QCOMPARE(step.errorString(),
                 QStringLiteral("Wrong HTTP code returned by server. Expected 204, but received \"200 OK\"."));
        _e2ee.state().clearFaults();

        QVERIFY(QFileInfo::exists(_e2ee.files() + QLatin1Char('/') + name));
        QVERIFY(_e2ee.state().files(QStringLiteral("alice"))->metadata({_enc}).encrypted);
        QVERIFY(!Test::e2eeFolderCalls(_e2ee.server()).contains(QStringLiteral("DELETE encrypted")));
        const auto after = _e2ee.state().e2eeFolder(id);
        QVERIFY(after.lockToken.isEmpty());
        QCOMPARE(after.metadata, before.metadata);
        QVERIFY(entryOf(name));
    }

    // Another device writes into a top-level folder while its delete runs: before the step,
    // once the step has fetched the metadata (the lock not yet taken), or once the children
    // are gone and the folder's flag cleared. What it wrote stays, and with it the folder,
    // encrypted, and what the step had not deleted yet with the metadata naming it; the
    // lock is released and the step is refused as having met what this run did not see.
    // Left alone, the step deletes the folder, each DELETE naming the version on record.
    void aTopLevelFolderKeepsWhatAnotherDeviceWrote_data()
    {
        QTest::addColumn<QByteArray>("method"); // of the request the other device writes during
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("childKept");
        QTest::addColumn<QString>("folderName"); // empty: the case's plain name

        const QString composed = QStringLiteral("\u00dcbersicht \u65e5\u672c\u8a9e \u00e9t\u00e9");
        const QString decomposed = QStringLiteral("U\u0308bersicht e\u0301te\u0301 \U0001F389");
        QTest::newRow("left alone") << QByteArray() << QString() << QString() << false << QString();
        QTest::newRow("left alone, non-ASCII") << QByteArray() << QString() << QString() << false << decomposed;
        QTest::newRow("new file before") << QByteArray() << QString() << QStringLiteral("new") << true << QString();
        QTest::newRow("edit before") << QByteArray() << QString() << QStringLiteral("edit") << true << composed;
        QTest::newRow("new file before the lock") << QByteArray("GET") << QStringLiteral("*/meta-data/*")
                                                  << QStringLiteral("new") << true << decomposed;
        QTest::newRow("edit before the lock") << QByteArray("GET") << QStringLiteral("*/meta-data/*")
                                              << QStringLiteral("edit") << true << QString();
        QTest::newRow("new file after the flag") << QByteArray("DELETE") << QStringLiteral("*/encrypted/*")
                                                 << QStringLiteral("new") << false << composed;
    }
    void aTopLevelFolderKeepsWhatAnotherDeviceWrote()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, glob);
        QFETCH(QString, change);
        QFETCH(bool, childKept);
        QFETCH(QString, folderName);
        if (!folderName.isEmpty()) {
            _enc = folderName + QString::number(_cases);
        }
        const QString name = folderWithOneFile();
        QVERIFY(!name.isEmpty());
        const QString id = QString::fromLatin1(_e2ee.fileId(_enc));
        const auto before = _e2ee.state().e2eeFolder(id);
        const QString root = _e2ee.files() + QLatin1Char('/');
        const QString added = inEnc(QString::fromLatin1(EncryptionHelper::generateRandomFilename()));
        const QByteArray recorded = _e2ee.state().files(QStringLiteral("alice"))->etag(name.split(QLatin1Char('/')));
        const auto write = [root, change, name, added] {
            if (change == QLatin1String("new")) {
                Test::writeFile(root, added, "another device's cipher text");
            } else if (change == QLatin1String("edit")) {
                Test::writeFile(root, name, "another device's new cipher text");
            }
        };
        if (method.isEmpty()) {
            write();
        } else {
            auto rule = Test::faultOn(method, glob);
            rule.times = 1;
            rule.hook = [write](const TestServer::HttpRequest &) { write(); };
            _e2ee.state().addFault(rule);
        }
        _e2ee.state().clearRequests();

        PropagateRemoteDeleteEncryptedRootFolder step(&propagator(), topLevelItem(), nullptr);
        const bool refused = !change.isEmpty();
        QVERIFY(finish(step) == !refused);
        QCOMPARE(step.foundUnseen(), refused);
        const auto after = _e2ee.state().e2eeFolder(id);
        QVERIFY(after.lockToken.isEmpty());
        for (const auto &request : _e2ee.state().requests()) {
            if (request.method == "DELETE" && request.path.endsWith(name)) {
                QCOMPARE(request.headers.value("If-Match"), '"' + recorded + '"');
            }
        }
        if (!refused) {
            QVERIFY(!QFileInfo::exists(root + _enc));
            return;
        }
        QCOMPARE(step.errorString(),
                 QStringLiteral("The encrypted folder %1 was not deleted: the server holds items this sync has not "
                                "seen yet.").arg(_enc));
        QVERIFY(_e2ee.state().files(QStringLiteral("alice"))->metadata({_enc}).encrypted);
        QCOMPARE(QFileInfo::exists(root + added), change == QLatin1String("new"));
        QCOMPARE(QFileInfo::exists(root + name), childKept);
        if (childKept) {
            QCOMPARE(after.metadata, before.metadata);
            QVERIFY(entryOf(name));
        }
    }

    // Metadata that is current, or no metadata on the server at all, needs no update: the job
    // fails the item without taking a lock.
    void currentMetadataIsNotRewritten_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("current") << true;
        QTest::newRow("none on the server") << false;
    }
    void currentMetadataIsNotRewritten()
    {
        QFETCH(bool, onServer);
        encryptFolder();
        if (!onServer) {
            forgetMetadata();
        }
        auto folder = folderItem(_enc);
        UpdateE2eeFolderMetadataJob update(&propagator(), folder, folder->_file);
        QCOMPARE(update.encryptedRemotePath(), _enc);
        QSignalSpy updated(&update, &PropagatorJob::finished);
        QVERIFY(update.scheduleSelfOrChild());
        QVERIFY(updated.wait(30000));
        QCOMPARE(updated[0][0].value<SyncFileItem::Status>(), SyncFileItem::FatalError);
        QCOMPARE(folder->_errorString, QStringLiteral("Failed to update folder metadata."));
        QVERIFY(!Test::e2eeFolderCalls(_e2ee.server()).contains(QStringLiteral("POST lock")));
    }

    // A guest's file drop in the metadata: the job moves it into the folder's files, stores
    // the metadata under a lock it releases, and has the folder listed again by another run;
    // a refused lock fails the item with the server's message and merges nothing.
    void fileDropsAreMergedIntoTheFolder_data()
    {
        QTest::addColumn<int>("lockStatus");
        QTest::newRow("merged") << 0;
        QTest::newRow("lock refused") << 500;
    }
    void fileDropsAreMergedIntoTheFolder()
    {
        QFETCH(int, lockStatus);
        encryptFolder();
        const QString dropped = dropFile(QStringLiteral("dropped.txt"));
        QVERIFY(!dropped.isEmpty());
        if (lockStatus != 0) {
            auto rule = Test::faultOn("POST", QStringLiteral("*/lock/*"));
            rule.status = lockStatus;
            _e2ee.state().addFault(rule);
        }
        auto folder = folderItem(_enc);
        UpdateE2eeFolderMetadataJob update(&propagator(), folder, folder->_file);
        QSignalSpy updated(&update, &PropagatorJob::finished);
        QVERIFY(update.scheduleSelfOrChild());
        QVERIFY(updated.wait(30000));
        QTest::qWait(50);
        QCOMPARE(updated.count(), 1);

        const auto expected = lockStatus == 0 ? SyncFileItem::Success : SyncFileItem::FatalError;
        QCOMPARE(updated[0][0].value<SyncFileItem::Status>(), expected);
        QCOMPARE(folder->_status, expected);
        QCOMPARE(folder->_errorString.isEmpty(), lockStatus == 0);
        SyncJournalFileRecord record;
        QVERIFY(_e2ee.journal()->getFileRecord(_enc, &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(propagator()._anotherSyncNeeded);

        _e2ee.state().clearFaults();
        const auto stored = _e2ee.state().e2eeFolder(QString::fromLatin1(_e2ee.fileId(_enc)));
        QVERIFY(stored.lockToken.isEmpty());
        QCOMPARE(QJsonDocument::fromJson(stored.metadata.value_or("")).object().contains(QStringLiteral("filedrop")),
                 lockStatus != 0);
        const auto merged = entryOf(inEnc(dropped));
        QCOMPARE(merged.has_value(), lockStatus == 0);
        if (merged) {
            QCOMPARE(merged->originalFilename, QStringLiteral("dropped.txt"));
        }
    }

    // A migration whose users job fails hands the failure to its parent as NormalError with
    // that job's message; the item's own status stays as it was and the folder is unlocked.
    void aFailedMigrationKeepsTheItemStatus()
    {
        encryptFolder();
        auto rule = Test::faultOn("PUT", QStringLiteral("*/meta-data/") + QString::fromLatin1(_e2ee.fileId(_enc)));
        rule.status = 500;
        _e2ee.state().addFault(rule);
        auto folder = folderItem(_enc);
        UpdateMigratedE2eeMetadataJob job(&propagator(), folder, propagator().remotePath() + _enc,
                                          propagator().remotePath());
        QSignalSpy finished(&job, &PropagatorJob::finished);
        QVERIFY(job.scheduleSelfOrChild());
        QVERIFY(finished.wait(30000));
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        QCOMPARE(folder->_status, SyncFileItem::NoStatus);
        QVERIFY2(folder->_errorString.startsWith(QStringLiteral("Error updating metadata for a folder")),
                 qPrintable(folder->_errorString));
        QVERIFY(_e2ee.state().e2eeFolder(QString::fromLatin1(_e2ee.fileId(_enc))).lockToken.isEmpty());
    }

    // One item inside the folder: its entry leaves the metadata, stored under a lock whose
    // token the DELETE carries; an item the metadata does not name, or one in a folder
    // without metadata, is deleted at once without a lock. The journal forgets the item.
    void deletingOneItem_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::newRow("entry") << QStringLiteral("entry");
        QTest::newRow("no entry") << QStringLiteral("no entry");
        QTest::newRow("no metadata") << QStringLiteral("none");
    }
    void deletingOneItem()
    {
        QFETCH(QString, metadata);
        encryptFolder();
        const QString kept = upload(inEnc(QStringLiteral("a.txt")), "alpha");
        QVERIFY(!kept.isEmpty());
        const bool named = metadata == QLatin1String("entry");
        const QString plain = inEnc(named ? QStringLiteral("a.txt") : QStringLiteral("b.txt"));
        const QString name =
            named ? kept : inEnc(QString::fromLatin1(EncryptionHelper::generateRandomFilename()));
        QVERIFY(Test::writeFile(_e2ee.files() + QLatin1Char('/'), name, "cipher text"));
        writeRecord(plain, VorelEnums::ItemTypeFile, JournalStatus::EncryptedMigratedV2_0, name.toUtf8());
        if (metadata == QLatin1String("none")) {
            forgetMetadata();
        }
        _e2ee.state().clearRequests();

        PropagateRemoteDeleteEncrypted step(&propagator(), fileItem(plain, name), nullptr);
        QVERIFY(finish(step) == true);
        QVERIFY(!QFileInfo::exists(_e2ee.files() + QLatin1Char('/') + name));
        SyncJournalFileRecord record;
        QVERIFY(_e2ee.journal()->getFileRecord(plain, &record));
        QVERIFY(!record.isValid());

        const QStringList calls = Test::e2eeFolderCalls(_e2ee.server());
        QCOMPARE(calls.filter(QStringLiteral("lock")),
                 named ? (QStringList{QStringLiteral("POST lock"), QStringLiteral("DELETE lock")}) : QStringList());
        int deletes = 0;
        for (const auto &request : _e2ee.state().requests()) {
            if (request.method == "DELETE" && request.path.endsWith(name)) {
                ++deletes;
                QCOMPARE(request.headers.value("X-CR-Skip-Trashbin"), QByteArray("true"));
                QCOMPARE(request.headers.value("e2e-token").isEmpty(), !named);
            }
        }
        QCOMPARE(deletes, 1);
        if (metadata != QLatin1String("none")) {
            QCOMPARE(entryOf(kept).has_value(), !named);
        }
    }
};

QTEST_GUILESS_MAIN(TestE2eePropagationSteps)
#include "tst_e2eepropagationsteps.moc"
