// The server's file actions: the model's rows from the capabilities, the requests it sends and
// how it reads the answers, against the test server; and the two windows of local editing and
// file actions, loaded for real through the tray.
#include "account.h"
#include "fileactionsmodel.h"
#include "focuswalk.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "testserver.h"
#include "windowwait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {

const QString alice = QStringLiteral("alice");
// It has neither the leading slash nor the "/ocs/v2.php" prefix that the action's url carries.
// Tests append the report's file id to it to name the route whose answer the server should fake.
const QString convertRoute = QStringLiteral("apps/conv/convert/");

// One entry of a context menu in the shape the server announces it. Without an icon argument the
// "icon" key is still present, with an empty string, and that is the case in which the model must
// fall back to its default icon.
QJsonObject action(const QString &name, const QString &url, const QString &method, const QString &filters,
                   const QJsonObject &params, const QString &icon = QString())
{
    return {{QStringLiteral("name"), name},          {QStringLiteral("url"), url},
            {QStringLiteral("method"), method},      {QStringLiteral("mimetype_filters"), filters},
            {QStringLiteral("params"), params},      {QStringLiteral("icon"), icon}};
}

// Client integration of one server app: a conversion of text files with an icon and three
// parameters, and a plain-text summary without either.
QJsonObject integrationCapabilities()
{
    // Each parameter tests one rule: "server-value" must be replaced by the real file id, the
    // empty path must be filled in, and "other" must be dropped. A QJsonObject keeps its keys
    // sorted, so "fileId" comes before "filePath" and tests may read them as parameters 0 and 1.
    const QJsonObject params{{QStringLiteral("fileId"), QStringLiteral("server-value")},
                             {QStringLiteral("filePath"), QString()},
                             {QStringLiteral("other"), QStringLiteral("x")}};
    // The array order is the row order: "Convert" is row 0, "Summarize" row 1. They differ on
    // purpose: a type prefix against a full type name, an upper-case against a lower-case verb,
    // and one against two "{fileId}" placeholders in the url.
    const QJsonArray menu{action(QStringLiteral("Convert"), QStringLiteral("/ocs/v2.php/apps/conv/convert/{fileId}"),
                                 QStringLiteral("POST"), QStringLiteral("text/"), params,
                                 QStringLiteral("/apps/conv/img/convert.svg")),
                          action(QStringLiteral("Summarize"), QStringLiteral("/ocs/v2.php/apps/conv/sum/{fileId}/{fileId}"),
                                 QStringLiteral("get"), QStringLiteral("text/plain"), {})};
    return {{QStringLiteral("client_integration"),
             QJsonObject{{QStringLiteral("conv"), QJsonObject{{QStringLiteral("context-menu"), menu}}}}}};
}

// Only messages that mention a .qml file count, so that unrelated log output of the client or the
// platform does not fail a window test.
QStringList warningsOf(const Test::LogCapture &log)
{
    QStringList warnings;
    for (const auto &message : log.messages()) {
        if (message.type >= QtWarningMsg && message.text.contains(QLatin1String(".qml"))) {
            warnings << message.text;
        }
    }
    return warnings;
}

// Does nothing unless TDC_SCREENSHOT_DIR is set. The directory must already exist, since saving an
// image does not create it. A failed QVERIFY in here marks the test as failed but returns only
// from this helper, so the caller goes on.
void saveScreenshot(QQuickWindow *window, const QString &name)
{
    if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QVERIFY(window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }
}

// Finds a window by a property that its root item declares: property() gives an invalid value for
// a name the object does not know, while a declared but empty property is still valid. The result
// is null when no visible window matches, so callers check it before use.
QQuickWindow *visibleWindowWith(const char *property)
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible() && window->property(property).isValid()) {
            return qobject_cast<QQuickWindow *>(window);
        }
    }
    return nullptr;
}

} // namespace

// The server, the account, the synced folder and the file id are set up once and shared by all
// tests. A test that changes the account's state or sends requests relies on init() to put that
// right for the next one; windows and models are made anew by each test.
class TestFileActions : public QObject
{
    Q_OBJECT

    Test::FolderProcess _process;
    // The local side of the synced folder. The Folder object on it is deleted in
    // cleanupTestCase(), while the directory still exists; the directory itself goes with the test
    // object.
    QTemporaryDir _root;
    Folder *_folder = nullptr;
    // The id the journal stored for report.txt during the first sync. The tests compare against it
    // instead of a fixed text, as the server hands it out.
    QByteArray _reportId;

    // A reference into the fixture, so it must not be used after cleanupTestCase() has reset the
    // fixture.
    TestServer::ServerState &server() { return _process.fixture->server.server.state(); }
    QString accountUrl() const { return _process.state->account()->url().toString(); }
    // The name is appended without a separator, which relies on the folder's path ending in a
    // slash.
    QString report() const { return _folder->path() + QStringLiteral("report.txt"); }

    // A model of the synced report in the folder.
    std::unique_ptr<FileActionsModel> reportModel()
    {
        // No file id is set here, unlike in setupProblems(): the model has to find it in the
        // folder's journal through the local path. The account comes first, then the path, the
        // same order as there.
        auto model = std::make_unique<FileActionsModel>();
        model->setAccountState(_process.state);
        model->setLocalPath(report());
        return model;
    }

    // Picks the action calls out of everything the server recorded. The icon's path,
    // "/apps/conv/img/convert.svg", lacks the "/ocs/v2.php" prefix and so does not count, which
    // lets tests demand an exact number. The result is a copy, so later requests do not change it.
    QList<TestServer::RecordedRequest> actionRequests()
    {
        QList<TestServer::RecordedRequest> found;
        for (const auto &request : server().requests()) {
            if (request.path.startsWith(QLatin1String("/ocs/v2.php/apps/conv/"))) {
                found << request;
            }
        }
        return found;
    }

private slots:
    // The order matters: the report must exist on the server before the sync, because only the
    // sync brings it into the journal with the file id that every url and parameter is checked
    // against. If a check fails here, Qt Test skips the test functions.
    void initTestCase()
    {
        QString error;
        QVERIFY2(_process.start(&error), qPrintable(error));
        // Keeps the folder manager from starting syncs by itself; the one sync needed is run
        // explicitly below.
        _process.folderMan->setSyncEnabled(false);
        server().mergeCapabilities(integrationCapabilities());
        // The account is already connected when the actions are added to the server, so the
        // changed capabilities are handed to it directly instead of waiting for it to fetch them
        // again.
        _process.state->account()->setCapabilities(server().capabilities().toVariantMap());
        // Written straight into the server's storage, so that the file reaches the local folder by
        // download.
        QDir().mkpath(_process.fixture->serverRoot() + QStringLiteral("/Docs"));
        QFile file(_process.fixture->serverRoot() + QStringLiteral("/Docs/report.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("report\n") > 0);
        file.close();
        _folder = Test::addManagedFolder(_process.state, _root.path(), QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(_folder && Test::FolderFixture::runSync(*_folder));
        SyncJournalFileRecord record;
        QVERIFY(_folder->journalDb()->getFileRecord(QStringLiteral("report.txt"), &record) && record.isValid());
        _reportId = record._fileId;
        QVERIFY(!_reportId.isEmpty());
    }

    // Runs before each test function and before each data row. The offline row of setupProblems()
    // and edges() leave the account disconnected, and without this reset the tests after them
    // would see no rows. The cleared request list makes the exact counts possible.
    void init()
    {
        _process.state->setState(AccountState::Connected);
        server().clearRequests();
    }

    void cleanupTestCase()
    {
        // Tear down from the outside in: first the window, then objects waiting for deleteLater(),
        // which would otherwise outlive what they refer to, then the folders and their manager,
        // and last the fixture with the server.
        Systray::instance()->releaseWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _process.folderMan->unloadAndDeleteAllFolders();
        _process.folderMan.reset();
        _process.fixture.reset();
    }

    // The rows follow the server's actions for the file's type: the journal's file id in the
    // url (every "{fileId}") and the parameters, only the two the client knows, with its own
    // values; the server's icon through the tray's image provider, else the default one.
    void rowsFromCapabilities()
    {
        const auto model = reportModel();
        QCOMPARE(model->fileId(), _reportId);
        QCOMPARE(model->rowCount(), 2);
        // An action has no children: the model is a flat list.
        QCOMPARE(model->rowCount(model->index(0)), 0);
        QVERIFY(model->fileIcon().startsWith(accountUrl() + QStringLiteral("/index.php/apps/theming/img/core/filetypes/")));
        // The numbers are the ends of the role range, counted from Qt::UserRole (256): 257 is the
        // first own role and 263 the seventh. QML reaches the data by these names, so renaming one
        // breaks the window without a compile error.
        const QHash<int, QByteArray> roles = model->roleNames();
        QCOMPARE(roles.value(257), QByteArray("actionIcon"));
        QCOMPARE(roles.value(263), QByteArray("responseUrl"));

        const QModelIndex convert = model->index(0);
        QCOMPARE(convert.data(FileActionsModel::FileActionNameRole).toString(), QStringLiteral("Convert"));
        QCOMPARE(convert.data(FileActionsModel::FileActionUrlRole).toString(),
                 QStringLiteral("/ocs/v2.php/apps/conv/convert/") + QString::fromUtf8(_reportId));
        // The server sent only a path, so the model has to put the account's address before it,
        // and the image provider's prefix before that.
        QCOMPARE(convert.data(FileActionsModel::FileActionIconRole).toString(),
                 QStringLiteral("image://tray-image-provider/") + accountUrl() + QStringLiteral("/apps/conv/img/convert.svg"));
        const auto params = convert.data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>();
        // Three parameters were announced; "other" is gone.
        QCOMPARE(params.size(), 2);
        QCOMPARE(params.at(0).key, QStringLiteral("fileId"));
        QCOMPARE(params.at(0).value, _reportId);
        QCOMPARE(params.at(1).key, QStringLiteral("filePath"));
        // The path is relative to the synced folder: on the server the file is /Docs/report.txt,
        // and "Docs" does not appear.
        QCOMPARE(params.at(1).value, QByteArray("report.txt"));

        const QModelIndex summarize = model->index(1);
        // A single arg() call replaces both "%1", so this expects the id in both places.
        QCOMPARE(summarize.data(FileActionsModel::FileActionUrlRole).toString(),
                 QStringLiteral("/ocs/v2.php/apps/conv/sum/%1/%1").arg(QString::fromUtf8(_reportId)));
        QCOMPARE(summarize.data(FileActionsModel::FileActionIconRole).toString(),
                 QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/"));
        QVERIFY(summarize.data(FileActionsModel::FileActionParamsRole).value<FileActionsModel::QueryList>().isEmpty());
        // A role the model does not serve gives an invalid value, not an empty text.
        QVERIFY(!summarize.data(Qt::DisplayRole).isValid());
    }

    // Why a file has no actions, as the response line says it.
    void setupProblems_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("fileId");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("rows");
        // The "%1" is filled with the account's address in the test. The path has no leading
        // slash, so this is the synced report, which would have two rows if the account were
        // online.
        QTest::newRow("offline") << "report.txt" << QByteArray() << true << "Your account is offline %1." << 0;
        // A file outside the folders has no journal record, so without an id from the caller there
        // are no rows, and no message either.
        QTest::newRow("outside, no file id") << "/outside/notes.txt" << QByteArray() << false << "" << 0;
        // The id 42 takes the place of the journal's, so that the type alone is the reason for the
        // empty list. The type's display text is taken from QMimeDatabase, since it depends on the
        // MIME database in use.
        QTest::newRow("no action for the type")
            << "/outside/image.png" << QByteArray("42") << false
            << "No file actions were returned by the server for "
                   + QMimeDatabase().mimeTypeForName(QStringLiteral("image/png")).filterString() + " files."
            << 0;
        QTest::newRow("outside, typed by name") << "/outside/notes.txt" << QByteArray("42") << false << "" << 2;
    }

    void setupProblems()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, fileId);
        QFETCH(bool, offline);
        QFETCH(QString, expected);
        QFETCH(int, rows);
        QTemporaryDir outside;
        // A leading slash in the data means a file in a fresh directory outside the synced folder,
        // for example <outside>/outside/notes.txt; otherwise the name is taken inside the folder.
        const QString path = file.startsWith(QLatin1Char('/')) ? outside.path() + file : _folder->path() + file;
        if (file.startsWith(QLatin1Char('/'))) {
            // PNG bytes in a text file: only the name may decide the type outside the folders.
            QDir().mkpath(QFileInfo(path).path());
            QFile content(path);
            QVERIFY(content.open(QIODevice::WriteOnly) && content.write("\x89PNG\r\n\x1a\n") > 0);
        }
        if (offline) {
            // Before the model is made, so that it meets an offline account from the start.
            _process.state->setState(AccountState::Disconnected);
        }
        FileActionsModel model;
        model.setAccountState(_process.state);
        // The id is set before the path, so it is there when the path arrives.
        model.setFileId(fileId);
        model.setLocalPath(path);
        QCOMPARE(model.responseLabel(), expected.arg(accountUrl(), path));
        QCOMPARE(model.rowCount(), rows);
        // A message comes with a link to the account; where there is none, the link is left
        // unchecked.
        if (!expected.isEmpty()) {
            QCOMPARE(model.responseUrl(), accountUrl());
        }
        if (rows > 0) {
            const auto params = model.index(0).data(FileActionsModel::FileActionParamsRole)
                                    .value<FileActionsModel::QueryList>();
            // Parameter 1 is "filePath". Outside a synced folder there is nothing to be relative
            // to, so the full local path is expected, unlike the plain "report.txt" of a synced
            // file.
            QCOMPARE(params.at(1).value, path.toUtf8());
        }
    }

    // A request carries the row's parameters and verb; the answer becomes the response line.
    void answers_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<int>("ocsStatus");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("url");
        // Only the last of the three elements is usable: the first is no "URL" element although it
        // has a url, the second is one but lacks the url. A reader that took the first child, or
        // the first "URL" element, would fail here.
        const QJsonObject children{{QStringLiteral("children"),
                                    QJsonArray{QJsonObject{{QStringLiteral("element"), QStringLiteral("Text")},
                                                           {QStringLiteral("text"), QStringLiteral("ignored")},
                                                           {QStringLiteral("url"), QStringLiteral("/x")}},
                                               QJsonObject{{QStringLiteral("element"), QStringLiteral("URL")},
                                                           {QStringLiteral("text"), QStringLiteral("no url")}},
                                               QJsonObject{{QStringLiteral("element"), QStringLiteral("URL")},
                                                           {QStringLiteral("text"), QStringLiteral("Open the result")},
                                                           {QStringLiteral("url"), QStringLiteral("/f/77")}}}}};
        // With nothing usable in the answer, the line is made from the action's name and links to
        // the file's remote folder, /Docs.
        QTest::newRow("no root") << QJsonValue(QJsonObject()) << 0 << "Convert done." << "%1/Docs";
        QTest::newRow("tooltip") << QJsonValue(QJsonObject{{QStringLiteral("tooltip"), QStringLiteral("Converted to PDF")}})
                                 << 0 << "Converted to PDF" << "%1/Docs";
        // The path "/f/77" is completed with the account's address, which the test puts in for
        // "%1".
        QTest::newRow("relative URL element")
            << QJsonValue(QJsonObject{{QStringLiteral("root"), QJsonObject{{QStringLiteral("rows"), QJsonArray{children}}}}})
            << 0 << "Open the result" << "%1/f/77";
        // A copy whose children are replaced by a single element with a full address, which must
        // be passed on unchanged and not get the account's address in front.
        QJsonObject absolute = children;
        absolute[QStringLiteral("children")] = QJsonArray{QJsonObject{{QStringLiteral("element"), QStringLiteral("URL")},
                                                                      {QStringLiteral("text"), QStringLiteral("Elsewhere")},
                                                                      {QStringLiteral("url"), QStringLiteral("https://example.org/r")}}};
        QTest::newRow("absolute URL element")
            << QJsonValue(QJsonObject{{QStringLiteral("root"), QJsonObject{{QStringLiteral("rows"), QJsonArray{absolute}}}}})
            << 0 << "Elsewhere" << "https://example.org/r";
        // The failure is in the OCS status. The link then leads to the account's address itself
        // and not to the folder.
        QTest::newRow("failure") << QJsonValue(QJsonObject()) << 500
                                 << "Convert did not succeed, please try again later. If you need help, contact your "
                                    "server administrator."
                                 << "%1";
    }

    void answers()
    {
        QFETCH(QJsonValue, data);
        QFETCH(int, ocsStatus);
        QFETCH(QString, label);
        QFETCH(QString, url);
        server().setFileActionReply(convertRoute + QString::fromUtf8(_reportId), data, ocsStatus);
        const auto model = reportModel();
        // Created after the model is set up, so that signals from the setup are not counted, and
        // before the request, so that the answer's signal cannot be missed.
        QSignalSpy response(model.get(), &FileActionsModel::responseChanged);
        model->createRequest(0);
        QVERIFY(response.wait(30000));
        QCOMPARE(model->responseLabel(), label);
        QCOMPARE(model->responseUrl(), url.arg(accountUrl()));

        const auto sent = actionRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("POST"));
        // A POST without a body of its own carries its query as a form body.
        QCOMPARE(sent.first().formField(QStringLiteral("fileId")), QString::fromUtf8(_reportId));
        QCOMPARE(sent.first().formField(QStringLiteral("filePath")), QStringLiteral("report.txt"));
        // Searches the raw body, so a parameter the client does not know is found under whatever
        // form it was sent.
        QVERIFY2(!sent.first().body.contains("other"), sent.first().body.constData());
    }

    // A row outside the list sends nothing; a reply that comes after the rows were replaced
    // still names its own action; writing the response from QML signals nothing.
    void edges()
    {
        // The failure text starts with the action's name, which shows below whether the late reply
        // still knows its action.
        server().setFileActionReply(convertRoute + QString::fromUtf8(_reportId), QJsonObject(), 500);
        const auto model = reportModel();
        // With rows 0 and 1, these are the first index past the end and one below the start. That
        // neither sent anything is shown at the end, where exactly one request is counted.
        model->createRequest(2);
        model->createRequest(-1);
        QSignalSpy response(model.get(), &FileActionsModel::responseChanged);
        model->createRequest(0);
        // While the request is under way, the account goes offline and a new file id makes the
        // model build its rows again, now to none. The row the request came from no longer exists
        // when its reply arrives.
        _process.state->setState(AccountState::Disconnected);
        model->setFileId("another");
        QCOMPARE(model->rowCount(), 0);
        // Drops what the rebuilding may have signalled; the wait below then needs a new signal,
        // the one from the reply.
        response.clear();
        QVERIFY(response.wait(30000));
        QVERIFY2(model->responseLabel().startsWith(QLatin1String("Convert did not succeed")),
                 qPrintable(model->responseLabel()));
        QCOMPARE(actionRequests().size(), 1);
        response.clear();
        model->setResponseLabel(QStringLiteral("mine"));
        model->setResponseUrl(QStringLiteral("https://example.org"));
        // The setters are for QML to write to; the signal is left to changes that come from the
        // model.
        QCOMPARE(response.size(), 0);
    }

    // The file-actions window as the tray opens it: one row per action, a click sends the
    // action and the answer shows as a line that opens the result.
    void fileActionsWindow()
    {
        server().setFileActionReply(convertRoute + QString::fromUtf8(_reportId),
                                    QJsonObject{{QStringLiteral("tooltip"), QStringLiteral("Converted to PDF")}});
        // Starts before the window is opened, so that warnings from loading its QML are caught
        // too.
        Test::LogCapture log;
        Systray::instance()->showFileActionsDialog(report());
        QQuickWindow *window = visibleWindowWith("shortLocalPath");
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("File actions for report.txt"));
        // The rows are made by the view after the window shows, hence the retry instead of a plain
        // comparison.
        QTRY_COMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("fileActionRow")).size(), 2);
        QVERIFY(Test::visibleNamed(window->contentItem(), QStringLiteral("responseButton")).isEmpty());

        QQuickItem *row = Test::visibleNamed(window->contentItem(), QStringLiteral("fileActionRow")).first();
        // Mouse events take window coordinates, so the middle of the row is mapped from the item
        // to the scene first.
        QTest::mouseClick(window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(Test::visibleNamed(window->contentItem(), QStringLiteral("responseLabel")).size(), 1, 30000);
        QCOMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("responseLabel")).first()->property("text").toString(),
                 QStringLiteral("Converted to PDF"));
        QCOMPARE(actionRequests().size(), 1);
        // The icons come from the server; the window goes once they are in.
        const auto loading = [window] {
            QList<QQuickItem *> images;
            Test::collectItems(window->contentItem(), [](QQuickItem *item) {
                return item->property("status").isValid() && item->property("status").toInt() == 2;
            }, &images);
            return images.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(loading(), 0, 30000);
        saveScreenshot(window, QStringLiteral("file-actions-window"));
        const QStringList warnings = warningsOf(log);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
        Test::QuickWindowDeleter()(window);
    }

    // A keyboard user sees which control of the file-actions window Tab reached, light and
    // dark: the close button, each action and the answer's link.
    void fileActionsWindowFocusShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void fileActionsWindowFocusShows()
    {
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        // The guards also run when a check returns early. They run in reverse order: the window
        // declared later is closed first, then the light mode is restored for the following tests.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        // Accents, Japanese and an emoji put text beyond plain Latin into the answer's line.
        server().setFileActionReply(convertRoute + QString::fromUtf8(_reportId),
            QJsonObject { { QStringLiteral("tooltip"), QStringLiteral("Übersicht 日本語 🎉") } });
        Test::LogCapture log;
        Systray::instance()->showFileActionsDialog(report());
        QQuickWindow *window = visibleWindowWith("shortLocalPath");
        QVERIFY(window);
        const auto close = qScopeGuard([window] { Test::QuickWindowDeleter()(window); });
        QTRY_COMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("fileActionRow")).size(), 2);
        QQuickItem *row = Test::visibleNamed(window->contentItem(), QStringLiteral("fileActionRow")).first();
        QTest::mouseClick(
            window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        // The walk must not start before the answer is there, because its button is one of the
        // expected stops.
        QTRY_COMPARE_WITH_TIMEOUT(
            Test::visibleNamed(window->contentItem(), QStringLiteral("responseButton")).size(), 1, 30000);
        // Key presses move the focus only in the active window, so the test waits for the
        // activation.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window, Test::windowWaitMs));
        const auto walk = Test::walkKeyboardFocus(window);
        QVERIFY2(walk.faults.isEmpty(), qPrintable(walk.faults.join(u'\n')));
        QStringList stops;
        for (const QQuickItem *stop : walk.stops) {
            stops << stop->objectName();
        }
        // The round as it starts at the top (the click left the focus on the first action).
        const auto top = stops.indexOf(QStringLiteral("closeButton"));
        QVERIFY2(top >= 0, qPrintable(stops.join(QStringLiteral(", "))));
        stops = stops.mid(top) + stops.mid(0, top);
        // Both actions share one object name, so the list checks their number and place, not which
        // of the two comes first.
        const QStringList expected { QStringLiteral("closeButton"), QStringLiteral("fileActionRow"),
            QStringLiteral("fileActionRow"), QStringLiteral("responseButton") };
        QVERIFY2(stops == expected, qPrintable(stops.join(QStringLiteral(", "))));
    }

    // The loading window of local editing: centred, on top, 320 wide, the file's name only
    // when given; at most one at a time.
    void loadingWindow_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::newRow("with a file name") << "Quarterly report with a rather long name, final version.odt";
        // An empty name must hide the label, not show an empty line.
        QTest::newRow("while the token is checked") << "";
    }

    void loadingWindow()
    {
        QFETCH(QString, fileName);
        Test::LogCapture log;
        auto *tray = Systray::instance();
        tray->createEditFileLocallyLoadingDialog(fileName);
        // The second call comes while the first window is open. It must neither open another
        // window nor change the name in the first one; the checks of "fileName" and of the count
        // below cover both.
        tray->createEditFileLocallyLoadingDialog(QStringLiteral("other"));
        QQuickWindow *window = visibleWindowWith("fileName");
        QVERIFY(window);
        QCOMPARE(window->property("fileName").toString(), fileName);
        int count = 0;
        for (QWindow *each : QGuiApplication::topLevelWindows()) {
            // Each visible window that declares "fileName" adds 1, the same test as in
            // visibleWindowWith(), which stops at the first match and so could not notice a second
            // window.
            count += each->isVisible() && each->property("fileName").isValid();
        }
        QCOMPARE(count, 1);
        QCOMPARE(window->width(), 320);
        QVERIFY(window->flags() & Qt::WindowStaysOnTopHint);
        QVERIFY(window->flags() & Qt::FramelessWindowHint);
        QCOMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("fileNameLabel")).size(), fileName.isEmpty() ? 0 : 1);
        QCOMPARE(Test::visibleNamed(window->contentItem(), QStringLiteral("busyIndicator")).first()->property("running").toBool(), true);
        saveScreenshot(window, QStringLiteral("edit-locally-loading") + (fileName.isEmpty() ? QStringLiteral("-no-name") : QString()));
        const QStringList warnings = warningsOf(log);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
        tray->destroyEditFileLocallyLoadingDialog();
        // The window may go only once the event loop runs again, so its absence is polled for. It
        // has to be gone before the next data row, whose own call would otherwise meet an open
        // window.
        QTRY_VERIFY(!visibleWindowWith("fileName"));
    }
};

// Provides main() with the application object. The moc output is included below it because the
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestFileActions)
#include "tst_fileactions.moc"
