/*
 * Drives the three pages of FolderWizard directly, without clicking through them, and checks what
 * they show, what they request from the test server and what they leave for the next step. The
 * pages hand their results on through the wizard: the field "sourceFolder" and the properties
 * "targetPath", "useVirtualFiles" and "selectiveSyncBlackList". One fixture with its server and
 * account serves all tests, and init() and cleanup() bring its trees, faults, request log and
 * folders back to a known state. Answers to modal dialogs are registered before the action that
 * opens the dialog. The Cloud Files test has to stay last, because it adds a plug-in path that
 * changes the available mode for the rest of the process.
 */
#include "account.h"
#include "buttonstyle.h"
#include "configfile.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderwizard.h"
#include "logcapture.h"
#include "selectivesyncdialog.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "wizardtestsupport.h"
#include "theme.h"
#include "velsnackbar.h"
#include "vfs.h"
#include "wizardcommon.h"
#include "platform/volume.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace TDC;

// The folder wizard's pages offscreen against alice's tree on the test server.
class TestFolderWizard : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Made once for all tests, as starting the server and the account takes time; init() empties
    // it between tests.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Not owned here. It is filled in by initTestCase() and is used for adding synced folders to
    // the account.
    AccountState *_state = nullptr;
    // Local scratch directory, replaced before each test; assigning the new one deletes the old
    // one with its contents.
    std::unique_ptr<QTemporaryDir> _root;

    TestServer::Server &server() { return _fixture->server.server; }

    // Creates directories straight on the server's disk, so nothing appears in the request log.
    // Parents are made too: "Photos/2019" also gives "Photos".
    void serverDirs(const QStringList &paths)
    {
        for (const QString &path : paths) {
            QVERIFY(QDir().mkpath(_fixture->serverRoot() + QLatin1Char('/') + path));
        }
    }

    // Writes to the program's own configuration file. The temporary QSettings saves when it is
    // destroyed, so the value is in place on return. Call this before building a wizard, because
    // its last page has or lacks the checkbox from the start.
    static void setExperimental(bool on)
    {
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("showExperimentalOptions"), on);
    }

    // The remote page entered, its first listing in.
    static bool enterRemotePage(FolderWizard &wizard)
    {
        // Called directly, as QWizard would do on entering the page; the local page and its dialog
        // are skipped.
        wizard.remotePathPage()->initializePage();
        // The tree has no top item until the first listing has been answered, so the item's
        // presence marks the page as ready.
        return QTest::qWaitFor(
            [&] { return wizard.remotePathPage()->folderTree()->topLevelItem(0) != nullptr; }, 10000);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
    }

    void init()
    {
        // The previous directory can go now, because cleanup() has already unloaded the folders
        // that were synced into it.
        _root = std::make_unique<QTemporaryDir>();
        QVERIFY(_fixture->clearTrees());
        // A row that failed early may leave a fault unused, which would otherwise hit the first
        // matching request of the next test.
        server().state().clearFaults();
        // Lets tests treat the log as their own: an empty list of MKCOL requests means that none
        // was sent since this point.
        server().state().clearRequests();
        setExperimental(false);
    }

    // Also needed for the later tests: a folder left behind would bring up overlap warnings and
    // refused local paths there.
    void cleanup() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    // The number of warnings decides the form: none gives an empty text, one gives the plain text
    // without a list, two or more give a list with a leading space.
    void formatWarnings_data()
    {
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList() << QString();
        // Warnings can contain folder names, and the bar shows rich text, so markup characters
        // have to be escaped in both forms.
        QTest::newRow("one, escaped") << QStringList { QStringLiteral("a <b> & c") }
                                      << QStringLiteral("a &lt;b&gt; &amp; c");
        QTest::newRow("two") << QStringList { QStringLiteral("x"), QStringLiteral("<y>") }
                             << QStringLiteral(" <ul><li>x</li><li>&lt;y&gt;</li></ul>");
    }

    void formatWarnings()
    {
        QFETCH(QStringList, warnings);
        QFETCH(QString, text);
        // The page is reached through a wizard that is not shown, which is enough for a function
        // that just builds text.
        FolderWizard wizard(_fixture->server.account);
        QCOMPARE(wizard.localPathPage()->formatWarnings(warnings), text);
    }

    // The folder two levels above the program's data folder is guarded with all it holds and
    // all that holds it; names are compared exactly.
    void localSyncPathRule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allowed");
        // absolutePath() resolves the two ".." steps in the string itself. With a data folder
        // /d/o/a the guarded folder is /d.
        const QString guarded =
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/../..")).absolutePath();
        QTest::newRow("the folder") << guarded << false;
        QTest::newRow("below it") << guarded + QStringLiteral("/x/y") << false;
        // Refused because syncing the parent would take in the guarded folder as well.
        QTest::newRow("its parent") << QFileInfo(guarded).path() << false;
        QTest::newRow("trailing slash") << guarded + QStringLiteral("/") << false;
        // Guards against a bare prefix comparison: "/d-sibling" starts with "/d" but does not lie
        // below it.
        QTest::newRow("sibling") << guarded + QStringLiteral("-sibling") << true;
        // The expected value is computed, since a name without lower-case letters stays the same
        // in upper case and is then the guarded folder itself.
        QTest::newRow("other case") << QFileInfo(guarded).path() + QLatin1Char('/') + QFileInfo(guarded).fileName().toUpper()
                                    << (QFileInfo(guarded).fileName().toUpper() != QFileInfo(guarded).fileName());
        // No path is not an allowed path, so the local page stays incomplete until something is
        // chosen.
        QTest::newRow("empty") << QString() << false;
    }

    void localSyncPathRule()
    {
        QFETCH(QString, path);
        QFETCH(bool, allowed);
        QCOMPARE(localSyncPathAllowed(path), allowed);
        // Does not depend on the row: the text names the refused path as given.
        QCOMPARE(forbiddenLocalSyncPathText(QStringLiteral("/a/b")),
                 QStringLiteral("The directory /a/b cannot be part of your sync directory. Please choose another folder."));
    }

    // The shell: title, fixed size, the buttons and their looks, the pages in order.
    void wizardShell()
    {
        FolderWizard wizard(_fixture->server.account);
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Add Folder Sync Connection"));
        QCOMPARE(wizard.size(), QSize(576, 704));
        // Equal limits are what make the size fixed.
        QCOMPARE(wizard.minimumSize(), wizard.maximumSize());
        QCOMPARE(wizard.wizardStyle(), QWizard::ModernStyle);
        QCOMPARE(wizard.options(), QWizard::WizardOptions(QWizard::CancelButtonOnLeft));
        QCOMPARE(wizard.buttonText(QWizard::FinishButton), QStringLiteral("Add Sync Connection"));
        QCOMPARE(wizard.button(QWizard::NextButton)->property("buttonStyle").value<ButtonStyleName>(),
            ButtonStyleName::Primary);
        // The ids are also the order of the pages, because QWizard by default goes on to the next
        // higher id.
        QCOMPARE(wizard.pageIds(), (QList<int> { 0, 1, 2 }));
        QCOMPARE(wizard.page(0)->objectName(), QStringLiteral("FolderWizardSourcePage"));
        QCOMPARE(wizard.page(1)->objectName(), QStringLiteral("FolderWizardTargetPage"));
        QCOMPARE(wizard.page(2)->objectName(), QStringLiteral("FolderWizardSelectiveSync"));
        // The pages speak English throughout.
        QVERIFY(wizard.page(0)->findChild<QLabel *>(QStringLiteral("description"))->text().startsWith(
            QStringLiteral("Select a folder on your hard drive that should be permanently connected to your ")));
        QCOMPARE(wizard.page(2)->findChild<QLabel *>(QStringLiteral("subTitle"))->text(),
                 QStringLiteral("Step 3 of 3: Selective Synchronisation"));
        // Either the light or the dark background will do, so the test does not depend on the
        // colour scheme of the system it runs on.
        QVERIFY(wizard.palette().color(QPalette::Window) == QColor(QStringLiteral("#FFFFFF"))
            || wizard.palette().color(QPalette::Window) == QColor(QStringLiteral("#1E2126")));
    }

    // The folder dialog opens by itself at home; cancelling the first one rejects the wizard,
    // a later cancel keeps the chosen folder.
    void folderDialog()
    {
        FolderWizard wizard(_fixture->server.account);
        // Set up before open(), so a rejection that happens while the wizard opens is counted too.
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        QString startFolder;
        // Registered before open(), since the dialog comes up by itself with the first page.
        Test::whenModal<QFileDialog>([&startFolder](QFileDialog *dialog) {
            startFolder = dialog->directory().absolutePath();
            dialog->reject();
        });
        wizard.open();
        // wait() notices just those signals that come after its call. If the wizard was rejected
        // before that, the wait runs out and the count decides.
        QVERIFY(rejected.wait(10000) || rejected.count() == 1);
        QCOMPARE(startFolder, QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation)).absolutePath());

        // A new wizard is needed, as the rule for cancelling depends on whether a folder has been
        // chosen before.
        FolderWizard second(_fixture->server.account);
        const QString chosen = _root->path() + QStringLiteral("/mine");
        QVERIFY(QDir().mkpath(chosen));
        Test::whenModal<QFileDialog>([&chosen](QFileDialog *dialog) { Test::chooseFolder(dialog, chosen); });
        second.open();
        // The field is filled once the dialog has been accepted, which happens while the event
        // loop runs.
        QVERIFY(
            QTest::qWaitFor([&] { return !second.field(QStringLiteral("sourceFolder")).toString().isEmpty(); }, 10000));
        QCOMPARE(second.field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(chosen));
        QVERIFY(second.button(QWizard::NextButton)->isEnabled());

        Test::whenModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
        // Stands for a click on the button that opens the dialog again; this time the dialog is
        // cancelled with a folder already chosen.
        second.localPathPage()->slotChooseLocalFolder();
        QVERIFY(second.isVisible());
        QCOMPARE(second.field(QStringLiteral("sourceFolder")).toString(), QDir::toNativeSeparators(chosen));
    }

    // The local page's checks: the program's own folders (error look), a folder already synced
    // (warning look), an empty path; a free folder completes the page.
    void localPathChecks()
    {
        // Makes the subfolder "synced" a folder of the account, so that choosing it again below is
        // a conflict.
        Test::addManagedFolder(_state, _root->path(), QStringLiteral("synced"), QStringLiteral("/"));
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.localPathPage();
        auto *edit = page->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"));
        QVERIFY(edit);

        const QString own = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // A precondition: the path used next has to fall under the guard, or the checks of the
        // error look would test nothing.
        QVERIFY(!localSyncPathAllowed(own));
        edit->setText(own);
        // isComplete() does more than answer: it runs the check and sets up the bar, so it is
        // called before the bar is examined.
        QVERIFY(!page->isComplete());
        QCOMPARE(page->snackBar()->caption(), QStringLiteral("Error"));
        QCOMPARE(page->snackBar()->message(), forbiddenLocalSyncPathText(own));

        edit->setText(_root->path() + QStringLiteral("/synced"));
        QVERIFY(!page->isComplete());
        // The wizard is not shown, so isVisible() would be false in any case. isVisibleTo(page)
        // tells whether the bar would appear together with its page.
        QVERIFY(page->snackBar()->isVisibleTo(page));
        // The warning look is told from the error look by its caption alone; the wording is left
        // open here.
        QVERIFY(page->snackBar()->caption() != QStringLiteral("Error"));
        QVERIFY(!page->snackBar()->message().isEmpty());

        edit->setText(QString());
        QVERIFY(!page->isComplete());

        // The folder does not exist yet, which does not keep it from being accepted.
        edit->setText(_root->path() + QStringLiteral("/fresh"));
        QVERIFY(page->isComplete());
        // The bar still held the message of an earlier path, so a free path has to clear it.
        QVERIFY(!page->snackBar()->isVisibleTo(page));
    }

    // The remote tree: the top item, folders in natural order, an encrypted folder shown and
    // selectable with "Create folder" off and nothing shown below it, a sibling with a longer
    // name shown; a selection writes "targetPath".
    void remoteTree()
    {
        serverDirs({ QStringLiteral("Docs"), QStringLiteral("Music"), QStringLiteral("Photos/2019"),
            QStringLiteral("Secret/inner"), QStringLiteral("Secret2") });
        // The server learns about the encryption from its metadata; on disk the folder is an
        // ordinary one with a subfolder "inner" that the tree must not show.
        server().state().files(QStringLiteral("alice"))->updateMetadata({ QStringLiteral("Secret") }, [](auto &meta) {
            meta.encrypted = true;
        });
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.remotePathPage();
        QVERIFY(enterRemotePage(wizard));
        QTreeWidgetItem *root = page->folderTree()->topLevelItem(0);
        QCOMPARE(root->text(0), Theme::instance()->appNameGUI());
        // The top item stores "/", while the items below it store paths without a leading slash,
        // such as "Photos/2019". The property "targetPath" has the slash in both cases.
        QCOMPARE(root->data(0, Qt::UserRole).toString(), QStringLiteral("/"));
        QCOMPARE(root->toolTip(0), QStringLiteral("Choose this to sync the entire account"));
        QVERIFY(root->isExpanded());
        // Fixes the positions used below: Photos is child 2 and Secret is child 3. "Secret2" must
        // not be taken for something below the encrypted "Secret" because of the common prefix.
        QCOMPARE(Test::childNames(root),
            (QStringList { QStringLiteral("Docs"), QStringLiteral("Music"), QStringLiteral("Photos"),
                QStringLiteral("Secret"), QStringLiteral("Secret2") }));
        // Nothing is selected after the first listing, so the page cannot be left yet.
        QVERIFY(!page->isComplete());

        auto *addButton = page->findChild<QPushButton *>(QStringLiteral("addFolderButton"));
        QTreeWidgetItem *secret = root->child(3);
        page->folderTree()->setCurrentItem(secret);
        QVERIFY(!addButton->isEnabled());
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Secret"));
        secret->setExpanded(true);
        QTest::qWait(300);
        // The first PROPFIND came from entering the page, so a second one shows that expanding the
        // item has asked the server.
        QVERIFY(QTest::qWaitFor([&] { return Test::requestPaths(server(), "PROPFIND").size() >= 2; }, 10000));
        // The log shows the request and not that its answer has been handled, so some time is
        // given before the absence of children is checked.
        QTest::qWait(200);
        QCOMPARE(secret->childCount(), 0);

        QTreeWidgetItem *photos = root->child(2);
        page->folderTree()->setCurrentItem(photos);
        // The button must come back when the selection leaves the encrypted folder.
        QVERIFY(addButton->isEnabled());
        photos->setExpanded(true);
        // Children are loaded when an item is expanded, so "2019" appears a moment later.
        QVERIFY(QTest::qWaitFor([&] { return photos->childCount() == 1; }, 10000));
        QCOMPARE(photos->child(0)->data(0, Qt::UserRole).toString(), QStringLiteral("Photos/2019"));
        page->folderTree()->setCurrentItem(photos->child(0));
        // Selecting an item writes its path into the entry field, with the leading slash that the
        // item's own data lacks.
        QCOMPARE(page->folderEntry()->text(), QStringLiteral("/Photos/2019"));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Photos/2019"));
        page->folderTree()->setCurrentItem(root);
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/"));
    }

    // A typed path waits for a pause, then is listed and selected; a path in the tree is
    // selected at once; a missing one hides the bar and leaves nothing selected.
    void typedPath()
    {
        serverDirs({ QStringLiteral("Photos/2019/summer") });
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.remotePathPage();
        // Set before anything is typed; it shortens the pause after which a typed path is looked
        // up on the server.
        page->setTypedPathDelay(50);
        QVERIFY(enterRemotePage(wizard));
        // The later comparison needs this count, because entering the page has already caused a
        // listing.
        const qsizetype before = Test::requestPaths(server(), "PROPFIND").size();

        QTest::keyClicks(page->folderEntry(), QStringLiteral("/Photos"));
        // The first listing has already put Photos into the tree, so it is selected during typing,
        // without a request or a wait.
        QCOMPARE(page->folderTree()->currentItem()->text(0), QStringLiteral("Photos"));

        page->folderEntry()->clear();
        QTest::keyClicks(page->folderEntry(), QStringLiteral("/Photos/2019/summer"));
        QCOMPARE(Test::requestPaths(server(), "PROPFIND").size(), before); // no listing while typing
        // There may be a selection by now, since "/Photos" was passed on the way, but it cannot be
        // "summer", which has not been listed yet.
        QVERIFY(!page->folderTree()->currentItem()
            || page->folderTree()->currentItem()->text(0) != QStringLiteral("summer"));
        // After the pause the path is looked up and its items enter the tree, until the last part
        // can be selected.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return page->folderTree()->currentItem()
                    && page->folderTree()->currentItem()->text(0) == QStringLiteral("summer");
            },
            10000));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), QStringLiteral("/Photos/2019/summer"));

        // Shown by hand, so that the hiding checked below has something to hide.
        page->findChild<velSnackBar *>()->show();
        page->folderEntry()->clear();
        QTest::keyClicks(page->folderEntry(), QStringLiteral("/Nowhere"));
        // Clearing and typing a path that matches no item must also take back the earlier
        // selection.
        QVERIFY(!page->folderTree()->currentItem());
        QVERIFY(QTest::qWaitFor([&] { return !page->snackBar()->isVisibleTo(page); }, 10000));
        QVERIFY(!page->isComplete());
    }

    // "Create folder" asks for a name and creates it below the selection, then selects it.
    void createFolder_data()
    {
        QTest::addColumn<QString>("selected");
        // The path below the account's root that the request has to name; the same string is later
        // expected in "targetPath".
        QTest::addColumn<QString>("mkcol");
        QTest::newRow("top") << QString() << QStringLiteral("/New");
        QTest::newRow("below Docs") << QStringLiteral("Docs") << QStringLiteral("/Docs/New");
    }

    void createFolder()
    {
        QFETCH(QString, selected);
        QFETCH(QString, mkcol);
        serverDirs({ QStringLiteral("Docs") });
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.remotePathPage();
        QVERIFY(enterRemotePage(wizard));
        QTreeWidgetItem *root = page->folderTree()->topLevelItem(0);
        // The server holds just "Docs", so it is the first child of the top item.
        page->folderTree()->setCurrentItem(selected.isEmpty() ? root : root->child(0));

        QString label;
        // The label is copied out of the handler and compared afterwards, when control is back in
        // the test function.
        Test::whenModal<QInputDialog>([&label](QInputDialog *dialog) {
            label = dialog->labelText();
            dialog->setTextValue(QStringLiteral("New"));
            static_cast<QDialog *>(dialog)->accept();
        });
        page->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->click();
        QVERIFY(QTest::qWaitFor([&] { return !Test::requestPaths(server(), "MKCOL").isEmpty(); }, 10000));
        // The top is shown as "/", a folder by its path without the leading slash, so the second
        // row reads "Docs".
        QCOMPARE(label,
            QStringLiteral("Enter the name of the new folder to be created below \"%1\":")
                .arg(selected.isEmpty() ? QStringLiteral("/") : selected));
        // Compares the end of the path, "/alice/Docs/New" in the second row, and leaves open what
        // the server puts in front of the user's name.
        QVERIFY(Test::requestPaths(server(), "MKCOL").first().endsWith(QStringLiteral("/alice") + mkcol));
        // The new folder's item comes after the answer to the request, so the selection is polled
        // for.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return page->folderTree()->currentItem()
                    && page->folderTree()->currentItem()->text(0) == QStringLiteral("New");
            },
            10000));
        QCOMPARE(page->snackBar()->message(),
            QStringLiteral("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
        QVERIFY(page->isComplete());
        QCOMPARE(wizard.property("targetPath").toString(), mkcol);
        // Looks at the server's disk, so a success message without a folder would be noticed.
        QVERIFY(QFileInfo(_fixture->serverRoot() + mkcol).isDir());
    }

    // A name that is not one folder below the selection is refused before anything is sent.
    void refusesNamesThatLeaveTheSelection_data()
    {
        // Each of these would end somewhere other than directly below the selection once it was
        // joined to a path: above it, on it, in another tree, or two levels down.
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("itself") << QStringLiteral(".");
        QTest::newRow("path") << QStringLiteral("../../bob");
        QTest::newRow("nested") << QStringLiteral("a/b");
    }

    void refusesNamesThatLeaveTheSelection()
    {
        QFETCH(QString, name);
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.remotePathPage();
        QVERIFY(enterRemotePage(wizard));
        Test::whenModal<QInputDialog>([name](QInputDialog *dialog) {
            dialog->setTextValue(name);
            dialog->accept();
        });
        page->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->click();
        // The refusal comes through the bar, which is hidden until then, so its appearance marks
        // the end of the check.
        QVERIFY(QTest::qWaitFor([&] { return page->snackBar()->isVisibleTo(page); }, 10000));
        QCOMPARE(page->snackBar()->message(), QStringLiteral("\"%1\" is not a valid folder name.").arg(name));
        // Gives a request that was wrongly sent the time to reach the log before its absence is
        // checked.
        QTest::qWait(100);
        QVERIFY(Test::requestPaths(server(), "MKCOL").isEmpty());
    }

    // Refused requests show their message in the bar; a listing that fails with 404 hides it.
    void serverFaults_data()
    {
        // The message is compared by its beginning, so a row may leave out the details that follow
        // it.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString app = Theme::instance()->appNameGUI();
        QTest::newRow("mkcol refused") << QByteArray(
            "MKCOL") << 403 << QStringLiteral("Failed to create the folder on %1. Please check manually.").arg(app);
        // A 401 has its own text, because the remedy lies with the login and not with the folder.
        QTest::newRow("mkcol credentials")
            << QByteArray("MKCOL") << 401 << QStringLiteral("Authentication failed accessing %1").arg(app);
        QTest::newRow("listing error") << QByteArray("PROPFIND") << 500
                                       << QStringLiteral("Failed to list a folder. Error: ");
    }

    void serverFaults()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QString, message);
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.remotePathPage();
        // Comes before the fault is added: the first listing has to succeed, or there would be no
        // tree to work on.
        QVERIFY(enterRemotePage(wizard));
        TestServer::FaultRule rule;
        rule.method = method;
        rule.status = status;
        // Used up by one request, so the answers after it are normal again.
        rule.times = 1;
        server().state().addFault(rule);
        Test::LogCapture quiet;
        // The method decides how the request is set off: creating a folder needs the dialog, a
        // listing just the refresh button.
        if (method == "MKCOL") {
            Test::whenModal<QInputDialog>([](QInputDialog *dialog) {
                dialog->setTextValue(QStringLiteral("Denied"));
                static_cast<QDialog *>(dialog)->accept();
            });
            page->findChild<QPushButton *>(QStringLiteral("addFolderButton"))->click();
        } else {
            page->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
        }
        QVERIFY(QTest::qWaitFor([&] { return page->snackBar()->isVisibleTo(page); }, 10000));
        QCOMPARE(page->snackBar()->caption(), QStringLiteral("Error"));
        QVERIFY2(page->snackBar()->message().startsWith(message), qPrintable(page->snackBar()->message()));

        // a listing that fails with 404 hides whatever the bar showed
        TestServer::FaultRule missing;
        // Added while the error is still showing, so that the next listing has a visible bar to
        // hide.
        missing.method = "PROPFIND";
        missing.status = 404;
        missing.times = 1;
        server().state().addFault(missing);
        page->findChild<QPushButton *>(QStringLiteral("refreshButton"))->click();
        QVERIFY(QTest::qWaitFor([&] { return !page->snackBar()->isVisibleTo(page); }, 10000));
    }

    // A choice that overlaps a folder of the account warns and still completes the page.
    void overlapWarnings_data()
    {
        // The account already syncs "/Docs"; the rows choose that folder, one inside it, the whole
        // account above it, and one that does not touch it.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("warning");
        QTest::newRow("same") << QStringLiteral(
            "Docs") << QStringLiteral("Please choose a different location. /Docs/ is already being synced to %1.");
        QTest::newRow("below") << QStringLiteral("Docs/Sub")
                               << QStringLiteral("You are already syncing the subfolder /Docs/Sub at %1.");
        QTest::newRow("above") << QString()
                               << QStringLiteral(
                                      "Please choose a different location. /Docs/ is already being synced to %1.");
        // An empty warning stands for a bar that stays hidden.
        QTest::newRow("beside") << QStringLiteral("Music") << QString();
    }

    void overlapWarnings()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, warning);
        serverDirs({ QStringLiteral("Docs/Sub"), QStringLiteral("Music") });
        // Added before the wizard is built, so it is among the account's folders when the page
        // checks the choice.
        Folder *folder = Test::addManagedFolder(_state, _root->path(), QStringLiteral("docs"), QStringLiteral("/Docs"));
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.remotePathPage();
        // No pause is needed here, because the test is about the warning and not about the delay.
        page->setTypedPathDelay(0);
        QVERIFY(enterRemotePage(wizard));
        // The path is typed letter by letter, so "/Docs/Sub" passes "/Docs" on its way and may
        // select it for a moment.
        QTest::keyClicks(page->folderEntry(), chosen.isEmpty() ? QStringLiteral("/") : QLatin1Char('/') + chosen);
        QVERIFY(QTest::qWaitFor([&] { return page->folderTree()->currentItem() != nullptr; }, 10000));
        page->snackBar()->hide(); // the items passed on the way may have warned already
        // This call runs the overlap check and shows the bar again if there is a conflict, so it
        // has to stand between hide() and the checks below. The answer is true even with a
        // warning.
        QVERIFY(page->isComplete());
        if (warning.isEmpty()) {
            QVERIFY(!page->snackBar()->isVisibleTo(page));
        } else {
            QVERIFY(page->snackBar()->isVisibleTo(page));
            // The placeholder takes the local path of the folder that is already synced, so the
            // user can tell which one is in the way.
            QCOMPARE(page->snackBar()->message(), warning.arg(folder->cleanPath()));
        }
    }

    // The last page: the tree of "targetPath" labelled with its last component or the
    // application's name; Finish hands over the black list and no virtual files.
    void selectiveSyncPage_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("label");
        QTest::newRow("account") << QStringLiteral("/") << Theme::instance()->appName();
        QTest::newRow("sub-folder") << QStringLiteral("/Photos") << QStringLiteral("Photos");
    }

    void selectiveSyncPage()
    {
        QFETCH(QString, target);
        QFETCH(QString, label);
        serverDirs({ QStringLiteral("Photos/2019"), QStringLiteral("Photos/2020") });
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.selectiveSyncPage();
        // With the experimental options off and no Cloud Files mode the checkbox is not created at
        // all, so callers have to expect a null pointer.
        QVERIFY(!page->virtualFilesCheckbox()); // experimental options off
        // Does what the remote page would have done. It has to come before initializePage(), which
        // builds the tree from this property.
        wizard.setProperty("targetPath", target);
        page->initializePage();
        auto *tree = page->selectiveSync()->folderTree();
        QVERIFY(QTest::qWaitFor([&] { return tree->topLevelItem(0) != nullptr; }, 10000));
        QCOMPARE(tree->topLevelItem(0)->text(0), label);
        QTreeWidgetItem *first = tree->topLevelItem(0)->child(0);
        // Unchecking one folder is what puts it on the black list; folders that stay checked are
        // not listed.
        first->setCheckState(0, Qt::Unchecked);
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        // An entry is the item's stored path with a slash added. The exact comparison also shows
        // that the checked sibling is not in the list.
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(),
            QStringList { first->data(0, Qt::UserRole).toString() + QLatin1Char('/') });
    }

    // With only the suffix mode the option shows with the experimental options; checking it
    // (on the box or its text) asks, "Stay safe" unchecks it, and Finish gives a normal sync.
    void experimentalVirtualFiles()
    {
        // A precondition that depends on the order of the tests: cloudFilesVirtualFiles() makes a
        // better mode available, and from then on this comparison would fail.
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        // init() has switched the options off, and the wizard below is built with the setting in
        // force at that moment.
        setExperimental(true);
        serverDirs({ QStringLiteral("Docs") });
        FolderWizard wizard(_fixture->server.account);
        auto *page = wizard.selectiveSyncPage();
        QCheckBox *box = page->virtualFilesCheckbox();
        QVERIFY(box);
        QCOMPARE(page->virtualFilesCheckboxLabel()->text(),
            QStringLiteral("Use virtual files instead of downloading content immediately (experimental)"));
        QVERIFY(!box->isChecked());
        QVERIFY(page->selectiveSync()->isEnabled());

        // Registers the answer to the next question by the text of its button. If no button has
        // that text, nothing is clicked, and the wait that follows runs out.
        auto answer = [](const QString &button) {
            Test::whenModal<QMessageBox>([button](QMessageBox *question) {
                for (auto *candidate : question->buttons()) {
                    if (candidate->text() == button) {
                        candidate->click();
                    }
                }
            });
        };
        answer(QStringLiteral("Stay safe"));
        box->click();
        // The question does not block the click: the box is checked and the tree disabled while
        // the question is still open, and the answer takes this back afterwards.
        QVERIFY(box->isChecked());
        QVERIFY(!page->selectiveSync()->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !box->isChecked(); }, 10000));
        QVERIFY(page->selectiveSync()->isEnabled());

        answer(QStringLiteral("Enable experimental placeholder mode"));
        // The label is a widget of its own beside the box, so the press is made by hand and sent
        // to it at a point inside its area.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(page->virtualFilesCheckboxLabel(), &press);
        QVERIFY(box->isChecked());
        QVERIFY(!page->selectiveSync()->isEnabled());
        // Waits until the question is gone, so that the check after it sees the state the answer
        // has left and not the one before it.
        QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
        QVERIFY(box->isChecked());

        // The page is entered after the option was switched on, which shows that entering it
        // resets the box.
        wizard.setProperty("targetPath", QStringLiteral("/"));
        page->initializePage();
        QVERIFY(!box->isChecked()); // only the Cloud Files mode starts checked
        box->setChecked(true);
        QVERIFY(page->validatePage());
        // In suffix mode the property stays false even with the box checked, so the black list is
        // handed over as for a normal sync.
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        QVERIFY(wizard.property("selectiveSyncBlackList").isValid());
    }

    // With Cloud Files (the test plug-in) the option starts checked and greys the tree out;
    // Finish checks the local folder's volume: NTFS gives virtual files, anything else the
    // warning box and no Finish. Unchecked, the tree's black list is handed over.
    void cloudFilesVirtualFiles_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("NTFS") << QStringLiteral("ntfs3") << true;
        QTest::newRow("ext4") << QStringLiteral("ext4") << false;
    }

    void cloudFilesVirtualFiles()
    {
        QFETCH(QString, fileSystem);
        QFETCH(bool, accepted);
        // Stays in force for the rest of the process, as nothing takes the path back. Tests that
        // rely on the suffix mode have to run earlier.
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/testplugins/cfapi"));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WindowsCfApi);
        serverDirs({ QStringLiteral("Docs") });
        // Resolved to its canonical form, so that it matches the mount point written below even
        // when the temporary directory is reached through a link.
        const QString local = QFileInfo(_root->path()).canonicalFilePath();
        // the mount table writes a blank as \040
        QVERIFY(Test::writeFile(_root->path(), QStringLiteral("mountinfo"),
            "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / " + QByteArray(local.toUtf8()).replace(" ", "\\040") + " rw - " + fileSystem.toUtf8()
                + " /dev/sdb1 rw\n"));
        Platform::setMountTableFile(_root->filePath(QStringLiteral("mountinfo")));
        // Restores the system's own table on every way out, including a QVERIFY that leaves the
        // function early.
        const auto restore = qScopeGuard([] { Platform::setMountTableFile(QString()); });

        FolderWizard wizard(_fixture->server.account);
        // Finish checks the volume of this path, so it has to be set although the local page
        // itself is not under test.
        wizard.localPathPage()->findChild<QLineEdit *>(QStringLiteral("localFolderLineEdit"))->setText(local);
        wizard.setProperty("targetPath", QStringLiteral("/"));
        auto *page = wizard.selectiveSyncPage();
        QVERIFY(page->virtualFilesCheckbox());
        page->initializePage();
        // Differs from the suffix mode, where the same call leaves the box unchecked.
        QVERIFY(page->virtualFilesCheckbox()->isChecked());
        QVERIFY(!page->selectiveSync()->isEnabled());
        // The text ends in a blank, because the word in brackets that follows in suffix mode is
        // left out.
        QCOMPARE(page->virtualFilesCheckboxLabel()->text(),
            QStringLiteral("Use virtual files instead of downloading content immediately "));

        QString refusal;
        Test::whenModal<QMessageBox>([&refusal](QMessageBox *box) {
            // Title and text are joined by a bar, so that one comparison below can cover where the
            // first ends and the second begins.
            refusal = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        });
        const bool valid = page->validatePage();
        // If the result is as expected, the first half ends the check at once. Otherwise it waits
        // up to five seconds for the refusal, so that its text appears in the failure message.
        QVERIFY2(valid == accepted || !QTest::qWaitFor([&] { return !refusal.isEmpty(); }, 5000), qPrintable(refusal));
        QCOMPARE(valid, accepted);
        if (accepted) {
            QCOMPARE(wizard.property("useVirtualFiles").toBool(), true);
            // Virtual files and a black list exclude each other here: with the first in use, the
            // second is not even set.
            QVERIFY(!wizard.property("selectiveSyncBlackList").isValid());
        } else {
            // validatePage() has returned before the box is answered, so the text is waited for.
            QVERIFY(QTest::qWaitFor([&] { return !refusal.isEmpty(); }, 10000));
            QVERIFY2(refusal.startsWith(QStringLiteral("Virtual files are not supported at the selected location|"))
                    && refusal.contains(QStringLiteral("isn't a NTFS file system")),
                qPrintable(refusal));
            // A refused Finish must leave no trace in the wizard, or a later step could take the
            // choice as made.
            QVERIFY(!wizard.property("useVirtualFiles").isValid());
        }

        // Continues on the same page in both rows. After a refusal this is the user's way out.
        page->virtualFilesCheckbox()->setChecked(false);
        QVERIFY(page->selectiveSync()->isEnabled());
        // Succeeds on ext4 as well, since the file system matters only when virtual files are
        // wanted.
        QVERIFY(page->validatePage());
        QCOMPARE(wizard.property("useVirtualFiles").toBool(), false);
        // No folder was unchecked, so there is nothing to leave out of the sync.
        QCOMPARE(wizard.property("selectiveSyncBlackList").toStringList(), QStringList());
    }
};

// The pages are widgets, for which QTEST_MAIN sets up a QApplication. The moc output is included
// below it because the class is defined in this source file.
QTEST_MAIN(TestFolderWizard)
#include "tst_folderwizard.moc"
