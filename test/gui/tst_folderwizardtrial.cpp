/*
 * Drives the account page with simulated clicks through the wizard's three steps and checks each
 * result where it lands: in the server's request log, the wizard's properties, the folder's sync
 * journal, the local disk and the settings file. The setup slot starts the fixture and fills the
 * server tree, and the test slot relies on exactly that tree when it counts and names items. Steps
 * in the test build on each other, so a changed file in the setup or a moved click alters the
 * counts expected later. The cleanup slot then drops the folders and their manager.
 */
#include "account.h"
#include "accountsettings.h"
#include "configfile.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderstatusmodel.h"
#include "folderwizard.h"
#include "selectivesyncdialog.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "windowwait.h"
#include "wizardtestsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

using namespace TDC;

// The folder wizard on a real window, used the way a new user adds a folder sync: the folder
// dialog answered with a new empty directory, a server folder created on the way, the whole
// account chosen with Photos left out. The folder made from the wizard's results then syncs.
// Screenshots land in TDC_SCREENSHOT_DIR when it is set.
class TestFolderWizardTrial : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Not owned here; startFolderProcess() fills it in, so it is null until initTestCase() has
    // run.
    AccountState *_state = nullptr;
    QTemporaryDir _root;

    TestServer::Server &server() { return _fixture->server.server; }

    static void screenshot(QWidget *widget, const QString &name)
    {
        // An unset and an empty variable both turn this into a no-op, so the calls can stay in the
        // test. A failing QVERIFY here marks the test as failed but returns only from this helper.
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QDir().mkpath(dir);
            QVERIFY(widget->grab().save(dir + QStringLiteral("/folderwizard-") + name + QStringLiteral(".png")));
        }
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        // Three top-level folders, which the tree checks below count. Photos/2019 adds a nested
        // level and does not change that count.
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("Docs/a.txt"), "document"));
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("Music/m.mp3"), QByteArray(3000, 'm')));
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("Photos/p.jpg"), QByteArray(2000, 'p')));
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("Photos/2019/x.jpg"), QByteArray(2000, 'x')));
    }

    void cleanupTestCase()
    {
        // Must come before the reset below, since the folders are reached through the manager.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        _folderMan.reset();
    }

    void addFolderSync()
    {
        const QString local = _root.path() + QStringLiteral("/Cloud");
        QVERIFY(QDir().mkpath(local));
        // The account page opens the wizard from its add row and turns the results into a folder.
        AccountSettings page(_state);
        page.resize(720, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, Test::windowWaitMs));
        auto *list = page.findChild<QTreeView *>(QStringLiteral("_folderList"));
        // Set up before the wizard opens, so the later count of 1 covers everything from opening
        // to finishing.
        QSignalSpy folderChanged(&page, &AccountSettings::folderChanged);

        // The answer has to be in place before the click that brings up the dialog.
        Test::whenModal<QFileDialog>([local](QFileDialog *dialog) { Test::chooseFolder(dialog, local); });
        // No folder exists yet, so row 0 is the add row. visualRect() gives viewport coordinates,
        // hence the click goes to the viewport and not to the view.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        // Sync stays off while the wizard is open and is checked to be on again after Finish.
        QVERIFY(!FolderMan::instance()->isSyncEnabled());
        auto *wizard = page.findChild<FolderWizard *>();
        QVERIFY(wizard);
        // Turns null by itself when the wizard is deleted, which the wait after close() uses.
        QPointer<FolderWizard> alive = wizard;
        QVERIFY(QTest::qWaitForWindowExposed(wizard, Test::windowWaitMs));
        QVERIFY(QTest::qWaitFor([&] { return wizard->button(QWizard::NextButton)->isEnabled(); }, 20000));
        QCOMPARE(wizard->field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(local));
        screenshot(wizard, QStringLiteral("1-local"));
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);

        auto *tree = wizard->remotePathPage()->folderTree();
        // The tree fills in later, so the lambda tests that the top item exists before asking for
        // its children.
        QVERIFY(
            QTest::qWaitFor([&] { return tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() == 3; }, 20000));
        QTreeWidgetItem *top = tree->topLevelItem(0);
        QCOMPARE(Test::childNames(top),
            (QStringList { QStringLiteral("Docs"), QStringLiteral("Music"), QStringLiteral("Photos") }));
        // The new folder is made below the current item, so the root is selected first; the MKCOL
        // path ending in /alice/New confirms it.
        tree->setCurrentItem(top);
        Test::whenModal<QInputDialog>([](QInputDialog *dialog) {
            dialog->setTextValue(QStringLiteral("New"));
            static_cast<QDialog *>(dialog)->accept();
        });
        QTest::mouseClick(
            wizard->remotePathPage()->findChild<QPushButton *>(QStringLiteral("addFolderButton")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [&] { return tree->currentItem() && tree->currentItem()->text(0) == QStringLiteral("New"); }, 20000));
        QVERIFY(Test::requestPaths(server(), "MKCOL").last().endsWith(QStringLiteral("/alice/New")));
        screenshot(wizard, QStringLiteral("2-remote"));
        // Creating the folder made New the current item. Selecting the root again is what gives a
        // targetPath of "/" below.
        tree->setCurrentItem(tree->topLevelItem(0));
        QTest::mouseClick(wizard->button(QWizard::NextButton), Qt::LeftButton);

        auto *selective = wizard->selectiveSyncPage()->selectiveSync()->folderTree();
        // Three folders from the setup plus New make four.
        QVERIFY(QTest::qWaitFor(
            [&] { return selective->topLevelItem(0) && selective->topLevelItem(0)->childCount() == 4; }, 20000));
        QCOMPARE(Test::childNames(selective->topLevelItem(0)),
            (QStringList {
                QStringLiteral("Docs"), QStringLiteral("Music"), QStringLiteral("New"), QStringLiteral("Photos") }));
        // Index 3 follows from the order just compared: Docs 0, Music 1, New 2, Photos 3.
        QTreeWidgetItem *photos = selective->topLevelItem(0)->child(3);
        const QRect box = selective->visualItemRect(photos);
        // Aims at the check box near the item's left edge: with an indentation of 20, x is left +
        // 6 + 5. The key press below runs only if this missed, as a second toggle would check
        // Photos again.
        QTest::mouseClick(selective->viewport(), Qt::LeftButton, {},
            QPoint(box.left() + 6 + selective->indentation() / 4, box.center().y()));
        if (photos->checkState(0) != Qt::Unchecked) {
            // the check box sits where the style puts it; a key press toggles it as well
            selective->setCurrentItem(photos);
            QTest::keyClick(selective, Qt::Key_Space);
        }
        QCOMPARE(photos->checkState(0), Qt::Unchecked);
        screenshot(wizard, QStringLiteral("3-selective"));
        QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
        QCOMPARE(wizard->property("targetPath").toString(), QStringLiteral("/"));
        QCOMPARE(wizard->property("selectiveSyncBlackList").toStringList(), QStringList { QStringLiteral("Photos/") });
        QCOMPARE(wizard->property("useVirtualFiles").toBool(), false);

        // Read straight after the click with no wait, so the folder must be added before the click
        // on Finish returns.
        QCOMPARE(folderChanged.count(), 1);
        QVERIFY(FolderMan::instance()->isSyncEnabled());
        QCOMPARE(FolderMan::instance()->map().size(), 1);
        Folder *folder = FolderMan::instance()->map().first();
        bool ok = false;
        // The choice must have reached the journal too: Photos/ is excluded, while the white list
        // holds the root.
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList { QStringLiteral("Photos/") });
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::WhiteList, &ok),
                 QStringList { QStringLiteral("/") });
        wizard->close();
        // Waiting runs the event loop, which a deferred deletion needs to take place.
        QVERIFY(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
        QSignalSpy finished(folder, &Folder::syncFinished);
        QVERIFY(finished.wait(60000));
        QVERIFY(QFile::exists(local + QStringLiteral("/Docs/a.txt")));
        QVERIFY(QFile::exists(local + QStringLiteral("/Music/m.mp3")));
        QVERIFY(QFileInfo(local + QStringLiteral("/New")).isDir());
        // The excluded folder must not even appear as an empty directory, unlike New, which is
        // empty but synced.
        QVERIFY(!QFile::exists(local + QStringLiteral("/Photos")));
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        // One matching key means that one folder was saved.
        QVERIFY(settings.allKeys().filter(QStringLiteral("localPath")).size() == 1);

        auto *model = list->model();
        // Row 0 was the add row at the start and is now the new folder.
        list->expand(model->index(0, 0));
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount(model->index(0, 0)) == 4; }, 20000));
        // Gives the expanded rows time to be painted before the grab.
        QTest::qWait(100);
        screenshot(&page, QStringLiteral("4-folders"));
    }
};

QTEST_MAIN(TestFolderWizardTrial)
#include "tst_folderwizardtrial.moc"
