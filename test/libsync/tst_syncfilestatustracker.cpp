/*
 * Checks which sync status a tracker reports for files, folders and the root, and in what order it
 * announces changes. Each test builds its own engine over a temporary folder, emits the engine's
 * run signals or calls the tracker's slots, and then reads the result in two ways: by asking for
 * the current status of a path, and by draining the recorded change signals. The drained lists are
 * compared in full, so order and repeated entries count. Draining empties the record, so each list
 * covers just the steps since the previous drain.
 */
#include "logcapture.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "testutils.h"
#include "vorel_exclude.h"

#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

// Direction and type are fixed to an uploaded file, so tests vary only path, instruction and
// status. The item is shared: a test can change its status after handing it to the run, and
// completing it then uses the new value.
SyncFileItemPtr makeItem(const QString &file, VorelEnums::SyncInstructions instruction,
                         SyncFileItem::Status status = SyncFileItem::NoStatus)
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_instruction = instruction;
    item->_status = status;
    item->_direction = SyncFileItem::Up;
    item->_type = VorelEnums::ItemTypeFile;
    return item;
}

// Keeps the default NoStatus. Completing such an item counts as success: in the first test a/one
// goes to OK without its status ever being set.
SyncFileItemPtr newFile(const QString &file)
{
    return makeItem(file, VorelEnums::VOREL_INSTRUCTION_NEW);
}

// Carries both the error instruction and an error status, so the tracker sees a problem as soon as
// propagation is about to start, with no completion needed.
SyncFileItemPtr errorFile(const QString &file)
{
    return makeItem(file, VorelEnums::VOREL_INSTRUCTION_ERROR, SyncFileItem::NormalError);
}

SyncFileItemPtr ignoredFile(const QString &file)
{
    return makeItem(file, VorelEnums::VOREL_INSTRUCTION_IGNORE, SyncFileItem::FileIgnored);
}

// An engine over an empty folder and journal; the tests drive the tracker through the
// engine's run signals, as a run would.
class TrackerFixture
{
public:
    // The journal lies inside the synced folder. The engine gets that folder with a trailing
    // slash, while root() has none. The account is null, as no test starts a real run.
    TrackerFixture()
        : journal(dir.path() + QStringLiteral("/.sync_0123456789ab.db"))
        , engine(AccountPtr(), dir.path() + QLatin1Char('/'), SyncOptions(), QStringLiteral("/"), &journal)
        , spy(&tracker(), &SyncFileStatusTracker::fileStatusChanged)
    {
    }

    SyncFileStatusTracker &tracker() { return engine.syncFileStatusTracker(); }
    QString root() const { return dir.path(); }
    // The absolute form of a path, for slotPathTouched; status queries take the relative one. An
    // empty path gives the root without a trailing slash.
    QString system(const QString &relativePath) const
    {
        return relativePath.isEmpty() ? root() : root() + QLatin1Char('/') + relativePath;
    }

    void aboutToPropagate(SyncFileItemVector items) { emit engine.aboutToPropagate(items); }
    // The category is NoError even for a failed item, so an ERROR announced after this call comes
    // from the item's own status.
    void complete(const SyncFileItemPtr &item) { emit engine.itemCompleted(item, ErrorCategory::NoError); }

    // The announcements since the last call, as "relative path=STATUS".
    QStringList takeAnnouncements()
    {
        QStringList result;
        for (const QList<QVariant> &arguments : std::as_const(spy)) {
            // Signals carry absolute paths. With root /tmp/x, /tmp/x/a/one is cut to /a/one and
            // then to a/one, while the root itself becomes empty and reads as "=OK".
            QString path = arguments.at(0).toString().mid(root().size());
            if (path.startsWith(QLatin1Char('/'))) {
                path.remove(0, 1);
            }
            result.append(path + QLatin1Char('=') + arguments.at(1).value<SyncFileStatus>().toSocketAPIString());
        }
        spy.clear();
        return result;
    }

    // The string is coarser than the tag: a folder with a failed child reads IGNORE, and so does
    // an excluded file. Tests that must tell a warning from an exclusion compare tag() instead.
    QString status(const QString &relativePath) { return tracker().fileStatus(relativePath).toSocketAPIString(); }

    // Declaration order matters, because members are built in this order and destroyed in reverse.
    // The journal path needs the folder, the engine keeps company with the journal it is given by
    // pointer, and the spy attaches to a tracker reached through the engine.
    QTemporaryDir dir;
    SyncJournalDb journal;
    SyncEngine engine;
    QSignalSpy spy;
};

} // namespace

class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once before the test functions, so it has run before the first
    // fixture builds an engine.
    void initTestCase() { TDC::Test::isolateUserFolders(); }

    void rootFollowsTheRun()
    {
        TrackerFixture fixture;
        QCOMPARE(fixture.status(QString()), QStringLiteral("OK"));

        emit fixture.engine.started();
        QCOMPARE(fixture.takeAnnouncements(), QStringList { QStringLiteral("=OK") });

        // Propagating items make their folders and the root sync; the first child
        // announces a folder, later ones do not.
        const auto first = newFile(QStringLiteral("a/one"));
        const auto second = newFile(QStringLiteral("a/two"));
        fixture.aboutToPropagate({ first, second });
        QCOMPARE(fixture.takeAnnouncements(),
                 (QStringList { QStringLiteral("a/one=SYNC"), QStringLiteral("a=SYNC"), QStringLiteral("=SYNC"),
                                QStringLiteral("a/two=SYNC") }));
        QCOMPARE(fixture.status(QString()), QStringLiteral("SYNC"));
        QCOMPARE(fixture.status(QStringLiteral("a")), QStringLiteral("SYNC"));

        // Folder a was counted for two children. This completion leaves one, so neither a nor the
        // root is announced.
        fixture.complete(first);
        QCOMPARE(fixture.takeAnnouncements(), QStringList { QStringLiteral("a/one=OK") });

        // An error anywhere shows as a warning on the root once nothing syncs any more.
        second->_status = SyncFileItem::NormalError;
        fixture.complete(second);
        // The problem is recorded while a/two still counts as syncing, so the root and a are first
        // announced as SYNC. Then the file leaves the count, a drops to zero and shows the
        // warning, and the root follows.
        QCOMPARE(fixture.takeAnnouncements(),
                 (QStringList { QStringLiteral("=SYNC"), QStringLiteral("a=SYNC"), QStringLiteral("a/two=ERROR"),
                                QStringLiteral("a=IGNORE"), QStringLiteral("=IGNORE") }));
        QCOMPARE(fixture.tracker().fileStatus(QString()).tag(), SyncFileStatus::TagWarning);

        // The root is announced at the end of a run even though its status is unchanged, and the
        // recorded error outlives the run.
        emit fixture.engine.finished(true);
        QCOMPARE(fixture.takeAnnouncements(), QStringList { QStringLiteral("=IGNORE") });
    }

    void problemsOfDescendants_data()
    {
        QTest::addColumn<SyncFileItemVector>("items");
        QTest::addColumn<QString>("path");
        // Tags travel as int, so each row casts its expected tag and the test casts the tracker's
        // answer the same way.
        QTest::addColumn<int>("expected");

        QTest::newRow("error below a folder warns") << SyncFileItemVector { errorFile(QStringLiteral("a/c")) }
                                                    << QStringLiteral("a") << int(SyncFileStatus::TagWarning);
        QTest::newRow("the map ignores case") << SyncFileItemVector { errorFile(QStringLiteral("A/c")) }
                                              << QStringLiteral("a") << int(SyncFileStatus::TagWarning);
        // "ab/c" starts with "a" but not with "a/", so a plain prefix match would wrongly give
        // folder a a warning.
        QTest::newRow("a longer sibling name is not below") << SyncFileItemVector { errorFile(QStringLiteral("ab/c")) }
                                                            << QStringLiteral("a") << int(SyncFileStatus::TagNone);
        QTest::newRow("an excluded child does not warn")
            << SyncFileItemVector { ignoredFile(QStringLiteral("a/c")) } << QStringLiteral("a")
            << int(SyncFileStatus::TagNone);
        QTest::newRow("an own error beats a child's")
            << SyncFileItemVector { errorFile(QStringLiteral("a")), errorFile(QStringLiteral("a/c")) }
            << QStringLiteral("a") << int(SyncFileStatus::TagError);
        QTest::newRow("an own exclusion beats a child's error")
            << SyncFileItemVector { ignoredFile(QStringLiteral("a")), errorFile(QStringLiteral("a/c")) }
            << QStringLiteral("a") << int(SyncFileStatus::TagExcluded);
        QTest::newRow("a blacklist entry is an error")
            << SyncFileItemVector { [] {
                   // The instruction is IGNORE, as for an excluded file, and the status stays
                   // NoStatus; the blacklist flag alone must turn the result into an error.
                   auto item = makeItem(QStringLiteral("a/c"), VorelEnums::VOREL_INSTRUCTION_IGNORE);
                   item->_hasBlacklistEntry = true;
                   return item;
               }() }
            << QStringLiteral("a/c") << int(SyncFileStatus::TagError);
        QTest::newRow("the root warns of any error") << SyncFileItemVector { errorFile(QStringLiteral("x/y/z")) }
                                                     << QString() << int(SyncFileStatus::TagWarning);
    }

    void problemsOfDescendants()
    {
        QFETCH(SyncFileItemVector, items);
        QFETCH(QString, path);
        QFETCH(int, expected);

        // A new fixture for each row keeps problems recorded by one row out of the next.
        TrackerFixture fixture;
        fixture.aboutToPropagate(items);
        QCOMPARE(int(fixture.tracker().fileStatus(path).tag()), expected);
    }

    void touchedPathsSyncUntilThePropagationStarts()
    {
        TrackerFixture fixture;
        // Touched in the order b, a so that the sorted fallback below differs from the order of
        // touching. Parents are not announced here: the root does not appear in the list.
        fixture.tracker().slotPathTouched(fixture.system(QStringLiteral("b.txt")));
        fixture.tracker().slotPathTouched(fixture.system(QStringLiteral("a.txt")));
        QCOMPARE(fixture.takeAnnouncements(), (QStringList { QStringLiteral("b.txt=SYNC"), QStringLiteral("a.txt=SYNC") }));
        QCOMPARE(fixture.status(QStringLiteral("a.txt")), QStringLiteral("SYNC"));

        // The run does not concern them: they fall back to their real status, sorted.
        fixture.aboutToPropagate({});
        QCOMPARE(fixture.takeAnnouncements(), (QStringList { QStringLiteral("a.txt=NOP"), QStringLiteral("b.txt=NOP") }));
        QCOMPARE(fixture.status(QStringLiteral("a.txt")), QStringLiteral("NOP"));
    }

    void vanishedProblemsAreAnnouncedWithTheirAncestors()
    {
        TrackerFixture fixture;
        fixture.aboutToPropagate({ errorFile(QStringLiteral("d/e/f")) });
        QCOMPARE(fixture.status(QStringLiteral("d/e")), QStringLiteral("IGNORE"));
        fixture.takeAnnouncements();

        // An empty run replaces the earlier set of problems. The file and its folders have no
        // journal record and fall to NOP, while the root falls to OK.
        fixture.aboutToPropagate({});
        QCOMPARE(fixture.takeAnnouncements(),
                 (QStringList { QStringLiteral("=OK"), QStringLiteral("d=NOP"), QStringLiteral("d/e=NOP"),
                                QStringLiteral("d/e/f=NOP") }));
    }

    void theEndOfARunDropsUnbalancedCounts()
    {
        TrackerFixture fixture;
        // The item is never completed, so a/b, a and the root each still hold a count when the run
        // ends.
        fixture.aboutToPropagate({ newFile(QStringLiteral("a/b")) });
        fixture.takeAnnouncements();

        emit fixture.engine.finished(false);
        QStringList announced = fixture.takeAnnouncements();
        // The counted paths in hash order, then the root once more.
        QCOMPARE(announced.size(), 4);
        QCOMPARE(announced.last(), QStringLiteral("=OK"));
        announced.removeLast();
        // Sorting removes the dependence on hash order. The slash sorts before the equals sign, so
        // "a/b=NOP" comes before "a=NOP".
        announced.sort();
        QCOMPARE(announced, (QStringList { QStringLiteral("=OK"), QStringLiteral("a/b=NOP"), QStringLiteral("a=NOP") }));
        QCOMPARE(fixture.status(QStringLiteral("a")), QStringLiteral("NOP"));
    }

    void itemsThatDoNotPropagateKeepTheCounts()
    {
        TrackerFixture fixture;
        const auto renamed = makeItem(QStringLiteral("old"), VorelEnums::VOREL_INSTRUCTION_RENAME);
        renamed->_renameTarget = QStringLiteral("dir/new");
        renamed->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("S"), RemotePermissions::KeepMountedFlag,
                                                                   QMap<QString, QString>());
        // A metadata update is announced as OK at once and never counted. That is why the root can
        // return to OK below when the rename completes, although this item is still outstanding.
        const auto metadata = makeItem(QStringLiteral("meta"), VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        fixture.aboutToPropagate({ renamed, metadata });
        QCOMPARE(fixture.takeAnnouncements(),
                 (QStringList { QStringLiteral("dir/new=SYNC+SWM"), QStringLiteral("dir=SYNC"),
                                QStringLiteral("=SYNC"), QStringLiteral("meta=OK") }));
        // The rename is tracked under its target, with the server's shared mark.
        QCOMPARE(fixture.tracker().fileStatus(QStringLiteral("dir")).tag(), SyncFileStatus::TagSyncing);

        renamed->_status = SyncFileItem::Success;
        fixture.complete(renamed);
        QCOMPARE(fixture.takeAnnouncements(),
                 (QStringList { QStringLiteral("dir/new=OK+SWM"), QStringLiteral("dir=NOP"), QStringLiteral("=OK") }));

        fixture.complete(metadata);
        QCOMPARE(fixture.takeAnnouncements(), QStringList { QStringLiteral("meta=OK") });
    }

    void silentlyExcludedPaths()
    {
        TrackerFixture fixture;
        fixture.tracker().slotAddSilentlyExcluded(QStringLiteral("Hidden"));
        QCOMPARE(fixture.takeAnnouncements(), QStringList { QStringLiteral("Hidden=IGNORE") });

        // Lifted: discovery reports the path unchanged, in whatever case.
        fixture.tracker().slotCheckAndRemoveSilentlyExcluded(QStringLiteral("hidden"));
        // The announcement uses the caller's spelling, not the one stored. The entry is then gone,
        // so the second call announces nothing.
        QCOMPARE(fixture.takeAnnouncements(), QStringList { QStringLiteral("hidden=OK") });
        fixture.tracker().slotCheckAndRemoveSilentlyExcluded(QStringLiteral("hidden"));
        QVERIFY(fixture.takeAnnouncements().isEmpty());
    }

    void excludedPathsAndJournalRecords()
    {
        TrackerFixture fixture;
        fixture.engine.excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        fixture.engine.excludedFiles().reloadExcludeFiles();
        // No run has started and no item names x.tmp, so the exclude pattern alone decides this
        // status.
        QCOMPARE(fixture.status(QStringLiteral("x.tmp")), QStringLiteral("IGNORE"));

        SyncJournalFileRecord record;
        record._path = "shared.txt";
        record._type = VorelEnums::ItemTypeFile;
        record._etag = "e";
        record._remotePerm = RemotePermissions::fromServerString(QStringLiteral("RGDNVWS"),
                                                                 RemotePermissions::KeepMountedFlag,
                                                                 QMap<QString, QString>());
        QVERIFY(fixture.journal.setFileRecord(record));
        // With no run, the status comes from the journal: a record gives OK, and the S permission
        // adds the shared suffix. A path without a record gives NOP.
        QCOMPARE(fixture.status(QStringLiteral("shared.txt")), QStringLiteral("OK+SWM"));
        QCOMPARE(fixture.status(QStringLiteral("unknown.txt")), QStringLiteral("NOP"));
    }
};

// Runs the tests with a core application, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "tst_syncfilestatustracker.moc"
