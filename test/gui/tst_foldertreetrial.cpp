/*
 * Drives the folder model and the rename dialog through real widgets with simulated keys and
 * clicks, against a test server whose files can be checked on disk. The setup slot starts the
 * folder manager, server and account once and fills the server tree, and both tests share that
 * state. Qt Test runs the slots in declaration order, so the tree test goes first and leaves Docs
 * as it was for the rename test. Each test adds its own folder, syncs it once to get a known
 * starting point, acts through the UI, then checks journal, disk or recorded requests, and removes
 * the folder at its end.
 */
#include "account.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderstatusmodel.h"
#include "guitestsupport.h"
#include "invalidfilenamedialog.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "windowwait.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

using namespace TDC;

// The folder tree and the rename dialog on real windows, used the way a new user would: a
// plain tree view over the model of an account with one synced folder, and the dialog over a
// second folder synced to "/Docs". Screenshots land in TDC_SCREENSHOT_DIR when it is set.
class TestFolderTreeTrial : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    AccountState *_state = nullptr;
    // Handed to addManagedFolder for the folders of both tests; the directory and its contents are
    // deleted together with the test object.
    QTemporaryDir _root;

    TestServer::Server &server() { return _fixture->server.server; }

    // The path is relative to the server root. A failing QVERIFY returns from this helper only, so
    // the caller carries on with its next line although the test is already marked as failed.
    void serverFile(const QString &path, const QByteArray &contents)
    {
        QVERIFY(Test::writeFile(_fixture->serverRoot(), path, contents));
    }

    // Does nothing when the variable is unset or empty. With it set to "/tmp/s", the name
    // "applied" gives "/tmp/s/foldertree-applied.png".
    static void screenshot(QWidget *widget, const QString &name)
    {
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(widget->grab().save(dir + QStringLiteral("/foldertree-") + name + QStringLiteral(".png")));
        }
    }

    Folder *addFolder(const QString &alias, const QString &target)
    {
        return Test::addManagedFolder(_state, _root.path(), alias, target);
    }

    // Returns false on a timeout of 60 seconds as well as on any status other than Success. The &&
    // matters: after a timeout the spy may be empty, and first() must not be called on an empty
    // list.
    static bool syncOnce(Folder *folder)
    {
        // The spy has to exist before the run is scheduled, or an early signal would be lost.
        QSignalSpy finished(folder, &Folder::syncFinished);
        FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        return finished.wait(60000) && finished.first().first().value<SyncResult>().status() == SyncResult::Success;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        // The tests depend on this layout: three top-level directories whose names sort as Docs,
        // Music, Photos, and a Photos large enough at 20000 bytes for its label to be in KB.
        serverFile(QStringLiteral("Docs/report.txt"), "quarterly report");
        serverFile(QStringLiteral("Docs/notes.md"), "notes");
        serverFile(QStringLiteral("Music/song.ogg"), QByteArray(3000, 'm'));
        serverFile(QStringLiteral("Photos/2019/beach.jpg"), QByteArray(20000, 'p'));
    }

    void cleanupTestCase()
    {
        // Folders go before their manager, and the manager before the fixture. Left to the
        // destructor, members would die in reverse order of declaration, taking the fixture away
        // first.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        _folderMan.reset();
    }

    // Lists Docs, Music and Photos with their sizes, expands Photos, leaves it out of the sync
    // and applies: the journal holds "Photos/" and the next run removes the local Photos.
    void leaveOutPhotos()
    {
        Folder *folder = addFolder(QStringLiteral("cloud"), QStringLiteral("/"));
        QVERIFY(syncOnce(folder));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("Photos/2019/beach.jpg")));

        QWidget window;
        window.setWindowTitle(QStringLiteral("Folders"));
        auto *layout = new QVBoxLayout(&window);
        auto *view = new QTreeView(&window);
        auto *apply = new QPushButton(QStringLiteral("Apply"), &window);
        layout->addWidget(view);
        layout->addWidget(apply);
        // Created without a parent and given to the window afterwards, because setModel() does not
        // take ownership. The window is a local, so the model is still alive when the folder is
        // removed at the end of the test.
        auto *model = new FolderStatusModel;
        model->loadFolders(_state);
        model->setParent(&window);
        view->setHeaderHidden(true);
        view->setModel(model);
        connect(apply, &QPushButton::clicked, model, &FolderStatusModel::slotApplySelectiveSync);
        window.resize(420, 320);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, Test::windowWaitMs));

        const QModelIndex top = model->index(0, 0);
        view->expand(top);
        // The children are not assumed to be there right after expand(), so the rows are read only
        // once all three have arrived.
        QVERIFY(Test::waitForSubFolders(*model, top, 3));
        QStringList names;
        for (int row = 0; row < 3; ++row) {
            names << model->index(row, 0, top).data().toString();
        }
        // The row order is checked as well as the text, since the steps below address Photos as
        // row 2.
        QVERIFY2(names.at(0).startsWith(QStringLiteral("Docs (")) && names.at(1).startsWith(QStringLiteral("Music ("))
                     && names.at(2).startsWith(QStringLiteral("Photos (")),
                 qPrintable(names.join(QStringLiteral(", "))));
        QVERIFY(names.at(2).contains(QStringLiteral("KB")));

        const QModelIndex photos = model->index(2, 0, top);
        view->expand(photos);
        QVERIFY(Test::waitForSubFolders(*model, photos, 1));
        QVERIFY(model->index(0, 0, photos).data().toString().startsWith(QStringLiteral("2019 (")));

        // The key press acts on the current row, so Photos must be current and the view focused
        // before Space can toggle its check box.
        view->setCurrentIndex(photos);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Space);
        QCOMPARE(photos.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        // Unchecking a parent must carry down to children that are already loaded: 2019 was never
        // clicked itself.
        QCOMPARE(model->index(0, 0, photos).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QVERIFY(model->isDirty());
        QTest::qWait(50);
        screenshot(&window, QStringLiteral("photos-unchecked"));

        // The click calls the slot directly within the same thread, so the journal can be read on
        // the next lines without waiting.
        QTest::mouseClick(apply, Qt::LeftButton);
        bool ok = false;
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList{QStringLiteral("Photos/")});
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(folder->path() + QStringLiteral("Photos")); }, 60000));
        // The directory can vanish while the run is still going on; waiting for the end keeps the
        // checks below and the folder removal out of a running sync.
        QVERIFY(QTest::qWaitFor([] { return !FolderMan::instance()->isAnySyncRunning(); }, 60000));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("Docs/report.txt")));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("Music/song.ogg")));
        // Leaving a directory out of the sync removes the local copy only; the server must keep
        // its file.
        QVERIFY(QFile::exists(_fixture->serverRoot() + QStringLiteral("/Photos/2019/beach.jpg")));

        // Indexes are fetched anew here, because a plain QModelIndex must not be kept across
        // changes to the model, and the row is expanded again before its children are awaited.
        view->expand(model->index(0, 0));
        QVERIFY(Test::waitForSubFolders(*model, model->index(0, 0), 3));
        QCOMPARE(model->index(2, 0, model->index(0, 0)).data(Qt::CheckStateRole).value<Qt::CheckState>(),
                 Qt::Unchecked);
        QTest::qWait(50);
        screenshot(&window, QStringLiteral("applied"));
        FolderMan::instance()->removeFolder(folder);
    }

    // For a folder synced to "/Docs": a rename on the server through a MOVE, and a rename of a
    // file the server never had on disk.
    void renameDialog()
    {
        Folder *folder = addFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(syncOnce(folder));
        // Written after the sync has finished, so that the file starts out as local only, as the
        // second dialog is told.
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("draft:1.txt"), "draft"));
        // Drops the requests of the initial sync, so the count of MOVE requests below covers only
        // what follows.
        server().state().clearRequests();

        InvalidFilenameDialog dialog(_fixture->server.account, folder, folder->path() + QStringLiteral("report.txt"),
                                     InvalidFilenameDialog::FileOrigin::KnownToServer,
                                     InvalidFilenameDialog::NameRejectedBy::System);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, Test::windowWaitMs));
        auto *edit = Test::child<QLineEdit>(dialog, "filenameLineEdit");
        // The field may still be disabled when the dialog appears, and a disabled widget ignores
        // key presses.
        QVERIFY(QTest::qWaitFor([&] { return edit->isEnabled(); }, 10000));
        // With the whole text selected, typing replaces the old name instead of adding to it.
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("report 2019.txt"));
        QTest::qWait(50);
        screenshot(&dialog, QStringLiteral("rename-dialog"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        auto *ok = Test::child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        // wait() counts only signals that arrive after it is called, so this relies on the dialog
        // accepting later from the event loop, not inside the click.
        QVERIFY(accepted.wait(10000));
        const auto moves = Test::requestsOf(server(), "MOVE");
        QCOMPARE(moves.size(), 1);
        // The header is decoded before comparing, so "report%202019.txt" matches "report
        // 2019.txt". The path includes Docs because the folder's local root corresponds to "/Docs"
        // on the server.
        QCOMPARE(QUrl::fromPercentEncoding(moves.first().headers.value("Destination")),
                 QStringLiteral("/remote.php/dav/files/alice/Docs/report 2019.txt"));
        QVERIFY(QFile::exists(_fixture->serverRoot() + QStringLiteral("/Docs/report 2019.txt")));
        QVERIFY(!QFile::exists(_fixture->serverRoot() + QStringLiteral("/Docs/report.txt")));

        InvalidFilenameDialog local(_fixture->server.account, folder, folder->path() + QStringLiteral("draft:1.txt"),
                                    InvalidFilenameDialog::FileOrigin::LocalOnly,
                                    InvalidFilenameDialog::NameRejectedBy::Server);
        local.show();
        QVERIFY(QTest::qWaitForWindowExposed(&local, Test::windowWaitMs));
        auto *localEdit = Test::child<QLineEdit>(local, "filenameLineEdit");
        localEdit->selectAll();
        QTest::keyClicks(localEdit, QStringLiteral("draft-1.txt"));
        QSignalSpy localAccepted(&local, &QDialog::accepted);
        QTest::mouseClick(Test::child<QDialogButtonBox>(local, "buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
        QVERIFY(localAccepted.wait(10000));
        // For the local file the result is checked on the client's disk: the new name exists and
        // the old one is gone.
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("draft-1.txt")));
        QVERIFY(!QFile::exists(folder->path() + QStringLiteral("draft:1.txt")));
        FolderMan::instance()->removeFolder(folder);
    }
};

// Supplies main() with an application object and runs the slots; the .moc include after it is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestFolderTreeTrial)
#include "tst_foldertreetrial.moc"
