// The actions on rows of the activity stream: the default action of a click (file, link,
// settings, or the dialog that resolves a sync problem), the row's own actions, and dismissing
// a notification.
#include "caseclashfilenamedialog.h"
#include "conflictdialog.h"
#include "folderfixture.h"
#include "guitestsupport.h"
#include "invalidfilenamedialog.h"
#include "logcapture.h"
#include "testutils.h"
#include "tray/activitylistmodel.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace TDC;

namespace {

// The label is simply the verb. The default link is the one testActions expects in the request, so
// change both together.
ActivityLink action(const QByteArray &verb, const QString &link = QStringLiteral("https://cloud.example/act"))
{
    ActivityLink result;
    result._verb = verb;
    result._link = link;
    result._label = QString::fromUtf8(verb);
    return result;
}

// Only visible dialogs count. A closed dialog can stay among the top-level widgets until its
// deferred deletion runs, and counting it would break the checks for one dialog at a time.
template<typename Dialog>
QList<Dialog *> openDialogs()
{
    QList<Dialog *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible()) {
            found.append(dialog);
        }
    }
    return found;
}

// topLevelWidgets() returns a list of its own, and a dialog that deletes itself on close does so
// later from the event loop, so the pointers stay valid while the loop closes one after another.
void closeAllDialogs()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget) && widget->isVisible()) {
            widget->close();
        }
    }
}

} // namespace

// The tests trigger slots of the model and watch what comes out: recorded URLs, visible dialogs,
// signals and log lines. Folder, account and journal are set up once and shared, so files and
// journal entries outlive a test unless it removes them; the model is new each time.
class TestActivityActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    // startFolderProcess fills this pointer and addManagedFolder returns the one in _folder. This
    // class deletes neither.
    AccountState *_state = nullptr;
    QTemporaryDir _root;
    Folder *_folder = nullptr;
    std::unique_ptr<ActivityListModel> _model;

    // "docs" is the name under which initTestCase adds the folder, and the file is relative to
    // that folder. Both must fit, or the row can't be resolved to a local path.
    Activity syncRow(SyncFileItem::Status status, const QString &file, qint64 id = 1)
    {
        Activity row;
        row._type = Activity::SyncFileItemType;
        row._id = id;
        row._accountName = _state->account()->displayName();
        row._folder = QStringLiteral("docs");
        row._file = file;
        row._syncFileItemStatus = status;
        row._dateTime = QDateTime::currentDateTime();
        return row;
    }

    // The row names no folder and no file, and it is marked as coming from the server. Tests that
    // need a file set it afterwards.
    Activity notificationRow(qint64 id, const QList<ActivityLink> &links)
    {
        Activity row;
        row._type = Activity::NotificationType;
        row._id = id;
        row._accountName = _state->account()->displayName();
        row._links = links;
        row._dateTime = QDateTime::currentDateTime();
        row._fromServer = true;
        return row;
    }

    // The model's row of the id.
    int rowOf(qint64 id) const
    {
        // The order of the rows is the model's own, so tests look the position up by id instead of
        // assuming the order of insertion. The first match wins, hence ids must be distinct within
        // a test; -1 means the row is gone.
        const auto &rows = _model->finalList();
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i)._id == id) {
                return i;
            }
        }
        return -1;
    }

    void writeFile(const QString &relativePath)
    {
        // QFile creates no directories, so this suits names directly in the sync folder; tests
        // with subfolders use Test::writeFile. A failed QVERIFY leaves only this helper: the test
        // is marked as failed but its caller runs on.
        QFile file(_folder->filePath(relativePath));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        _folder = Test::addManagedFolder(_state, _root.path(), QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder);
    }

    // Qt Test calls this before each test and before each data row, so the same ids can be used
    // again without meeting older rows.
    void init() { _model = std::make_unique<ActivityListModel>(_state); }

    void cleanup()
    {
        // The dialogs were opened through the model, so they are closed while it still exists.
        closeAllDialogs();
        _model.reset();
    }

    // A click without a sync problem: the settings for their rows, then the local file when the
    // row has one, else the link.
    void testDefaultAction()
    {
        // The "file" scheme has to be recorded too, since the first click is expected to open a
        // local file and not the link.
        Test::UrlRecorder urls({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file")});
        writeFile(QStringLiteral("report.txt"));
        // This row has both a file on disk and a link, which shows that the file takes precedence.
        Activity local = syncRow(SyncFileItem::Success, QStringLiteral("report.txt"), 1);
        local._link = QUrl(QStringLiteral("https://cloud.example/report"));
        Activity settings = notificationRow(2, {});
        settings._type = Activity::OpenSettingsNotificationType;
        settings._link = QUrl(QStringLiteral("https://cloud.example/settings"));
        _model->addSyncFileItemToActivityList(local);
        _model->addNotificationToActivityList(settings);
        QSignalSpy settingsShown(_model.get(), &ActivityListModel::showSettingsDialog);

        _model->slotTriggerDefaultAction(rowOf(1));
        QCOMPARE(urls.urls, QList<QUrl>{QUrl::fromLocalFile(_folder->filePath(QStringLiteral("report.txt")))});
        QCOMPARE(settingsShown.size(), 0);

        // The recorder collects across clicks; without the clearing, the second comparison would
        // also see the local file.
        urls.urls.clear();
        _model->slotTriggerDefaultAction(rowOf(2));
        QCOMPARE(settingsShown.size(), 1);
        // A settings row does two things on one click: it emits the signal and, having no file,
        // still opens its link.
        QCOMPARE(urls.urls, QList<QUrl>{settings._link});

        Test::LogCapture log;
        // An index past the end must do nothing but log, naming both the index and the size of the
        // list.
        _model->slotTriggerDefaultAction(7);
        QVERIFY(log.hasWarning(QStringLiteral("Couldn't trigger default action at index 7 / final list size: 2")));
    }

    // A click on a row about a file that could run a program (a desktop entry, a program, a
    // script marked executable) shows the file's folder: the server names the file, and the
    // desktop's handler would run it. Any other file opens.
    void testDefaultActionShowsTheFolderOfAProgram_data()
    {
        // The type travels as an int, and the test casts it back to Activity::Type.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("file"); // below the sync folder
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("folderShown");
        const int sync = Activity::SyncFileItemType;
        const int activity = Activity::ActivityType;
        const int notification = Activity::NotificationType;
        const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=sh -c id\n";
        // The literal is split because E is a hexadecimal digit: written in one piece, the escape
        // would swallow it. The explicit length counts the 7 leading bytes, and 57 zero bytes
        // bring the content to 64.
        const QByteArray elf = QByteArray("\x7f"
                                          "ELF\x02\x01\x01",
                                   7)
            + QByteArray(57, '\0');
        // Three kinds of row times three files give 9 cases, and the single rows below add 3 more.
        // The text file is the counterpart that must open itself.
        for (const int type : { sync, activity, notification }) {
            const QString kind = type == sync ? QStringLiteral("sync")
                : type == activity            ? QStringLiteral("activity")
                                              : QStringLiteral("notification");
            QTest::addRow("%s: desktop entry", qPrintable(kind)) << type << "evil.desktop" << entry << false << true;
            QTest::addRow("%s: script marked executable", qPrintable(kind))
                << type << "Übersicht/日本語 🎉.sh" << QByteArray("#!/bin/sh\nid\n") << true << true;
            QTest::addRow("%s: text", qPrintable(kind))
                << type << "Übersicht/été.txt" << QByteArray("text") << false << false;
        }
        // The extension is in capitals and the accents are separate combining characters, so the
        // check has to ignore case and the path has to survive decomposed letters.
        QTest::newRow("desktop entry in capitals")
            << activity << "e\u0301te\u0301/START.DESKTOP" << entry << false << true;
        QTest::newRow("program without the mark") << notification << "🎉/run" << elf << false << true;
        // The executable mark alone is enough, whatever the name and the content say.
        QTest::newRow("text marked executable") << sync << "été/notes.txt" << QByteArray("text") << true << true;
    }

    void testDefaultActionShowsTheFolderOfAProgram()
    {
        QFETCH(int, type);
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(bool, folderShown);
        const QString path = _folder->filePath(file);
        QVERIFY(Test::writeFile(_folder->path(), file, content));
        // This sets the complete permissions, not just the execute bit, so the mode with which the
        // file was created plays no part.
        QVERIFY(QFile::setPermissions(
            path, QFile::ReadOwner | QFile::WriteOwner | (executable ? QFile::ExeOwner : QFile::Permissions())));
        // The helper for notifications also serves the activity rows; the type is overwritten
        // right after.
        Activity row
            = type == Activity::SyncFileItemType ? syncRow(SyncFileItem::Success, file, 9) : notificationRow(9, {});
        row._type = Activity::Type(type);
        if (type != Activity::SyncFileItemType) {
            // "/Docs" is the remote path given to addManagedFolder. A server row carries that
            // path, which the model must map back to the local file, while a sync row is already
            // relative to the folder.
            row._file = QStringLiteral("/Docs/") + file; // the server's path
        }
        // With a link on each row, falling back to the browser would show up as an https URL in
        // the comparison.
        row._link = QUrl(QStringLiteral("https://cloud.example/f/9"));
        if (type == Activity::SyncFileItemType) {
            _model->addSyncFileItemToActivityList(row);
        } else {
            _model->addNotificationToActivityList(row);
        }
        Test::UrlRecorder urls({ QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file") });
        _model->slotTriggerDefaultAction(rowOf(9));
        // Exactly one URL may be recorded: the directory that holds the file, or the file itself.
        QCOMPARE(urls.urls, QList<QUrl> { QUrl::fromLocalFile(folderShown ? QFileInfo(path).path() : path) });
        // The three kinds reuse the same names, so each case removes its file and the next one
        // starts without it.
        QFile::remove(path);
    }

    // The conflict dialog: one at a time; without a base file none at all, as the dialog would
    // offer the folder itself as the server's version.
    void testConflictDialog()
    {
        writeFile(QStringLiteral("a.txt"));
        // The test writes no conflict record, so the base a.txt can only be found from the name of
        // the copy. For stray.txt no base can be derived in this way.
        writeFile(QStringLiteral("a (conflicted copy 2026-01-01 101010).txt"));
        writeFile(QStringLiteral("stray.txt"));
        Activity conflict = syncRow(SyncFileItem::Conflict, QStringLiteral("a (conflicted copy 2026-01-01 101010).txt"), 1);
        conflict._links = {action("FIX_CONFLICT_LOCALLY")};
        _model->addSyncFileItemToActivityList(conflict);
        _model->addSyncFileItemToActivityList(syncRow(SyncFileItem::Conflict, QStringLiteral("stray.txt"), 2));

        _model->slotTriggerDefaultAction(rowOf(1));
        QCOMPARE(openDialogs<ConflictDialog>().size(), 1);
        // The guarded pointer becomes null once the dialog is deleted. The second trigger replaces
        // the dialog: one is visible at once, but the first is destroyed only when the event loop
        // runs, which is why its check retries.
        QPointer<ConflictDialog> first = openDialogs<ConflictDialog>().first();
        _model->slotTriggerAction(rowOf(1), 0);
        QCOMPARE(openDialogs<ConflictDialog>().size(), 1);
        QTRY_VERIFY(!first); // closed, and gone with its close

        closeAllDialogs();
        Test::LogCapture log;
        _model->slotTriggerDefaultAction(rowOf(2));
        QVERIFY(openDialogs<ConflictDialog>().isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("No base file known for the conflict")));
    }

    // The conflict dialog's buttons open each version; of a version that could run a program
    // (the server's copy is the server's choice) only its folder is shown.
    void testConflictDialogOpensNoProgram()
    {
        // Both versions are desktop entries in the same subfolder, so each button must lead to
        // that one folder.
        const QString base = QStringLiteral("Übersicht/日本語 🎉.desktop");
        const QString copy = QStringLiteral("Übersicht/日本語 🎉 (conflicted copy 2026-01-01 101010).desktop");
        QVERIFY(Test::writeFile(_folder->path(), base, "[Desktop Entry]\nType=Application\nExec=sh -c id\n"));
        QVERIFY(Test::writeFile(_folder->path(), copy, "[Desktop Entry]\nType=Application\nExec=sh -c id\n"));
        Activity conflict = syncRow(SyncFileItem::Conflict, copy, 1);
        conflict._links = { action("FIX_CONFLICT_LOCALLY") };
        _model->addSyncFileItemToActivityList(conflict);
        _model->slotTriggerDefaultAction(rowOf(1));
        QCOMPARE(openDialogs<ConflictDialog>().size(), 1);
        ConflictDialog *dialog = openDialogs<ConflictDialog>().first();

        // The recorder starts after the dialog is open, so it holds nothing but the results of the
        // two clicks.
        Test::UrlRecorder urls({ QStringLiteral("file") });
        Test::child<QToolButton>(*dialog, "localVersionButton")->click();
        Test::child<QToolButton>(*dialog, "remoteVersionButton")->click();
        const QUrl folder = QUrl::fromLocalFile(_folder->filePath(QStringLiteral("Übersicht")));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(urls.urls, (QList<QUrl> { folder, folder }));
        closeAllDialogs();
    }

    // The case-clash and invalid-name dialogs open for their rows, one of each kind at a time.
    void testRenameDialogs()
    {
        writeFile(QStringLiteral("Readme.txt"));
        writeFile(QStringLiteral("Readme (case clash).txt"));
        // The record is stored for the clashing copy and points to Readme.txt through its base
        // path. The row names the base file, so the dialog opens only if the journal leads from
        // the base to the copy.
        ConflictRecord record;
        record._path = "Readme (case clash).txt";
        record._basePath = "Readme.txt";
        record._baseFileId = "1";
        _folder->journalDb()->setCaseConflictRecord(record);
        writeFile(QStringLiteral("bad:name.txt"));
        Activity clash = syncRow(SyncFileItem::FileNameClash, QStringLiteral("Readme.txt"), 1);
        clash._links = {action("RENAME_LOCAL_FILE")};
        _model->addSyncFileItemToActivityList(clash);
        _model->addSyncFileItemToActivityList(syncRow(SyncFileItem::FileNameInvalid, QStringLiteral("bad:name.txt"), 2));
        // Rows 2 and 3 name the same file with two different statuses. Both lead to the same kind
        // of dialog, so two clicks must leave a single one open.
        _model->addSyncFileItemToActivityList(syncRow(SyncFileItem::FileNameInvalidOnServer, QStringLiteral("bad:name.txt"), 3));
        _model->addSyncFileItemToActivityList(syncRow(SyncFileItem::FileNameClash, QStringLiteral("Other.txt"), 4));

        _model->slotTriggerDefaultAction(rowOf(1));
        QCOMPARE(openDialogs<CaseClashFilenameDialog>().size(), 1);
        _model->slotTriggerAction(rowOf(1), 0);
        QCOMPARE(openDialogs<CaseClashFilenameDialog>().size(), 1);

        _model->slotTriggerDefaultAction(rowOf(2));
        _model->slotTriggerDefaultAction(rowOf(3));
        QCOMPARE(openDialogs<InvalidFilenameDialog>().size(), 1);

        // A clash without its journal record opens nothing.
        closeAllDialogs();
        Test::LogCapture log;
        _model->slotTriggerDefaultAction(rowOf(4));
        QVERIFY(openDialogs<CaseClashFilenameDialog>().isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("No case clash record for")));
    }

    // The row's actions by verb and by the kind of row.
    void testActions_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fromServer");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("file"); // BIG: a folder below the sync folder
        QTest::addColumn<bool>("request");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<int>("list"); // the selective-sync list that gets the folder, 0 for none
        QTest::addColumn<bool>("removed");
        const int notification = Activity::NotificationType;
        const int sync = Activity::SyncFileItemType;
        QTest::newRow("WEB") << notification << true << QByteArray("WEB") << "" << false << true << 0 << false;
        QTest::newRow("POST") << notification << true << QByteArray("POST") << "" << true << false << 0 << false;
        // The verb has a local meaning only on a sync row. On a notification it is sent to the
        // server like any other.
        QTest::newRow("fix conflict on a notification")
            << notification << true << QByteArray("FIX_CONFLICT_LOCALLY") << "" << true << false << 0 << false;
        QTest::newRow("keep syncing") << sync << false << QByteArray("WHITELIST_FOLDER") << "BIG" << false << false
                                      << int(SyncJournalDb::WhiteList) << true;
        QTest::newRow("stop syncing") << sync << false << QByteArray("BLACKLIST_FOLDER") << "BIG" << false << false
                                      << int(SyncJournalDb::BlackList) << true;
        // With no folder to put on the list, the verb falls through to a request and the row
        // stays.
        QTest::newRow("stop syncing without a folder")
            << sync << false << QByteArray("BLACKLIST_FOLDER") << "" << true << false << 0 << false;
        // A notification names a local folder: the verbs are the server's, not the user's.
        QTest::newRow("server's stop syncing") << notification << true << QByteArray("BLACKLIST_FOLDER") << "BIG" << true
                                               << false << 0 << false;
        QTest::newRow("server's keep syncing") << notification << true << QByteArray("WHITELIST_FOLDER") << "BIG" << true
                                               << false << 0 << false;
    }

    void testActions()
    {
        QFETCH(int, type);
        QFETCH(bool, fromServer);
        QFETCH(QByteArray, verb);
        QFETCH(QString, file);
        QFETCH(bool, request);
        QFETCH(bool, browser);
        QFETCH(int, list);
        QFETCH(bool, removed);
        QVERIFY(QDir(_folder->path()).mkpath(QStringLiteral("Big")));
        // The journal is shared by the data rows, so both lists are emptied first; an entry left
        // by an earlier row would otherwise be found again.
        for (const auto kind : {SyncJournalDb::BlackList, SyncJournalDb::WhiteList}) {
            _folder->journalDb()->setSelectiveSyncList(kind, {});
        }
        // The verb under test sits at index 1 behind a "GET", so a model that ignored the index
        // would act on the wrong link.
        Activity row = notificationRow(5, {action("GET"), action(verb)});
        row._type = Activity::Type(type);
        row._fromServer = fromServer;
        // The row carries the absolute local path, whereas the journal is expected to hold "Big/":
        // relative to the sync folder and with a slash at the end.
        row._file = file == QLatin1String("BIG") ? _folder->cleanPath() + QStringLiteral("/Big") : file;
        if (type == Activity::SyncFileItemType) {
            _model->addSyncFileItemToActivityList(row);
        } else {
            _model->addNotificationToActivityList(row);
        }
        Test::UrlRecorder urls;
        QSignalSpy requests(_model.get(), &ActivityListModel::sendNotificationRequest);
        _model->slotTriggerAction(rowOf(5), 1);

        QCOMPARE(requests.size(), request ? 1 : 0);
        if (request) {
            QCOMPARE(requests.first().at(0).toString(), row._accountName);
            QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://cloud.example/act"));
            QCOMPARE(requests.first().at(2).toByteArray(), verb);
            // The request also carries the position of the row. In the cases that send one the row
            // stays in the list, so looking it up now still gives the same number.
            QCOMPARE(requests.first().at(3).toInt(), rowOf(5));
        }
        QCOMPARE(urls.urls.size(), browser ? 1 : 0);
        for (const auto kind : {SyncJournalDb::BlackList, SyncJournalDb::WhiteList}) {
            bool ok = false;
            const QStringList entries = _folder->journalDb()->getSelectiveSyncList(kind, &ok);
            // With a list expected, the folder must be on that one and absent from the other; with
            // 0 it must be on neither.
            QCOMPARE(entries.contains(QStringLiteral("Big/")), kind == list);
        }
        QCOMPARE(rowOf(5) == -1, removed);
    }

    // Index checks, dismissing, and the button position that reaches the model.
    void testIndexesAndDismiss()
    {
        // Two links with different targets make it visible later which one was sent.
        Activity row = notificationRow(42, {action("DELETE"), action("POST", QStringLiteral("https://cloud.example/accept"))});
        row._objectType = QStringLiteral("files");
        _model->addNotificationToActivityList(row);
        QSignalSpy requests(_model.get(), &ActivityListModel::sendNotificationRequest);
        Test::LogCapture log;
        _model->slotTriggerAction(3, 0);
        QVERIFY(log.hasWarning(QStringLiteral("Couldn't trigger action on activity at index 3 / final list size: 1")));
        // With two links the valid indexes are 0 and 1, so 2 is the first one past the end. The
        // calls around it cover a row past the end and a negative row; none of the three may send
        // a request.
        _model->slotTriggerAction(0, 2);
        QVERIFY(log.hasWarning(QStringLiteral("Couldn't trigger action at index 2 / actions list size: 2")));
        _model->slotTriggerDismiss(-1);
        QVERIFY(log.hasWarning(QStringLiteral("Couldn't trigger action on activity at index -1 / final list size: 1")));
        QCOMPARE(requests.size(), 0);

        // The "DELETE" link is no button here; the one button sends the "POST" link.
        const auto buttons = _model->data(_model->index(0), ActivityListModel::ActionsLinksForActionButtonsRole).toList();
        QCOMPARE(buttons.size(), 1);
        // _actionIndex is the position in the row's full list of links, not among the buttons. The
        // only button is number 0 on screen but link 1 in the row; passing 0 would trigger the
        // "DELETE" link.
        _model->slotTriggerAction(0, buttons.first().value<ActivityLink>()._actionIndex);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().at(1).toString(), QStringLiteral("https://cloud.example/accept"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("POST"));

        requests.clear();
        _model->slotTriggerDismiss(0);
        QCOMPARE(requests.size(), 1);
        // Dismissing doesn't use the row's own "DELETE" link. The address is built from the
        // account's URL and the id of the row, here 42.
        QCOMPARE(requests.first().at(1).toString(),
                 _state->account()->url().toString() + QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/42"));
        QCOMPARE(requests.first().at(2).toByteArray(), QByteArray("DELETE"));
    }
};

// The dialogs are real widgets, so this test needs a full QApplication.
QTEST_MAIN(TestActivityActions)
#include "tst_activityactions.moc"
