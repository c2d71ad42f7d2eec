/*
 * Runs the folder tree model against a test server and real sync folders and checks its rows,
 * check states, journal lists, progress texts and icons. The server fixture, folder manager and
 * account state are made once and shared by the tests, while the local root, model and folders
 * belong to a single test. Usually a test creates server directories, adds folders, fills their
 * journal lists and then loads the model, because loading starts the listings that depend on all
 * of these. Listings arrive through the event loop, so a test waits for a row to be listed before
 * it looks at the children. Syncing is switched off, so run results and progress reach the model
 * through signals that the tests emit themselves.
 */
#include "account.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "folderstatusmodel.h"
#include "guitestsupport.h"
#include "journalfixture.h"
#include "logcapture.h"
#include "progressinfo.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "varentatheme.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace TDC;
using namespace std::chrono_literals;

namespace TDC {
// The last sync result of a folder, set by a test as a finished run would.
struct FolderTestAccess
{
    // The reference points into the folder itself, so a change through it is what the model reads
    // next. It sends no signal: a test that expects the model to react must emit
    // folderSyncStateChange afterwards.
    static SyncResult &syncResult(Folder &folder) { return folder._syncResult; }
};
} // namespace TDC

namespace {
using Record = FolderStatusModel::SubFolderInfo;

// A check state from its first letter: U(nchecked), P(artially checked), C(hecked).
Qt::CheckState stateOf(QChar letter)
{
    // Any letter other than U and P ends up as Checked, so the data rows must keep to the three
    // letters.
    return letter == QLatin1Char('U') ? Qt::Unchecked
        : letter == QLatin1Char('P')  ? Qt::PartiallyChecked
                                      : Qt::Checked;
}

// The inverse of stateOf for the three states. It lets a test compare a whole tree as one string
// such as "PCCCC", so that a failure shows the state of each row at once.
QChar letterOf(Qt::CheckState state)
{
    return QLatin1Char(state == Qt::Unchecked ? 'U' : state == Qt::PartiallyChecked ? 'P' : 'C');
}
} // namespace

// The folder tree of an account against the test server: real folders of the folder manager,
// their journals and listings of the server's tree.
class TestFolderStatusModel : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    // Holds the test server and its directory tree. It has to outlive the folder manager, which
    // cleanupTestCase() takes care of.
    std::unique_ptr<Test::FolderFixture> _fixture;
    // Filled in by startFolderProcess and not deleted here. The tests share it, so one that
    // disconnects it relies on init() to connect it again for the next.
    AccountState *_state = nullptr;
    // Parent of the local folders of one test. init() replaces it, which deletes the former
    // directory, by then no longer in use because cleanup() has unloaded the folders.
    std::unique_ptr<QTemporaryDir> _root;
    // Usually made by load(). Tests that must connect a spy or set timings before the first
    // listing starts construct it themselves and call loadFolders afterwards.
    std::unique_ptr<FolderStatusModel> _model;
    // Checks the model's signals and answers for consistency while a test runs. It may also call
    // fetchMore on its own, so a listing can start before the test asks for it.
    std::unique_ptr<QAbstractItemModelTester> _tester;
    std::unique_ptr<QWidget> _page; // the model's owning page where a test needs one

    TestServer::Server &server() { return _fixture->server.server; }

    // Makes the directories directly on the server's disk, parents included, so they exist without
    // any request or sync run. "A/X" gives both A and A/X.
    void serverDirs(const QStringList &paths)
    {
        for (const QString &path : paths) {
            // QVERIFY returns from this helper alone: after a failed mkpath the test is marked as
            // failed, but the calling function goes on with its next statement.
            QVERIFY(QDir().mkpath(_fixture->serverRoot() + QLatin1Char('/') + path));
        }
    }

    // A folder of the account at a new local directory, synced with target on the server.
    Folder *addFolder(const QString &alias, const QString &target = QStringLiteral("/"))
    {
        // The target must exist before its first listing. mkpath also succeeds for a directory
        // that is already there, so the default "/" and targets made earlier by serverDirs need no
        // special case.
        QDir().mkpath(_fixture->serverRoot() + target);
        // The alias doubles as the name of the local directory below _root: the alias "zz" gives
        // local paths that start with the root followed by "/zz/".
        return Test::addManagedFolder(_state, _root->path(), alias, target, true);
    }

    // Replaces the current model by a new one with the account's folders. The returned reference
    // holds until the next load() or cleanup(). The listings have merely been started on return,
    // so waitListed() must follow before children are examined.
    FolderStatusModel &load(QObject *parent = nullptr)
    {
        // Goes before the old model is replaced, so that no tester is left attached to a deleted
        // model.
        _tester.reset();
        _model = std::make_unique<FolderStatusModel>(parent);
        // Attached while the model is still empty, so that the changes made by loadFolders are
        // checked as well.
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        _model->loadFolders(_state);
        return *_model;
    }

    // Runs the event loop until the listing of the row has ended, and returns false after ten
    // seconds. A row that is already listed returns at once.
    bool waitListed(const QModelIndex &index)
    {
        return QTest::qWaitFor(
            [&] {
                // Looked up anew on each poll, so no pointer to a record is kept while events
                // change the tree.
                const auto *record = _model->recordForIndex(index);
                // A failed listing ends the wait too, by its error row. True therefore means
                // finished, not successful, and a test that needs success has to check the rows or
                // _listed itself.
                return record && (record->_listed || record->_showsErrorRow);
            },
            10000);
    }

    // A fresh index on each call, so it can be used again after the model has reloaded, when a
    // stored index would be stale.
    QModelIndex top(int row = 0) const { return _model->index(row, 0); }

    // Gives the display texts in row order, sizes included, as in "Docs (5 B)". An error or
    // fetching row would appear here with its label, so comparing with the expected names also
    // proves that no such row is left.
    QStringList childNames(const QModelIndex &parent) const
    {
        QStringList names;
        for (int row = 0; row < _model->rowCount(parent); ++row) {
            names << _model->index(row, 0, parent).data().toString();
        }
        return names;
    }

    // Reads a list back from the folder's journal, so the tests check what was stored and not what
    // the model holds in memory.
    QStringList list(Folder *folder, SyncJournalDb::SelectiveSyncListType type)
    {
        bool ok = false;
        auto result = folder->journalDb()->getSelectiveSyncList(type, &ok);
        // The marker keeps a failed read apart from an empty list. Otherwise a comparison with an
        // empty list would pass although the journal could not be read.
        return ok ? result : QStringList{QStringLiteral("<read failed>")};
    }

private slots:
    void initTestCase()
    {
        QString error;
        // The helper fills the three pointers and gives the reason of a failure in error. If this
        // check fails, Qt Test runs none of the test functions, so they may use the pointers
        // without testing them.
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
    }

    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        // Set before a test adds folders. Scheduled folders then stay in the queue, where the
        // tests can find them, and no run changes the journals or trees in between.
        FolderMan::instance()->setSyncEnabled(false);
        // Undoes the Disconnected state that folderRowRoles and stateIconsReadInBothModes leave
        // behind. Without a connection the model refuses to fetch.
        _state->setState(AccountState::Connected);
        // Several tests sync "/" and compare the complete list of its children, so directories of
        // an earlier test must not be left on the server.
        QVERIFY(_fixture->clearTrees());
    }

    // Qt Test calls this after each test function and data row, also after a failed one, so a test
    // may return early without tidying up.
    void cleanup()
    {
        _tester.reset();
        _model.reset();
        // The page comes after the model because it is the model's QObject parent in some tests.
        // Deleting the page first would delete the model as its child, and _model would then
        // delete it a second time.
        _page.reset();
        // The model's records point to the folders, so the folders go only once the model is gone.
        FolderMan::instance()->unloadAndDeleteAllFolders();
        // Fault rules and recorded requests live in the shared server. A rule left here would
        // spoil the listings of the next test, and old requests would mix with those it looks up.
        server().state().clearFaults();
        server().state().clearRequests();
    }

    void cleanupTestCase()
    {
        // Reset by hand because members are destroyed in reverse order of declaration: _folderMan,
        // declared first, would otherwise go last, after the fixture with its server.
        _folderMan.reset();
    }

    // Only this account's folders, sorted by their server paths without regard to case, then
    // the add row; the first level is listed at once with the six properties.
    void loadsAndListsFolders()
    {
        serverDirs({QStringLiteral("b/Docs"), QStringLiteral("b/Music"), QStringLiteral("b/Photos/2019"),
                    QStringLiteral("b/.cache"), QStringLiteral("A")});
        // The sizes reappear in the row texts. The 7 bytes lie in Photos/2019, so the expected
        // "Photos (7 B)" shows that a row gives the size of its whole sub-tree.
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("b/Docs/report.txt"), "12345"));
        QVERIFY(Test::writeFile(_fixture->serverRoot(), QStringLiteral("b/Photos/2019/p.jpg"), "1234567"));
        // "/b" is added before "/A", so the expected rows cannot come from the order in which the
        // folders were added.
        addFolder(QStringLiteral("zz"), QStringLiteral("/b"));
        addFolder(QStringLiteral("yy"), QStringLiteral("/A"));
        auto &model = load();

        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(top(0).data(FolderStatusModel::AliasRole).toString(), QStringLiteral("yy"));
        QCOMPARE(top(1).data(FolderStatusModel::AliasRole).toString(), QStringLiteral("zz"));
        QCOMPARE(model.rowKind(top(2)), FolderStatusModel::AddFolderRow);
        QVERIFY(top(2).data(FolderStatusModel::AddFolderRole).toBool());
        QVERIFY(waitListed(top(0)));
        QVERIFY(waitListed(top(1)));

        // The folder "/A" has no sub-folders: listed and childless. Hidden ".cache" takes no row.
        QVERIFY(!model.hasChildren(top(0)));
        QCOMPARE(childNames(top(1)), (QStringList{QStringLiteral("Docs (5 B)"), QStringLiteral("Music (0 B)"),
                                                  QStringLiteral("Photos (7 B)")}));
        // The paths are collected in the same order as the requests, so a position found in paths
        // is also valid in listings.
        const auto listings = Test::requestsOf(server(), "PROPFIND");
        QStringList paths;
        for (const auto &request : listings) {
            paths << request.path;
        }
        // The folder's own listing, not another PROPFIND (the account's connection check) of the same run.
        const qsizetype listing = paths.indexOf(QStringLiteral("/remote.php/dav/files/alice/b/"));
        QVERIFY2(listing >= 0, qPrintable(paths.join(", ")));
        const QByteArray body = listings.at(listing).body;
        // The checks compare the positions of the property names in the request body, so the order
        // in which the model asks for them is part of what is tested.
        QVERIFY(body.indexOf("resourcetype") < body.indexOf("size"));
        QVERIFY(body.indexOf("size") < body.indexOf("permissions"));
        QVERIFY(body.indexOf("permissions") < body.indexOf("is-mount-root"));
        QVERIFY(body.indexOf("is-mount-root") < body.indexOf("fileid"));
        QVERIFY(body.indexOf("fileid") < body.indexOf("is-encrypted"));

        const QModelIndex photos = model.indexForPath(model.recordForIndex(top(1))->_folder, QStringLiteral("Photos"));
        QVERIFY(photos.isValid());
        QCOMPARE(photos.data(FolderStatusModel::LocalPathRole).toString(),
                 _root->path() + QStringLiteral("/zz/Photos/"));
        QVERIFY(!photos.data(FolderStatusModel::SubFolderFileIdRole).toByteArray().isEmpty());
        QCOMPARE(photos.data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>Photos (7 B)</qt>"));
        // The item model tester may have fetched it already.
        model.fetchMore(photos);
        QVERIFY(waitListed(photos));
        QCOMPARE(childNames(photos), QStringList{QStringLiteral("2019 (7 B)")});
        QVERIFY(Test::requestPaths(server(), "PROPFIND").contains(QStringLiteral("/remote.php/dav/files/alice/b/Photos/")));
        Folder *folder = model.recordForIndex(top(1))->_folder;
        // A path is relative to the folder and may end with a slash or not: "Photos" and
        // "Photos/2019/" are both found. An absent name gives an invalid index, and so does
        // "photos", as the lookup heeds case.
        QCOMPARE(model.indexForPath(folder, QStringLiteral("Photos/2019/")), model.index(0, 0, photos));
        QVERIFY(!model.indexForPath(folder, QStringLiteral("Photos/2020")).isValid());
        QVERIFY(!model.indexForPath(folder, QStringLiteral("photos")).isValid());
    }

    void checkStatesFromBlackList_data()
    {
        QTest::addColumn<QStringList>("blackList");
        QTest::addColumn<QString>("states"); // of A/ and B/

        QTest::newRow("nothing excluded") << QStringList{} << QStringLiteral("CC");
        // The entry lies below A and not at it, so A becomes partially checked, while B at the top
        // level is a different folder and stays checked.
        QTest::newRow("below A") << QStringList{QStringLiteral("A/B/")} << QStringLiteral("PC");
        // The entry means the top-level B. The folder A/B has the same last name but another path
        // and stays checked under A.
        QTest::newRow("B itself") << QStringList{QStringLiteral("B/")} << QStringLiteral("CU");
        // "/" stands for the folder as a whole, so its row is unchecked and both children take
        // over that state.
        QTest::newRow("whole folder") << QStringList{QStringLiteral("/")} << QStringLiteral("UU");
        // "AB/" begins with "A" but not with "A/". Paths have to be compared with their trailing
        // slash, or A would wrongly turn partial here.
        QTest::newRow("a prefix of a name is not a parent") << QStringList{QStringLiteral("AB/")}
                                                            << QStringLiteral("CC");
    }

    // A listed child's check state comes from the black list under a partially checked parent.
    void checkStatesFromBlackList()
    {
        QFETCH(QStringList, blackList);
        QFETCH(QString, states);
        serverDirs({QStringLiteral("A/B"), QStringLiteral("B")});
        Folder *folder = addFolder(QStringLiteral("f"));
        // Written before load(), because the check states are worked out from the journal's list
        // when the listing arrives.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, blackList);
        auto &model = load();
        QVERIFY(waitListed(top()));
        QCOMPARE(model.rowCount(top()), 2);
        QString got;
        for (int row = 0; row < 2; ++row) {
            got += letterOf(model.index(row, 0, top()).data(Qt::CheckStateRole).value<Qt::CheckState>());
        }
        QCOMPARE(got, states);
        // Below a fully checked or unchecked row every child takes the row's state.
        const QModelIndex a = model.index(0, 0, top());
        model.fetchMore(a);
        QVERIFY(waitListed(a));
        const auto aState = a.data(Qt::CheckStateRole).value<Qt::CheckState>();
        const auto bState = model.index(0, 0, a).data(Qt::CheckStateRole).value<Qt::CheckState>();
        // Only the row "below A" makes A partial, and there "A/B/" itself is on the black list, so
        // A/B is unchecked. In the other rows A is C or U and A/B must show the same.
        QCOMPARE(bState, aState == Qt::PartiallyChecked ? Qt::Unchecked : aState);
    }

    // Undecided big folders are marked, rows holding some below are suggested for expansion,
    // and entries the listing no longer shows leave the journal's undecided list.
    void undecidedFolders_data()
    {
        QTest::addColumn<QStringList>("undecided");
        QTest::addColumn<bool>("aMarked");
        QTest::addColumn<bool>("aSuggested");
        QTest::addColumn<QStringList>("undecidedAfter");

        // Three entries shrink to one: the server has no C for "C/D/", and "A/X/" is dropped
        // beside the entry of its parent A, although the directory exists. A is undecided itself,
        // so it is marked and not suggested for expansion.
        QTest::newRow("gone entries pruned") << QStringList{QStringLiteral("A/"), QStringLiteral("A/X/"),
                                                            QStringLiteral("C/D/")}
                                             << true << false << QStringList{QStringLiteral("A/")};
        // Here A is not undecided but holds an undecided folder, so it is suggested for expansion
        // and not marked. The entry must survive even though the first listing shows A and not yet
        // X.
        QTest::newRow("entry below A kept") << QStringList{QStringLiteral("A/X/")} << false << true
                                            << QStringList{QStringLiteral("A/X/")};
    }

    void undecidedFolders()
    {
        QFETCH(QStringList, undecided);
        QFETCH(bool, aMarked);
        QFETCH(bool, aSuggested);
        QFETCH(QStringList, undecidedAfter);
        serverDirs({QStringLiteral("A/X"), QStringLiteral("B")});
        Folder *folder = addFolder(QStringLiteral("f"));
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::UndecidedList, undecided);
        // Built here and not by load(), because the spies must be connected before loadFolders
        // emits its first signals. There is no tester either, since its own fetchMore calls could
        // start further listings.
        _model = std::make_unique<FolderStatusModel>();
        QSignalSpy suggested(_model.get(), &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(_model.get(), &FolderStatusModel::dirtyChanged);
        _model->loadFolders(_state);
        QVERIFY(waitListed(top()));

        const QModelIndex a = _model->index(0, 0, top());
        QCOMPARE(_model->recordForIndex(a)->_undecided, aMarked);
        QCOMPARE(a.data(Qt::ForegroundRole).isValid(), aMarked);
        // The size is tested first because first() must not be called on an empty spy. The whole
        // condition is compared with the expected flag, so one line serves the rows with and
        // without a suggestion.
        QCOMPARE(suggested.size() == 1 && suggested.first().first().toModelIndex() == a, aSuggested);
        QCOMPARE(list(folder, SyncJournalDb::UndecidedList), undecidedAfter);
        // One dirtyChanged from the load, one more when the list was pruned.
        QCOMPARE(dirty.size(), undecided.size() == undecidedAfter.size() ? 1 : 2);
    }

    void propagation_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("before"); // top, A, A/1, A/2, B
        QTest::addColumn<QString>("after");

        // A/1 becomes U while A/2 stays C, so A turns partial, and the folder above it is partial
        // as well. B is not touched.
        QTest::newRow("uncheck a child of a checked parent") << "A/1" << "U" << "PCCCC" << "PPUCC";
        // U runs down to A/1 and A/2. The folder stays partial because B is still checked.
        QTest::newRow("uncheck a parent unchecks its children") << "A" << "U" << "PCCCC" << "PUUUC";
        // With A/2 checked both children of A are C, so A becomes C. The folder remains partial
        // because B is unchecked.
        QTest::newRow("check the last unchecked child") << "A/2" << "C" << "PUCUU" << "PCCCU";
        // The same step as in the row before, but with B checked: now A and B are both C, and the
        // folder's own record becomes C too.
        QTest::newRow("checking runs up to the folder") << "A/2" << "C" << "PUCUC" << "CCCCC";
        // One of two children is checked, so A goes from U to P and not to C. Its sibling A/2
        // keeps its state.
        QTest::newRow("check one of two unchecked children") << "A/1" << "C" << "PUUUU" << "PPCUU";
        QTest::newRow("check a parent checks its children") << "A" << "C" << "PPUCC" << "CCCCC";
        // P is passed on to the folder above but not to the children: A/1 and A/2 stay unchecked.
        QTest::newRow("partial goes up") << "A" << "P" << "UUUUU" << "PPUUU";
    }

    // Check states run up to the folder's record and down through every listed row.
    void propagation()
    {
        QFETCH(QString, path);
        QFETCH(QString, set);
        QFETCH(QString, before);
        QFETCH(QString, after);
        serverDirs({QStringLiteral("A/1"), QStringLiteral("A/2"), QStringLiteral("B")});
        Folder *folder = addFolder(QStringLiteral("f"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        const QModelIndex a = model.index(0, 0, top());
        // A must be listed too, since the test needs the records of its children to set and read
        // their states.
        model.fetchMore(a);
        QVERIFY(waitListed(a));
        // In the order of the letters in the data: top, A, A/1, A/2, B. B comes last here although
        // it is a direct child of the folder.
        const QList<QModelIndex> rows{top(), a, model.index(0, 0, a), model.index(1, 0, a), model.index(1, 0, top())};
        for (int i = 0; i < rows.size(); ++i) {
            // Written straight into the records, past setData, so nothing propagates and the model
            // stays clean. The states need not agree with one another: "PCCCC" has a partial
            // folder above nothing but checked rows.
            model.recordForIndex(rows.at(i))->_checkState = stateOf(before.at(i));
        }

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(model.setData(model.indexForPath(folder, path), stateOf(set.at(0)), Qt::CheckStateRole));
        QString got;
        for (const auto &row : rows) {
            got += letterOf(model.recordForIndex(row)->_checkState);
        }
        QCOMPARE(got, after);
        // The preparation did not go through setData, so the dirty flag and the signals can only
        // stem from the one call above.
        QVERIFY(model.isDirty());
        QVERIFY(!changed.isEmpty());
    }

    // Setting the stored state again still marks the model dirty and announces the row.
    void setDataWithTheSameState()
    {
        serverDirs({QStringLiteral("A")});
        addFolder(QStringLiteral("f"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        QVERIFY(!model.isDirty());
        const QModelIndex a = model.index(0, 0, top());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy dirty(&model, &FolderStatusModel::dirtyChanged);
        // With an empty black list A is listed as checked, so this sets the state it already has.
        QVERIFY(model.setData(a, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(model.isDirty());
        QCOMPARE(dirty.size(), 1);
        // Exactly one signal, for A itself: its state has not changed, so nothing is announced for
        // the folder above it.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), a);
        // An edit in the display role is refused, and the return value says so.
        QVERIFY(!model.setData(a, QStringLiteral("x"), Qt::DisplayRole));
    }

    // A 404 lists the folder as empty; any other failure shows the error row, and the view
    // may not fetch again until a refetch.
    void listingFailures()
    {
        serverDirs({QStringLiteral("A")});
        addFolder(QStringLiteral("f"));
        // The pattern "*" covers each path, so no listing can succeed until the faults are
        // cleared.
        Test::answer(server(), "PROPFIND", QStringLiteral("*"), 404, "");
        auto &model = load();
        QVERIFY(waitListed(top()));
        QCOMPARE(model.rowCount(top()), 0);
        QVERIFY(!model.hasChildren(top()));
        QVERIFY(!model.canFetchMore(top()));

        server().state().clearFaults();
        Test::answer(server(), "PROPFIND", QStringLiteral("*"), 500, "");
        // The row counts as listed after the 404 and the view may not fetch it again, so a new
        // request needs an explicit refetch. The old rule was cleared before, so that the 500 is
        // what the server answers.
        model.refetch(top());
        QVERIFY(waitListed(top()));
        QCOMPARE(model.rowCount(top()), 1);
        const QModelIndex label = model.index(0, 0, top());
        QCOMPARE(model.rowKind(label), FolderStatusModel::LabelRow);
        QVERIFY(label.data().toString().startsWith(
            QStringLiteral("Error while loading the list of folders from the server.\n")));
        // The fixed first line has 57 characters with its line break, so more than 60 means that
        // an error text follows it.
        QVERIFY(label.data().toString().size() > 60);
        QVERIFY(!label.data(Qt::CheckStateRole).isValid());
        QVERIFY(!model.canFetchMore(top()));

        server().state().clearFaults();
        model.refetch(top());
        // Waits for _listed itself, because waitListed() would accept an error row as well, and
        // here the listing has to succeed.
        QVERIFY(QTest::qWaitFor([&] { return model.recordForIndex(top())->_listed; }, 10000));
        QCOMPARE(childNames(top()), QStringList{QStringLiteral("A (0 B)")});
    }

    // The folder's own entry takes no row and costs no sub-folder, wherever the server puts it.
    void subFoldersWhereverTheOwnEntryStands_data()
    {
        QTest::addColumn<TestServer::FaultRule::OwnEntry>("where");
        QTest::newRow("middle") << TestServer::FaultRule::OwnEntry::Middle;
        QTest::newRow("last") << TestServer::FaultRule::OwnEntry::Last;
        QTest::newRow("missing") << TestServer::FaultRule::OwnEntry::Missing;
    }
    void subFoldersWhereverTheOwnEntryStands()
    {
        QFETCH(TestServer::FaultRule::OwnEntry, where);
        serverDirs({QStringLiteral("b/Docs"), QStringLiteral("b/Music"), QStringLiteral("b/Photos")});
        addFolder(QStringLiteral("f"), QStringLiteral("/b"));
        // The pattern ends with "b/", so the rule changes the folder's own listing and leaves
        // those of its sub-folders alone.
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*/alice/b/"));
        // With Middle, Last or Missing the reply does not begin with the folder's own entry. A
        // model that simply skipped the first entry would lose a sub-folder such as Docs, so it
        // has to recognise its own entry by other means.
        rule.ownEntry = where;
        server().state().addFault(rule);
        load();
        QVERIFY(waitListed(top()));
        QCOMPARE(childNames(top()), (QStringList{QStringLiteral("Docs (0 B)"), QStringLiteral("Music (0 B)"),
                                                 QStringLiteral("Photos (0 B)")}));
    }

    // A listing still running at its check shows the fetching row, which the result replaces.
    void slowListingShowsFetchingRow()
    {
        serverDirs({QStringLiteral("A")});
        addFolder(QStringLiteral("f"));
        auto slow = Test::faultOn("PROPFIND", QStringLiteral("*"));
        // Far longer than the few milliseconds set below, so the listing is certain to be running
        // still when the model checks on it.
        slow.delayMs = 600;
        server().state().addFault(slow);
        // Constructed here because the timing must be set between construction and loadFolders,
        // and load() does both in one go.
        _model = std::make_unique<FolderStatusModel>();
        _tester = std::make_unique<QAbstractItemModelTester>(_model.get(),
                                                             QAbstractItemModelTester::FailureReportingMode::QtTest);
        _model->setFetchProgressTiming(20ms, 10ms);
        _model->loadFolders(_state);
        QVERIFY(QTest::qWaitFor([&] { return _model->recordForIndex(top())->_showsFetchingRow; }, 5000));
        QCOMPARE(_model->index(0, 0, top()).data().toString(), QStringLiteral("Fetching folder list from server …"));
        QVERIFY(waitListed(top()));
        QCOMPARE(childNames(top()), QStringList{QStringLiteral("A (0 B)")});
    }

    // Encrypted and mounted sub-folders: the lock icons, the red "Could not decrypt!" and the
    // flags of an encrypted row on an account without encryption.
    void encryptedAndMountedFolders()
    {
        serverDirs({QStringLiteral("Secret"), QStringLiteral("Mount")});
        // The metadata is changed on the server before the folder is added and listed, so the
        // first listing already reports both properties.
        server().state().files(QStringLiteral("alice"))->updateMetadata({QStringLiteral("Secret")},
                                                                        [](auto &meta) { meta.encrypted = true; });
        server().state().files(QStringLiteral("alice"))->updateMetadata(
            {QStringLiteral("Mount")}, [](auto &meta) { meta.permissions = QStringLiteral("RGDNVCKM"); });
        addFolder(QStringLiteral("f"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        // Rows are sorted by name, so Mount comes before Secret although it was created second.
        const QModelIndex mount = model.index(0, 0, top());
        const QModelIndex secret = model.index(1, 0, top());
        QVERIFY(model.recordForIndex(mount)->_external);
        QVERIFY(!model.recordForIndex(mount)->_encrypted);
        QVERIFY(model.recordForIndex(secret)->_encrypted);
        QVERIFY(model.recordForIndex(secret)->_cannotDecrypt);
        QCOMPARE(secret.data().toString(), QStringLiteral("Secret (0 B) - Could not decrypt!"));
        QCOMPARE(secret.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QVERIFY(model.hasEncryptedAncestor(model.index(0, 0, secret)) == false);
        // The warning text and the red colour apply to a row chosen for syncing. Once it is
        // unchecked nothing has to be decrypted, and both disappear while the row remains
        // encrypted.
        model.setData(secret, Qt::Unchecked, Qt::CheckStateRole);
        QCOMPARE(secret.data().toString(), QStringLiteral("Secret (0 B)"));
        QVERIFY(!secret.data(Qt::ForegroundRole).isValid());
        const bool e2eAvailable = _state->account()->capabilities().clientSideEncryptionAvailable();
        // Compared with the account's capability and not with a fixed value, so the test holds for
        // accounts with and without client-side encryption.
        QCOMPARE(model.flags(secret).testFlag(Qt::ItemIsEnabled), e2eAvailable);
        QVERIFY(model.flags(secret).testFlag(Qt::ItemIsUserCheckable));
        QVERIFY(model.flags(mount).testFlag(Qt::ItemIsEnabled));
    }

    void buildBlackList_data()
    {
        QTest::addColumn<QString>("tree"); // top state, then per child: name state listed
        QTest::addColumn<QStringList>("oldBlackList");
        QTest::addColumn<QStringList>("expected");

        // Entries below A and one for C, so the rows can show which of them survive for a given
        // state of A and C.
        const QStringList old{QStringLiteral("A/B/"), QStringLiteral("C/"), QStringLiteral("A/C/D/")};
        // An unchecked top replaces the whole list by the single entry "/", and nothing of the old
        // list is kept.
        QTest::newRow("unchecked folder") << "U" << old << QStringList{QStringLiteral("/")};
        QTest::newRow("checked folder") << "C" << old << QStringList{};
        // A is partial, but its children are unknown, so the old entries below it, "A/B/" and
        // "A/C/D/", are the only record of the choice and must be kept. "C/" goes because C is now
        // checked.
        QTest::newRow("unlisted partial child keeps old entries below it")
            << "P A/:P:0 C/:C:1" << old << QStringList{QStringLiteral("A/B/"), QStringLiteral("A/C/D/")};
        // A is listed, so its rows decide and not the old list. None of them is unchecked, so
        // "A/B/" and "A/C/D/" are dropped, and only the unchecked C gives an entry.
        QTest::newRow("listed partial child with nothing unchecked") << "P A/:P:1 C/:U:1" << old
                                                                     << QStringList{QStringLiteral("C/")};
        // The result follows the rows and is not sorted: B stands before A in the tree and in the
        // list.
        QTest::newRow("children in row order") << "P B/:U:1 A/:U:1" << QStringList{}
                                               << QStringList{QStringLiteral("B/"), QStringLiteral("A/")};
    }

    void buildBlackList()
    {
        QFETCH(QString, tree);
        QFETCH(QStringList, oldBlackList);
        QFETCH(QStringList, expected);
        const QStringList parts = tree.split(QLatin1Char(' '));
        // The records are put together by hand, with no account, server or loaded folder. In "P
        // A/:P:0 C/:C:1" the root is partial, A is partial and unlisted, and C is checked and
        // listed.
        Record root;
        root._path = QStringLiteral("/");
        root._listed = true;
        root._checkState = stateOf(parts.first().at(0));
        for (const QString &part : parts.mid(1)) {
            const QStringList fields = part.split(QLatin1Char(':'));
            Record child;
            child._path = fields.at(0);
            child._checkState = stateOf(fields.at(1).at(0));
            child._listed = fields.at(2) == QLatin1String("1");
            root._subs.append(child);
        }
        QCOMPARE(FolderStatusModel().buildBlackList(root, oldBlackList), expected);
    }

    // Unchecking a listed sub-folder writes it to the black list, schedules it for discovery
    // and the folder at once; undecided folders go to the white list when left checked and
    // stay black-listed when left unchecked; both leave the undecided list.
    void applySelectiveSync()
    {
        serverDirs({QStringLiteral("A"), QStringLiteral("Big"), QStringLiteral("Huge"), QStringLiteral("C")});
        Folder *folder = addFolder(QStringLiteral("f"));
        Folder *unlisted = addFolder(QStringLiteral("g"), QStringLiteral("/C"));
        auto *journal = folder->journalDb();
        journal->setSelectiveSyncList(SyncJournalDb::BlackList, {QStringLiteral("Big/"), QStringLiteral("Huge/")});
        journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, {QStringLiteral("Big/"), QStringLiteral("Huge/")});
        unlisted->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, {QStringLiteral("X/")});
        unlisted->journalDb()->setSelectiveSyncList(SyncJournalDb::UndecidedList, {QStringLiteral("X/")});
        // Makes the listing of the second folder fail, so the model has no rows from which a new
        // black list could be built for it.
        Test::answer(server(), "PROPFIND", QStringLiteral("*/C/"), 500, "");
        auto &model = load();
        // An empty path gives the row of the folder itself. This finds the right row whatever the
        // sort order of the two folders is.
        const QModelIndex mine = model.indexForPath(folder, {});
        QVERIFY(waitListed(mine));
        QVERIFY(waitListed(model.indexForPath(unlisted, {})));
        QCOMPARE(childNames(mine), (QStringList{QStringLiteral("A (0 B)"), QStringLiteral("Big (0 B)"),
                                                QStringLiteral("C (0 B)"), QStringLiteral("Huge (0 B)")}));

        // The three choices of this test: A is newly unchecked, Big is checked, and Huge is left
        // as it was, unchecked and undecided.
        QVERIFY(model.setData(model.indexForPath(folder, QStringLiteral("A")), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(model.setData(model.indexForPath(folder, QStringLiteral("Big")), Qt::Checked, Qt::CheckStateRole));
        model.slotApplySelectiveSync();

        // A was added by the edit, Huge stayed unchecked, and Big left the black list for the
        // white list checked below.
        QCOMPARE(list(folder, SyncJournalDb::BlackList), (QStringList{QStringLiteral("A/"), QStringLiteral("Huge/")}));
        QCOMPARE(list(folder, SyncJournalDb::WhiteList), QStringList{QStringLiteral("Big/")});
        QCOMPARE(list(folder, SyncJournalDb::UndecidedList), QStringList{});
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
        // Looks into the journal's table directly, so the stored rows are checked without going
        // through the list functions used above.
        QCOMPARE(Test::JournalFixture::rows(*journal, "SELECT path FROM selectivesync WHERE type = 1 ORDER BY path"),
                 (QList<QVariantList>{{QStringLiteral("A/")}, {QStringLiteral("Huge/")}}));
        // The folder whose listing failed keeps its black list; its undecided list is emptied.
        QCOMPARE(list(unlisted, SyncJournalDb::BlackList), QStringList{QStringLiteral("X/")});
        QCOMPARE(list(unlisted, SyncJournalDb::UndecidedList), QStringList{});
        // Its black list did not change, so there is nothing for a run to carry out, even though
        // its undecided list was emptied.
        QVERIFY(!FolderMan::instance()->scheduleQueue().contains(unlisted));
        // The model reloaded: clean, collapsed, listed again.
        QVERIFY(!model.isDirty());
        QVERIFY(waitListed(model.indexForPath(folder, {})));
        QCOMPARE(model.indexForPath(folder, QStringLiteral("A")).data(Qt::CheckStateRole).value<Qt::CheckState>(),
                 Qt::Unchecked);
    }

    // Applying with nothing changed schedules nothing; a journal that cannot be read is
    // skipped with a warning and the other folders are still applied.
    void applyWithoutChangesAndWithAFailingJournal()
    {
        serverDirs({QStringLiteral("A"), QStringLiteral("B")});
        Folder *folder = addFolder(QStringLiteral("f"));
        Folder *broken = addFolder(QStringLiteral("g"), QStringLiteral("/B"));
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, {QStringLiteral("A/")});
        auto &model = load();
        QVERIFY(waitListed(model.indexForPath(folder, {})));
        QVERIFY(waitListed(model.indexForPath(broken, {})));
        // Reads are made to fail only after both folders have been listed, so the failure meets
        // slotApplySelectiveSync and not the loading of the tree.
        QVERIFY(Test::JournalFixture::failReads(*broken->journalDb(), "selectivesync"));
        Test::LogCapture log;
        model.slotApplySelectiveSync();
        QVERIFY(log.hasWarning(QStringLiteral("Could not read selective sync list from db.")));
        QCOMPARE(list(folder, SyncJournalDb::BlackList), QStringList{QStringLiteral("A/")});
        // A is on the black list and its row is unchecked, so the list built from the rows equals
        // the stored one and the folder is not scheduled. The skipped folder must not be queued
        // either.
        QVERIFY(FolderMan::instance()->scheduleQueue().isEmpty());
    }

    // Sync-all takes undecided folders off the black list onto the white list and schedules the
    // folder; sync-none only forgets them.
    void pendingBigFolders()
    {
        serverDirs({QStringLiteral("Big"), QStringLiteral("Other")});
        Folder *folder = addFolder(QStringLiteral("f"));
        auto *journal = folder->journalDb();
        // Writes all three lists, so both halves of the test start from the same state whatever
        // the first one has changed.
        const auto prepare = [journal] {
            journal->setSelectiveSyncList(SyncJournalDb::BlackList, {QStringLiteral("Big/"), QStringLiteral("Other/")});
            journal->setSelectiveSyncList(SyncJournalDb::WhiteList, {});
            journal->setSelectiveSyncList(SyncJournalDb::UndecidedList, {QStringLiteral("Big/")});
        };
        prepare();
        auto &model = load();
        QVERIFY(waitListed(top()));
        // Big stays on the black list and is merely no longer undecided. What gets synced is the
        // same as before, so no run is scheduled.
        model.slotSyncNoPendingBigFolders();
        QCOMPARE(list(folder, SyncJournalDb::BlackList), (QStringList{QStringLiteral("Big/"), QStringLiteral("Other/")}));
        QCOMPARE(list(folder, SyncJournalDb::UndecidedList), QStringList{});
        QVERIFY(FolderMan::instance()->scheduleQueue().isEmpty());

        prepare();
        QVERIFY(waitListed(top()));
        // Only the undecided Big moves from the black list to the white list. Other was excluded
        // by choice and stays on the black list.
        model.slotSyncAllPendingBigFolders();
        QCOMPARE(list(folder, SyncJournalDb::BlackList), QStringList{QStringLiteral("Other/")});
        QCOMPARE(list(folder, SyncJournalDb::WhiteList), QStringList{QStringLiteral("Big/")});
        QCOMPARE(list(folder, SyncJournalDb::UndecidedList), QStringList{});
        QVERIFY(FolderMan::instance()->scheduleQueue().contains(folder));
    }

    // A stale index whose record names rows that are gone gets no parent, with a logged
    // assertion, instead of a read past the end of a list.
    void parentOfAStaleIndex()
    {
        serverDirs({QStringLiteral("A/B")});
        Folder *folder = addFolder(QStringLiteral("f"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        const QModelIndex a = model.indexForPath(folder, QStringLiteral("A"));
        model.fetchMore(a);
        QVERIFY(waitListed(a));
        const QModelIndex b = model.index(0, 0, a);
        QCOMPARE(b.parent(), a);
        // The next step damages a record on purpose. The tester would report that, or run into it,
        // so it is removed first.
        _tester.reset();
        // The parent of b is found through A's path. Folder 0 exists, but it has one row and no
        // row 7, so the lookup must stop at the second step.
        model.recordForIndex(a)->_pathIdx = {0, 7, 0};
        Test::LogCapture log;
        QVERIFY(!model.parent(b).isValid());
        QVERIFY(log.hasAssertion());
        QVERIFY(log.hasMessage(QStringLiteral("pathIdx.at(i) < info->_subs.count()")));
        // Now the first number is out of range: there is one folder and none at position 9. This
        // meets the other bounds check, ahead of any step into the rows.
        model.recordForIndex(a)->_pathIdx = {9, 0};
        QVERIFY(!model.parent(b).isValid());
        QVERIFY(log.hasMessage(QStringLiteral("pathIdx.at(0) < _folders.count()")));
    }

    // The roles of a sync folder row and of the add row, connected and signed out.
    void folderRowRoles()
    {
        Folder *folder = addFolder(QStringLiteral("f"), QStringLiteral("/Docs"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        QCOMPARE(top().data(FolderStatusModel::HeaderTextRole).toString(), QStringLiteral("Docs"));
        QCOMPARE(top().data(FolderStatusModel::RemotePathRole).toString(), QStringLiteral("/Docs"));
        QCOMPARE(top().data(FolderStatusModel::SyncModeTextRole).toString(),
                 QStringLiteral("Synchronizing files in local folder"));
        QCOMPARE(top().data(FolderStatusModel::InfoMessagesRole).toStringList(), QStringList{});
        QCOMPARE(top().data(FolderStatusModel::ConflictMessagesRole).toStringList(), QStringList{});
        QVERIFY(!top().data(FolderStatusModel::GrantAccessRole).toBool());
        QVERIFY(top().data(FolderStatusModel::AccountConnectedRole).toBool());
        QVERIFY(!top().data(FolderStatusModel::StatusIconRole).value<QIcon>().isNull());
        QVERIFY(top().data(Qt::ToolTipRole).toString().endsWith(QLatin1Char('\n') + folder->path()));
        // A folder row has no plain display text. Its content is given by the separate roles
        // tested above.
        QVERIFY(!top().data(Qt::DisplayRole).isValid());
        // Compared as a whole, so the row is neither selectable nor checkable, unlike a sub-folder
        // row.
        QCOMPARE(model.flags(top()), Qt::ItemIsEnabled);
        QCOMPARE(top(1).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Click this button to add a folder to synchronize."));

        // Nothing is reloaded after this: the roles and flags must follow the account's state at
        // the time they are read.
        _state->setState(AccountState::Disconnected);
        QCOMPARE(top().data(Qt::ToolTipRole).toString(), QStringLiteral("Signed out\n") + folder->path());
        QCOMPARE(top(1).data(Qt::ToolTipRole).toString(), QStringLiteral("You need to be connected to add a folder"));
        QVERIFY(!model.flags(top(1)).testFlag(Qt::ItemIsEnabled));
        QVERIFY(!model.canFetchMore(top()));
        const VarentaTheme theme;
        const auto pixels = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
        // Icons cannot be compared with each other, so both are drawn at 16 by 16 and compared as
        // images.
        QCOMPARE(pixels(top().data(FolderStatusModel::StatusIconRole).value<QIcon>()),
                 pixels(QIcon(theme.coloredPixmap(theme.syncOfflineIcon(QStringLiteral("cpp")), QSize(48, 48)))));
    }

    // An account without folders shows the add row alone.
    void accountWithoutFolders()
    {
        auto &model = load();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.rowKind(top()), FolderStatusModel::AddFolderRow);
        QVERIFY(!model.hasChildren(top()));
    }

    // The settings page's views may ask the model once more after its account state is gone
    // (the account and its folders were removed): every answer is that of a signed-out account.
    void accountStateGone()
    {
        // A state object of its own for the same account, so that it can be destroyed here without
        // touching the one the other tests share.
        AccountStatePtr state(new AccountState(_state->account()));
        state->setState(AccountState::Connected);
        FolderStatusModel model;
        model.loadFolders(state.data());
        // This state has no folders, so the add row is row 0. The index is kept and used again
        // after the state is gone.
        const auto addRow = model.index(0, 0);
        QCOMPARE(model.rowKind(addRow), FolderStatusModel::AddFolderRow);
        QVERIFY(model.flags(addRow).testFlag(Qt::ItemIsEnabled));

        // The model was given a plain pointer, which does not keep the state alive, so from here
        // on the model has to cope without it.
        state.reset();
        QVERIFY(!model.canFetchMore(addRow));
        model.fetchMore(addRow);
        QVERIFY(!model.flags(addRow).testFlag(Qt::ItemIsEnabled));
        QCOMPARE(model.data(addRow, Qt::ToolTipRole).toString(), QStringLiteral("You need to be connected to add a folder"));
    }

    void percent_data()
    {
        QTest::addColumn<qint64>("fileSize"); // every file, -1 for a directory
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("completed");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("overall");

        // Directories have no bytes, so only the files count: 1 of 3 is 33.3, shown as 33, and the
        // text leaves out the amounts.
        QTest::newRow("one of three directories") << qint64(-1) << 3 << 1 << 33 << QStringLiteral("File 1 of 3");
        // The totals are 3000 bytes and 3 files, of which 2000 and 2 are done: 2002 of 3003 is
        // 66.7 percent, rounded to 67.
        QTest::newRow("two of three files") << qint64(1000) << 3 << 2 << 67 << QStringLiteral("2 KB of 3 KB, file 2 of 3");
        QTest::newRow("all done") << qint64(10) << 2 << 2 << 100 << QStringLiteral("20 B of 20 B, file 2 of 2");
    }

    // The percentage counts bytes and files together; the overall text names amounts or files.
    void percent()
    {
        QFETCH(qint64, fileSize);
        QFETCH(int, files);
        QFETCH(int, completed);
        QFETCH(int, percent);
        QFETCH(QString, overall);
        Folder *folder = addFolder(QStringLiteral("f"));
        _page = std::make_unique<QWidget>();
        // Must be visible before progress arrives, because the model ignores progress while its
        // page is hidden.
        _page->show();
        auto &model = load(_page.get());
        QVERIFY(waitListed(top()));

        ProgressInfo progress;
        progress._phase = ProgressInfo::Propagating;
        QList<SyncFileItem> items;
        for (int i = 0; i < files; ++i) {
            SyncFileItem item;
            item._file = QStringLiteral("dir/item%1").arg(i);
            item._type = fileSize < 0 ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile;
            item._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
            item._direction = SyncFileItem::Down;
            item._size = fileSize < 0 ? 0 : fileSize;
            // The totals are built from all the items before any is completed, as the percentage
            // and the text both refer to them.
            progress.adjustTotalsForFile(item);
            items << item;
        }
        for (int i = 0; i < completed; ++i) {
            progress.setProgressComplete(items.at(i));
            // Set by hand for each completed item, so the last one remains and is the one the item
            // text must name.
            progress._latestCompletedItem = items.at(i);
        }
        // Created after the listing, whose own changes would otherwise be counted, so that the
        // single signal expected below is the one for the progress.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        emit folder->progressInfo(progress);
        QCOMPARE(top().data(FolderStatusModel::OverallPercentRole).toInt(), percent);
        QCOMPARE(top().data(FolderStatusModel::OverallTextRole).toString(), overall);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), (QList<int>{FolderStatusModel::ItemTextRole, Qt::ToolTipRole}));
        // No item in transfer: the last completed one is described with its whole size.
        const QString itemText = top().data(FolderStatusModel::ItemTextRole).toString();
        QVERIFY2(itemText.contains(items.at(completed - 1)._file), qPrintable(itemText));
    }

    // Discovery and reconcile texts; nothing while the page is hidden; the estimate text once
    // an estimate was shown in the run.
    void progressTexts()
    {
        Folder *folder = addFolder(QStringLiteral("f"));
        _page = std::make_unique<QWidget>();
        load(_page.get());
        QVERIFY(waitListed(top()));
        ProgressInfo progress;
        progress._phase = ProgressInfo::Discovering;
        progress._discoveringRemoteFolder = QStringLiteral("Photos");
        // The page has been created but not shown yet, so this progress must leave the text empty.
        // The same object is sent again once the page is visible.
        emit folder->progressInfo(progress);
        QCOMPARE(top().data(FolderStatusModel::OverallTextRole).toString(), QString());

        _page->show();
        emit folder->progressInfo(progress);
        QCOMPARE(top().data(FolderStatusModel::OverallTextRole).toString(),
                 QStringLiteral("Checking for changes in remote \"Photos\""));
        // Only one of the two names is set at a time, so each text can be traced to the name that
        // produced it.
        progress._discoveringRemoteFolder.clear();
        progress._discoveringLocalFolder = QStringLiteral("Music");
        emit folder->progressInfo(progress);
        QCOMPARE(top().data(FolderStatusModel::OverallTextRole).toString(),
                 QStringLiteral("Checking for changes in local \"Music\""));
        QCOMPARE(top().data(Qt::ToolTipRole).toString(), QStringLiteral("Checking for changes in local \"Music\""));
        progress._phase = ProgressInfo::Reconciling;
        emit folder->progressInfo(progress);
        QCOMPARE(top().data(FolderStatusModel::OverallTextRole).toString(),
                 QStringLiteral("Syncing local and remote changes"));

        // A transfer in progress: the item text names the file with its byte progress.
        progress._phase = ProgressInfo::Propagating;
        SyncFileItem item;
        item._file = QStringLiteral("Docs/big.bin");
        item._type = VorelEnums::ItemTypeFile;
        item._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        item._direction = SyncFileItem::Up;
        item._size = 4000;
        progress.adjustTotalsForFile(item);
        // The item is added to the totals first and then reported as a quarter done, 1000 of 4000
        // bytes.
        progress.setProgressItem(item, 1000);
        emit folder->progressInfo(progress);
        const QString itemText = top().data(FolderStatusModel::ItemTextRole).toString();
        QCOMPARE(itemText, QStringLiteral("Uploading Docs/big.bin (1,000 B of 4 KB)"));
        QCOMPARE(top().data(FolderStatusModel::OverallTextRole).toString(),
                 QStringLiteral("1,000 B of 4 KB, file 1 of 1"));
    }

    void syncStateTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");

        QTest::newRow("preparing") << int(SyncResult::SyncPrepare) << QStringLiteral("Preparing to sync …");
        QTest::newRow("success empties") << int(SyncResult::Success) << QString();
        QTest::newRow("error empties") << int(SyncResult::Error) << QString();
        QTest::newRow("running keeps") << int(SyncResult::SyncRunning) << QStringLiteral("earlier");
    }

    // The folder manager's state changes set or empty the progress of the folder's row.
    void syncStateTexts()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        Folder *folder = addFolder(QStringLiteral("f"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        // A text that no state produces, so the rows can tell apart whether a state change
        // replaced, emptied or kept it.
        model.recordForIndex(top())->_progress._overallText = QStringLiteral("earlier");
        FolderTestAccess::syncResult(*folder).setStatus(static_cast<SyncResult::Status>(status));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        emit FolderMan::instance()->folderSyncStateChange(folder);
        QCOMPARE(top().data(FolderStatusModel::OverallTextRole).toString(), text);
        // The row is announced once in each case, also when a running sync leaves the text as it
        // was.
        QCOMPARE(changed.size(), 1);
    }

    // A run that changed the folder structure lists the tree again from its first level.
    void relistAfterStructureChange()
    {
        serverDirs({QStringLiteral("A")});
        Folder *folder = addFolder(QStringLiteral("f"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        // Created after the first listing has ended, so it can appear in the tree only through a
        // second listing.
        serverDirs({QStringLiteral("New")});
        // A directory newly created with success is what makes the result count as a change of the
        // folder structure, which the test checks before it emits the signal.
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("New");
        item->_type = VorelEnums::ItemTypeDirectory;
        item->_instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
        item->_status = SyncFileItem::Success;
        auto &result = FolderTestAccess::syncResult(*folder);
        result.processCompletedItem(item);
        result.setStatus(SyncResult::Problem);
        QVERIFY(result.folderStructureWasChanged());
        emit FolderMan::instance()->folderSyncStateChange(folder);
        // Waits for the number of rows and not for _listed, which the first listing had already
        // set.
        QVERIFY(QTest::qWaitFor([&] { return model.rowCount(top()) == 2; }, 10000));
        QCOMPARE(childNames(top()), (QStringList{QStringLiteral("A (0 B)"), QStringLiteral("New (0 B)")}));

        // Later looks at the same result (a queue change, the same state again) keep the tree
        // and the choices not yet applied.
        const QModelIndex added = model.index(1, 0, top());
        // A choice that has not been applied exists in the model alone. Listing the tree again for
        // the same result would lose it, which the checks after the two signals rule out.
        QVERIFY(model.setData(added, Qt::Unchecked, Qt::CheckStateRole));
        emit FolderMan::instance()->scheduleQueueChanged();
        emit FolderMan::instance()->folderSyncStateChange(folder);
        QCOMPARE(model.rowCount(top()), 2);
        QCOMPARE(added.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QVERIFY(model.isDirty());
    }

    // A new big folder found by the engine relists the folder and suggests expanding it.
    void newBigFolder()
    {
        serverDirs({QStringLiteral("Big")});
        Folder *folder = addFolder(QStringLiteral("f"));
        auto &model = load();
        QVERIFY(waitListed(top()));
        // Written after the listing, so the row of Big is not marked yet. The mark checked at the
        // end can only come from the new listing.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::UndecidedList, {QStringLiteral("Big/")});
        QSignalSpy suggested(&model, &FolderStatusModel::suggestExpand);
        QSignalSpy dirty(&model, &FolderStatusModel::dirtyChanged);
        emit folder->newBigFolderDiscovered(QStringLiteral("Big/"));
        // Checked without waiting: the suggestion comes during the signal itself and names the
        // folder's row, since the rows below are being listed again.
        QCOMPARE(suggested.size(), 1);
        QCOMPARE(suggested.first().first().toModelIndex(), top());
        QCOMPARE(dirty.size(), 1);
        QVERIFY(waitListed(top()));
        QVERIFY(model.recordForIndex(model.index(0, 0, top()))->_undecided);
    }

    // Errors of the last run come first in the error messages; conflicts give their message and
    // the warning icon.
    void messagesOfTheLastRun()
    {
        Folder *folder = addFolder(QStringLiteral("f"));
        load();
        QVERIFY(waitListed(top()));
        // The messages are read from the folder's result whenever a role is asked for, so no
        // signal is needed after these changes.
        auto &result = FolderTestAccess::syncResult(*folder);
        result.setStatus(SyncResult::Problem);
        result.appendErrorString(QStringLiteral("disk full"));
        result.setNumOldConflictItems(2);
        // value(0) gives an empty string for an empty list, so a missing message fails the
        // comparison instead of reading past the end.
        QCOMPARE(top().data(FolderStatusModel::ErrorMessagesRole).toStringList().value(0), QStringLiteral("disk full"));
        QCOMPARE(top().data(FolderStatusModel::ConflictMessagesRole).toStringList(),
                 QStringList{QStringLiteral("There are unresolved conflicts. Click for details.")});
        const VarentaTheme theme;
        const auto pixels = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
        QCOMPARE(pixels(top().data(FolderStatusModel::StatusIconRole).value<QIcon>()),
                 pixels(QIcon(theme.coloredPixmap(theme.syncWarningIcon(QStringLiteral("cpp")), QSize(48, 48)))));
    }

    // A folder's state icon in each state stands out from the settings window's background in
    // either mode (icons read from a contrast of 3).
    void stateIconsReadInBothModes_data()
    {
        QTest::addColumn<QByteArray>("state");
        // The last two names are not results of a run. They are set on the folder and on the
        // account, the others through the folder's result.
        for (const char *state : {"Success", "Problem", "Error", "SyncRunning", "Paused", "Disconnected"}) {
            QTest::newRow(state) << QByteArray(state);
        }
    }

    void stateIconsReadInBothModes()
    {
        QFETCH(QByteArray, state);
        Folder *folder = addFolder(QStringLiteral("f"));
        load();
        QVERIFY(waitListed(top()));
        auto &result = FolderTestAccess::syncResult(*folder);
        if (state == "Paused") {
            folder->setSyncPaused(true);
        } else if (state == "Disconnected") {
            _state->setState(AccountState::Disconnected);
        } else {
            // Turns the name into the enum value through Qt's meta-object, so the names in the
            // data must match the enumerators exactly.
            result.setStatus(SyncResult::Status(QMetaEnum::fromType<SyncResult::Status>().keyToValue(state)));
            result.setNumOldConflictItems(state == "Problem" ? 1 : 0);
        }
        // Returns to light mode however the function ends. A failed QVERIFY2 leaves the loop early
        // and would otherwise keep dark mode on for the tests that follow.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        for (const bool dark : {true, false}) {
            Test::setDarkMode(dark);
            const QImage icon = top().data(FolderStatusModel::StatusIconRole).value<QIcon>().pixmap(24, 24).toImage();
            const auto contrast = Test::iconContrast(icon, QColor(dark ? QStringLiteral("#1E2126") : QStringLiteral("#FFFFFF")));
            QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1 in %2 mode").arg(contrast).arg(dark ? "dark" : "light")));
        }
    }

    void waitingPosition()
    {
        Folder *first = addFolder(QStringLiteral("a"));
        Folder *second = addFolder(QStringLiteral("b"));
        auto &model = load();
        QVERIFY(waitListed(top(0)));
        QVERIFY(waitListed(top(1)));
        FolderMan::instance()->scheduleFolder(first);
        FolderMan::instance()->scheduleFolder(second);
        // Both folders are still queued because syncing is switched off, and their order in the
        // queue decides the texts below.
        QVERIFY(FolderMan::instance()->scheduleQueue().size() == 2);
        model.slotFolderScheduleQueueChanged();
        // No folder is ahead of the first one, so it is about to start. One is ahead of the
        // second, which gives the text with the number 1.
        QCOMPARE(model.indexForPath(first, {}).data(FolderStatusModel::OverallTextRole).toString(),
                 QStringLiteral("About to start syncing"));
        QCOMPARE(model.indexForPath(second, {}).data(FolderStatusModel::OverallTextRole).toString(),
                 QStringLiteral("Waiting for 1 other folder(s) …"));
    }
};

// Supplies a main() with a QApplication, which the page widget and the icon pixmaps need. The moc
// file is included after it because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_MAIN(TestFolderStatusModel)
#include "tst_folderstatusmodel.moc"
