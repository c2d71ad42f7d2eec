// The socket API's action commands: what the entries of the file manager's context menu do
// to the files, the folders' schedules, the server and the desktop.
#include "account.h"
#include "accountstate.h"
#include "folder.h"
#include "folderfixture.h"
#include "folderman.h"
#include "e2eetestuser.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "lineclient.h"
#include "logcapture.h"
#include "socketapi.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "urlrecorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QJsonObject>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <optional>
#include <utility>

using namespace TDC;
using Test::LineClient;

namespace {

const QChar RecordSeparator(0x1E);

struct BoxSeen
{
    QString title;
    QString text;
};

// Answers the next modal message box with button and notes what it said.
void answerNextBox(QMessageBox::StandardButton button, BoxSeen *seen)
{
    Test::answerNextModalWidget([button, seen](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            return false;
        }
        *seen = {box->windowTitle(), box->text()};
        box->button(button) ? box->button(button)->click() : box->done(button);
        return true;
    });
}

// Answers a dialog as a user going ahead would: yes or OK to a box, the local version of a
// conflict, target in a file dialog (cancelled when target is empty).
bool answerWithDefaults(QWidget *widget, const QString &target)
{
    if (auto *box = qobject_cast<QMessageBox *>(widget)) {
        auto *button = box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes) : box->button(QMessageBox::Ok);
        button->click();
        return true;
    }
    if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
        if (target.isEmpty()) {
            dialog->reject();
        } else {
            // The dialog keeps the name it offered while its name field has the focus.
            if (auto *focus = dialog->focusWidget()) {
                focus->clearFocus();
            }
            dialog->selectFile(target);
            QMetaObject::invokeMethod(dialog, "accept");
        }
        return true;
    }
    auto *dialog = qobject_cast<QDialog *>(widget);
    auto *local = widget->findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
    if (!dialog || !local) {
        return false;
    }
    local->setChecked(true);
    dialog->accept();
    return true;
}

} // namespace

class TestSocketApiActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    AccountState *_state = nullptr;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<Test::InMemoryKeychainStore> _keychain; // the account's keys, once set up

    FolderMan &man() { return *_folderMan; }
    SocketApi &api() { return *man().socketApi(); }
    AccountPtr account() { return _state->account(); }
    TestServer::ServerState &server() { return _fixture->server.server.state(); }
    QString serverRoot() const { return _fixture->serverRoot(); }

    Folder *addFolder(const QString &alias)
    {
        QDir().mkpath(serverRoot() + u'/' + alias);
        return Test::addManagedFolder(_state, _root->path(), alias, u'/' + alias);
    }

    // A modification time old enough for the next sync to upload the file.
    static QDateTime settled() { return QDateTime::currentDateTime().addSecs(-60); }

    // A folder "docs" synced with the server, holding the given files (content "content").
    Folder *syncedFolder(const QStringList &files = {QStringLiteral("d/x"), QStringLiteral("e/z")})
    {
        // Written before the folder watches its tree, so that no late change notice queues
        // the folder again after the run.
        for (const auto &path : files) {
            Test::writeFile(_root->path() + QStringLiteral("/docs"), path, "content", settled());
        }
        auto *folder = addFolder(QStringLiteral("docs"));
        return Test::FolderFixture::runSync(*folder) ? folder : nullptr;
    }

    // Sends one command line and waits until the server has handled it.
    static bool send(LineClient &client, const QString &command, const QString &argument)
    {
        client.write((command + u':' + argument + u'\n').toUtf8());
        return client.linesBeforeVersion().isEmpty();
    }

    // A connected client past its sync-root announcements.
    std::unique_ptr<LineClient> client()
    {
        auto result = std::make_unique<LineClient>(api().serverPath());
        if (!result->isConnected()) {
            return nullptr;
        }
        result->linesBeforeVersion();
        return result;
    }

    // The server offers the editors (JSON by id, at least one for Markdown) and the account
    // learns them as after a connection check.
    bool offerDirectEditors(const char *editors)
    {
        server().setDirectEditors(QJsonDocument::fromJson(editors).object());
        refreshCapabilities();
        const auto announced = server().capabilities().value(QLatin1String("files")).toObject().value(QLatin1String("directEditing")).toObject();
        account()->fetchDirectEditors(QUrl(announced.value(QLatin1String("url")).toString()), announced.value(QLatin1String("etag")).toString());
        const QMimeType markdown = QMimeDatabase().mimeTypeForName(QStringLiteral("text/markdown"));
        return QTest::qWaitFor([&] {
            auto capabilities = account()->capabilities();
            return capabilities.getDirectEditorForMimetype(markdown) != nullptr;
        }, 5000);
    }

    // The account takes the server's capabilities as they are now.
    void refreshCapabilities() { account()->setCapabilities(server().capabilities().toVariantMap()); }

    // Whether folder was put in the sync queue since log began.
    static bool scheduled(const Test::LogCapture &log, Folder *folder, int timeout = 5000)
    {
        const QString line = QStringLiteral("Schedule folder %1 to sync!").arg(folder->alias());
        return QTest::qWaitFor([&] { return log.hasMessage(line); }, timeout);
    }

    QList<TestServer::RecordedRequest> requestsOf(const QByteArray &method)
    {
        return Test::requestsOf(_fixture->server.server, method);
    }

    // A folder "docs" with an empty folder "empty" that the server knows.
    Folder *folderWithEmptyFolder()
    {
        auto *folder = syncedFolder({QStringLiteral("d/x")});
        if (!folder || !QDir().mkpath(folder->path() + QStringLiteral("empty"))
            || !QDir().mkpath(serverRoot() + QStringLiteral("/docs/empty")) || !Test::FolderFixture::runSync(*folder)) {
            return nullptr;
        }
        return folder;
    }

    // The runs of a folder from the moment this is made, whoever starts them: each start, and
    // each end before the folder reports it.
    struct Runs
    {
        explicit Runs(Folder *folder)
            : started(folder, &Folder::syncStarted)
            , finished(&folder->syncEngine(), &SyncEngine::finished)
        {
        }
        QSignalSpy started;
        QSignalSpy finished;
    };

    // Whether no run of folder is going, due or reported later.
    bool idle(Folder *folder) { return !man().isAnySyncRunning() && !man().scheduleQueue().contains(folder); }

    // Waits until folder ran at least count times since runs began and nothing is going or due
    // any more: the runs the folder manager starts for a command come after the command.
    bool settled(Folder *folder, const Runs &runs, int count = 1)
    {
        return QTest::qWaitFor(
            [&] { return runs.started.size() >= count && runs.finished.size() >= runs.started.size() && idle(folder); },
            60000);
    }

    // The availability entries of the menu for selection.
    static QStringList availabilityItems(LineClient &client, const QString &selection)
    {
        client.write((QStringLiteral("GET_MENU_ITEMS:") + selection + u'\n').toUtf8());
        QStringList items;
        for (const auto &line : client.linesBeforeVersion()) {
            if (line.contains(QLatin1String("_PIN:")) || line.contains(QLatin1String(":MAKE_"))) {
                items.append(line);
            }
        }
        return items;
    }

    // A folder "docs" in the suffix mode with the root pin, holding d/x and d/y from the server,
    // synced; the folder manager runs it from now on.
    Folder *virtualFilesFolder(PinState rootPin, const QStringList &files = {QStringLiteral("d/x"), QStringLiteral("d/y")})
    {
        auto *folder = addFolder(QStringLiteral("docs"));
        folder->setVirtualFilesEnabled(true);
        if (!folder->virtualFilesEnabled()) {
            qWarning("the suffix plug-in is not found");
            return nullptr;
        }
        folder->setRootPinState(rootPin);
        for (const auto &file : files) {
            if (!Test::writeFile(serverRoot(), QStringLiteral("docs/") + file, file.toUtf8() + " content")) {
                return nullptr;
            }
        }
        if (!Test::FolderFixture::runSync(*folder)) {
            return nullptr;
        }
        man().setSyncEnabled(true);
        return QTest::qWaitFor([&] { return idle(folder); }, 60000) ? folder : nullptr;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
    }

    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        _state->setState(AccountState::Connected);
        man().setSyncEnabled(false);
    }

    void cleanup()
    {
        man().unloadAndDeleteAllFolders();
        QVERIFY(_fixture->clearTrees());
        server().clearFaults();
        server().clearRequests();
        server().setDirectEditors({});
        server().setCapabilities(TestServer::ServerState::defaultCapabilities());
        refreshCapabilities();
    }

    void cleanupTestCase()
    {
        _folderMan.reset();
        _fixture.reset();
        _keychain.reset();
    }

    // The web editor: the first editor taking the file's type, else the first taking it as an
    // optional type; virtual files are known by their names alone. The server's page opens in
    // the browser.
    void edit_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("virtualRecord");
        QTest::addColumn<QString>("editor"); // empty: none, nothing is asked of the server

        QTest::newRow("type before optional type") << QStringLiteral("notes.md") << QByteArray("# Notes\n") << false << QStringLiteral("text");
        QTest::newRow("optional type, found by content") << QStringLiteral("notes") << QByteArray("just some words\n") << false << QStringLiteral("alpha");
        QTest::newRow("virtual file: name alone") << QStringLiteral("notes") << QByteArray("just some words\n") << true << QString();
        QTest::newRow("virtual file with a known name") << QStringLiteral("notes.md") << QByteArray("# Notes\n") << true << QStringLiteral("text");
        QTest::newRow("no editor for the type") << QStringLiteral("photo.png") << QByteArray("\x89PNG\r\n\x1a\n", 8) << false << QString();
    }

    void edit()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(bool, virtualRecord);
        QFETCH(QString, editor);

        QVERIFY(offerDirectEditors(R"({
            "alpha": {"id": "alpha", "name": "Alpha", "mimetypes": [], "optionalMimetypes": ["text/markdown", "text/plain"]},
            "text": {"id": "text", "name": "Text", "mimetypes": ["text/markdown"], "optionalMimetypes": []}})"));

        auto *folder = addFolder(QStringLiteral("docs"));
        QVERIFY(Test::writeFile(folder->path(), file, content, settled()));
        QVERIFY(Test::FolderFixture::runSync(*folder));
        QVERIFY(Test::changeRecord(folder, file, [virtualRecord](SyncJournalFileRecord &record) {
            if (virtualRecord) {
                record._type = VorelEnums::ItemTypeVirtualFile;
            }
        }));
        Test::UrlRecorder browser;
        auto client = this->client();
        QVERIFY(client);
        const auto opensBefore = server().directEditingOpens().size();

        const QString path = folder->path() + file;
        client->write((QStringLiteral("GET_MENU_ITEMS:") + path + u'\n').toUtf8());
        const auto menu = client->lines(3);
        QCOMPARE(menu.value(1), editor.isEmpty() ? QStringLiteral("MENU_ITEM:OPEN_PRIVATE_LINK::Open in browser")
                                                 : QStringLiteral("MENU_ITEM:EDIT::Open in browser"));
        client->linesBeforeVersion();

        QVERIFY(send(*client, QStringLiteral("EDIT"), path));
        if (editor.isEmpty()) {
            QTest::qWait(300);
            QCOMPARE(server().directEditingOpens().size(), opensBefore);
            QVERIFY(browser.urls.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(browser.urls.size(), 1, 10000);
        const auto opens = server().directEditingOpens().mid(opensBefore);
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.first().path, QStringLiteral("/docs/") + file);
        QCOMPARE(opens.first().editorId, editor);
        QVERIFY2(browser.urls.first().toString().startsWith(_fixture->server.server.url().toString()
                                                            + QStringLiteral("/index.php/apps/files/directEditing/")),
                 qPrintable(browser.urls.first().toString()));
    }

    // A file that has not reached the server yet, or lies outside every folder, opens nothing.
    void editWithoutRecord()
    {
        QVERIFY(offerDirectEditors(R"({"text": {"id": "text", "name": "Text", "mimetypes": ["text/markdown"]}})"));
        auto *folder = syncedFolder();
        QVERIFY(folder);
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("new.md"), "# new\n"));
        Test::LogCapture log;
        auto client = this->client();
        QVERIFY(client);
        const auto opensBefore = server().directEditingOpens().size();
        QVERIFY(send(*client, QStringLiteral("EDIT"), folder->path() + QStringLiteral("new.md")));
        QVERIFY(send(*client, QStringLiteral("EDIT"), QStringLiteral("/nowhere/a.md")));
        QVERIFY(log.hasWarning(QStringLiteral("Unknown path")));
        QTest::qWait(300);
        QCOMPARE(server().directEditingOpens().size(), opensBefore);
    }

    // Pin states in the suffix mode: the menu offers what the selection lacks, the command
    // sets the pin of every path in a folder and the folder manager's next run, which starts
    // after the command, fetches or frees the data.
    void availability()
    {
        auto *folder = virtualFilesFolder(PinState::OnlineOnly);
        QVERIFY(folder);
        const QString virtualX = folder->path() + QStringLiteral("d/x.VarentaSolvaneKesh_virtual");
        QVERIFY(QFileInfo::exists(virtualX));

        auto client = this->client();
        QVERIFY(client);
        const QString d = folder->path() + QStringLiteral("d");
        QCOMPARE(availabilityItems(*client, d), (QStringList{QStringLiteral("MENU_ITEM:CURRENT_PIN:d:Available online only"),
                                                             QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally"),
                                                             QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:d:Free up local space")}));

        std::optional<Runs> runs(std::in_place, folder);
        QVERIFY(send(*client, QStringLiteral("MAKE_AVAILABLE_LOCALLY"), d + RecordSeparator + QStringLiteral("/nowhere/a")));
        QCOMPARE(folder->vfs()->pinState(QStringLiteral("d")).value_or(PinState::Unspecified), PinState::AlwaysLocal);
        QVERIFY(settled(folder, *runs));
        QCOMPARE(Test::readFile(folder->path(), QStringLiteral("d/x")), QByteArray("d/x content"));
        QVERIFY(!QFileInfo::exists(virtualX));
        QCOMPARE(availabilityItems(*client, d), (QStringList{QStringLiteral("MENU_ITEM:CURRENT_PIN:d:Always available locally"),
                                                             QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:d:Make always available locally"),
                                                             QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY::Free up local space")}));

        // Two files freed at once; the menu of the pair then offers to fetch them again.
        const QString x = folder->path() + QStringLiteral("d/x");
        const QString y = folder->path() + QStringLiteral("d/y");
        runs.emplace(folder);
        QVERIFY(send(*client, QStringLiteral("MAKE_ONLINE_ONLY"), x + RecordSeparator + y));
        QCOMPARE(folder->vfs()->pinState(QStringLiteral("d/x")).value_or(PinState::Unspecified), PinState::OnlineOnly);
        QCOMPARE(folder->vfs()->pinState(QStringLiteral("d/y")).value_or(PinState::Unspecified), PinState::OnlineOnly);
        QCOMPARE(folder->vfs()->pinState(QStringLiteral("d")).value_or(PinState::Unspecified), PinState::AlwaysLocal);
        QVERIFY(settled(folder, *runs));
        QVERIFY(QFileInfo::exists(virtualX));
        QVERIFY(!QFileInfo::exists(x));
        QCOMPARE(availabilityItems(*client, virtualX + RecordSeparator + y + QStringLiteral(".VarentaSolvaneKesh_virtual")),
                 (QStringList{QStringLiteral("MENU_ITEM:CURRENT_PIN:d:Available online only"),
                              QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY::Make always available locally"),
                              QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:d:Free up local space")}));
    }

    // A pin chosen for a folder while a run has already decided about a file in it holds: the
    // run does what it decided, and the folder manager's next run acts on the folder's new pin.
    // The run is held in its discovery once it decided about d/x: the listing of e, changed on
    // the server, is answered only after the command.
    void pinChosenWhileARunDecides_data()
    {
        QTest::addColumn<PinState>("rootPin");
        QTest::addColumn<QString>("fileCommand");
        QTest::addColumn<QString>("folderCommand");
        QTest::addColumn<bool>("local"); // d/x in the end
        QTest::addColumn<QString>("shown");
        QTest::newRow("always local while the file is freed")
            << PinState::AlwaysLocal << QStringLiteral("MAKE_ONLINE_ONLY") << QStringLiteral("MAKE_AVAILABLE_LOCALLY") << true
            << QStringLiteral("Always available locally");
        QTest::newRow("online only while the file is fetched")
            << PinState::OnlineOnly << QStringLiteral("MAKE_AVAILABLE_LOCALLY") << QStringLiteral("MAKE_ONLINE_ONLY") << false
            << QStringLiteral("Available online only");
    }

    void pinChosenWhileARunDecides()
    {
        QFETCH(PinState, rootPin);
        QFETCH(QString, fileCommand);
        QFETCH(QString, folderCommand);
        QFETCH(bool, local);
        QFETCH(QString, shown);

        const auto release = std::make_shared<std::atomic<bool>>(false);
        const auto releaseAtEnd = qScopeGuard([release] { *release = true; });
        auto *folder = virtualFilesFolder(rootPin, {QStringLiteral("d/x"), QStringLiteral("d/y"), QStringLiteral("e/z")});
        QVERIFY(folder);
        const QString suffix = QStringLiteral(".VarentaSolvaneKesh_virtual");
        const QString x = folder->path() + QStringLiteral("d/x");
        QVERIFY(QFileInfo::exists(rootPin == PinState::OnlineOnly ? x + suffix : x));
        QVERIFY(Test::writeFile(serverRoot(), QStringLiteral("docs/e/z"), "e/z changed"));
        server().addFault(Test::heldRule("PROPFIND", QStringLiteral("*/docs/e*"), release));

        auto client = this->client();
        QVERIFY(client);
        Test::LogCapture log;
        Runs runs(folder);
        QVERIFY(send(*client, fileCommand, rootPin == PinState::OnlineOnly ? x + suffix : x));
        QVERIFY(QTest::qWaitFor([&] { return log.hasMessage(QStringLiteral("discovered \"d/x")); }, 30000));
        QVERIFY(folder->isBusy());
        QVERIFY(send(*client, folderCommand, folder->path() + QStringLiteral("d")));
        *release = true;
        QVERIFY2(settled(folder, runs, 2), "the held run and the folder manager's next one for the folder's pin");
        QCOMPARE(QFileInfo::exists(x), local);
        QCOMPARE(QFileInfo::exists(x + suffix), !local);
        QCOMPARE(availabilityItems(*client, folder->path() + QStringLiteral("d")).value(0),
                 QStringLiteral("MENU_ITEM:CURRENT_PIN:d:") + shown);
    }

    // The default place offered for a file: where it is, unless its directory takes no new
    // files ("C") or folders ("K"); a conflict file is offered its base name. Cancelling moves
    // nothing.
    void moveDefaultTarget_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QByteArray>("parentPermissions");
        QTest::addColumn<QString>("offered");

        QTest::newRow("file, files may be added") << QStringLiteral("d/new.txt") << false << QByteArray("WDNVCKR") << QStringLiteral("d/new.txt");
        QTest::newRow("file, no new files") << QStringLiteral("d/new.txt") << false << QByteArray("WDNVKR") << QStringLiteral("new.txt");
        QTest::newRow("folder, files but no folders") << QStringLiteral("d/sub") << true << QByteArray("WDNVCR") << QStringLiteral("sub");
        QTest::newRow("folder, folders may be added") << QStringLiteral("d/sub") << true << QByteArray("WDNVKR") << QStringLiteral("d/sub");
        QTest::newRow("conflict file") << QStringLiteral("d/x (conflicted copy 2026-12-15 010203)") << false
                                       << QByteArray("WDNVCKR") << QStringLiteral("d/x");
    }

    void moveDefaultTarget()
    {
        QFETCH(QString, item);
        QFETCH(bool, isFolder);
        QFETCH(QByteArray, parentPermissions);
        QFETCH(QString, offered);
        auto *folder = syncedFolder();
        QVERIFY(folder);
        QVERIFY(Test::changeRecord(folder, QStringLiteral("d"), [&](SyncJournalFileRecord &record) {
            record._remotePerm = RemotePermissions::fromDbValue(parentPermissions);
        }));
        const QString path = folder->path() + item;
        QVERIFY(isFolder ? QDir().mkpath(path) : Test::writeFile(folder->path(), item, "local"));

        QString title;
        QString selected;
        Test::answerNextModalWidget([&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog) {
                return false;
            }
            title = dialog->windowTitle();
            selected = dialog->selectedFiles().value(0);
            dialog->reject();
            return true;
        });
        auto client = this->client();
        QVERIFY(client);
        QVERIFY(send(*client, QStringLiteral("MOVE_ITEM"), path));
        QCOMPARE(title, QString::fromUtf8("Select new location …"));
        QCOMPARE(selected, folder->path() + offered);
        QVERIFY(QFileInfo::exists(path));
    }

    // A chosen place: the item moves there and both folders sync soon; a place outside every
    // folder is refused with a box.
    void moveToChosenTarget()
    {
        auto *folder = syncedFolder();
        QVERIFY(folder);
        auto *other = addFolder(QStringLiteral("other"));
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("d/new.txt"), "local"));
        QTemporaryDir outside;
        auto client = this->client();
        QVERIFY(client);
        const auto chooseOnNextDialog = [](const QString &target) {
            Test::answerNextModalWidget([target](QWidget *widget) {
                auto *dialog = qobject_cast<QFileDialog *>(widget);
                if (!dialog) {
                    return false;
                }
                dialog->selectFile(target);
                QMetaObject::invokeMethod(dialog, "accept");
                return true;
            });
        };

        chooseOnNextDialog(outside.path() + QStringLiteral("/moved.txt"));
        BoxSeen box;
        answerNextBox(QMessageBox::Ok, &box);
        QVERIFY(send(*client, QStringLiteral("MOVE_ITEM"), folder->path() + QStringLiteral("d/new.txt")));
        QTRY_COMPARE(box.title, QStringLiteral("Could not move \"new.txt\""));
        QCOMPARE(box.text, QStringLiteral("The new location is outside every synchronized folder."));
        QVERIFY(QFileInfo::exists(folder->path() + QStringLiteral("d/new.txt")));
        QVERIFY(!QFileInfo::exists(outside.path() + QStringLiteral("/moved.txt")));

        chooseOnNextDialog(other->path() + QStringLiteral("moved.txt"));
        Test::LogCapture log;
        QVERIFY(send(*client, QStringLiteral("MOVE_ITEM"), folder->path() + QStringLiteral("d/new.txt")));
        QCOMPARE(Test::readFile(other->path(), QStringLiteral("moved.txt")), QByteArray("local"));
        QVERIFY(!QFileInfo::exists(folder->path() + QStringLiteral("d/new.txt")));
        QVERIFY(scheduled(log, folder));
        QVERIFY(scheduled(log, other));
    }

    // The conflict dialog: keeping the local version replaces the base file and the folder
    // syncs soon; a rejected dialog changes nothing; a file that is no conflict gets no dialog.
    void resolveConflict()
    {
        auto *folder = syncedFolder({QStringLiteral("x.txt")});
        QVERIFY(folder);
        const QString conflict = QStringLiteral("x (conflicted copy 2026-12-15 010203).txt");
        std::optional<Test::LogCapture> log(std::in_place);
        QVERIFY(Test::writeFile(folder->path(), conflict, "mine"));
        // The folder's watcher schedules it for the new file first.
        QVERIFY(scheduled(*log, folder));
        QTest::qWait(200);
        log.emplace();
        auto client = this->client();
        QVERIFY(client);
        const auto answerDialog = [](bool keepLocal) {
            Test::answerNextModalWidget([keepLocal](QWidget *widget) {
                auto *dialog = qobject_cast<QDialog *>(widget);
                auto *local = widget->findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
                if (!dialog || !local) {
                    return false;
                }
                if (keepLocal) {
                    local->setChecked(true);
                    dialog->accept();
                } else {
                    dialog->reject();
                }
                return true;
            });
        };

        answerDialog(false);
        QVERIFY(send(*client, QStringLiteral("RESOLVE_CONFLICT"), folder->path() + conflict));
        QVERIFY(!scheduled(*log, folder, 300));
        QCOMPARE(Test::readFile(folder->path(), conflict), QByteArray("mine"));

        answerDialog(true);
        QVERIFY(send(*client, QStringLiteral("RESOLVE_CONFLICT"), folder->path() + conflict));
        QCOMPARE(Test::readFile(folder->path(), QStringLiteral("x.txt")), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(folder->path() + conflict));
        QVERIFY(scheduled(*log, folder));
        log.reset();

        bool dialogShown = false;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&dialogShown] {
            if (auto *widget = QApplication::activeModalWidget()) {
                dialogShown = true;
                widget->close();
            }
        });
        closer.start(10);
        QVERIFY(send(*client, QStringLiteral("RESOLVE_CONFLICT"), folder->path() + QStringLiteral("x.txt")));
        QTest::qWait(100);
        closer.stop();
        QVERIFY(!dialogShown);
        QCOMPARE(Test::readFile(folder->path(), QStringLiteral("x.txt")), QByteArray("mine"));
    }

    // A conflict copy whose recorded base file id the server has given to another file or to a
    // folder since: the dialog compares the copy with the file it was made from and names the
    // copy; keeping the local version replaces that file and leaves the other item alone.
    void resolveConflictWithRenumberedBaseId_data()
    {
        QTest::addColumn<QString>("idNames");
        QTest::newRow("another file") << "other.txt";
        QTest::newRow("a folder") << "Übersicht";
    }

    void resolveConflictWithRenumberedBaseId()
    {
        QFETCH(QString, idNames);
        auto *folder = syncedFolder({QStringLiteral("x.txt"), QStringLiteral("other.txt"),
                                     QStringLiteral("Übersicht/日本語.txt")});
        QVERIFY(folder);
        const QString copy = QStringLiteral("x (conflicted copy 2026-12-15 010203).txt");
        QVERIFY(Test::writeFile(folder->path(), copy, "mine"));
        SyncJournalFileRecord renumbered;
        QVERIFY(folder->journalDb()->getFileRecord(idNames, &renumbered) && renumbered.isValid());
        ConflictRecord record;
        record._path = copy.toUtf8();
        record._baseFileId = renumbered._fileId;
        record._baseEtag = "etag of the version the copy was made from";
        record._basePath = "x.txt";
        folder->journalDb()->setConflictRecord(record);
        auto client = this->client();
        QVERIFY(client);

        QString heading;
        QString copyShown;
        Test::answerNextModalWidget([&](QWidget *widget) {
            auto *message = widget->findChild<QLabel *>(QStringLiteral("conflictMessage"));
            auto *name = widget->findChild<QLabel *>(QStringLiteral("localVersionName"));
            if (!message || !name) {
                return false;
            }
            heading = message->text();
            copyShown = name->toolTip();
            return answerWithDefaults(widget, QString());
        });
        QVERIFY(send(*client, QStringLiteral("RESOLVE_CONFLICT"), folder->path() + copy));
        QCOMPARE(heading, QStringLiteral("Conflicting versions of x.txt."));
        QCOMPARE(copyShown, copy);
        QCOMPARE(Test::readFile(folder->path(), QStringLiteral("x.txt")), QByteArray("mine"));
        QVERIFY(!QFileInfo::exists(folder->path() + copy));
        QCOMPARE(Test::readFile(folder->path(), QStringLiteral("other.txt")), QByteArray("content"));
        QCOMPARE(Test::readFile(folder->path(), QStringLiteral("Übersicht/日本語.txt")), QByteArray("content"));
    }

    // Deleting keeps the server's version: the local item goes once the user confirms it.
    void deleteItem_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<QString>("question");

        QTest::newRow("file, confirmed") << QStringLiteral("new.txt") << false << QMessageBox::Yes
                                         << QStringLiteral("Do you want to delete the file <i>new.txt</i> permanently?");
        QTest::newRow("file, declined") << QStringLiteral("new.txt") << false << QMessageBox::No
                                        << QStringLiteral("Do you want to delete the file <i>new.txt</i> permanently?");
        QTest::newRow("folder, confirmed") << QStringLiteral("dir") << true << QMessageBox::Yes
                                           << QStringLiteral("Do you want to delete the directory <i>dir</i> and all its contents permanently?");
    }

    void deleteItem()
    {
        QFETCH(QString, item);
        QFETCH(bool, isFolder);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(QString, question);
        auto *folder = syncedFolder();
        QVERIFY(folder);
        const QString path = folder->path() + item;
        QVERIFY(Test::writeFile(folder->path(), isFolder ? item + QStringLiteral("/inner") : item, "local"));
        auto client = this->client();
        QVERIFY(client);

        BoxSeen box;
        answerNextBox(answer, &box);
        QVERIFY(send(*client, QStringLiteral("DELETE_ITEM"), path));
        QCOMPARE(box.title, QStringLiteral("Confirm deletion"));
        QCOMPARE(box.text, question);
        QCOMPARE(QFileInfo::exists(path), answer != QMessageBox::Yes);
        QCOMPARE(Test::readFile(serverRoot(), QStringLiteral("docs/d/x")), QByteArray("content"));
        QCOMPARE(Test::readFile(folder->path(), QStringLiteral("d/x")), QByteArray("content"));

        Test::LogCapture log;
        QVERIFY(send(*client, QStringLiteral("DELETE_ITEM"), QStringLiteral("/nowhere/a")));
        QVERIFY(log.hasWarning(QStringLiteral("Ignoring DELETE_ITEM request for path outside sync root:")));
    }

    // Unlocking asks the server only when the user may unlock the file, with the lock's own
    // owner type.
    void unlockFile_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("typeHeader"); // empty: no request

        QTest::newRow("own user lock") << QStringLiteral("alice") << 0 << QString() << QByteArray("0");
        QTest::newRow("token lock with its token") << QStringLiteral("alice") << 2 << QStringLiteral("tok") << QByteArray("2");
        QTest::newRow("token lock, token unknown") << QStringLiteral("alice") << 2 << QString() << QByteArray();
        QTest::newRow("someone else's lock") << QStringLiteral("bob") << 0 << QString() << QByteArray();
        QTest::newRow("app lock") << QStringLiteral("alice") << 1 << QString() << QByteArray();
    }

    void unlockFile()
    {
        QFETCH(QString, owner);
        QFETCH(int, ownerType);
        QFETCH(QString, token);
        QFETCH(QByteArray, typeHeader);
        auto *folder = syncedFolder();
        QVERIFY(folder);
        const QStringList segments{QStringLiteral("docs"), QStringLiteral("d"), QStringLiteral("x")};
        server().files(QStringLiteral("alice"))->updateMetadata(segments, [&](TestServer::EntryMetadata &meta) {
            meta.lock.locked = true;
            meta.lock.owner = owner;
            meta.lock.ownerType = ownerType;
            meta.lock.time = QDateTime::currentSecsSinceEpoch();
            meta.lock.timeout = 3600;
            meta.lock.token = token;
        });
        QVERIFY(Test::changeRecord(folder, QStringLiteral("d/x"), [&](SyncJournalFileRecord &record) {
            record._lockstate._locked = true;
            record._lockstate._lockOwnerId = owner;
            record._lockstate._lockOwnerType = ownerType;
            record._lockstate._lockToken = token;
            record._lockstate._lockTime = QDateTime::currentSecsSinceEpoch();
            record._lockstate._lockTimeout = 3600;
        }));
        server().clearRequests();
        auto client = this->client();
        QVERIFY(client);
        Test::LogCapture log;
        QVERIFY(send(*client, QStringLiteral("UNLOCK_FILE"), folder->path() + QStringLiteral("d/x")));
        if (typeHeader.isEmpty()) {
            QVERIFY(!scheduled(log, folder, 300));
            QVERIFY(requestsOf("UNLOCK").isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!server().files(QStringLiteral("alice"))->metadata(segments).lock.locked, 10000);
        // the server records a request when its answer goes out, after the file is unlocked
        QTRY_COMPARE_WITH_TIMEOUT(requestsOf("UNLOCK").size(), 1, 10000);
        const auto unlocks = requestsOf("UNLOCK");
        QVERIFY(unlocks.first().path.endsWith(QLatin1String("/docs/d/x")));
        QCOMPARE(unlocks.first().headers.value("X-User-Lock-Type"), typeHeader);
        QVERIFY(scheduled(log, folder));
    }

    // Leaving a share removes the received item from the user's files on the server.
    void leaveShare()
    {
        auto *folder = syncedFolder({QStringLiteral("received/f"), QStringLiteral("d/x")});
        QVERIFY(folder);
        QVERIFY(Test::changeRecord(folder, QStringLiteral("received"), [](SyncJournalFileRecord &record) {
            record._isShared = true;
            record._sharedByMe = false;
        }));
        server().clearRequests();
        auto client = this->client();
        QVERIFY(client);
        client->write((QStringLiteral("GET_MENU_ITEMS:") + folder->path() + QStringLiteral("received\n")).toUtf8());
        QVERIFY(client->linesBeforeVersion().contains(QStringLiteral("MENU_ITEM:LEAVESHARE::Leave this share")));

        QVERIFY(send(*client, QStringLiteral("LEAVESHARE"), folder->path() + QStringLiteral("received")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(serverRoot() + QStringLiteral("/docs/received")), 10000);
        // The server records a request once its answer is on the way, after the item is gone.
        QTRY_COMPARE_WITH_TIMEOUT(requestsOf("DELETE").size(), 1, 10000);
        const auto deletes = requestsOf("DELETE");
        QVERIFY2(deletes.first().path.endsWith(QLatin1String("/alice/docs/received")), qPrintable(deletes.first().path));
        QVERIFY(QFileInfo::exists(serverRoot() + QStringLiteral("/docs/d/x")));
    }

    // A command waiting for the user outlives what it was started for: the client may go away
    // and its connection be deleted while the dialog is open, or the folder may be removed.
    // The answer still takes effect where it can, and nothing freed is touched.
    void commandOutlivesClientOrFolder_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("removeFolder"); // else the client goes away
        QTest::addColumn<bool>("syncing"); // the folder runs a sync as it is removed: it lives on until the run ends
        QTest::addColumn<QString>("target"); // the place chosen in a file dialog
        QTest::addColumn<QString>("exists"); // below the temporary root afterwards; empty: no check
        QTest::addColumn<QString>("absent");

        const QString conflict = QStringLiteral("x (conflicted copy 2026-12-15 010203).txt");
        QTest::newRow("delete, client gone") << "DELETE_ITEM" << "new.txt" << false << false << "" << "" << "docs/new.txt";
        QTest::newRow("move, client gone") << "MOVE_ITEM" << "new.txt" << false << false << "other/moved.txt" << "other/moved.txt" << "docs/new.txt";
        QTest::newRow("resolve conflict, client gone") << "RESOLVE_CONFLICT" << conflict << false << false << "" << "docs/x.txt" << "docs/" + conflict;
        QTest::newRow("encrypt, client gone") << "ENCRYPT" << "empty" << false << false << "" << "docs/empty" << "";
        QTest::newRow("move, folder removed") << "MOVE_ITEM" << "new.txt" << true << false << "other/moved.txt" << "docs/new.txt" << "other/moved.txt";
        QTest::newRow("move, folder removed while it syncs") << "MOVE_ITEM" << "new.txt" << true << true << "other/moved.txt" << "docs/new.txt" << "other/moved.txt";
        QTest::newRow("resolve conflict, folder removed") << "RESOLVE_CONFLICT" << conflict << true << false << "" << "docs/x.txt" << "docs/" + conflict;
    }

    void commandOutlivesClientOrFolder()
    {
        QFETCH(QString, command);
        QFETCH(QString, item);
        QFETCH(bool, removeFolder);
        QFETCH(bool, syncing);
        QFETCH(QString, target);
        QFETCH(QString, exists);
        QFETCH(QString, absent);
        const auto release = std::make_shared<std::atomic<bool>>(false);
        const auto releaseAtEnd = qScopeGuard([release] { *release = true; });
        auto *folder = folderWithEmptyFolder();
        QVERIFY(folder);
        addFolder(QStringLiteral("other"));
        QVERIFY(Test::writeFile(folder->path(), QStringLiteral("x.txt"), "base"));
        if (command != QLatin1String("ENCRYPT")) {
            QVERIFY(Test::writeFile(folder->path(), item, "mine"));
        }
        if (syncing) {
            server().addFault(Test::heldRule("PROPFIND", QStringLiteral("*/docs*"), release));
            // A run starts once no other folder's runs.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    if (!man().isAnySyncRunning()) {
                        folder->startSync();
                    }
                    return folder->isBusy();
                },
                30000));
        }
        auto client = this->client();
        QVERIFY(client);
        Test::LogCapture log;

        bool answered = false;
        int ticksSinceLost = 0;
        Test::answerNextModalWidget([&](QWidget *widget) {
            if (removeFolder && folder) {
                man().removeFolder(std::exchange(folder, nullptr));
            } else if (!removeFolder && client) {
                client.reset();
                return false;
            }
            // The lost connection's socket is deleted on a later turn of the dialog's loop.
            if (!removeFolder && (!log.hasMessage(QStringLiteral("Lost connection")) || ++ticksSinceLost < 5)) {
                return false;
            }
            answered = answerWithDefaults(widget, target.isEmpty() ? QString() : _root->path() + u'/' + target);
            return answered;
        });
        client->write((command + u':' + folder->path() + item + QStringLiteral("\nVERSION\n")).toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        QTest::qWait(50);
        if (!exists.isEmpty()) {
            QVERIFY2(QFileInfo::exists(_root->path() + u'/' + exists), qPrintable(exists));
        }
        if (!absent.isEmpty()) {
            QVERIFY2(!QFileInfo::exists(_root->path() + u'/' + absent), qPrintable(absent));
        }
        // The server still serves its other clients.
        QVERIFY(this->client());
    }

    // Encrypting a folder: only existing folders of a sync folder that the server knows, and
    // only with the account's keys set up; otherwise a box tells the user so.
    void encryptRefusals()
    {
        auto *folder = folderWithEmptyFolder();
        QVERIFY(folder);
        QVERIFY(QDir().mkpath(folder->path() + QStringLiteral("local")));
        QTemporaryDir outside;
        auto client = this->client();
        QVERIFY(client);

        Test::LogCapture log;
        QVERIFY(send(*client, QStringLiteral("ENCRYPT"), outside.path()));
        QVERIFY(send(*client, QStringLiteral("ENCRYPT"), folder->path() + QStringLiteral("local")));
        QTRY_VERIFY(log.hasWarning(QStringLiteral("Ignoring ENCRYPT request for path outside sync root:")));
        QTRY_VERIFY(log.hasWarning(QStringLiteral("Ignoring ENCRYPT request for path missing a valid journal record:")));

        BoxSeen box;
        answerNextBox(QMessageBox::Ok, &box);
        QVERIFY(send(*client, QStringLiteral("ENCRYPT"), folder->path() + QStringLiteral("empty")));
        QTRY_COMPARE(box.title, QStringLiteral("Failed to encrypt folder at \"empty\""));
        QCOMPARE(box.text, QStringLiteral("The account %1 does not have end-to-end encryption configured. "
                                          "Please configure this in your account settings to enable folder encryption.")
                               .arg(account()->prettyName()));
        const auto requests = server().requests();
        QVERIFY(!std::any_of(requests.cbegin(), requests.cend(), [](const auto &request) {
            return request.path.contains(QLatin1String("end_to_end_encryption"));
        }));

        // A client that leaves right after its request: the request runs on a later turn of the
        // event loop all the same, with the connection's listener kept until then.
        box = {};
        answerNextBox(QMessageBox::Ok, &box);
        client->write((QStringLiteral("ENCRYPT:") + folder->path() + QStringLiteral("empty\n")).toUtf8());
        client.reset();
        QTRY_COMPARE(box.title, QStringLiteral("Failed to encrypt folder at \"empty\""));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("Lost connection")));
    }

    // With the account's keys up, the folder is encrypted on the server and a box says so; a
    // refusal of the server is shown with its error. (Last: the account keeps its keys.)
    void encrypt_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("encrypted") << false;
        QTest::newRow("server refuses") << true;
    }

    void encrypt()
    {
        QFETCH(bool, refused);
        auto &state = server();
        state.setEndToEndEncryption(true, QStringLiteral("2.0"));
        if (!_keychain) {
            _keychain = std::make_unique<Test::InMemoryKeychainStore>();
            QVERIFY(state.storeE2eePublicKey(QStringLiteral("alice"), state.certificateAuthority().issue({}).certificatePem));
            QVERIFY(state.storeE2eePrivateKey(QStringLiteral("alice"), "blob"));
            QVERIFY(Test::startE2eeWithSoftwareKeys(account(), QStringLiteral("alice"),
                                                    state.certificateAuthority().issue({QStringLiteral("alice")}), *_keychain));
        }
        refreshCapabilities();
        auto *folder = folderWithEmptyFolder();
        QVERIFY(folder);
        if (refused) {
            auto rule = Test::faultOn("PUT", QStringLiteral("*/end_to_end_encryption/*/encrypted/*"));
            rule.status = 500;
            state.addFault(rule);
        }
        auto client = this->client();
        QVERIFY(client);
        BoxSeen box;
        answerNextBox(QMessageBox::Ok, &box);
        QVERIFY(send(*client, QStringLiteral("ENCRYPT"), folder->path() + QStringLiteral("empty")));
        QTRY_VERIFY_WITH_TIMEOUT(!box.title.isEmpty(), 20000);
        const bool encrypted = state.files(QStringLiteral("alice"))->metadata({QStringLiteral("docs"), QStringLiteral("empty")}).encrypted;
        if (refused) {
            QCOMPARE(box.title, QStringLiteral("Failed to encrypt folder"));
            const QString start = QStringLiteral("Could not encrypt the following folder: \"empty\".\n\nServer replied with error: ");
            QVERIFY2(box.text.startsWith(start) && box.text.size() > start.size(), qPrintable(box.text));
            QVERIFY(!encrypted);
            return;
        }
        QCOMPARE(box.title, QStringLiteral("Folder encrypted successfully"));
        QCOMPARE(box.text, QStringLiteral("The following folder was encrypted successfully: \"empty\""));
        QVERIFY(encrypted);
    }
};

QTEST_MAIN(TestSocketApiActions)
#include "tst_socketapiactions.moc"
