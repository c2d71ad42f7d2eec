/*
 * Checks the journal record as a plain value: its defaults, the questions it answers about its
 * type and encryption, the numeric part of its file id and its comparison. No database or file is
 * involved; each test fills a record by hand and asks it. Item types and statuses are mostly given
 * as bare numbers, so giving an enumerator another value makes a test fail. The last test looks at
 * the enumerations themselves through Qt's meta-object system.
 */
#include "syncjournalfilerecord.h"

#include <QMetaEnum>
#include <QTest>

using namespace TDC;
using JournalStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;
using Change = std::function<void(SyncJournalFileRecord &)>;
// Lets a test table carry the function in a QVariant, which addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(Change)

class TestSyncJournalFileRecord : public QObject
{
    Q_OBJECT

private slots:
    // A record that was never filled must not pass for a real entry: it is invalid and of the type
    // "skip", which is neither file nor directory. The quota starts at -1, so an unknown value
    // differs from a folder with 0 bytes.
    void defaults()
    {
        const SyncJournalFileRecord rec;
        QVERIFY(!rec.isValid());
        QCOMPARE(rec._type, VorelEnums::ItemTypeSkip);
        QVERIFY(!rec.isFile());
        QVERIFY(!rec.isDirectory());
        QVERIFY(!rec.isVirtualFile());
        QVERIFY(!rec.isE2eEncrypted());
        QVERIFY(rec._remotePerm.isNull());
        QCOMPARE(rec._folderQuota.bytesUsed, -1);
        QCOMPARE(rec._folderQuota.bytesAvailable, -1);
        QVERIFY(rec._livePhotoFile.isNull());
        QVERIFY(rec._lockstate._lockToken.isNull());
    }

    // The three questions exclude each other, and for soft links and skipped items all three
    // answers are no.
    void accessorsByType_data()
    {
        // Numbers instead of enumerators, because these are the values stored in the type column
        // of a journal.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isVirtualFile");
        QTest::newRow("file") << 0 << true << false << false;
        QTest::newRow("soft link") << 1 << false << false << false;
        QTest::newRow("directory") << 2 << false << true << false;
        QTest::newRow("skip") << 3 << false << false << false;
        QTest::newRow("virtual file") << 4 << false << false << true;
        QTest::newRow("virtual file download") << 5 << false << false << true;
        // An item about to be dehydrated still counts as a file, whereas one waiting for its
        // download in the row above is still virtual.
        QTest::newRow("virtual file dehydration") << 6 << true << false << false;
        QTest::newRow("virtual directory") << 7 << false << true << false;
    }
    void accessorsByType()
    {
        QFETCH(int, type);
        QFETCH(bool, isFile);
        QFETCH(bool, isDirectory);
        QFETCH(bool, isVirtualFile);
        SyncJournalFileRecord rec;
        rec._type = static_cast<VorelEnums::ItemType>(type);
        QCOMPARE(rec.isFile(), isFile);
        QCOMPARE(rec.isDirectory(), isDirectory);
        QCOMPARE(rec.isVirtualFile(), isVirtualFile);
    }

    void encryptedForEveryStatusButNotEncrypted()
    {
        SyncJournalFileRecord rec;
        // Covers 1 to 4; the value 0, not encrypted, is what the test of the defaults sees.
        for (int status = 1; status <= 4; ++status) {
            rec._e2eEncryptionStatus = static_cast<JournalStatus>(status);
            QVERIFY(rec.isE2eEncrypted());
        }
    }

    // Takes the digits up to the first other character. Leading zeros stay, and the 9 behind the
    // letters in "00412xyz9" is not picked up again.
    void numericFileId_data()
    {
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<QByteArray>("numeric");
        QTest::newRow("digits then letters") << QByteArray("00412xyz9") << QByteArray("00412");
        QTest::newRow("letters only") << QByteArray("xyz") << QByteArray("");
        QTest::newRow("digits only") << QByteArray("123") << QByteArray("123");
        QTest::newRow("empty") << QByteArray() << QByteArray("");
    }
    void numericFileId()
    {
        QFETCH(QByteArray, fileId);
        QFETCH(QByteArray, numeric);
        SyncJournalFileRecord rec;
        rec._fileId = fileId;
        QCOMPARE(rec.numericFileId(), numeric);
    }

    // The rows marked true change fields that the comparison ignores, those marked false fields
    // that it must notice. A new field of the record should get a row in one of the two groups.
    void equalityComparesTheSyncedState_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("equal");
        QTest::newRow("lock") << Change([](auto &r) { r._lockstate._locked = true; }) << true;
        QTest::newRow("shared") << Change([](auto &r) { r._isShared = true; r._sharedByMe = true; }) << true;
        QTest::newRow("share fetch time") << Change([](auto &r) { r._lastShareStateFetchedTimestamp = 5; }) << true;
        QTest::newRow("live photo") << Change([](auto &r) { r._isLivePhoto = true; r._livePhotoFile = "x"; }) << true;
        QTest::newRow("quota") << Change([](auto &r) { r._folderQuota = {1, 2}; }) << true;
        QTest::newRow("mangled name") << Change([](auto &r) { r._e2eMangledName = "m"; }) << true;
        QTest::newRow("encryption") << Change([](auto &r) { r._e2eEncryptionStatus = JournalStatus::Encrypted; })
                                    << true;
        QTest::newRow("path") << Change([](auto &r) { r._path = "b"; }) << false;
        QTest::newRow("inode") << Change([](auto &r) { r._inode = 9; }) << false;
        QTest::newRow("modtime") << Change([](auto &r) { r._modtime = 9; }) << false;
        QTest::newRow("type") << Change([](auto &r) { r._type = VorelEnums::ItemTypeFile; }) << false;
        QTest::newRow("etag") << Change([](auto &r) { r._etag = "other"; }) << false;
        QTest::newRow("file id") << Change([](auto &r) { r._fileId = "other"; }) << false;
        QTest::newRow("size") << Change([](auto &r) { r._fileSize = 9; }) << false;
        // The base has a known but empty set of permissions, so this row fails if both are treated
        // as the same.
        QTest::newRow("null permissions")
            << Change([](auto &r) { r._remotePerm = RemotePermissions(); }) << false;
        QTest::newRow("ignored children") << Change([](auto &r) { r._ignoredChildrenRemote = true; }) << false;
        QTest::newRow("checksum") << Change([](auto &r) { r._checksumHeader = "SHA1:b"; }) << false;
    }
    void equalityComparesTheSyncedState()
    {
        QFETCH(Change, change);
        QFETCH(bool, equal);
        SyncJournalFileRecord base;
        base._path = "a";
        base._type = VorelEnums::ItemTypeDirectory;
        base._etag = "etag";
        base._fileId = "00001";
        // Known but without any permission: differs from the null set.
        base._remotePerm = RemotePermissions::fromDbValue(" ");
        base._checksumHeader = "SHA1:a";
        SyncJournalFileRecord other = base;
        // Equal before the change, so a difference afterwards can only come from the one function
        // that was applied.
        QVERIFY(base == other);
        change(other);
        QCOMPARE(base == other, equal);
    }

    void enumerationsAreRegistered()
    {
        QCOMPARE(QMetaEnum::fromType<VorelEnums::ItemType>().valueToKey(VorelEnums::ItemTypeVirtualFileDownload),
                 "ItemTypeVirtualFileDownload");
        // The same name stands for 4 here and for 3 in the enumeration for items, so a status has
        // to be converted between the two and not cast. An enumeration value that is not
        // registered would give a null key.
        QCOMPARE(QMetaEnum::fromType<JournalStatus>().valueToKey(4), "EncryptedMigratedV2_0");
        QCOMPARE(QMetaEnum::fromType<EncryptionStatusEnums::ItemEncryptionStatus>().valueToKey(3),
                 "EncryptedMigratedV2_0");
    }
};

QTEST_GUILESS_MAIN(TestSyncJournalFileRecord)
#include "tst_syncjournalfilerecord.moc"
