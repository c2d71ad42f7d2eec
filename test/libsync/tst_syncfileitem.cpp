/*
 * Checks how a SyncFileItem is filled from a server's property map and from a journal record, how
 * it is written back to a record, how it sorts and which lists it appears in. Most checks are
 * table-driven: a slot ending in _data fills rows, and the slot with the same name minus that
 * suffix runs once per row and fetches the columns by name. The slots share one temporary
 * directory holding the file "a", which has to exist before any item is turned into a record with
 * the inode of a real file. Apart from that directory the slots pass no state to each other.
 */
#include "syncfileitem.h"

#include "testutils.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

using namespace TDC;
using namespace VorelEnums;

using Properties = QMap<QString, QString>;
using EncryptionStatusEnums::ItemEncryptionStatus;
using EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Sets the two paths and leaves the other fields at their defaults, so a caller states just what
// matters to its check. _originalFile stays empty too, which is why the expected items for
// fromProperties fill it themselves.
SyncFileItemPtr makeItem(const QString &file, const QString &renameTarget = {})
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    return item;
}

// Qt::UTC keeps the result independent of the time zone of the machine running the test. For
// example 2025-11-04 10:00:00 gives 1762250400.
qint64 utcSeconds(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them on one instance, so _dir
// lives from the first test to the last. A helper such as existingFile() has to stay outside the
// slots section, or it would be taken for a test.
class TestSyncFileItem : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _dir; // holds one file, "a"

    // Used wherever toSyncJournalFileRecordWithInode has to find a file on disk.
    // testMissingFileKeepsInode covers the opposite case with a path that does not exist.
    QString existingFile() const { return _dir.file(QStringLiteral("a")); }

private slots:
    // Qt Test calls this once before the first test. If a check fails here the remaining tests are
    // not run, so they can rely on "a" being present.
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        QVERIFY(Test::writeFile(_dir.path(), QStringLiteral("a"), "x"));
    }

    // The rows fix three rules: W/ is dropped only at the very start, "-gzip" is dropped wherever
    // it occurs, and quotes are dropped only as a pair around the whole value.
    void testParseEtag_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("etag");

        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("abc");
        QTest::newRow("weak") << QByteArray("W/\"abc\"") << QByteArray("abc");
        QTest::newRow("gzip") << QByteArray("\"abc-gzip\"") << QByteArray("abc");
        // The W/ goes, then both "-gzip" pieces, one in the middle and one at the end, and the
        // quotes around what remains: "a" and "bc" join to abc.
        QTest::newRow("weak gzip twice") << QByteArray("W/\"a-gzipbc-gzip\"") << QByteArray("abc");
        // Here the header starts with a quote, not with W/, so only the quotes are removed and the
        // W/ counts as part of the tag.
        QTest::newRow("weak inside is kept") << QByteArray("\"W/abc\"") << QByteArray("W/abc");
        // A single quote is the first and the last character at once. It is not a pair, so it has
        // to come back unchanged; looking at both ends without checking the length would mistake
        // it for one.
        QTest::newRow("one quote") << QByteArray("\"") << QByteArray("\"");
        // This is the shortest real pair, and stripping it leaves an empty tag.
        QTest::newRow("two quotes") << QByteArray("\"\"") << QByteArray("");
        QTest::newRow("quote at one end") << QByteArray("\"abc") << QByteArray("\"abc");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }

    void testParseEtag()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, etag);
        QCOMPARE(parseEtag(header.constData()), etag);
    }

    // A null pointer has to give an empty result. That differs from the "empty" row, which passes
    // a valid pointer to a terminating zero.
    void testParseEtagOfNull() { QVERIFY(parseEtag(nullptr).isEmpty()); }

    // The two tab predicates are not opposites of each other: one row below expects both to be
    // true and another expects both to be false. That is why each has its own column.
    void testListPredicates_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::addColumn<bool>("hasErrorStatus");
        QTest::addColumn<bool>("inIssues");
        QTest::addColumn<bool>("inProtocol");

        // Varies the three inputs that the rows are about. The path is the same throughout, so a
        // difference between two rows comes from status, error text or instruction.
        const auto item = [](SyncFileItem::Status status, const QString &error = {},
                              VorelEnums::SyncInstructions instruction = VorelEnums::VOREL_INSTRUCTION_NONE) {
            auto result = makeItem(QStringLiteral("a"));
            result->_status = status;
            result->_errorString = error;
            result->_instruction = instruction;
            return result;
        };
        QTest::newRow("default") << SyncFileItemPtr::create() << false << false << true;
        QTest::newRow("success") << item(SyncFileItem::Success) << false << false << true;
        // Error text alone turns a successful item into an error and moves it from the protocol to
        // the issues, as the row above shows by contrast.
        QTest::newRow("success with error text")
            << item(SyncFileItem::Success, QStringLiteral("x")) << true << true << false;
        QTest::newRow("fatal") << item(SyncFileItem::FatalError) << true << true << false;
        QTest::newRow("normal") << item(SyncFileItem::NormalError) << true << true << false;
        QTest::newRow("soft") << item(SyncFileItem::SoftError) << true << true << false;
        // A conflict is listed among the issues without counting as an error, so showInIssuesTab
        // has to accept more than hasErrorStatus does.
        QTest::newRow("conflict") << item(SyncFileItem::Conflict) << false << true << false;
        // Despite its name this status counts neither as an error nor as an issue when there is no
        // error text; the item goes to the protocol.
        QTest::newRow("blacklisted") << item(SyncFileItem::BlacklistedError) << false << false << true;
        // A restoration stays in the protocol even when its error text also puts it among the
        // issues, so this item appears in both.
        QTest::newRow("restoration with error")
            << item(SyncFileItem::Restoration, QStringLiteral("x")) << true << true << true;
        // Differs from the "success" row only in its instruction, and that is enough to keep the
        // item out of both lists.
        QTest::newRow("conflict that was none")
            << item(SyncFileItem::Success, {}, VorelEnums::VOREL_INSTRUCTION_CONFLICT) << false << false << false;
    }

    void testListPredicates()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(bool, hasErrorStatus);
        QFETCH(bool, inIssues);
        QFETCH(bool, inProtocol);
        QCOMPARE(item->hasErrorStatus(), hasErrorStatus);
        QCOMPARE(item->showInIssuesTab(), inIssues);
        QCOMPARE(item->showInProtocolTab(), inProtocol);
    }

    // Later tests lean on these defaults, because an expected item there names only the fields
    // that differ. The -1 in both quota fields, for instance, is what "directory with half a
    // quota" expects to find untouched.
    void testDefaultItem()
    {
        const SyncFileItem item;
        QVERIFY(item.isEmpty());
        QCOMPARE(item._type, ItemTypeSkip);
        QVERIFY(!item.isDirectory());
        QVERIFY(!item.isEncrypted());
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._affectedItems, 1);
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);
        QVERIFY(item._remotePerm.isNull());
    }

    // All the fields are written before the first is read back, so a value that was cut short or
    // that disturbed a neighbour shows up. _isRestoration is never set and has to stay false. The
    // last check also shows that a virtual directory counts as a directory.
    void testPackedFieldsHoldEveryValue()
    {
        // The bit-fields are narrow: every value must come back unchanged.
        SyncFileItem item;
        item._type = ItemTypeVirtualDirectory;
        item._direction = SyncFileItem::Down;
        item._status = SyncFileItem::Success;
        item._isSelectiveSync = true;
        QCOMPARE(item._type, ItemTypeVirtualDirectory);
        QCOMPARE(item._direction, SyncFileItem::Down);
        QCOMPARE(item._status, SyncFileItem::Success);
        QVERIFY(item._isSelectiveSync);
        QVERIFY(!item._isRestoration);
        QVERIFY(item.isDirectory());
    }

    // valueToKey returns a null pointer for a value it does not know, which becomes an empty
    // string here and fails the comparison. The third check passes the bare number 2, so it also
    // pins the numeric value of that option.
    void testEnumsPrintByName()
    {
        QCOMPARE(
            QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(SyncFileItem::FileNameClash)),
            QStringLiteral("FileNameClash"));
        QCOMPARE(QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::Direction>().valueToKey(SyncFileItem::Up)),
            QStringLiteral("Up"));
        QCOMPARE(QString::fromLatin1(QMetaEnum::fromType<SyncFileItem::SynchronizationOptions>().valueToKey(2)),
            QStringLiteral("MoveToClientTrashBin"));
    }

    void testFromProperties_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<SyncFileItemPtr>("expected");

        // Builds the expected item from the state that an empty property map gives: both paths set
        // and the type changed from the default ItemTypeSkip to ItemTypeFile. A row whose fill
        // function does nothing therefore says that its properties must leave no trace in the
        // compared fields.
        const auto expect = [](const std::function<void(SyncFileItem &)> &fill) {
            auto item = makeItem(QStringLiteral("dir/a.txt"));
            item->_originalFile = item->_file;
            item->_type = ItemTypeFile;
            fill(*item);
            return item;
        };
        const QString collection = QStringLiteral("<d:collection/>");

        QTest::newRow("empty map") << Properties() << expect([](SyncFileItem &) {});
        // Several conversions meet in this row. The etag goes from W/"5f3e-gzip" to 5f3e, SHA1 is
        // chosen although MD5 comes first in the list, and the id keeps its leading zeros because
        // it is held as text and not as a number.
        QTest::newRow("file") << Properties { { QStringLiteral("size"), QStringLiteral("1234") },
            { QStringLiteral("id"), QStringLiteral("00000123ocid") },
            { QStringLiteral("getetag"), QStringLiteral("W/\"5f3e-gzip\"") },
            { QStringLiteral("checksums"), QStringLiteral("<cr:checksum>MD5:aa SHA1:bb</cr:checksum>") },
            { QStringLiteral("getlastmodified"), QStringLiteral("Tue, 04 Nov 2025 10:00:00 GMT") } }
                              << expect([](SyncFileItem &item) {
                                     item._size = 1234;
                                     item._fileId = "00000123ocid";
                                     item._etag = "5f3e";
                                     item._checksumHeader = "SHA1:bb";
                                     item._modtime = utcSeconds(2025, 11, 4, 10, 0, 0);
                                 });
        // 6442450944 is 6 times 2^30, too large for a signed or an unsigned 32-bit integer, so a
        // narrower conversion anywhere on the way would show.
        QTest::newRow("size of 2 GiB and more")
            << Properties { { QStringLiteral("size"), QStringLiteral("6442450944") } }
            << expect([](SyncFileItem &item) { item._size = 6442450944LL; });
        // The number is rejected as a whole: "12x" must leave the default size and not yield 12.
        QTest::newRow("size not a number")
            << Properties { { QStringLiteral("size"), QStringLiteral("12x") } } << expect([](SyncFileItem &) {});
        // The size of 99 is missing from the expected item because a directory does not take its
        // _size from this property. The negative available quota has to pass through unchanged and
        // not be treated as a parse failure.
        QTest::newRow("directory with quota") << Properties { { QStringLiteral("resourcetype"), collection },
            { QStringLiteral("size"), QStringLiteral("99") },
            { QStringLiteral("quota-used-bytes"), QStringLiteral("500") },
            { QStringLiteral("quota-available-bytes"), QStringLiteral("-3") } }
                                              << expect([](SyncFileItem &item) {
                                                     item._type = ItemTypeDirectory;
                                                     item._folderQuota.bytesUsed = 500;
                                                     item._folderQuota.bytesAvailable = -3;
                                                 });
        // The quota is taken only when both values are present. With just the used bytes given,
        // both fields stay at -1, so a reader never meets a half-filled quota.
        QTest::newRow("directory with half a quota")
            << Properties { { QStringLiteral("resourcetype"), collection },
                   { QStringLiteral("quota-used-bytes"), QStringLiteral("500") } }
            << expect([](SyncFileItem &item) { item._type = ItemTypeDirectory; });
        // Both values are present here, but without a collection resource type the entry is a file
        // and they are ignored.
        QTest::newRow("file never takes a quota")
            << Properties { { QStringLiteral("quota-used-bytes"), QStringLiteral("500") },
                   { QStringLiteral("quota-available-bytes"), QStringLiteral("7") } }
            << expect([](SyncFileItem &) {});
        QTest::newRow("collection is case-sensitive")
            << Properties { { QStringLiteral("resourcetype"), QStringLiteral("<d:Collection/>") } }
            << expect([](SyncFileItem &) {});
        // Share types set the shared permission even when the server sent no permissions, so
        // _remotePerm stops being null as a side effect.
        QTest::newRow("share types without permissions")
            << Properties { { QStringLiteral("share-types"), QStringLiteral("<oc:share-type>0</oc:share-type>") } }
            << expect([](SyncFileItem &item) {
                   item._remotePerm.setPermission(RemotePermissions::PermShared);
                   item._isShared = true;
               });
        // The S among the permissions is enough to mark the item as shared; no share types are
        // needed.
        QTest::newRow("permissions with S")
            << Properties { { QStringLiteral("permissions"), QStringLiteral("SRGDNVW") } }
            << expect([](SyncFileItem &item) {
                   item._remotePerm = RemotePermissions::fromServerString(
                       QStringLiteral("SRGDNVW"), RemotePermissions::KeepMountedFlag, Properties());
                   item._isShared = true;
               });
        // The key is present with an empty value, which is not the same as a missing key: a
        // missing key leaves _remotePerm null, as in the "empty map" row.
        QTest::newRow("empty permissions are not null")
            << Properties { { QStringLiteral("permissions"), QString() } } << expect([](SyncFileItem &item) {
                   item._remotePerm
                       = RemotePermissions::fromServerString({}, RemotePermissions::KeepMountedFlag, Properties());
               });
        // The property is a plain flag that carries no version, yet both the status and the server
        // capability are expected to be EncryptedMigratedV2_0.
        QTest::newRow("encrypted") << Properties { { QStringLiteral("is-encrypted"), QStringLiteral("1") } }
                                   << expect([](SyncFileItem &item) {
                                          item._e2eEncryptionStatus = ItemEncryptionStatus::EncryptedMigratedV2_0;
                                          item._e2eEncryptionServerCapability
                                              = ItemEncryptionStatus::EncryptedMigratedV2_0;
                                      });
        QTest::newRow("not encrypted") << Properties { { QStringLiteral("is-encrypted"), QStringLiteral("0") } }
                                       << expect([](SyncFileItem &) {});
        // The owner type "1" has to become AppLock, and the two times have to arrive as numbers.
        QTest::newRow("lock") << Properties { { QStringLiteral("lock"), QStringLiteral("1") },
            { QStringLiteral("lock-owner-displayname"), QStringLiteral("Ann") },
            { QStringLiteral("lock-owner"), QStringLiteral("ann") },
            { QStringLiteral("lock-owner-editor"), QStringLiteral("office") },
            { QStringLiteral("lock-owner-type"), QStringLiteral("1") },
            { QStringLiteral("lock-time"), QStringLiteral("1700000000") },
            { QStringLiteral("lock-timeout"), QStringLiteral("1800") },
            { QStringLiteral("lock-token"), QStringLiteral("tok") } }
                              << expect([](SyncFileItem &item) {
                                     item._locked = SyncFileItemEnums::LockStatus::LockedItem;
                                     item._lockOwnerDisplayName = QStringLiteral("Ann");
                                     item._lockOwnerId = QStringLiteral("ann");
                                     item._lockEditorApp = QStringLiteral("office");
                                     item._lockOwnerType = SyncFileItemEnums::LockOwnerType::AppLock;
                                     item._lockTime = 1700000000;
                                     item._lockTimeout = 1800;
                                     item._lockToken = QStringLiteral("tok");
                                 });
        // Only a proper value locks the item: "true" does not count as "1". A negative lock time
        // is dropped just like the word "soon", so all three fields keep their defaults.
        QTest::newRow("lock numbers that are no numbers") << Properties {
            { QStringLiteral("lock"), QStringLiteral("true") }, { QStringLiteral("lock-time"), QStringLiteral("-5") },
            { QStringLiteral("lock-timeout"), QStringLiteral("soon") }
        } << expect([](SyncFileItem &) {});
        QTest::newRow("epoch date") << Properties {
            { QStringLiteral("getlastmodified"), QStringLiteral("Thu, 01 Jan 1970 00:00:00 GMT") }
        } << expect([](SyncFileItem &) {});
        // 12:00 at +0200 is 10:00 UTC, the same instant as in the "file" row, so the offset must
        // be applied and not skipped.
        QTest::newRow("date with offset")
            << Properties { { QStringLiteral("getlastmodified"), QStringLiteral("Tue, 04 Nov 2025 12:00:00 +0200") } }
            << expect([](SyncFileItem &item) { item._modtime = utcSeconds(2025, 11, 4, 10, 0, 0); });
        // A date that cannot be read costs only the modification time; the item is still created
        // with its other fields.
        QTest::newRow("unparsable date") << Properties {
            { QStringLiteral("getlastmodified"), QStringLiteral("yesterday") }
        } << expect([](SyncFileItem &) {});
        // The checksum header stays empty and a warning is logged, which testFromProperties
        // announces for this row by its tag.
        QTest::newRow("checksums without a known type")
            << Properties { { QStringLiteral("checksums"), QStringLiteral("CRC:12") } }
            << expect([](SyncFileItem &) {});
        // One property feeds two fields: its presence sets the flag and its value becomes the path
        // of the companion file.
        QTest::newRow("live photo") << Properties {
            { QStringLiteral("metadata-files-live-photo"), QStringLiteral("dir/a.mov") }
        } << expect([](SyncFileItem &item) {
            item._isLivePhoto = true;
            item._livePhotoFile = QStringLiteral("dir/a.mov");
        });
    }

    void testFromProperties()
    {
        QFETCH(Properties, properties);
        QFETCH(SyncFileItemPtr, expected);

        // An announced message that never arrives fails the test, so it is announced for this one
        // row only, and before the call that logs it. Comparing with a QByteArray compares the
        // text of the tag, not the pointer.
        if (QTest::currentDataTag() == QByteArrayLiteral("checksums without a known type")) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to parse")));
        }
        // The fetch timestamp comes from the clock and cannot be part of an expected item. The
        // clock is read on both sides of the call instead, and the bounds are inclusive because
        // all of it may happen within one millisecond.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const auto item
            = SyncFileItem::fromProperties(QStringLiteral("dir/a.txt"), properties, RemotePermissions::KeepMountedFlag);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        QCOMPARE(item->_file, expected->_file);
        QCOMPARE(item->_originalFile, expected->_originalFile);
        QCOMPARE(item->_type, expected->_type);
        QCOMPARE(item->_size, expected->_size);
        QCOMPARE(item->_fileId, expected->_fileId);
        // Null is compared separately from the stored value, so that missing permissions and empty
        // ones are told apart.
        QCOMPARE(item->_remotePerm.isNull(), expected->_remotePerm.isNull());
        QCOMPARE(item->_remotePerm.toDbValue(), expected->_remotePerm.toDbValue());
        QCOMPARE(item->_isShared, expected->_isShared);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before && item->_lastShareStateFetchedTimestamp <= after);
        QCOMPARE(item->_e2eEncryptionStatus, expected->_e2eEncryptionStatus);
        QCOMPARE(item->_e2eEncryptionServerCapability, expected->_e2eEncryptionServerCapability);
        QCOMPARE(item->_locked, expected->_locked);
        QCOMPARE(item->_lockOwnerDisplayName, expected->_lockOwnerDisplayName);
        QCOMPARE(item->_lockOwnerId, expected->_lockOwnerId);
        QCOMPARE(item->_lockEditorApp, expected->_lockEditorApp);
        QCOMPARE(item->_lockOwnerType, expected->_lockOwnerType);
        QCOMPARE(item->_lockTime, expected->_lockTime);
        QCOMPARE(item->_lockTimeout, expected->_lockTimeout);
        QCOMPARE(item->_lockToken, expected->_lockToken);
        QCOMPARE(item->_modtime, expected->_modtime);
        QCOMPARE(item->_etag, expected->_etag);
        QCOMPARE(item->_checksumHeader, expected->_checksumHeader);
        QCOMPARE(item->_isLivePhoto, expected->_isLivePhoto);
        QCOMPARE(item->_livePhotoFile, expected->_livePhotoFile);
        QCOMPARE(item->_folderQuota.bytesUsed, expected->_folderQuota.bytesUsed);
        QCOMPARE(item->_folderQuota.bytesAvailable, expected->_folderQuota.bytesAvailable);
        // These three are compared with constants and not with the row: reading properties
        // describes an entry but decides nothing about syncing it.
        QCOMPARE(item->_direction, SyncFileItem::None);
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_NONE);
        QCOMPARE(item->_status, SyncFileItem::NoStatus);
    }

    // The permissions are read with the caller's algorithm and the entry's other properties.
    void testFromPropertiesMountRule_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<RemotePermissions::MountedPermissionAlgorithm>("algorithm");
        QTest::addColumn<QByteArray>("permissions");

        const Properties mounted { { QStringLiteral("permissions"), QStringLiteral("GM") } };
        // The second map differs from the first by a single property, so that property alone must
        // account for the different result of the first two rows.
        Properties mountRoot = mounted;
        mountRoot.insert(QStringLiteral("is-mount-root"), QStringLiteral("true"));
        // Under this algorithm an M on an entry that is not a mount root is stored as a lowercase
        // m: GM becomes Gm.
        QTest::newRow("inside mounted storage")
            << mounted << RemotePermissions::UseMountRootProperty << QByteArray("Gm");
        QTest::newRow("mount root") << mountRoot << RemotePermissions::UseMountRootProperty << QByteArray("GM");
        // The same map as in the first row, but this algorithm leaves the M alone without looking
        // for the mount root property.
        QTest::newRow("flag kept") << mounted << RemotePermissions::KeepMountedFlag << QByteArray("GM");
    }

    void testFromPropertiesMountRule()
    {
        QFETCH(Properties, properties);
        QFETCH(RemotePermissions::MountedPermissionAlgorithm, algorithm);
        QFETCH(QByteArray, permissions);
        QCOMPARE(SyncFileItem::fromProperties(QStringLiteral("m"), properties, algorithm)->_remotePerm.toDbValue(),
            permissions);
    }

    // Each row follows one status along its whole path: as stored in the journal, as held by the
    // item, and as written back.
    void testEncryptionStatusThroughJournal_data()
    {
        QTest::addColumn<JournalDbEncryptionStatus>("stored");
        QTest::addColumn<ItemEncryptionStatus>("item");
        QTest::addColumn<JournalDbEncryptionStatus>("writtenBack");

        QTest::newRow("not encrypted") << JournalDbEncryptionStatus::NotEncrypted << ItemEncryptionStatus::NotEncrypted
                                       << JournalDbEncryptionStatus::NotEncrypted;
        QTest::newRow("encrypted") << JournalDbEncryptionStatus::Encrypted << ItemEncryptionStatus::Encrypted
                                   << JournalDbEncryptionStatus::Encrypted;
        // The item has no separate value for this state, so it reads as plain Encrypted and is
        // written back as such. The other four rows come back as they were stored.
        QTest::newRow("invalid migration") << JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid
                                           << ItemEncryptionStatus::Encrypted << JournalDbEncryptionStatus::Encrypted;
        QTest::newRow("v1.2") << JournalDbEncryptionStatus::EncryptedMigratedV1_2
                              << ItemEncryptionStatus::EncryptedMigratedV1_2
                              << JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        QTest::newRow("v2.0") << JournalDbEncryptionStatus::EncryptedMigratedV2_0
                              << ItemEncryptionStatus::EncryptedMigratedV2_0
                              << JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    }

    // The journal and the item use separate enums, so a mapping is needed in each direction;
    // checking the item in between shows which of the two went wrong. One stored status fills both
    // encryption fields of the item.
    void testEncryptionStatusThroughJournal()
    {
        QFETCH(JournalDbEncryptionStatus, stored);
        QFETCH(ItemEncryptionStatus, item);
        QFETCH(JournalDbEncryptionStatus, writtenBack);

        SyncJournalFileRecord record;
        record._path = "a";
        record._e2eEncryptionStatus = stored;
        const auto fileItem = SyncFileItem::fromSyncJournalFileRecord(record);
        QCOMPARE(fileItem->_e2eEncryptionStatus, item);
        QCOMPARE(fileItem->_e2eEncryptionServerCapability, item);
        QCOMPARE(fileItem->isEncrypted(), item != ItemEncryptionStatus::NotEncrypted);
        QCOMPARE(fileItem->toSyncJournalFileRecordWithInode(existingFile())._e2eEncryptionStatus, writtenBack);
    }

    // Sends a filled record through an item and back. Neighbouring fields get different values,
    // such as 10 and 20 for the quota or two times one second apart, so that swapped fields do not
    // go unnoticed.
    void testRecordRoundTrip()
    {
        struct stat st;
        // Asks the system directly for the inode of "a", giving a value to compare with that was
        // not obtained through the code under test. encodeName turns the path into the encoding
        // that stat expects.
        QCOMPARE(::stat(QFile::encodeName(existingFile()).constData(), &st), 0);

        SyncJournalFileRecord record;
        // The record holds its path as bytes and the item as a QString, so a non-ASCII letter
        // reveals a wrong conversion in either direction.
        record._path = "dir/ä.txt";
        // This number must not survive the trip, because the written record takes the inode of the
        // file that is passed in.
        record._inode = 77;
        record._modtime = 1700000000;
        record._type = ItemTypeFile;
        record._etag = "etag";
        record._fileId = "00000042oc";
        record._fileSize = 6442450944LL;
        record._remotePerm = RemotePermissions::fromServerString(
            QStringLiteral("WDS"), RemotePermissions::KeepMountedFlag, Properties());
        record._ignoredChildrenRemote = true;
        record._checksumHeader = "SHA1:abc";
        record._e2eMangledName = "mängled";
        record._lockstate._locked = true;
        record._lockstate._lockOwnerDisplayName = QStringLiteral("Ann");
        record._lockstate._lockOwnerId = QStringLiteral("ann");
        // The record keeps the owner type as a bare number. The 2 has to become TokenLock in the
        // item and return as 2.
        record._lockstate._lockOwnerType = 2;
        record._lockstate._lockOwnerEditor = QStringLiteral("office");
        record._lockstate._lockTime = 1700000001;
        record._lockstate._lockTimeout = 60;
        record._lockstate._lockToken = QStringLiteral("tok");
        record._isShared = true;
        record._lastShareStateFetchedTimestamp = 1700000000123LL;
        record._sharedByMe = true;
        record._isLivePhoto = true;
        record._livePhotoFile = QStringLiteral("dir/ä.mov");
        record._folderQuota.bytesUsed = 10;
        record._folderQuota.bytesAvailable = 20;

        const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        QCOMPARE(item->_file, QStringLiteral("dir/ä.txt"));
        // Unlike fromProperties, which sets _originalFile to the path, building from a record
        // leaves it empty.
        QVERIFY(item->_originalFile.isEmpty());
        QVERIFY(item->_renameTarget.isEmpty());
        QCOMPARE(item->_encryptedFileName, QStringLiteral("mängled"));
        QVERIFY(item->_serverHasIgnoredFiles);
        QCOMPARE(item->_locked, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::TokenLock);
        QCOMPARE(item->_lockEditorApp, QStringLiteral("office"));
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_NONE);
        QCOMPARE(item->_direction, SyncFileItem::None);

        // A rename writes the record under its target, with the target's inode.
        item->_renameTarget = QStringLiteral("a");
        const SyncJournalFileRecord written = item->toSyncJournalFileRecordWithInode(existingFile());
        // Starting from a copy of the input means that everything apart from the path and the
        // inode has to come back unchanged.
        SyncJournalFileRecord expected = record;
        expected._path = "a";
        expected._inode = st.st_ino;
        QVERIFY(written == expected); // path, inode, times, type, etag, id, size, permissions, checksum
        // The comparison above covers only the fields listed beside it, so the fields from here on
        // need checks of their own.
        QCOMPARE(written._e2eMangledName, record._e2eMangledName);
        QCOMPARE(written._lockstate._locked, true);
        QCOMPARE(written._lockstate._lockOwnerDisplayName, record._lockstate._lockOwnerDisplayName);
        QCOMPARE(written._lockstate._lockOwnerId, record._lockstate._lockOwnerId);
        QCOMPARE(written._lockstate._lockOwnerType, record._lockstate._lockOwnerType);
        QCOMPARE(written._lockstate._lockOwnerEditor, record._lockstate._lockOwnerEditor);
        QCOMPARE(written._lockstate._lockTime, record._lockstate._lockTime);
        QCOMPARE(written._lockstate._lockTimeout, record._lockstate._lockTimeout);
        QCOMPARE(written._lockstate._lockToken, record._lockstate._lockToken);
        QCOMPARE(written._isShared, true);
        QCOMPARE(written._lastShareStateFetchedTimestamp, record._lastShareStateFetchedTimestamp);
        QCOMPARE(written._sharedByMe, true);
        QCOMPARE(written._isLivePhoto, true);
        QCOMPARE(written._livePhotoFile, record._livePhotoFile);
        QCOMPARE(written._folderQuota.bytesUsed, 10);
        QCOMPARE(written._folderQuota.bytesAvailable, 20);
    }

    // When the file cannot be queried, the inode the item already carried is written, so 4242
    // survives; a warning is the only other effect.
    void testMissingFileKeepsInode()
    {
        const QString missing = _dir.file(QStringLiteral("gone.txt"));
        SyncFileItem item;
        item._file = QStringLiteral("gone.txt");
        item._inode = 4242;
        // Announced before the call that logs it. The pattern is anchored at both ends but leaves
        // the directory open, since that differs from run to run.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Failed to query the 'inode' for file \".*/gone\\.txt\"$")));
        QCOMPARE(item.toSyncJournalFileRecordWithInode(missing)._inode, quint64(4242));
    }

    // Two item types describe a pending change and must not reach the journal as they are: a
    // requested download is recorded as a normal file and a dehydration as a virtual file. The
    // other types pass unchanged.
    void testRecordType_data()
    {
        QTest::addColumn<ItemType>("itemType");
        QTest::addColumn<ItemType>("recordType");

        QTest::newRow("file") << ItemTypeFile << ItemTypeFile;
        QTest::newRow("directory") << ItemTypeDirectory << ItemTypeDirectory;
        QTest::newRow("virtual file") << ItemTypeVirtualFile << ItemTypeVirtualFile;
        QTest::newRow("virtual download") << ItemTypeVirtualFileDownload << ItemTypeFile;
        QTest::newRow("dehydration") << ItemTypeVirtualFileDehydration << ItemTypeVirtualFile;
        QTest::newRow("virtual directory") << ItemTypeVirtualDirectory << ItemTypeVirtualDirectory;
        QTest::newRow("link") << ItemTypeSoftLink << ItemTypeSoftLink;
    }

    void testRecordType()
    {
        QFETCH(ItemType, itemType);
        QFETCH(ItemType, recordType);
        SyncFileItem item;
        item._file = QStringLiteral("a");
        item._type = itemType;
        // Only this conversion is expected to log a message. A plain string has to match the whole
        // message, and the "a" at its end is the item's path, so changing _file above means
        // changing this text too.
        if (itemType == ItemTypeVirtualFileDownload) {
            QTest::ignoreMessage(QtInfoMsg,
                "Changing item type from ItemTypeVirtualFileDownload to normal file to avoid wrong record type in "
                "database \"a\"");
        }
        QCOMPARE(item.toSyncJournalFileRecordWithInode(existingFile())._type, recordType);
    }

    // The item starts out locked with an old owner while the record has no lock, so the test sees
    // whether stale lock data is really cleared. The record's different path and etag must not
    // leak into the item.
    void testUpdateLockStateTouchesOnlyTheLock()
    {
        auto item = makeItem(QStringLiteral("a"));
        item->_etag = "keep";
        item->_locked = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerId = QStringLiteral("old");

        SyncJournalFileRecord record;
        record._path = "other";
        record._etag = "other";
        // The owner type is copied even though the record is not locked: 1 becomes AppLock.
        record._lockstate._lockOwnerType = 1;
        record._lockstate._lockTime = 5;
        item->updateLockStateFromDbRecord(record);

        QCOMPARE(item->_locked, SyncFileItemEnums::LockStatus::UnlockedItem);
        QVERIFY(item->_lockOwnerId.isEmpty());
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::AppLock);
        QCOMPARE(item->_lockTime, 5);
        QCOMPARE(item->_file, QStringLiteral("a"));
        QCOMPARE(item->_etag, QByteArray("keep"));
    }

    // Both directions have a column because equal paths must give false twice, which one
    // comparison could not tell from "greater". The bare literals are stored as QString, matching
    // the columns.
    void testOrdering_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("less");
        QTest::addColumn<bool>("greater");

        QTest::newRow("folder before its content") << "foo"
                                                   << "foo/bar" << true << false;
        // In plain character order '-' (0x2D) comes before '/' (0x2F), which would put foo-bar
        // between a folder and its content. Sorting the slash first keeps the content directly
        // after its folder.
        QTest::newRow("content before a sibling with the same start") << "foo/bar"
                                                                      << "foo-bar" << true << false;
        QTest::newRow("folder before a sibling with the same start") << "foo"
                                                                     << "foo-bar" << true << false;
        // Even '!' (0x21), the first printable character after the space, has to come after the
        // slash.
        QTest::newRow("slash sorts before everything") << "a/b"
                                                       << "a!" << true << false;
        QTest::newRow("equal") << "foo"
                               << "foo" << false << false;
        QTest::newRow("empty before everything") << ""
                                                 << "a" << true << false;
        QTest::newRow("both empty") << ""
                                    << "" << false << false;
        // Compared by character code, 'B' (0x42) comes before 'a' (0x61); ignoring case would
        // reverse this.
        QTest::newRow("case-sensitive") << "B"
                                        << "a" << true << false;
        // The rule holds at any depth. The paths first differ after "foo/bar", where '/' must win
        // over '.' (0x2E) although its code is higher.
        QTest::newRow("deep content before sibling") << "foo/bar/baz"
                                                     << "foo/bar.txt" << true << false;
    }

    void testOrdering()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, less);
        QFETCH(bool, greater);
        QCOMPARE(*makeItem(first) < *makeItem(second), less);
        QCOMPARE(*makeItem(second) < *makeItem(first), greater);
    }

    // An item with a rename target is ordered by that target and not by its source path. Both
    // directions are checked, so an ordering that returned true for either would fail.
    void testOrderingUsesDestination()
    {
        // Renamed to "b": sorts after "a/x" although its source "0" would not.
        QVERIFY(*makeItem(QStringLiteral("a/x")) < *makeItem(QStringLiteral("0"), QStringLiteral("b")));
        QVERIFY(!(*makeItem(QStringLiteral("0"), QStringLiteral("b")) < *makeItem(QStringLiteral("a/x"))));
    }

    void testSortShuffledList()
    {
        // Written in the expected order, with no duplicates, so only one result is right. The
        // paths after the shared "foo" show the slash first and then plain character order: '-',
        // '.', '0', 'a'. The letter é lies beyond ASCII and comes last.
        const QStringList sorted = {
            QString(),
            QStringLiteral("A"),
            QStringLiteral("foo"),
            QStringLiteral("foo/bar"),
            QStringLiteral("foo/bar/z"),
            QStringLiteral("foo/bar-2"),
            QStringLiteral("foo-bar"),
            QStringLiteral("foo.txt"),
            QStringLiteral("foo0"),
            QStringLiteral("fooa"),
            QStringLiteral("é"),
        };
        SyncFileItemVector items;
        for (const QString &path : sorted) {
            items.append(makeItem(path));
        }
        // A random starting order stops the test from passing merely because the input was already
        // sorted.
        std::shuffle(items.begin(), items.end(), *QRandomGenerator::global());
        // The pointers have to be dereferenced; comparing them directly would sort by address and
        // not by path.
        std::sort(
            items.begin(), items.end(), [](const SyncFileItemPtr &a, const SyncFileItemPtr &b) { return *a < *b; });

        QStringList result;
        // as_const makes the loop use the const iterators, so an implicitly shared Qt container is
        // not detached just for reading.
        for (const auto &item : std::as_const(items)) {
            result.append(item->_file);
        }
        QCOMPARE(result, sorted);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a source file, which is why its generated moc code has to be included at the end.
QTEST_GUILESS_MAIN(TestSyncFileItem)
#include "tst_syncfileitem.moc"
