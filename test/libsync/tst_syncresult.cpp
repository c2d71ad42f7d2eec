#include "syncresult.h"

#include <QTest>

using namespace TDC;
using namespace VorelEnums;

namespace {

SyncFileItemPtr makeItem(SyncFileItem::Status status, SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::Down, ItemType type = ItemTypeFile, const QString &error = {})
{
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("dir/file");
    item->_status = status;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_errorString = error;
    return item;
}

// Counters in one comparable line.
QString expectCounters(
    int newItems, int removed, int updated, int renamed, int newConflicts, int oldConflicts, int errors, int locked)
{
    return QStringLiteral("new %1 removed %2 updated %3 renamed %4 newConflicts %5 oldConflicts %6 errors %7 locked %8")
        .arg(newItems)
        .arg(removed)
        .arg(updated)
        .arg(renamed)
        .arg(newConflicts)
        .arg(oldConflicts)
        .arg(errors)
        .arg(locked);
}

QString counters(const SyncResult &result)
{
    return expectCounters(result.numNewItems(), result.numRemovedItems(), result.numUpdatedItems(),
        result.numRenamedItems(), result.numNewConflictItems(), result.numOldConflictItems(), result.numErrorItems(),
        result.numLockedItems());
}

// The first-item slots that hold something, by name.
QStringList filledSlots(const SyncResult &result)
{
    QStringList filled;
    const std::pair<const char *, const SyncFileItemPtr &> all[] = {
        { "new", result.firstItemNew() },
        { "deleted", result.firstItemDeleted() },
        { "updated", result.firstItemUpdated() },
        { "renamed", result.firstItemRenamed() },
        { "conflict", result.firstNewConflictItem() },
        { "error", result.firstItemError() },
        { "locked", result.firstItemLocked() },
    };
    for (const auto &[name, item] : all) {
        if (item) {
            filled.append(QString::fromLatin1(name));
        }
    }
    return filled;
}

} // namespace

class TestSyncResult : public QObject
{
    Q_OBJECT

private slots:
    void testProcessCompletedItem_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::addColumn<QString>("counters");
        QTest::addColumn<QStringList>("firstItems");
        QTest::addColumn<bool>("notSynced");
        QTest::addColumn<bool>("structureChanged");
        QTest::addColumn<QStringList>("errors");

        const auto S = SyncFileItem::Success;
        const auto none = expectCounters(0, 0, 0, 0, 0, 0, 0, 0);
        QTest::newRow("upload changes nothing") << makeItem(S, VOREL_INSTRUCTION_SYNC, SyncFileItem::Up) << none
                                                << QStringList() << false << false << QStringList();
        QTest::newRow("download updates")
            << makeItem(S, VOREL_INSTRUCTION_SYNC) << expectCounters(0, 0, 1, 0, 0, 0, 0, 0)
            << QStringList { "updated" } << false << false << QStringList();
        QTest::newRow("local new") << makeItem(S, VOREL_INSTRUCTION_NEW) << expectCounters(1, 0, 0, 0, 0, 0, 0, 0)
                                   << QStringList { "new" } << false << false << QStringList();
        QTest::newRow("local type change")
            << makeItem(S, VOREL_INSTRUCTION_TYPE_CHANGE) << expectCounters(1, 0, 0, 0, 0, 0, 0, 0)
            << QStringList { "new" } << false << false << QStringList();
        QTest::newRow("local removal") << makeItem(S, VOREL_INSTRUCTION_REMOVE)
                                       << expectCounters(0, 1, 0, 0, 0, 0, 0, 0) << QStringList { "deleted" } << false
                                       << false << QStringList();
        QTest::newRow("local rename") << makeItem(S, VOREL_INSTRUCTION_RENAME) << expectCounters(0, 0, 0, 1, 0, 0, 0, 0)
                                      << QStringList { "renamed" } << false << false << QStringList();
        QTest::newRow("metadata counts nothing") << makeItem(S, VOREL_INSTRUCTION_UPDATE_METADATA) << none
                                                 << QStringList() << false << false << QStringList();
        QTest::newRow("ignored") << makeItem(SyncFileItem::FileIgnored, VOREL_INSTRUCTION_IGNORE) << none
                                 << QStringList() << true << false << QStringList();
        QTest::newRow("no status but ignore instruction")
            << makeItem(SyncFileItem::NoStatus, VOREL_INSTRUCTION_IGNORE, SyncFileItem::Up) << none << QStringList()
            << true << false << QStringList();
        QTest::newRow("normal error") << makeItem(
            SyncFileItem::NormalError, VOREL_INSTRUCTION_NEW, SyncFileItem::Down, ItemTypeFile, "Disk full")
                                      << expectCounters(0, 0, 0, 0, 0, 0, 1, 0) << QStringList { "error" } << true
                                      << false << QStringList { "dir/file: Disk full" };
        QTest::newRow("fatal error") << makeItem(SyncFileItem::FatalError, VOREL_INSTRUCTION_SYNC, SyncFileItem::Up,
            ItemTypeFile, "Gone") << expectCounters(0, 0, 0, 0, 0, 0, 1, 0)
                                     << QStringList { "error" } << true << false << QStringList { "dir/file: Gone" };
        QTest::newRow("soft error") << makeItem(
            SyncFileItem::SoftError, VOREL_INSTRUCTION_SYNC, SyncFileItem::Down, ItemTypeFile, "Try later")
                                    << none << QStringList() << true << false << QStringList();
        QTest::newRow("success with error text is not counted")
            << makeItem(S, VOREL_INSTRUCTION_SYNC, SyncFileItem::Down, ItemTypeFile, "odd") << none << QStringList()
            << false << false << QStringList();
        QTest::newRow("new conflict") << makeItem(SyncFileItem::Conflict, VOREL_INSTRUCTION_CONFLICT)
                                      << expectCounters(0, 0, 0, 0, 1, 0, 0, 0) << QStringList { "conflict" } << true
                                      << false << QStringList();
        QTest::newRow("old conflict") << makeItem(SyncFileItem::Conflict, VOREL_INSTRUCTION_NONE)
                                      << expectCounters(0, 0, 0, 0, 0, 1, 0, 0) << QStringList() << true << false
                                      << QStringList();
        QTest::newRow("invalid name") << makeItem(SyncFileItem::FileNameInvalid, VOREL_INSTRUCTION_NEW)
                                      << expectCounters(0, 0, 0, 0, 0, 1, 0, 0) << QStringList() << true << false
                                      << QStringList();
        QTest::newRow("invalid name on server")
            << makeItem(SyncFileItem::FileNameInvalidOnServer, VOREL_INSTRUCTION_NEW, SyncFileItem::Up)
            << expectCounters(0, 0, 0, 0, 0, 1, 0, 0) << QStringList() << true << false << QStringList();
        QTest::newRow("name clash") << makeItem(SyncFileItem::FileNameClash, VOREL_INSTRUCTION_CASE_CLASH_CONFLICT)
                                    << expectCounters(0, 0, 0, 0, 0, 1, 0, 0) << QStringList() << true << false
                                    << QStringList();
        QTest::newRow("locked and new") << makeItem(SyncFileItem::FileLocked, VOREL_INSTRUCTION_NEW)
                                        << expectCounters(1, 0, 0, 0, 0, 0, 0, 1) << QStringList { "new", "locked" }
                                        << true << false << QStringList();
        QTest::newRow("locked upload") << makeItem(SyncFileItem::FileLocked, VOREL_INSTRUCTION_SYNC, SyncFileItem::Up)
                                       << expectCounters(0, 0, 0, 0, 0, 0, 0, 1) << QStringList { "locked" } << true
                                       << false << QStringList();
        QTest::newRow("locked with error text")
            << makeItem(SyncFileItem::FileLocked, VOREL_INSTRUCTION_SYNC, SyncFileItem::Down, ItemTypeFile, "in use")
            << expectCounters(0, 0, 0, 0, 0, 0, 0, 1) << QStringList { "locked" } << true << false << QStringList();
        QTest::newRow("folder created") << makeItem(S, VOREL_INSTRUCTION_NEW, SyncFileItem::Up, ItemTypeDirectory)
                                        << none << QStringList() << false << true << QStringList();
        QTest::newRow("virtual folder renamed")
            << makeItem(S, VOREL_INSTRUCTION_RENAME, SyncFileItem::Down, ItemTypeVirtualDirectory)
            << expectCounters(0, 0, 0, 1, 0, 0, 0, 0) << QStringList { "renamed" } << false << true << QStringList();
        QTest::newRow("failed folder removal") << makeItem(
            SyncFileItem::NormalError, VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down, ItemTypeDirectory, "busy")
                                               << expectCounters(0, 0, 0, 0, 0, 0, 1, 0) << QStringList { "error" }
                                               << true << true << QStringList { "dir/file: busy" };
        QTest::newRow("folder type change")
            << makeItem(S, VOREL_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up, ItemTypeDirectory) << none << QStringList()
            << false << true << QStringList();
        QTest::newRow("folder metadata") << makeItem(
            S, VOREL_INSTRUCTION_UPDATE_METADATA, SyncFileItem::Down, ItemTypeDirectory)
                                         << none << QStringList() << false << false << QStringList();
        QTest::newRow("file removal is no structure change")
            << makeItem(S, VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up) << none << QStringList() << false << false
            << QStringList();
    }

    void testProcessCompletedItem()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(QString, counters);
        QFETCH(QStringList, firstItems);
        QFETCH(bool, notSynced);
        QFETCH(bool, structureChanged);
        QFETCH(QStringList, errors);

        SyncResult result;
        result.processCompletedItem(item);
        QCOMPARE(::counters(result), counters);
        QCOMPARE(filledSlots(result), firstItems);
        QCOMPARE(result.foundFilesNotSynced(), notSynced);
        QCOMPARE(result.folderStructureWasChanged(), structureChanged);
        QCOMPARE(result.errorStrings(), errors);
        QCOMPARE(result.hasUnresolvedConflicts(), result.numNewConflictItems() + result.numOldConflictItems() > 0);
        QCOMPARE(result.hasLockedFiles(), result.numLockedItems() > 0);
    }

    void testFirstItemsStayUntilReset()
    {
        SyncResult result;
        result.setFolder(QStringLiteral("alias"));
        const auto first = makeItem(SyncFileItem::Success, VOREL_INSTRUCTION_SYNC);
        const auto second = makeItem(SyncFileItem::Success, VOREL_INSTRUCTION_SYNC);
        const auto firstError
            = makeItem(SyncFileItem::NormalError, VOREL_INSTRUCTION_NEW, SyncFileItem::Up, ItemTypeFile, "a");
        const auto secondError
            = makeItem(SyncFileItem::FatalError, VOREL_INSTRUCTION_NEW, SyncFileItem::Up, ItemTypeFile, "b");
        for (const auto &item : { first, second, firstError, secondError }) {
            result.processCompletedItem(item);
        }
        QCOMPARE(result.numUpdatedItems(), 2);
        QCOMPARE(result.firstItemUpdated(), first);
        QCOMPARE(result.numErrorItems(), 2);
        QCOMPARE(result.firstItemError(), firstError);
        QCOMPARE(result.errorString(), QStringLiteral("dir/file: a"));
        QCOMPARE(result.errorStrings().size(), 2);

        result.setStatus(SyncResult::Problem);
        result.reset();
        QCOMPARE(result.status(), SyncResult::Undefined);
        QVERIFY(!result.syncTime().isValid());
        QVERIFY(result.folder().isEmpty());
        QCOMPARE(::counters(result), expectCounters(0, 0, 0, 0, 0, 0, 0, 0));
        QVERIFY(filledSlots(result).isEmpty());
        QVERIFY(result.errorString().isEmpty());

        result.processCompletedItem(second);
        QCOMPARE(result.firstItemUpdated(), second);
    }

    void testErrors()
    {
        SyncResult result;
        QVERIFY(result.errorString().isEmpty());
        result.appendErrorString(QStringLiteral("one"));
        result.appendErrorString(QStringLiteral("two"));
        QCOMPARE(result.errorString(), QStringLiteral("one"));
        QCOMPARE(result.errorStrings(), (QStringList { "one", "two" }));
        result.clearErrors();
        QVERIFY(result.errorString().isEmpty());
        QVERIFY(result.errorStrings().isEmpty());
    }

    void testSetStatusStampsUtcTime()
    {
        SyncResult result;
        const QDateTime before = QDateTime::currentDateTimeUtc();
        result.setStatus(SyncResult::SyncRunning);
        QCOMPARE(result.status(), SyncResult::SyncRunning);
        QCOMPARE(result.syncTime().timeSpec(), Qt::UTC);
        QVERIFY(result.syncTime() >= before && result.syncTime() <= QDateTime::currentDateTimeUtc());
    }

    void testStatusString_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        QTest::newRow("Undefined") << 0 << "Undefined";
        QTest::newRow("NotYetStarted") << 1 << "Not yet started";
        QTest::newRow("SyncPrepare") << 2 << "Preparing to sync";
        QTest::newRow("SyncRunning") << 3 << "Sync running";
        QTest::newRow("SyncAbortRequested") << 4 << "Sync request cancelled";
        QTest::newRow("Success") << 5 << "Success";
        QTest::newRow("Problem") << 6 << "Success, some files were ignored.";
        QTest::newRow("Error") << 7 << "Error";
        QTest::newRow("SetupError") << 8 << "Setup error";
        QTest::newRow("Paused") << 9 << "Sync paused";
        QTest::newRow("out of range") << 10 << "";
    }

    void testStatusString()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        SyncResult result;
        result.setStatus(static_cast<SyncResult::Status>(status));
        QCOMPARE(result.statusString(), text);
        if (status < 10) {
            // The meta-object knows the status by the name this row is tagged with.
            QCOMPARE(QByteArray(QMetaEnum::fromType<SyncResult::Status>().valueToKey(status)),
                QByteArray(QTest::currentDataTag()));
        }
    }
};

QTEST_GUILESS_MAIN(TestSyncResult)
#include "tst_syncresult.moc"
