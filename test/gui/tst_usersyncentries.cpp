/*
 * Feeds finished sync items, sync errors and display errors to a tray user and compares the rows
 * that its activity model then holds. The account state and the "docs" folder are set up once and
 * shared, while each test function and each data row gets a new user, so rows do not carry over.
 * Items arrive either by a direct slot call or through the progress dispatcher's signal, and sync
 * items are flushed into the list before it is read. Files on disk and the clock value do persist
 * from one test to the next. The last test replaces the hand-made items with a real sync run.
 */
#include "folderfixture.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "logger.h"
#include "progressdispatcher.h"
#include "tray/activitylistmodel.h"
#include "testutils.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

using namespace TDC;

namespace {
// Builds an item the way a sync run would hand it over. Both name fields get the same value and
// the type is a plain file, so a row that needs a folder or a placeholder changes the type
// afterwards. Any status other than Success also gets an error text: "bad:name" gives "Failed:
// bad:name", which testErrorItems expects back as the row's subject.
SyncFileItemPtr item(const QString &file, SyncFileItem::Direction direction, VorelEnums::SyncInstructions instruction,
                     SyncFileItem::Status status = SyncFileItem::Success)
{
    auto result = SyncFileItemPtr::create();
    result->_file = file;
    result->_originalFile = file;
    result->_direction = direction;
    result->_instruction = instruction;
    result->_status = status;
    result->_type = VorelEnums::ItemTypeFile;
    if (status != SyncFileItem::Success) {
        result->_errorString = QStringLiteral("Failed: ") + file;
    }
    return result;
}
} // namespace

// A tray account's entries for sync results: per-item entries, sync errors and errors for
// display that expire, and the conflicts reported at the end of a run.
class TestUserSyncEntries : public QObject
{
    Q_OBJECT

    Test::FolderProcess _process;
    QTemporaryDir _root;
    // Not owned here: the pointer comes from addManagedFolder and is used by all tests, so a test
    // must not remove this folder.
    Folder *_folder = nullptr;
    std::unique_ptr<User> _user;
    // The user's clock in milliseconds. Tests move time by adding to it, and it is not reset
    // between tests, so expected times have to be computed from its current value.
    qint64 _now = 1700000000000;

    // Returns a list by value, so a test that looks at an entry over several lines copies the
    // entry instead of keeping a reference into the temporary list.
    ActivityList entries() const { return _user->activityModel()->finalList(); }

private slots:
    // Runs once. A failed check here makes Qt Test skip the test functions, so they can use the
    // folder pointer without checking it again.
    void initTestCase()
    {
        QString error;
        QVERIFY2(_process.start(&error), qPrintable(error));
        _folder = Test::addManagedFolder(_process.state, _root.path(), QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
        // NewDir and the empty new.txt have to exist locally before testCompletedItems reports
        // items with these names. The file is closed when the function returns.
        QVERIFY(QDir(_folder->path()).mkpath(QStringLiteral("NewDir")));
        QFile file(_folder->path() + QStringLiteral("new.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void init()
    {
        _user = std::make_unique<User>(AccountStatePtr(_process.state), true);
        // The lambda reads the member at each call, so a later change of the time is seen without
        // setting the clock again.
        _user->setWallClock([this] { return _now; });
    }

    // Runs after each data row, also after a failed one. Dropping the user here means that two
    // users never exist side by side, which would both react to the dispatcher's signals.
    void cleanup() { _user.reset(); }

    // Which finished items become entries, with which texts and previews.
    void testCompletedItems_data()
    {
        QTest::addColumn<SyncFileItemPtr>("syncItem");
        QTest::addColumn<QString>("message"); // empty: no entry
        QTest::addColumn<QString>("previewEnd"); // empty: no preview

        // The expected icon comes from the same helper function as in testTypeFromName, so the row
        // checks which type was chosen and not the icon's literal path.
        const QString textIcon = iconPathForMimeType(QMimeDatabase().mimeTypeForFile(QStringLiteral("new.txt")).name());
        // A changed file gives an entry only when it was uploaded: this download expects none,
        // while "local change" below expects "You changed b.txt".
        QTest::newRow("download of a change") << item("a.txt", SyncFileItem::Down, VorelEnums::VOREL_INSTRUCTION_SYNC)
                                              << QString() << QString();
        QTest::newRow("upload of a new file") << item("new.txt", SyncFileItem::Up, VorelEnums::VOREL_INSTRUCTION_NEW)
                                              << "You created new.txt" << textIcon;
        auto folder = item("NewDir", SyncFileItem::Down, VorelEnums::VOREL_INSTRUCTION_NEW);
        // The rows hold shared pointers, so the type is set on the very item that the row will
        // pass on.
        folder->_type = VorelEnums::ItemTypeDirectory;
        QTest::newRow("download of a new folder")
            << folder << "Synced NewDir" << "/index.php/apps/theming/img/core/filetypes/folder.svg";
        // The same name as in the upload row above, but as a virtual file: the entry is expected
        // without a preview, although the name alone would give a text icon.
        auto placeholder = item("new.txt", SyncFileItem::Down, VorelEnums::VOREL_INSTRUCTION_NEW);
        placeholder->_type = VorelEnums::ItemTypeVirtualFile;
        QTest::newRow("new placeholder") << placeholder << "Synced new.txt" << QString();
        QTest::newRow("local delete") << item("gone.txt", SyncFileItem::Up, VorelEnums::VOREL_INSTRUCTION_REMOVE)
                                      << "You deleted gone.txt" << QString();
        // The message shows only the last part of the path, and a change that came from the server
        // is worded without "You".
        QTest::newRow("delete on the server") << item("Übersicht/été.txt", SyncFileItem::Down, VorelEnums::VOREL_INSTRUCTION_REMOVE)
                                              << "Deleted été.txt" << QString();
        QTest::newRow("local rename") << item("old.txt", SyncFileItem::Up, VorelEnums::VOREL_INSTRUCTION_RENAME)
                                      << "You renamed old.txt" << QString();
        QTest::newRow("local change") << item("sub/b.txt", SyncFileItem::Up, VorelEnums::VOREL_INSTRUCTION_SYNC)
                                      << "You changed b.txt" << QString();
        // This name carries no conflict tag, so no entry is expected. testErrorItems has the
        // counterpart, a "(conflicted copy ...)" name that becomes an error entry.
        QTest::newRow("conflict of a plain name")
            << item("plain.txt", SyncFileItem::Down, VorelEnums::VOREL_INSTRUCTION_CONFLICT, SyncFileItem::Conflict)
            << QString() << QString();
        QTest::newRow("ignored") << item("x.tmp", SyncFileItem::Up, VorelEnums::VOREL_INSTRUCTION_IGNORE, SyncFileItem::FileIgnored)
                                 << QString() << QString();
    }

    void testCompletedItems()
    {
        QFETCH(SyncFileItemPtr, syncItem);
        QFETCH(QString, message);
        QFETCH(QString, previewEnd);
        // Goes through the dispatcher and so also covers the user's connection to it. The flush on
        // the next line relies on the user having handled the signal by the time emit returns.
        emit ProgressDispatcher::instance()->itemCompleted(QStringLiteral("docs"), syncItem, ErrorCategory::NoError);
        _user->activityModel()->slotFlushSyncFileItems();
        // An empty expected message means that the item must leave the list empty, so there is no
        // entry to look at further.
        if (message.isEmpty()) {
            QVERIFY(entries().isEmpty());
            return;
        }
        QCOMPARE(entries().size(), 1);
        const Activity entry = entries().constFirst();
        QCOMPARE(entry._type, Activity::SyncFileItemType);
        QCOMPARE(entry._message, message);
        QCOMPARE(entry._folder, QStringLiteral("docs"));
        QCOMPARE(entry._accountName, _process.state->account()->displayName());
        if (previewEnd.isEmpty()) {
            QVERIFY(entry._previews.isEmpty());
        } else {
            QCOMPARE(entry._previews.size(), 1);
            // The rows know only the end of the address, because its start depends on the account.
            // The next check covers that start, so together they require a full address on the
            // account's server.
            QVERIFY2(entry._previews.at(0)._source.endsWith(previewEnd), qPrintable(entry._previews.at(0)._source));
            QVERIFY(entry._previews.at(0)._source.startsWith(_process.state->account()->url().toString()));
            if (syncItem->isDirectory()) {
                QCOMPARE(entry._previews.at(0)._mimeType, QStringLiteral("inode/directory"));
            }
        }
    }

    // "/" and "/Docs" both synced: the rows of the inner folder's items, and the server's
    // activities of its files, lead to the inner folder's copy (not the outer folder's, listed
    // first by alias), so that they offer the file actions.
    void testRowsOfANestedFolder_data()
    {
        QTest::addColumn<QString>("folder"); // of the row; empty: a server activity
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QString>("path"); // below the inner folder; empty: none

        QTest::newRow("sync row") << "docs" << "Fotos/été 🎉.jpg" << false << "Fotos/été 🎉.jpg";
        QTest::newRow("server activity") << "" << "/Docs/Fotos/été 🎉.jpg" << false << "Fotos/été 🎉.jpg";
        QTest::newRow("encrypted file") << "docs" << "Fotos/été 🎉.jpg" << true << "";
    }

    void testRowsOfANestedFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(bool, encrypted);
        QFETCH(QString, path);
        const QString relative = QStringLiteral("Fotos/été 🎉.jpg");
        QVERIFY(Test::writeFile(_folder->path(), relative, "inner"));
        // A failed check returns from the function at once, so the clean-up sits in guards. They
        // run in reverse order: the journal record goes first, then the outer folder, then the
        // inner files.
        const auto removeInner = qScopeGuard([this] { QDir(_folder->path() + QStringLiteral("Fotos")).removeRecursively(); });
        Folder *outer = Test::addManagedFolder(_process.state, _root.path(), QStringLiteral("all"), QStringLiteral("/"));
        QVERIFY(outer);
        // Without this, later tests would find two folders that both cover /Docs.
        const auto removeOuter = qScopeGuard([outer] { FolderMan::instance()->removeFolder(outer); });
        // The same server file now has a local copy in each folder, so a lookup that took the
        // first match would return an existing but wrong path.
        QVERIFY(Test::writeFile(outer->path() + QStringLiteral("Docs"), relative, "outer"));
        auto record = Test::syncedRecord(relative, VorelEnums::ItemTypeFile);
        if (encrypted) {
            // A mangled name in the journal record marks the file as encrypted. The row must then
            // offer neither a path nor file details, although the local file exists.
            record._e2eMangledName = "0f1e2d3c";
        }
        QVERIFY(_folder->journalDb()->setFileRecord(record));
        const auto dropRecord = qScopeGuard([this, &relative] { _folder->journalDb()->deleteFileRecord(relative); });

        Activity activity;
        // A server activity names no folder and carries the full server path. "/Docs/Fotos/été
        // 🎉.jpg" has to be matched to the folder synced with /Docs, which leaves "Fotos/été 🎉.jpg"
        // below its local path.
        activity._type = folder.isEmpty() ? Activity::ActivityType : Activity::SyncFileItemType;
        activity._id = 42;
        activity._accountName = _process.state->account()->displayName();
        activity._objectType = QStringLiteral("files");
        activity._folder = folder;
        activity._file = file;
        activity._dateTime = QDateTime::currentDateTime();
        auto *model = _user->activityModel();
        model->addSyncFileItemToActivityList(activity);
        // The user is new and this is its only activity, so row 0 is the one just added.
        const QModelIndex row = model->index(0);
        QCOMPARE(row.data(ActivityListModel::PathRole).toString(), path.isEmpty() ? QString() : _folder->path() + path);
        QCOMPARE(row.data(ActivityListModel::ShowFileDetailsRole).toBool(), !path.isEmpty());
        // The displayed path is the same in all three data rows: relative to the server's root,
        // without a leading slash, and present even when the encrypted file has no local path to
        // offer.
        QCOMPARE(row.data(ActivityListModel::DisplayPathRole).toString(), QStringLiteral("Docs/") + relative);
    }

    // A row's file type and icon come from the file's name, never from reading the file: a
    // first download completes thousands of items. The names here have no extension, so that
    // their content would tell another type.
    void testTypeFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("a PDF without extension") << QStringLiteral("Übersicht") << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        QTest::newRow("a script") << QStringLiteral("日本語 🎉") << QByteArray("#!/bin/sh\necho hi\n");
    }

    void testTypeFromName()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QVERIFY(Test::writeFile(_folder->path(), name, content));
        const QMimeDatabase database;
        // MatchExtension looks at the name alone. With no extension to go by, it yields the
        // default type.
        const QString byName = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
        // Checks the test's own premise: the default lookup also reads the content and must find a
        // different type. If both agreed, the comparisons below would pass even if the file had
        // been read.
        QVERIFY2(database.mimeTypeForFile(_folder->path() + name).name() != byName, "the content tells another type");

        _user->slotItemCompleted(QStringLiteral("docs"), item(name, SyncFileItem::Down, VorelEnums::VOREL_INSTRUCTION_NEW));
        _user->activityModel()->slotFlushSyncFileItems();
        QCOMPARE(entries().size(), 1);
        QCOMPARE(entries().constFirst()._previews.size(), 1);
        const PreviewData preview = entries().constFirst()._previews.constFirst();
        QCOMPARE(preview._mimeType, byName);
        QCOMPARE(preview._source, _process.state->account()->url().toString() + iconPathForMimeType(byName));
    }

    // Error items: their actions, and one desktop notice for an invalid name however often it
    // repeats.
    void testErrorItems()
    {
        // Has to exist before the first item is reported, as a spy records only what is emitted
        // after its creation.
        QSignalSpy notices(Logger::instance(), &Logger::guiLog);
        const auto conflict = item("a (conflicted copy 2024-01-01 120000).txt", SyncFileItem::Down,
                                   VorelEnums::VOREL_INSTRUCTION_CONFLICT, SyncFileItem::Conflict);
        _user->slotItemCompleted(QStringLiteral("docs"), conflict);
        const auto invalid = item("bad:name", SyncFileItem::Up, VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::FileNameInvalid);
        _user->slotItemCompleted(QStringLiteral("docs"), invalid);
        // The repeat adds a second row but no second notice; the counts of 3 errors and 1 notice
        // below depend on this.
        _user->slotItemCompleted(QStringLiteral("docs"), invalid);
        // another account's or an unknown folder's items are not ours
        _user->slotItemCompleted(QStringLiteral("unknown"), invalid);

        // newest first: the invalid name twice with one id, then the conflict
        const ActivityList errors = _user->activityModel()->errorActivities();
        QCOMPARE(errors.size(), 3);
        QCOMPARE(errors.at(0)._id, errors.at(1)._id);
        const Activity renameEntry = errors.at(0);
        QCOMPARE(renameEntry._subject, QStringLiteral("Failed: bad:name"));
        QCOMPARE(renameEntry._links.size(), 1);
        QCOMPARE(renameEntry._links.at(0)._label, QStringLiteral("Rename file"));
        QCOMPARE(renameEntry._links.at(0)._verb, QByteArray("RENAME_LOCAL_FILE"));
        // The id is computed from the subject followed by the file name, here "Failed:
        // bad:namebad:name". Equal reports therefore share an id, and a change to either text
        // changes it.
        QCOMPARE(renameEntry._id, User::notificationIdFromText(renameEntry._subject + QStringLiteral("bad:name")));
        const Activity conflictEntry = errors.at(2);
        // The row names the file that took the server's version, as well as the copy.
        QCOMPARE(conflictEntry._message, conflict->_file);
        // The server version's name is the copy's name without its tag: "a (conflicted copy
        // 2024-01-01 120000).txt" gives "a.txt".
        QVERIFY2(conflictEntry._subject.endsWith(QStringLiteral("\nServer version: a.txt")), qPrintable(conflictEntry._subject));
        QCOMPARE(conflictEntry._links.at(0)._label, QStringLiteral("Resolve conflict"));
        QCOMPARE(conflictEntry._links.at(0)._verb, QByteArray("FIX_CONFLICT_LOCALLY"));
        QVERIFY(conflictEntry._links.at(0)._primary);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("bad:name"));

        // the end of the run reports the folder's conflict files
        QSignalSpy conflicts(ProgressDispatcher::instance(), &ProgressDispatcher::folderConflicts);
        ProgressInfo done;
        done._phase = ProgressInfo::Finished;
        _user->slotProgressInfo(QStringLiteral("docs"), done);
        QCOMPARE(conflicts.count(), 1);
        // The second signal argument is the list of files. It holds just the conflict copy and not
        // the invalid name, which was reported for the same folder.
        QCOMPARE(conflicts.at(0).at(1).toStringList(), QStringList{conflict->_file});
    }

    void testSyncErrors()
    {
        _user->slotAddError(QStringLiteral("docs"), QStringLiteral("There is insufficient space available on the server for some uploads."),
                            ErrorCategory::InsufficientRemoteStorage);
        // Reported second, so it comes first in the list: index 0 below is the generic error
        // without an action, index 1 the storage error with its retry link.
        _user->slotAddError(QStringLiteral("docs"), QStringLiteral("Something else"), ErrorCategory::GenericError);
        const ActivityList errors = _user->activityModel()->errorActivities();
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.at(0)._type, Activity::SyncResultType);
        // The message names the folder the error belongs to, not the error's text.
        QCOMPARE(errors.at(0)._message, _folder->shortGuiLocalPath());
        QVERIFY(errors.at(0)._links.isEmpty());
        QCOMPARE(errors.at(1)._links.size(), 1);
        QCOMPARE(errors.at(1)._links.at(0)._label, QStringLiteral("Retry all uploads"));
        // The link carries the folder's local path, which tells the retry action which folder is
        // meant.
        QCOMPARE(errors.at(1)._links.at(0)._link, _folder->path());
    }

    // Errors for display: the same report twice gets one id; ten minutes later the check
    // removes them and stops.
    void testDisplayErrorsExpire()
    {
        for (int i = 0; i < 2; ++i) {
            _user->slotAddErrorToGui(QStringLiteral("docs"), SyncFileItem::NormalError, QStringLiteral("Disk full"),
                                     QStringLiteral("a.txt"), ErrorCategory::GenericError);
        }
        QCOMPARE(entries().size(), 2);
        QCOMPARE(entries().at(0)._id, entries().at(1)._id);
        // 600000 ms are ten minutes, counted from the user's clock at the time of the report.
        QCOMPARE(entries().at(0)._expiryMsecs, _now + 600000);
        QVERIFY(_user->isExpiryCheckActive());

        // One millisecond before the expiry time both entries must still be there. The single
        // millisecond added below reaches that time exactly, and this is already enough to remove
        // them.
        _now += 599999;
        // Called directly, so the test depends only on the clock value and does not wait for a
        // timer.
        _user->slotCheckExpiredActivities();
        QCOMPARE(entries().size(), 2);
        QVERIFY(_user->isExpiryCheckActive());
        _now += 1;
        _user->slotCheckExpiredActivities();
        QVERIFY(entries().isEmpty());
        QVERIFY(_user->activityModel()->errorActivities().isEmpty());
        // With no expiring entry left, the check must have switched itself off.
        QVERIFY(!_user->isExpiryCheckActive());
    }

    // A clean run of downloads and uploads through the folder and the tray logs its items
    // without a warning: a successful item is not worth one, however many a run completes.
    void cleanSyncLogsNoWarning()
    {
        const QString serverDocs = _process.fixture->serverRoot() + QStringLiteral("/Docs");
        // The names cover non-ASCII letters, subfolders and an emoji. The third spells "été" with
        // separate combining accents, a different character sequence from the composed form in the
        // second.
        const QStringList names = {QStringLiteral("Übersicht.txt"), QStringLiteral("日本語/été.txt"),
                                   QStringLiteral("e\u0301te\u0301.txt"), QStringLiteral("🎉/a.txt")};
        for (const QString &name : names) {
            // Each file contains its own name, so the content check after the run would notice
            // files that were mixed up.
            QVERIFY(Test::writeFile(serverDocs, name, name.toUtf8()));
        }
        QVERIFY(Test::writeFile(_folder->path(), QStringLiteral("upload.txt"), "up"));

        // Created after the files are prepared and before the run, so that it captures the run's
        // messages.
        Test::LogCapture log;
        // No slot is called by hand in this test: the user learns of the items from the run
        // itself, and the entries are waited for because nothing flushes them. Files left by
        // earlier tests may be synced too, hence a minimum number of entries and not an exact one.
        QVERIFY(Test::FolderFixture::runSync(*_folder));
        QCOMPARE(_folder->syncResult().status(), SyncResult::Success);
        QCOMPARE(Test::readFile(_folder->path(), names.at(1)), names.at(1).toUtf8());
        QCOMPARE(Test::readFile(serverDocs, QStringLiteral("upload.txt")), QByteArray("up"));
        // the uploads became entries; the downloads of new files too
        QTRY_VERIFY(entries().size() >= 2);

        // the items are logged, at debug level: the propagator logs each completed item already
        const QString line = QStringLiteral("retrieved resulted in");
        QVERIFY(!log.hasWarning(line));
        // Requires the debug line for upload.txt to be there. Otherwise the check for warnings
        // would also pass if the items were not logged at all, or with another wording.
        QVERIFY(log.count([&line](const Test::LogCapture::Message &message) {
            return message.type == QtDebugMsg && message.text.contains(line) && message.text.contains(QStringLiteral("upload.txt"));
        }) > 0);
    }
};

// Provides main with an application object and runs the private slots in their order of
// declaration. The moc file is included below because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_MAIN(TestUserSyncEntries)
#include "tst_usersyncentries.moc"
