#include "account.h"
#include "buttonstyle.h"
#include "folderfixture.h"
#include "folderman.h"
#include "logcapture.h"
#include "selectivesyncdialog.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "wizardtestsupport.h"
#include "theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace TDC;

// The selective-sync tree against real listings of alice's tree on the test server.
class TestSelectiveSyncDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    AccountState *_state = nullptr;
    std::unique_ptr<QTemporaryDir> _root;

    TestServer::Server &server() { return _fixture->server.server; }

    void serverFile(const QString &path, qint64 size)
    {
        QVERIFY(Test::writeFile(_fixture->serverRoot(), path, QByteArray(size, 'x')));
    }

    void serverDirs(const QStringList &paths)
    {
        for (const QString &path : paths) {
            QVERIFY(QDir().mkpath(_fixture->serverRoot() + QLatin1Char('/') + path));
        }
    }

    // Docs (a.txt), Music (m.mp3), Photos/2019 (x.jpg), Photos2, an encrypted Secret/inner, a
    // hidden .cache and a file beside them.
    void makeTree()
    {
        serverFile(QStringLiteral("Docs/a.txt"), 100);
        serverFile(QStringLiteral("Music/m.mp3"), 3000);
        serverFile(QStringLiteral("Photos/2019/x.jpg"), 20000);
        serverDirs({ QStringLiteral("Photos2"), QStringLiteral("Secret/inner"), QStringLiteral(".cache") });
        serverFile(QStringLiteral("readme.txt"), 7);
        server().state().files(QStringLiteral("alice"))->updateMetadata({ QStringLiteral("Secret") }, [](auto &meta) {
            meta.encrypted = true;
        });
    }

    static QTreeWidgetItem *top(const SelectiveSyncWidget &widget) { return widget.folderTree()->topLevelItem(0); }

    static QTreeWidgetItem *child(QTreeWidgetItem *parent, const QString &name)
    {
        for (int i = 0; i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == name) {
                return parent->child(i);
            }
        }
        return nullptr;
    }

    static bool waitListed(const SelectiveSyncWidget &widget)
    {
        return QTest::qWaitFor(
            [&] { return top(widget) || widget.loadingLabel()->text() != QStringLiteral("Loading …"); }, 10000);
    }

    std::unique_ptr<SelectiveSyncWidget> listed(const QString &folder, const QStringList &oldBlackList = {})
    {
        auto widget = std::make_unique<SelectiveSyncWidget>(_fixture->server.account);
        widget->setRemoteFolder(folder, QStringLiteral("Top"), oldBlackList);
        waitListed(*widget);
        return widget;
    }

    static void setState(QTreeWidgetItem *item, Qt::CheckState state) { item->setCheckState(0, state); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
    }

    // The existing folders ignore hidden files, so the tree leaves them out as well.
    void init()
    {
        QVERIFY(_fixture->clearTrees());
        server().state().clearFaults();
        _root = std::make_unique<QTemporaryDir>();
        FolderMan::instance()->setSyncEnabled(false);
        QVERIFY(Test::addManagedFolder(_state, _root->path(), QStringLiteral("other"), QStringLiteral("/Elsewhere"), true));
    }

    void cleanup() { FolderMan::instance()->unloadAndDeleteAllFolders(); }

    // Without folders that ignore them, hidden folders are listed like any other.
    void hiddenFoldersFollowTheFolders()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        makeTree();
        auto widget = listed(QStringLiteral("/"));
        QVERIFY(top(*widget));
        QCOMPARE(top(*widget)->child(0)->text(0), QStringLiteral(".cache"));
    }

    // The first listing: folders in natural order with their sizes, no hidden folder, the
    // encrypted folder itself but nothing below it after an expansion, the files beside the
    // folders counted apart; an unchecked folder makes the black list and leaves the size.
    void listsTheTreeAndItsSizes()
    {
        makeTree();
        auto widget = listed(QStringLiteral("/"));
        QTreeWidgetItem *root = top(*widget);
        QVERIFY(root);
        QCOMPARE(root->text(0), QStringLiteral("Top"));
        QCOMPARE(root->data(0, Qt::UserRole).toString(), QString());
        QCOMPARE(root->checkState(0), Qt::Checked);
        QVERIFY(root->isExpanded());
        QVERIFY(!widget->loadingLabel()->isVisibleTo(widget.get()));
        QCOMPARE(Test::childNames(root),
            (QStringList { QStringLiteral("Docs"), QStringLiteral("Music"), QStringLiteral("Photos"),
                QStringLiteral("Photos2"), QStringLiteral("Secret") }));
        QTreeWidgetItem *photos = child(root, QStringLiteral("Photos"));
        QCOMPARE(photos->data(0, Qt::UserRole).toString(), QStringLiteral("Photos"));
        QCOMPARE(photos->toolTip(0), QStringLiteral("Photos"));
        QCOMPARE(photos->data(1, Qt::UserRole).toLongLong(), 20000);
        QCOMPARE(widget->rootFilesSize(), 7);
        QCOMPARE(widget->selectedSize(), 23107);
        QCOMPARE(widget->currentBlackList(), QStringList());

        setState(photos, Qt::Unchecked);
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(widget->currentBlackList(), QStringList { QStringLiteral("Photos/") });
        QCOMPARE(widget->selectedSize(), 3107);

        photos->setExpanded(true);
        QVERIFY(QTest::qWaitFor([&] { return photos->childCount() == 1; }, 10000));
        QCOMPARE(photos->child(0)->checkState(0), Qt::Unchecked);
        QCOMPARE(photos->child(0)->data(0, Qt::UserRole).toString(), QStringLiteral("Photos/2019"));

        QTreeWidgetItem *secret = child(root, QStringLiteral("Secret"));
        Test::LogCapture quiet;
        secret->setExpanded(true);
        QVERIFY(QTest::qWaitFor(
            [&] { return !Test::requestPaths(server(), "PROPFIND").filter(QStringLiteral("/Secret")).isEmpty(); },
            10000));
        QTest::qWait(200);
        QCOMPARE(secret->childCount(), 0);

        // the size column sorts by bytes, folders without a size count as 0
        widget->folderTree()->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(root->child(root->childCount() - 1)->text(0), QStringLiteral("Photos"));
    }

    // An old black list of the whole folder black-lists every listed sub-folder by name.
    void oldWholeFolderEntryExpands()
    {
        makeTree();
        auto widget = listed(QStringLiteral("/"), { QStringLiteral("/") });
        QTreeWidgetItem *root = top(*widget);
        QVERIFY(root);
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        for (int i = 0; i < root->childCount(); ++i) {
            QCOMPARE(root->child(i)->checkState(0), Qt::Unchecked);
        }
        QCOMPARE(widget->oldBlackList(),
            (QStringList { QStringLiteral("Docs/"), QStringLiteral("Music/"), QStringLiteral("Photos/"),
                QStringLiteral("Photos2/"), QStringLiteral("Secret/") }));
        QCOMPARE(widget->currentBlackList(), widget->oldBlackList());
        QCOMPARE(widget->selectedSize(), 7);
    }

    // A folder listed below the account root: entries relative to it, one leading "/" dropped.
    void subFolderEntriesAreRelative()
    {
        makeTree();
        auto widget = listed(QStringLiteral("/Photos"));
        QTreeWidgetItem *root = top(*widget);
        QVERIFY(root);
        QCOMPARE(Test::childNames(root), QStringList { QStringLiteral("2019") });
        setState(root->child(0), Qt::Unchecked);
        QCOMPARE(widget->currentBlackList(), QStringList { QStringLiteral("2019/") });
        QVERIFY(Test::requestPaths(server(), "PROPFIND").last().endsWith(QStringLiteral("/alice/Photos")));
    }

    // Check states climb and fall through the tree; the top item is never unchecked.
    void checkStatesPropagate()
    {
        makeTree();
        auto widget = listed(QStringLiteral("/"));
        QTreeWidgetItem *root = top(*widget);
        QVERIFY(root);
        QTreeWidgetItem *photos = child(root, QStringLiteral("Photos"));
        photos->setExpanded(true);
        QVERIFY(QTest::qWaitFor([&] { return photos->childCount() == 1; }, 10000));

        setState(root, Qt::Unchecked);
        QCOMPARE(root->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(photos->child(0)->checkState(0), Qt::Unchecked);
        QCOMPARE(widget->currentBlackList(),
            (QStringList { QStringLiteral("Docs/"), QStringLiteral("Music/"), QStringLiteral("Photos/"),
                QStringLiteral("Photos2/"), QStringLiteral("Secret/") }));

        setState(photos->child(0), Qt::Checked);
        QCOMPARE(photos->checkState(0), Qt::Checked); // its only child
        setState(photos, Qt::Unchecked);
        QCOMPARE(photos->child(0)->checkState(0), Qt::Unchecked);
        setState(photos, Qt::Checked);
        QCOMPARE(photos->child(0)->checkState(0), Qt::Checked);

        for (int i = 0; i < root->childCount(); ++i) {
            setState(root->child(i), Qt::Checked);
        }
        QCOMPARE(root->checkState(0), Qt::Checked);
        QCOMPARE(widget->currentBlackList(), QStringList());
    }

    // Old entries below a folder that was never expanded pass on unchanged, and only those:
    // re-checking Photos2 takes it out of the list although its name begins with "Photos".
    void unexpandedFolderKeepsOnlyItsOwnOldEntries()
    {
        makeTree();
        auto widget = listed(QStringLiteral("/"), { QStringLiteral("Photos/2019/"), QStringLiteral("Photos2/") });
        QTreeWidgetItem *root = top(*widget);
        QVERIFY(root);
        QTreeWidgetItem *photos = child(root, QStringLiteral("Photos"));
        QTreeWidgetItem *photos2 = child(root, QStringLiteral("Photos2"));
        QCOMPARE(photos->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(photos2->checkState(0), Qt::Unchecked);
        QCOMPARE(
            widget->currentBlackList(), (QStringList { QStringLiteral("Photos/2019/"), QStringLiteral("Photos2/") }));
        QCOMPARE(widget->selectedSize(), -1);

        setState(photos2, Qt::Checked);
        QCOMPARE(widget->currentBlackList(), QStringList { QStringLiteral("Photos/2019/") });
    }

    // Listings that bring nothing or fail leave a message and no tree.
    void emptyAndFailedListings_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString none = QStringLiteral("No subfolders currently on the server.");
        QTest::newRow("no sub-folders") << QStringLiteral("/Docs") << 0 << none;
        QTest::newRow("missing folder") << QStringLiteral("/Nowhere") << 0 << none;
        QTest::newRow("server error") << QStringLiteral("/") << 500
                                      << QStringLiteral("An error occurred while loading the list of sub folders.");
    }

    void emptyAndFailedListings()
    {
        QFETCH(QString, folder);
        QFETCH(int, status);
        QFETCH(QString, message);
        makeTree();
        if (status) {
            TestServer::FaultRule rule;
            rule.method = "PROPFIND";
            rule.status = status;
            server().state().addFault(rule);
        }
        Test::LogCapture quiet;
        auto widget = listed(folder);
        QCOMPARE(widget->loadingLabel()->text(), message);
        QVERIFY(!top(*widget));
        QCOMPARE(widget->currentBlackList(), QStringList());
        QCOMPARE(widget->selectedSize(), -1);
    }

    // The folder's own entry is the top item wherever the server puts it; without it the
    // one sub-folder is still listed.
    void onlySubFolderWhereverTheOwnEntryStands_data()
    {
        QTest::addColumn<TestServer::FaultRule::OwnEntry>("where");
        QTest::newRow("first") << TestServer::FaultRule::OwnEntry::First;
        QTest::newRow("last") << TestServer::FaultRule::OwnEntry::Last;
        QTest::newRow("missing") << TestServer::FaultRule::OwnEntry::Missing;
    }
    void onlySubFolderWhereverTheOwnEntryStands()
    {
        QFETCH(TestServer::FaultRule::OwnEntry, where);
        makeTree();
        TestServer::FaultRule rule;
        rule.method = "PROPFIND";
        rule.pathGlob = QStringLiteral("*/alice/Photos");
        rule.ownEntry = where;
        server().state().addFault(rule);
        auto widget = listed(QStringLiteral("/Photos"));
        QTreeWidgetItem *root = top(*widget);
        QVERIFY(root);
        QCOMPARE(Test::childNames(root), QStringList { QStringLiteral("2019") });
        QCOMPARE(root->child(0)->data(0, Qt::UserRole).toString(), QStringLiteral("2019"));
    }

    void rootFilesSizeNeedsAListing()
    {
        auto widget = listed(QStringLiteral("/"));
        Test::LogCapture log;
        QVERIFY(QMetaObject::invokeMethod(
            widget.get(), "slotUpdateRootFolderFilesSize", Q_ARG(QStringList, QStringList())));
        QVERIFY(log.hasWarning(QStringLiteral("slotUpdateRootFolderFilesSize must have a valid sender")));
    }

    // The dialog of the account set-up: its title, the primary OK and the widget's lists.
    void dialogHandsOverTheLists()
    {
        makeTree();
        SelectiveSyncDialog dialog(_fixture->server.account, QStringLiteral("/"), { QStringLiteral("Music/") });
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose What to Sync"));
        QCOMPARE(dialog.okButton()->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QVERIFY(dialog.selectiveSyncWidget()->sizeHint().width() >= 600);
        QVERIFY(waitListed(*dialog.selectiveSyncWidget()));
        QCOMPARE(top(*dialog.selectiveSyncWidget())->text(0), QStringLiteral("/"));
        QCOMPARE(dialog.initialExcludeList(), QStringList { QStringLiteral("Music/") });
        QCOMPARE(dialog.chosenExcludeList(), QStringList { QStringLiteral("Music/") });
        setState(child(top(*dialog.selectiveSyncWidget()), QStringLiteral("Docs")), Qt::Unchecked);
        QCOMPARE(dialog.currentBlackList(), (QStringList { QStringLiteral("Docs/"), QStringLiteral("Music/") }));
        QCOMPARE(dialog.selectedSize(), 20007);
        QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestSelectiveSyncDialog)
#include "tst_selectivesyncdialog.moc"
