// The tray window's search, sync status line and resolve-conflicts dialog loaded for real, with
// alice's account on the test server and a synced folder; not one engine warning on the way.
// Screenshots land in TDC_SCREENSHOT_DIR when it is set.
#include "account.h"
#include "connectionvalidator.h"
#include "focuswalk.h"
#include "folderfixture.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "progressdispatcher.h"
#include "progressinfo.h"
#include "syncconflictsmodel.h"
#include "systray.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "tray/activitylistmodel.h"
#include "tray/trayimageprovider.h"
#include "tray/unifiedsearchresultslistmodel.h"
#include "tray/usermodel.h"
#include "urlrecorder.h"
#include "windowwait.h"

#include <algorithm>

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace TDC {
struct FolderTestAccess
{
    static void setStatus(Folder &folder, SyncResult::Status status) { folder._syncResult.setStatus(status); }
};
} // namespace TDC

using namespace TDC;
using Test::collectItems;
using Test::visibleNamed;

namespace {

const QString moduleRoot = QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/");

// "Files" with 8 reports (thumbnails on the server, results in "/Reports") and "Mail" with 2.
QJsonArray providers()
{
    QJsonArray files;
    for (int i = 0; i < 8; ++i) {
        const QString name = QStringLiteral("report %1.pdf").arg(i);
        files.append(QJsonObject { { "title", name }, { "subline", i == 0 ? "in /Reports\nlast week" : "in /Reports" },
            { "thumbnailUrl", QStringLiteral("/core/preview?fileId=%1").arg(100 + i) }, { "rounded", i == 1 },
            { "resourceUrl", QStringLiteral("/index.php/apps/files/?dir=/Reports&scrollto=%1").arg(name) } });
    }
    QJsonArray mail;
    for (int i = 0; i < 2; ++i) {
        mail.append(QJsonObject { { "title", QStringLiteral("Quarterly report mail %1").arg(i) }, { "subline", "from Bob" },
            { "icon", "icon-mail" }, { "resourceUrl", QStringLiteral("https://mail.example/%1").arg(i) } });
    }
    return { QJsonObject { { "id", "files" }, { "name", "Files" }, { "order", 0 }, { "entries", files } },
        QJsonObject { { "id", "mail" }, { "name", "Mail" }, { "order", 5 }, { "entries", mail } } };
}

QQuickItem *named(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collectItems(root, [&name](QQuickItem *item) { return item->objectName() == name; }, &found);
    return found.value(0);
}

QList<QQuickItem *> delegates(QQuickItem *root)
{
    QList<QQuickItem *> found;
    collectItems(root, [](QQuickItem *item) {
        return item->isVisible() && item->property("typeAsString").isValid() && item->property("resultTitle").isValid();
    }, &found);
    // In the order shown: a list view keeps delegates made for rows inserted above the
    // others after them among its children.
    std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    return found;
}

void typeText(QQuickWindow *window, const QString &text)
{
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
    }
}

void click(QQuickWindow *window, QQuickItem *item)
{
    QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}
} // namespace

class TestTraySearchViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    AccountState *_state = nullptr;
    Folder *_folder = nullptr;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QStringList _warnings;
    std::unique_ptr<Test::UrlRecorder> _opened;

    QQuickWindow *create(const QString &file, const QVariantMap &properties = {})
    {
        QQmlComponent component(_engine.get(), QUrl(moduleRoot + file));
        QObject *object = component.createWithInitialProperties(properties);
        if (!object) {
            _warnings << component.errorString();
        }
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (window) {
            window->show();
        }
        return window;
    }

    // One conflict activity of the folder "docs" for each conflict copy.
    static ActivityList conflictActivities(const QStringList &copies)
    {
        ActivityList conflicts;
        for (const QString &copy : copies) {
            Activity activity;
            activity._id = conflicts.size() + 1;
            activity._folder = QStringLiteral("docs");
            activity._file = copy;
            conflicts.append(activity);
        }
        return conflicts;
    }

    void saveShot(QQuickWindow *window, const QString &name)
    {
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // the offscreen and the X display runs keep their shots apart
            const QString file = dir + QLatin1Char('/') + name + QLatin1Char('-') + QGuiApplication::platformName();
            QVERIFY(window->grabWindow().save(file + QStringLiteral(".png")));
        }
    }

    // A rounded result's thumbnail shows as a circle, any other with corners rounded by 3 pixels:
    // a point inside the thumbnail's box but outside its shape shows the row behind. Without
    // effects (offscreen) the whole thumbnail shows.
    void checkThumbnailMasks(QQuickWindow *window)
    {
        const QList<QQuickItem *> rows = delegates(window->contentItem()).mid(0, 2);
        QCOMPARE(rows.size(), 2);
        for (auto *row : rows) {
            QTRY_COMPARE(named(row, QStringLiteral("resultIcon"))->property("status").toInt(), 1); // Image.Ready
        }
        QTest::qWait(50); // a frame with the thumbnails
        const QImage shot = window->grabWindow();
        const bool masked = Test::drawsEffects(window);
        for (auto *row : rows) {
            const bool round = row->property("resultTitle").toString() == QLatin1String("report 1.pdf");
            QQuickItem *icon = named(row, QStringLiteral("resultIcon"));
            const qreal width = icon->width();
            QCOMPARE(icon->property("radius").toReal(), round ? width / 2 : 3.);
            const QColor inside = Test::shownColor(shot, icon, { width / 2, width / 2 });
            QVERIFY(inside != Test::shownColor(shot, row, { 1, row->height() / 2 })); // the thumbnail shows
            QCOMPARE(Test::shownColor(shot, icon, { 0.5, 0.5 }) != inside, masked);
            QCOMPARE(Test::shownColor(shot, icon, { width * 0.1, width * 0.1 }) != inside, masked && round);
            QCOMPARE(Test::shownColor(shot, icon, { width / 2, 2.5 }), inside);
        }
    }

    UnifiedSearchResultsListModel *searchModel() const
    {
        return UserModel::instance()->currentUser()->unifiedSearchResultsListModel();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Test::installEnglishCatalogue());
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        _folderMan->setSyncEnabled(false);
        GuiSetup::setUpQuickControlsStyle();
        _fixture->server.server.state().setSearchProviders(QStringLiteral("alice"), providers());
        // the search field is editable once the account's connection check has passed
        _state->checkConnectivity();
        QTRY_COMPARE(_state->connectionStatus(), ConnectionValidator::Connected);
        _folder = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("docs"), QStringLiteral("/"));
        QVERIFY(_folder);
        QVERIFY(QDir().mkpath(_folder->path() + QStringLiteral("/Reports")));
        FolderTestAccess::setStatus(*_folder, SyncResult::Success);
        UserModel::instance()->setCurrentUserId(UserModel::instance()->userIndexForAccount(_state));
        QVERIFY(UserModel::instance()->currentUser());
        _engine = std::make_unique<QQmlApplicationEngine>();
        GuiSetup::setUpEngine(_engine.get());
        _engine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
        Test::collectQmlWarnings(_engine.get(), this, &_warnings);
        _opened = std::make_unique<Test::UrlRecorder>(QStringList{"file", "http", "https"});
    }

    void cleanup()
    {
        // A case that failed half-way leaves no search behind: the next window would show its
        // results in place of the sync status line.
        searchModel()->setSearchTerm(QString());
        const QStringList warnings = std::exchange(_warnings, {});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void cleanupTestCase()
    {
        _opened.reset();
        _engine.reset();
        // The dialogs closed by the cases above left their images in the cache.
        Systray::releaseCachedImages();
    }

    void searchInTheTray()
    {
        searchModel()->setTermEditInterval(200);
        // The providers answer slowly enough for the skeleton to show.
        _fixture->server.server.state().addFault(Test::getRule("*/search/providers/*", 0, 300, 2));
        Test::QuickWindowPtr window(create(QStringLiteral("tray/MainWindow.qml")));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        QQuickItem *root = window->contentItem();
        auto *field = named(root, QStringLiteral("unifiedSearchInput"));
        QVERIFY(field);
        QVERIFY(named(root, QStringLiteral("syncStatus"))->isVisible());
        // Sync is off here, but a poll may have scheduled the folder meanwhile ("Checking folder
        // changes" for good): the folder is idle again as the test set it.
        FolderTestAccess::setStatus(*_folder, SyncResult::Success);
        emit _folderMan->folderSyncStateChange(_folder);
        QTRY_COMPARE(named(root, QStringLiteral("syncStatusText"))->property("text").toString(), QStringLiteral("All synced!"));

        // Reached with Tab the field shows no placeholder; a click or any other focus does.
        field->forceActiveFocus(Qt::TabFocusReason);
        QVERIFY(field->hasActiveFocus());
        QVERIFY(!named(root, QStringLiteral("unifiedSearchPlaceholder"))->isVisible());
        QVERIFY(named(root, QStringLiteral("syncStatus"))->isVisible());
        named(root, QStringLiteral("trayHeader"))->forceActiveFocus();
        field->forceActiveFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(named(root, QStringLiteral("unifiedSearchPlaceholder"))->isVisible());
        QVERIFY(!named(root, QStringLiteral("syncStatus"))->isVisible());
        // The skeleton shows from the search's start until its results: on a loaded machine the
        // answers can come before the test looks, so each change of it counts.
        QObject *skeleton = named(root, QStringLiteral("unifiedSearchSkeleton"));
        QVERIFY(!skeleton->property("active").toBool());
        QSignalSpy skeletonChanges(skeleton, SIGNAL(activeChanged()));
        typeText(window.get(), QStringLiteral("report"));
        QCOMPARE(searchModel()->searchTerm(), QStringLiteral("report"));
        QTRY_VERIFY(skeleton->property("active").toBool() || !skeletonChanges.isEmpty());
        auto *list = named(root, QStringLiteral("unifiedSearchResultsList"));
        QTRY_COMPARE(list->property("count").toInt(), 8);
        // The skeleton goes once the list shows; under load a moment after the count came.
        QTRY_VERIFY(!named(root, QStringLiteral("unifiedSearchSkeleton"))->property("active").toBool());
        QTRY_VERIFY(delegates(root).size() >= 6);
        QList<QQuickItem *> rows = delegates(root);
        QCOMPARE(rows.first()->property("resultTitle").toString(), QStringLiteral("report 0.pdf"));
        // Line breaks of a subline show as one space.
        QList<QQuickItem *> sublines;
        collectItems(rows.first(), [](QQuickItem *item) { return item->property("text").toString().startsWith(QLatin1String("in /Reports ")); }, &sublines);
        QCOMPARE(sublines.size(), 1);
        QCOMPARE(sublines.first()->property("text").toString(), QStringLiteral("in /Reports last week"));
        QTest::qWait(300); // the thumbnails come in
        checkThumbnailMasks(window.get());
        if (QTest::currentTestFailed()) {
            return;
        }
        saveShot(window.get(), QStringLiteral("tray-unified-search-results"));

        // "Load more results" adds the next page of "Files" in its place.
        QQuickItem *trigger = nullptr;
        for (auto *row : delegates(root)) {
            if (row->property("isFetchMoreTrigger").toBool()) {
                trigger = row;
            }
        }
        QVERIFY(trigger);
        QCOMPARE(trigger->property("providerId").toString(), QStringLiteral("files"));
        // While the next page is on its way the row shows a busy indicator, every row ignores
        // the pointer and the field cannot be edited.
        _fixture->server.server.state().addFault(Test::getRule("*/search/providers/files/search", 0, 300, 1));
        click(window.get(), trigger);
        QTRY_COMPARE(searchModel()->currentFetchMoreInProgressProviderId(), QStringLiteral("files"));
        QVERIFY(searchModel()->isSearchInProgress());
        for (auto *row : delegates(root)) {
            QVERIFY(!row->property("enabled").toBool()); // the mouse area takes no pointer
        }
        QVERIFY(visibleNamed(trigger, QStringLiteral("loadMoreLabel")).isEmpty());
        QCOMPARE(visibleNamed(trigger, QStringLiteral("fetchMoreBusyIndicator")).size(), 1);
        QVERIFY(field->property("readOnly").toBool());
        saveShot(window.get(), QStringLiteral("tray-unified-search-fetching-more"));
        QTRY_COMPARE(list->property("count").toInt(), 10);
        QVERIFY(searchModel()->currentFetchMoreInProgressProviderId().isEmpty());
        QVERIFY(!searchModel()->isSearchInProgress());
        QTRY_VERIFY(delegates(root).first()->property("enabled").toBool());

        // A file result opens its folder in the synced folder.
        _opened->urls.clear();
        click(window.get(), delegates(root).first());
        QCOMPARE(_opened->urls, QList<QUrl> {QUrl::fromLocalFile(QFileInfo(_folder->path() + QStringLiteral("/Reports")).canonicalFilePath())});

        // Nothing found, then the clear mark.
        field->setProperty("text", QString());
        typeText(window.get(), QStringLiteral("zebra"));
        QTRY_VERIFY(named(root, QStringLiteral("unifiedSearchNothingFound"))->isVisible());
        QCOMPARE(named(root, QStringLiteral("nothingFoundTerm"))->property("text").toString(), QStringLiteral("zebra"));
        click(window.get(), named(root, QStringLiteral("clearSearchMark")));
        QCOMPARE(searchModel()->searchTerm(), QString());
        QTRY_COMPARE(list->property("count").toInt(), 0);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_VERIFY(named(root, QStringLiteral("syncStatus"))->isVisible());
    }

    // The skeleton fills its height with rows, the last one cut off.
    void skeletonRows()
    {
        QQmlComponent component(_engine.get());
        component.setData("import QtQuick\nimport com.kelbrook.solvanekesh.desktopclient\nimport Style\n"
                          "UnifiedSearchResultItemSkeletonContainer { width: 400; height: Style.trayWindowHeaderHeight * 2.5 }",
                          QUrl(QStringLiteral("qrc:/test/Skeleton.qml")));
        std::unique_ptr<QObject> skeleton(component.create());
        QVERIFY2(skeleton, qPrintable(component.errorString()));
        QList<QQuickItem *> rows;
        collectItems(qobject_cast<QQuickItem *>(skeleton.get()), [](QQuickItem *item) {
            return item->property("baseGradientColor").isValid();
        }, &rows);
        QCOMPARE(rows.size(), 3);
    }

    void syncStatusLine()
    {
        Test::QuickWindowPtr window(create(QStringLiteral("tray/MainWindow.qml")));
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), Test::windowWaitMs));
        QQuickItem *root = window->contentItem();
        FolderTestAccess::setStatus(*_folder, SyncResult::SyncRunning);
        emit _folderMan->folderSyncStateChange(_folder);
        ProgressInfo progress;
        for (int i = 0; i < 10; ++i) {
            SyncFileItem item;
            item._file = QStringLiteral("f%1").arg(i);
            item._instruction = VorelEnums::VOREL_INSTRUCTION_NEW;
            item._size = 250000;
            progress.adjustTotalsForFile(item);
            if (i < 2) {
                progress.setProgressComplete(item);
            } else if (i == 2) {
                progress.setProgressItem(item, 100000);
            }
        }
        emit _folder->progressInfo(progress);
        QTRY_COMPARE(named(root, QStringLiteral("syncStatusText"))->property("text").toString(), QStringLiteral("Syncing file 3 of 10"));
        QTRY_VERIFY(named(root, QStringLiteral("syncProgressBar"))->isVisible());
        QVERIFY(named(root, QStringLiteral("syncStatusDetail"))->isVisible());
        QVERIFY(!named(root, QStringLiteral("resolveConflictsButton"))->isVisible());
        saveShot(window.get(), QStringLiteral("tray-sync-status-syncing"));

        // The run ends with a conflict: the line offers to resolve it.
        auto conflict = SyncFileItemPtr::create();
        conflict->_file = QStringLiteral("notes (conflicted copy 2026-12-01 101010).txt");
        conflict->_instruction = VorelEnums::VOREL_INSTRUCTION_CONFLICT;
        conflict->_status = SyncFileItem::Conflict;
        conflict->_errorString = QStringLiteral("Conflict");
        emit ProgressDispatcher::instance()->itemCompleted(QStringLiteral("docs"), conflict, ErrorCategory::GenericError);
        FolderTestAccess::setStatus(*_folder, SyncResult::Success);
        emit _folderMan->folderSyncStateChange(_folder);
        QTRY_VERIFY(named(root, QStringLiteral("resolveConflictsButton"))->isVisible());
        QVERIFY(!named(root, QStringLiteral("syncProgressBar"))->isVisible());
        saveShot(window.get(), QStringLiteral("tray-sync-status-conflict"));

        // The conflict copy is gone when the next run walks the folder: nothing is left to
        // resolve, and the line no longer offers it.
        ProgressInfo walk;
        walk._phase = ProgressInfo::Reconciling;
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("docs"), walk);
        const auto *activities = UserModel::instance()->currentUser()->activityModel();
        QVERIFY(activities->allConflicts().isEmpty());
        QVERIFY(!activities->hasSyncConflicts());
        QTRY_VERIFY(!named(root, QStringLiteral("resolveConflictsButton"))->isVisible());
    }

    // The heading counts the conflicts in plain English, one and several.
    void conflictsHeading_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("heading");
        QTest::newRow("one") << QStringList{"one.txt"} << "1 file in conflict";
        QTest::newRow("three") << QStringList{"one.txt", "été.txt", "🎉.txt"} << "3 files in conflict";
    }

    void conflictsHeading()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, heading);
        QStringList copies;
        for (const QString &file : files) {
            copies << QFileInfo(file).completeBaseName() + QStringLiteral(" (conflicted copy 2026-12-01 101010).txt");
            QVERIFY(Test::writeFile(_folder->path(), file, "server"));
            QVERIFY(Test::writeFile(_folder->path(), copies.last(), "local"));
        }
        QPointer<QQuickWindow> dialog = create(QStringLiteral("ResolveConflictsDialog.qml"),
                                               {{QStringLiteral("allConflicts"), QVariant::fromValue(conflictActivities(copies))}});
        QVERIFY(dialog);
        QTRY_COMPARE(named(dialog->contentItem(), QStringLiteral("conflictsHeading"))->property("text").toString(), heading);
        dialog->close();
        QTRY_VERIFY(!dialog);
    }

    // A keyboard user sees which control of the conflicts dialog Tab reached, light and dark.
    void conflictsDialogFocusShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void conflictsDialogFocusShows()
    {
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        const QStringList copies { QStringLiteral("日本語 été (conflicted copy 2026-12-01 101010).txt") };
        QVERIFY(Test::writeFile(_folder->path(), QStringLiteral("日本語 été.txt"), "server"));
        QVERIFY(Test::writeFile(_folder->path(), copies.first(), "local"));
        const auto removeFiles = qScopeGuard([this, &copies] {
            QFile::remove(QDir(_folder->path()).filePath(copies.first()));
            QFile::remove(QDir(_folder->path()).filePath(QStringLiteral("日本語 été.txt")));
        });
        QPointer<QQuickWindow> dialog = create(QStringLiteral("ResolveConflictsDialog.qml"),
            { { QStringLiteral("allConflicts"), QVariant::fromValue(conflictActivities(copies)) } });
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data(), Test::windowWaitMs));
        QTRY_COMPARE(named(dialog->contentItem(), QStringLiteral("conflictList"))->property("count").toInt(), 1);
        dialog->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(dialog.data(), Test::windowWaitMs));
        const auto walk = Test::walkKeyboardFocus(dialog.data());
        QVERIFY2(walk.stops.size() >= 3, qPrintable(QString::number(walk.stops.size())));
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(u'\n')));
        dialog->close();
        QTRY_VERIFY(!dialog);
    }

    // The dialog opens tall enough to show the first conflicts, up to three, without scrolling;
    // more scroll, with a bar wide enough to take hold of.
    void conflictsListFitsRows_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("shown");
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("five") << 5 << 3;
    }

    void conflictsListFitsRows()
    {
        QFETCH(int, count);
        QFETCH(int, shown);
        QStringList copies;
        for (int i = 0; i < count; ++i) {
            const QString base = QStringLiteral("Übersicht %1").arg(i);
            copies << base + QStringLiteral(" (conflicted copy 2026-12-01 101010).txt");
            QVERIFY(Test::writeFile(_folder->path(), base + QStringLiteral(".txt"), "server"));
            QVERIFY(Test::writeFile(_folder->path(), copies.last(), "local"));
        }
        QPointer<QQuickWindow> dialog = create(QStringLiteral("ResolveConflictsDialog.qml"),
                                               {{QStringLiteral("allConflicts"), QVariant::fromValue(conflictActivities(copies))}});
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data(), Test::windowWaitMs));
        QQuickItem *list = named(dialog->contentItem(), QStringLiteral("conflictList"));
        QVERIFY(list);
        QTRY_COMPARE(list->property("count").toInt(), count);
        const qreal rowHeight = 140;
        // On a real display the window takes its size once the display server has granted it.
        QTRY_VERIFY2(list->height() >= shown * rowHeight, qPrintable(QString::number(list->height())));
        QVERIFY(dialog->height() <= dialog->screen()->availableGeometry().height());
        auto *bar = named(dialog->contentItem(), QStringLiteral("conflictScrollBar"));
        QVERIFY(bar);
        QCOMPARE(bar->isVisible(), count > shown);
        if (count > shown) {
            QVERIFY(bar->width() >= 12);
            // The rows leave the bar its room.
            QQuickItem *server = visibleNamed(dialog->contentItem(), QStringLiteral("serverVersion")).first();
            QVERIFY(server->mapToItem(bar, QPointF(server->width(), 0)).x() <= 0);
        }
        saveShot(dialog.data(), QStringLiteral("resolve-conflicts-%1").arg(count));
        dialog->close();
        QTRY_VERIFY(!dialog);
        for (int i = 0; i < count; ++i) {
            QVERIFY(QFile::remove(QDir(_folder->path()).filePath(copies.at(i))));
            QVERIFY(QFile::remove(QDir(_folder->path()).filePath(QStringLiteral("Übersicht %1.txt").arg(i))));
        }
    }

    // The base shows with its folders and the copy by its whole name: a name too long for one
    // line goes on in the next, and shows whole in a tool tip while the pointer rests on it.
    void conflictsLongNameWrapsWithToolTip()
    {
        const QString folder = QStringLiteral("Übersicht/日本語/");
        const QString base = QStringLiteral("Übersicht der Quartalsberichte für das Geschäftsjahr mit allen Anhängen, "
                                            "日本語 Notizen und été 🎉");
        const QString copyName = base + QStringLiteral(" (conflicted copy 2026-12-01 101010).txt");
        const QString copy = folder + copyName;
        QVERIFY(Test::writeFile(_folder->path(), folder + base + QStringLiteral(".txt"), "server"));
        QVERIFY(Test::writeFile(_folder->path(), copy, "local"));
        QPointer<QQuickWindow> dialog = create(QStringLiteral("ResolveConflictsDialog.qml"),
                                               {{QStringLiteral("allConflicts"), QVariant::fromValue(conflictActivities({copy}))}});
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
        QList<QQuickItem *> names;
        QTRY_COMPARE((names = visibleNamed(dialog->contentItem(), QStringLiteral("conflictFileName"))).size(), 1);
        QQuickItem *copyLabel = nullptr;
        QTRY_VERIFY((copyLabel = visibleNamed(visibleNamed(dialog->contentItem(), QStringLiteral("localVersion")).value(0),
                                              QStringLiteral("fileName")).value(0)));
        // The heading shows the base's path whole; the copy's name, in half the width, may end
        // elided after its lines, its tool tip giving it whole.
        struct Shown
        {
            QQuickItem *label;
            QString text;
            bool whole;
        };
        const QList<Shown> labels = {{names.first(), folder + base + QStringLiteral(".txt"), true},
                                     {copyLabel, copyName, false}};
        for (const auto &[label, text, whole] : labels) {
            QCOMPARE(label->property("text").toString(), text);
            QTRY_VERIFY2(label->property("lineCount").toInt() >= 2, qPrintable(label->property("lineCount").toString()));
            QVERIFY2(!whole || !label->property("truncated").toBool(), qPrintable(text));
            QCOMPARE(QQmlProperty(label, QStringLiteral("ToolTip.text"), qmlContext(label)).read().toString(), text);
            QVERIFY(!QQmlProperty(label, QStringLiteral("ToolTip.visible"), qmlContext(label)).read().toBool());
            QTest::mouseMove(dialog.data(), label->mapToScene(QPointF(label->width() / 2, label->height() / 2)).toPoint());
            QTRY_VERIFY(QQmlProperty(label, QStringLiteral("ToolTip.visible"), qmlContext(label)).read().toBool());
        }
        saveShot(dialog.data(), QStringLiteral("resolve-conflicts-long-name"));
        dialog->close();
        QTRY_VERIFY(!dialog);
        QVERIFY(QDir(_folder->path() + QStringLiteral("/Übersicht")).removeRecursively());
    }

    void resolveConflictsDialog()
    {
        const QString root = _folder->path();
        QVERIFY(Test::writeFile(root, QStringLiteral("notes.txt"), QByteArray(1536, 's')));
        QVERIFY(Test::writeFile(root, QStringLiteral("notes (conflicted copy 2026-12-01 101010).txt"), QByteArray(700, 'l')));
        QVERIFY(Test::writeFile(root, QStringLiteral("plan.odt"), "server"));
        QVERIFY(Test::writeFile(root, QStringLiteral("plan (conflicted copy 2026-12-01 101010).odt"), "local plan"));
        const ActivityList conflicts = conflictActivities({QStringLiteral("notes (conflicted copy 2026-12-01 101010).txt"),
                                                           QStringLiteral("plan (conflicted copy 2026-12-01 101010).odt")});
        QPointer<QQuickWindow> dialog = create(QStringLiteral("ResolveConflictsDialog.qml"),
                                               {{QStringLiteral("allConflicts"), QVariant::fromValue(conflicts)}});
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog.data(), Test::windowWaitMs));
        QQuickItem *content = dialog->contentItem();
        QCOMPARE(dialog->title(), QStringLiteral("Solve sync conflicts"));
        QCOMPARE(named(content, QStringLiteral("conflictsHeading"))->property("text").toString(), QStringLiteral("2 files in conflict"));
        QTRY_COMPARE(visibleNamed(content, QStringLiteral("localVersion")).size(), 2);
        QList<QQuickItem *> labels;
        collectItems(content, [](QQuickItem *item) { return item->isVisible() && item->property("text").toString() == QLatin1String("1.50 KiB"); }, &labels);
        QCOMPARE(labels.size(), 1);
        click(dialog.data(), named(content, QStringLiteral("allLocalVersions")));
        auto *model = dialog->findChild<SyncConflictsModel *>();
        QVERIFY(model);
        QTRY_VERIFY(model->allConflictingSelected());
        QVERIFY(model->index(1).data(SyncConflictsModel::ConflictSelected).toBool());
        // Unticking one row's local version clears "All local versions".
        QList<QQuickItem *> boxes;
        collectItems(visibleNamed(content, QStringLiteral("localVersion")).first(),
                     [](QQuickItem *item) { return item->inherits("QQuickCheckBox"); }, &boxes);
        QCOMPARE(boxes.size(), 1);
        click(dialog.data(), boxes.first());
        QTRY_VERIFY(!model->allConflictingSelected());
        QVERIFY(!named(content, QStringLiteral("allLocalVersions"))->property("checked").toBool());
        saveShot(dialog.data(), QStringLiteral("resolve-conflicts-dialog"));

        click(dialog.data(), named(content, QStringLiteral("cancelButton")));
        QTRY_VERIFY(!dialog);
        QVERIFY(QFile::exists(root + QStringLiteral("/notes (conflicted copy 2026-12-01 101010).txt")));

        // Closing by the title bar releases it too.
        dialog = create(QStringLiteral("ResolveConflictsDialog.qml"), {{QStringLiteral("allConflicts"), QVariant::fromValue(conflicts)}});
        QVERIFY(dialog);
        dialog->close();
        QTRY_VERIFY(!dialog);
    }
};

QTEST_MAIN(TestTraySearchViews)
#include "tst_traysearchviews.moc"
