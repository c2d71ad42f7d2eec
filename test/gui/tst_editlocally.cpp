// Opening server files for local editing: the "varenta://open" link, the server's check of its
// token, and the job that syncs, locks and opens the file, against the test server with real
// folders. The desktop's opener is replaced: no application is started.
#include "account.h"
#include "accountmanager.h"
#include "platform/desktopopen.h"
#include "editlocallyjob.h"
#include "editlocallymanager.h"
#include "editlocallyverificationjob.h"
#include "folderfixture.h"
#include "folderman.h"
#include "logcapture.h"
#include "syncjournaldb.h"
#include "systray.h"
#include "testserver.h"
#include "testserveraccount.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace TDC;

namespace {

const QString alice = QStringLiteral("alice");

struct Opened
{
    QUrl url;
    bool onGuiThread = true;
};

// What the desktop was asked to open, and its answer. Standard locks, which ThreadSanitizer
// sees whole (Qt's wait condition releases its mutex out of its sight).
class RecordingOpener
{
public:
    RecordingOpener()
    {
        Platform::setLocalFileOpener([this](const QUrl &url) {
            std::unique_lock lock(_mutex);
            _opened.append({url, QThread::currentThread() == qApp->thread()});
            _released.wait(lock, [this] { return !_held; });
            return _answer;
        });
    }
    ~RecordingOpener()
    {
        releaseAnswers();
        QThreadPool::globalInstance()->waitForDone();
        Platform::setLocalFileOpener({});
    }

    // The desktop answers only once released.
    void holdAnswers()
    {
        const std::lock_guard lock(_mutex);
        _held = true;
    }
    void releaseAnswers()
    {
        {
            const std::lock_guard lock(_mutex);
            _held = false;
        }
        _released.notify_all();
    }

    void setAnswer(bool answer)
    {
        const std::lock_guard lock(_mutex);
        _answer = answer;
    }
    QList<Opened> opened() const
    {
        const std::lock_guard lock(_mutex);
        return _opened;
    }

private:
    mutable std::mutex _mutex;
    std::condition_variable _released;
    QList<Opened> _opened;
    bool _answer = true;
    bool _held = false;
};

struct TrayMessage
{
    QString title;
    QString message;
    QSystemTrayIcon::MessageIcon icon;
};

// The open warning boxes' texts, "text / informative text", closing them.
QStringList takeMessageBoxes()
{
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            texts << box->text() + QStringLiteral(" / ") + box->informativeText();
            box->close();
        }
    }
    return texts;
}

bool loadingWindowOpen()
{
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWindow *window) {
        return window->isVisible() && window->property("fileName").isValid();
    });
}

} // namespace

class TestEditLocally : public QObject
{
    Q_OBJECT

    Test::FolderProcess _process;
    std::unique_ptr<QTemporaryDir> _root;
    std::unique_ptr<RecordingOpener> _opener;
    QList<TrayMessage> _messages;

    TestServer::ServerState &server() { return _process.fixture->server.server.state(); }
    QString userId() const { return _process.state->account()->userIdAtHostWithPort(); }

    void putServerFile(const QString &path, const QByteArray &content = "report\n")
    {
        const QString full = _process.fixture->serverRoot() + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }

    // A folder of the folder manager synced with target, after its first run; from then on the
    // folder manager runs the syncs.
    Folder *syncedFolder(const QString &alias, const QString &target)
    {
        QDir().mkpath(_process.fixture->serverRoot() + target);
        Folder *folder = Test::addManagedFolder(_process.state, _root->path(), alias, target);
        if (folder && !Test::FolderFixture::runSync(*folder)) {
            return nullptr;
        }
        _process.folderMan->setSyncEnabled(true);
        return folder;
    }

    QUrl link(const QString &user, const QString &path, const QString &token) const
    {
        return QUrl(QStringLiteral("varenta://open/%1/%2?token=%3").arg(user, path, token));
    }

    QList<TestServer::RecordedRequest> requests(const QByteArray &method, const QString &pathPart)
    {
        QList<TestServer::RecordedRequest> found;
        for (const auto &request : server().requests()) {
            if (request.method == method && request.path.contains(pathPart)) {
                found << request;
            }
        }
        return found;
    }

    // Runs a job for relPath to its end; its error texts, empty when it finished, or what went
    // wrong when it did not report exactly once. afterReport runs while the job still lives.
    QString runJob(const QString &relPath, const std::function<void()> &afterReport = {})
    {
        EditLocallyJob job(AccountStatePtr(_process.state), relPath);
        QSignalSpy finished(&job, &EditLocallyJob::finished);
        QSignalSpy error(&job, &EditLocallyJob::error);
        job.startSetup();
        if (!QTest::qWaitFor([&] { return !finished.isEmpty() || !error.isEmpty(); }, 60000)) {
            return QStringLiteral("timed out");
        }
        if (afterReport) {
            afterReport();
        }
        // A second report would follow soon: the folder's runs that the job started end first.
        if (!QTest::qWaitFor([this] { return !_process.folderMan->isAnySyncRunning(); }, 60000)) {
            return QStringLiteral("the folder's run did not end");
        }
        QTest::qWait(100);
        if (finished.size() + error.size() != 1) {
            return QStringLiteral("reported %1 times").arg(finished.size() + error.size());
        }
        return error.isEmpty() ? QString()
                               : error.first().at(0).toString() + QStringLiteral(" / ") + error.first().at(1).toString();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_process.start(&error), qPrintable(error));
        connect(Systray::instance(), &Systray::messageShown, this,
                [this](const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon) {
                    _messages.append({title, message, icon});
                });
    }

    void init()
    {
        _root = std::make_unique<QTemporaryDir>();
        _opener = std::make_unique<RecordingOpener>();
        _process.state->setState(AccountState::Connected);
        _process.folderMan->setSyncEnabled(false);
        _messages.clear();
        server().clearRequests();
    }

    void cleanup()
    {
        _process.folderMan->unloadAndDeleteAllFolders();
        QVERIFY(_process.fixture->clearTrees());
        server().clearFaults();
        _opener.reset();
        takeMessageBoxes();
        QTRY_VERIFY(!loadingWindowOpen());
    }

    void cleanupTestCase()
    {
        Systray::instance()->releaseWindow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        _process.folderMan.reset();
        _process.fixture.reset();
    }

    // The link's path gives the user id and the path; doubled slashes vanish, an encoded slash
    // splits; a malformed link gives nothing.
    void parseUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");
        const QString token = QStringLiteral("aB3").repeated(42) + QStringLiteral("xy");
        QTest::newRow("doubled slashes, space")
            << QStringLiteral("varenta://open/alice@127.0.0.1:8080//Docs//a%20b.txt?token=") + token
            << "alice@127.0.0.1:8080" << "Docs/a b.txt" << token;
        QTest::newRow("encoded slash splits")
            << QStringLiteral("varenta://open/alice/Docs%2Fa.txt?token=t") << "alice" << "Docs/a.txt" << "t";
        QTest::newRow("user id only") << QStringLiteral("varenta://open/alice?token=t") << "" << "" << "";
        QTest::newRow("no token") << QStringLiteral("varenta://open/alice/a.txt?other=1") << "alice" << "a.txt" << "";
    }

    void parseUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, userId);
        QFETCH(QString, relPath);
        QFETCH(QString, token);
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(url));
        QCOMPARE(data.userId, userId);
        QCOMPARE(data.relPath, relPath);
        QCOMPARE(data.token, token);
    }

    // The token's form, the path and the account are checked here; the server has the last
    // word, asked once with the path encoded whole. The token never reaches the log.
    void verification_data()
    {
        QTest::addColumn<QString>("tokenKind");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("expectedError");
        const QString refused = QStringLiteral("Could not start editing locally.");
        QTest::newRow("accepted") << "issued" << "Docs/a b.txt" << true << "";
        QTest::newRow("127 characters") << "short" << "Docs/a b.txt" << true << "Invalid token received.";
        QTest::newRow("hyphen") << "hyphen" << "Docs/a b.txt" << true << "Invalid token received.";
        QTest::newRow("dot-dot") << "issued" << "Docs/../a b.txt" << true << "Invalid file path was provided.";
        // Cleaning keeps a step above the root: it is refused all the same, before any request.
        QTest::newRow("leading dot-dot") << "issued"
                                         << "../a b.txt" << true << "Invalid file path was provided.";
        QTest::newRow("leading dot-dots, non-ASCII")
            << "issued"
            << "../../Übersicht/日本語 🎉.txt" << true << "Invalid file path was provided.";
        QTest::newRow("slash, dot-dot") << "issued"
                                        << "/../e\u0301te\u0301.txt" << true << "Invalid file path was provided.";
        QTest::newRow("dot-dot alone") << "issued"
                                       << ".." << true << "Invalid file path was provided.";
        QTest::newRow("dot-dot in a name") << "issued"
                                           << "Docs/a..b.txt" << true << refused;
        QTest::newRow("empty path") << "issued" << "" << true << "Invalid file path was provided.";
        QTest::newRow("no account") << "issued" << "Docs/a b.txt" << false
                                    << "Could not find an account for local editing.";
        QTest::newRow("unknown token") << "unknown" << "Docs/a b.txt" << true << refused;
        QTest::newRow("other path") << "issued" << "Docs/b.txt" << true << refused;
    }

    void verification()
    {
        QFETCH(QString, tokenKind);
        QFETCH(QString, relPath);
        QFETCH(bool, withAccount);
        QFETCH(QString, expectedError);
        QString token = server().issueLocalEditorToken(alice, QStringLiteral("Docs/a b.txt"));
        if (tokenKind == QLatin1String("short")) {
            token.chop(1);
        } else if (tokenKind == QLatin1String("hyphen")) {
            token[5] = QLatin1Char('-');
        } else if (tokenKind == QLatin1String("unknown")) {
            token = QString(128, QLatin1Char('Z'));
        }
        Test::LogCapture log;
        EditLocallyVerificationJob job(withAccount ? AccountStatePtr(_process.state) : AccountStatePtr(), relPath, token);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        QSignalSpy error(&job, &EditLocallyVerificationJob::error);
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size() + error.size(), 1, 30000);
        QCOMPARE(error.isEmpty() ? QString() : error.first().at(0).toString(), expectedError);

        const auto checks = requests("POST", QStringLiteral("openlocaleditor"));
        const bool local = expectedError.startsWith(QLatin1String("Invalid")) || expectedError.contains(u"account");
        QCOMPARE(checks.size(), local ? 0 : 1);
        if (!checks.isEmpty()) {
            QCOMPARE(checks.first().headers.value("OCS-APIREQUEST"), QByteArray("true"));
            const QByteArray query = QUrl::toPercentEncoding(relPath).prepend("path=/");
            // The query goes as a form body: the request layer sends a POST's query that way.
            QVERIFY2(checks.first().target.contains(QByteArray("openlocaleditor/" + token.toLatin1())),
                     checks.first().target.constData());
            QCOMPARE(checks.first().body, query);
        }
        for (const auto &message : log.messages()) {
            QVERIFY2(token.isEmpty() || !message.text.contains(token), qPrintable(message.text));
            // An accepted token is no error of the request or the check.
            const bool checkError = (message.category.startsWith(QLatin1String("cirrane.sync.networkjob"))
                                     || message.category.startsWith(QLatin1String("cirrane.gui.editlocally")))
                && (message.type == QtWarningMsg || message.type == QtCriticalMsg);
            QVERIFY2(!expectedError.isEmpty() || !checkError, qPrintable(message.text));
        }
    }

    // A link for a file the folder does not have yet: the token checked, the parent listed,
    // the one file synced, locked with a token lock and opened from a worker thread; the
    // loading window comes and goes.
    void opensNewNestedFileLocked()
    {
        putServerFile(QStringLiteral("Docs/Sub/old.txt"));
        Folder *folder = syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        putServerFile(QStringLiteral("Docs/Sub/report.txt"), "fresh\n");
        const QString token = server().issueLocalEditorToken(alice, QStringLiteral("Docs/Sub/report.txt"));
        server().clearRequests();
        Test::LogCapture log;

        EditLocallyManager::instance()->handleRequest(link(userId(), QStringLiteral("Docs/Sub/report.txt"), token));
        QVERIFY(loadingWindowOpen());
        QTRY_COMPARE_WITH_TIMEOUT(_opener->opened().size(), 1, 60000);

        const QString local = folder->path() + QStringLiteral("Sub/report.txt");
        QCOMPARE(_opener->opened().first().url, QUrl::fromLocalFile(local));
        QVERIFY(!_opener->opened().first().onGuiThread);
        QFile file(local);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("fresh\n"));
        QCOMPARE(requests("POST", QStringLiteral("openlocaleditor")).size(), 1);
        const auto listings = requests("PROPFIND", QStringLiteral("/Docs/Sub"));
        QVERIFY(!listings.isEmpty());
        QCOMPARE(listings.first().headers.value("Depth"), QByteArray("1"));
        const auto locks = requests("LOCK", QStringLiteral("/Docs/Sub/report.txt"));
        QCOMPARE(locks.size(), 1);
        QCOMPARE(locks.first().headers.value("X-User-Lock-Type"), QByteArray("2"));
        QTRY_VERIFY(!_messages.isEmpty());
        QCOMPARE(_messages.last().title, QStringLiteral("File report.txt now locked."));
        QVERIFY2(_messages.last().message.startsWith(QLatin1String("Lock will last for ")),
                 qPrintable(_messages.last().message));
        QCOMPARE(_messages.last().icon, QSystemTrayIcon::Information);
        QTRY_VERIFY(!loadingWindowOpen());
        QCOMPARE(takeMessageBoxes(), QStringList());
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(token), qPrintable(message.text));
        }
    }

    // A file in the root of a folder synced with the server's root, on a server without
    // locking: a single-item sync of "/" and the opening, no lock request.
    void opensRootFileWithoutLocking()
    {
        Folder *folder = syncedFolder(QStringLiteral("all"), QStringLiteral("/"));
        QVERIFY(folder);
        putServerFile(QStringLiteral("notes.txt"));
        auto capabilities = server().capabilities();
        auto files = capabilities.value(QStringLiteral("files")).toObject();
        files.remove(QStringLiteral("locking"));
        capabilities.insert(QStringLiteral("files"), files);
        _process.state->account()->setCapabilities(capabilities.toVariantMap());
        server().clearRequests();

        const QString error = runJob(QStringLiteral("notes.txt"));
        _process.state->account()->setCapabilities(server().capabilities().toVariantMap());
        QCOMPARE(error, QString());
        QCOMPARE(_opener->opened().size(), 1);
        QCOMPARE(_opener->opened().first().url, QUrl::fromLocalFile(folder->path() + QStringLiteral("notes.txt")));
        QVERIFY(QFile::exists(folder->path() + QStringLiteral("notes.txt")));
        QCOMPARE(requests("LOCK", QString()).size(), 0);
        QCOMPARE(requests("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/notes.txt")).size(), 0);
    }

    // Links that the server refuses or that name no account of ours end in the same message
    // box, before any file is touched.
    void refusedLinks_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("issued");
        QTest::newRow("path leaves the folder") << "" << "Docs/../../etc/passwd" << true;
        QTest::newRow("encoded dot-dot") << "" << "Docs/%2E%2E/%2E%2E/etc/passwd" << true;
        QTest::newRow("unknown user") << "mallory@127.0.0.1:1" << "Docs/Sub/report.txt" << true;
        QTest::newRow("token not issued") << "" << "Docs/Sub/report.txt" << false;
    }

    void refusedLinks()
    {
        QFETCH(QString, user);
        QFETCH(QString, path);
        QFETCH(bool, issued);
        QVERIFY(syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs")));
        const QString token = issued ? server().issueLocalEditorToken(alice, QStringLiteral("Docs/Sub/report.txt"))
                                     : QString(128, QLatin1Char('Q'));
        EditLocallyManager::instance()->handleRequest(link(user.isEmpty() ? userId() : user, path, token));
        QStringList boxes;
        QTRY_VERIFY_WITH_TIMEOUT(!(boxes += takeMessageBoxes()).isEmpty(), 30000);
        QCOMPARE(boxes, QStringList{QStringLiteral(
                            "Could not validate the request to open a file from server. / Please try again.")});
        QCOMPARE(_messages.size(), 1);
        QCOMPARE(_messages.first().icon, QSystemTrayIcon::Critical);
        QTRY_VERIFY(!loadingWindowOpen());
        QVERIFY(_opener->opened().isEmpty());
    }

    // What stops the job after a confirmed token, with the message the user reads; nothing is
    // opened and nothing locked.
    void jobFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("expectedError");
        const QString excluded = QStringLiteral(
            "Could not find a file for local editing. Make sure it is not excluded via selective sync. / ");
        const QString noListing = QStringLiteral(
            "Could not find a remote file info for local editing. Make sure its path is valid. / ");
        const QString runsPrograms = QStringLiteral(
            " / This file can run a program and is not opened for local editing.");
        const QString noSync = QStringLiteral(
            "Could not start editing locally. / An error occurred trying to synchronise the file to edit locally.");
        QTest::newRow("excluded folder") << "blacklist" << "Docs/Sub/report.txt" << excluded + "Docs/Sub/report.txt";
        QTest::newRow("no such folder") << "" << "Other/report.txt" << excluded + "Other/report.txt";
        // Folders are matched by whole path segments, in the server's case.
        QTest::newRow("longer folder name") << "" << "Docs2/report.txt" << excluded + "Docs2/report.txt";
        QTest::newRow("other case") << "" << "docs/Sub/report.txt" << excluded + "docs/Sub/report.txt";
        QTest::newRow("listing fails") << "listing 500" << "Docs/Sub/report.txt" << noListing + "Docs/Sub/report.txt";
        QTest::newRow("listing not XML") << "listing text" << "Docs/Sub/report.txt"
                                         << noListing + "Docs/Sub/report.txt";
        QTest::newRow("desktop entry") << "" << "Docs/Sub/run.desktop" << "Could not open run.desktop" + runsPrograms;
        QTest::newRow("execute bit") << "exec" << "Docs/Sub/tool.txt" << "Could not open tool.txt" + runsPrograms;
        QTest::newRow("cannot sync") << "offline" << "Docs/Sub/report.txt" << noSync;
        QTest::newRow("opening fails") << "opener false" << "Docs/Sub/old.txt"
                                       << "Could not open old.txt / Please try again.";
    }

    void jobFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, relPath);
        QFETCH(QString, expectedError);
        putServerFile(QStringLiteral("Docs/Sub/old.txt"));
        putServerFile(QStringLiteral("Docs/Sub/run.desktop"), "[Desktop Entry]\nType=Application\nExec=sh\n");
        putServerFile(QStringLiteral("Docs/Sub/tool.txt"));
        putServerFile(QStringLiteral("Docs2/report.txt"));
        Folder *folder = syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        putServerFile(QStringLiteral("Docs/Sub/report.txt"));
        if (setup == QLatin1String("blacklist")) {
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::BlackList, {QStringLiteral("Sub/")});
        } else if (setup.startsWith(QLatin1String("listing"))) {
            TestServer::FaultRule rule;
            rule.method = "PROPFIND";
            rule.pathGlob = QStringLiteral("*/Docs/Sub");
            rule.status = setup.endsWith(QLatin1String("500")) ? 500 : 207;
            rule.headers = {{"Content-Type", "text/plain"}};
            rule.body = "not a listing";
            server().addFault(rule);
        } else if (setup == QLatin1String("exec")) {
            QFile::setPermissions(folder->path() + QStringLiteral("Sub/tool.txt"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        } else if (setup == QLatin1String("offline")) {
            _process.state->setState(AccountState::Disconnected);
        } else if (setup == QLatin1String("opener false")) {
            _opener->setAnswer(false);
        }
        server().clearRequests();
        Test::LogCapture log;

        QCOMPARE(runJob(relPath), expectedError);
        QCOMPARE(takeMessageBoxes(), QStringList{expectedError});
        QVERIFY(!loadingWindowOpen());
        // Only a file that was opened was locked first.
        const int opened = setup == QLatin1String("opener false") ? 1 : 0;
        QCOMPARE(_opener->opened().size(), opened);
        QCOMPARE(requests("LOCK", QString()).size(), opened);
        if (setup == QLatin1String("listing text")) {
            QVERIFY(log.hasMessage(QStringLiteral("Server error: PROPFIND reply is not XML formatted!")));
        }
        if (setup == QLatin1String("blacklist")) {
            QCOMPARE(requests("PROPFIND", QStringLiteral("/Docs/Sub")).size(), 0);
        }
    }

    // A lock that someone else holds is no lock of ours: the message names its owner and
    // warns, and the file still opens without a lock request.
    void lockedBySomeoneElse()
    {
        putServerFile(QStringLiteral("Docs/Sub/report.txt"));
        server().files(alice)->updateMetadata(
            {QStringLiteral("Docs"), QStringLiteral("Sub"), QStringLiteral("report.txt")},
            [](TestServer::EntryMetadata &meta) {
                meta.lock = {true, 0, QStringLiteral("bob"), QStringLiteral("Bob Builder"), QString(),
                             QDateTime::currentSecsSinceEpoch(), 3600, QString()};
            });
        Folder *folder = syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        server().clearRequests();

        QCOMPARE(runJob(QStringLiteral("Docs/Sub/report.txt")), QString());
        QCOMPARE(_opener->opened().size(), 1);
        QCOMPARE(requests("LOCK", QString()).size(), 0);
        QCOMPARE(_messages.size(), 1);
        QCOMPARE(_messages.first().title, QStringLiteral("File report.txt already locked."));
        QCOMPARE(_messages.first().message, QStringLiteral("Locked by Bob Builder"));
        QCOMPARE(_messages.first().icon, QSystemTrayIcon::Warning);
    }

    // A second link with the same token replaces the check that still runs: the refusal that
    // answers the first one is never shown, and the file opens once.
    void sameTokenReplacesTheRunningCheck()
    {
        putServerFile(QStringLiteral("Docs/Sub/report.txt"));
        QVERIFY(syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs")));
        const QString token = server().issueLocalEditorToken(alice, QStringLiteral("Docs/Sub/report.txt"));
        auto refused = Test::faultOn("POST", QStringLiteral("*/openlocaleditor/*"));
        refused.status = 500;
        refused.delayMs = 300;
        refused.times = 1;
        auto firstArrived = std::make_shared<std::atomic_bool>(false);
        refused.hook = [firstArrived](const TestServer::HttpRequest &) { *firstArrived = true; };
        server().addFault(refused);
        const QUrl url = link(userId(), QStringLiteral("Docs/Sub/report.txt"), token);

        EditLocallyManager::instance()->handleRequest(url);
        QTRY_VERIFY(*firstArrived);
        EditLocallyManager::instance()->handleRequest(url);
        QTRY_COMPARE_WITH_TIMEOUT(_opener->opened().size(), 1, 60000);
        // Both checks were answered, the refusal too.
        QTRY_COMPARE(requests("POST", QStringLiteral("openlocaleditor")).size(), 2);
        QTest::qWait(100);
        QCOMPARE(takeMessageBoxes(), QStringList());
        QTRY_VERIFY(!loadingWindowOpen());
        QCOMPARE(_opener->opened().size(), 1);
    }

    // The account's lock answers name no file: another file's answer that comes while the job
    // waits for the run that brings its own lock still ends in one opening and one report, now
    // and at the folder's later runs.
    void otherLockAnswersOpenOnce_data()
    {
        QTest::addColumn<bool>("otherSucceeds");
        QTest::newRow("another lock fails") << false;
        QTest::newRow("another lock succeeds") << true;
    }

    void otherLockAnswersOpenOnce()
    {
        QFETCH(bool, otherSucceeds);
        putServerFile(QStringLiteral("Docs/Sub/report.txt"));
        Folder *folder = syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        Account *account = _process.state->account().data();
        // Queued: the job has taken its own answer first and waits for the run it forced.
        auto answered = std::make_shared<bool>(false);
        const auto other = connect(
            account, &Account::lockFileSuccess, this,
            [account, otherSucceeds, answered] {
                if (std::exchange(*answered, true)) {
                    return;
                }
                if (otherSucceeds) {
                    emit account->lockFileSuccess();
                } else {
                    emit account->lockFileError(QStringLiteral("File other.txt is already locked by bob."));
                }
            },
            Qt::QueuedConnection);
        const auto runAgain = [this, folder] {
            QSignalSpy started(folder, &Folder::syncStarted);
            _process.folderMan->scheduleFolder(folder);
            QVERIFY(started.wait(30000));
            QTRY_VERIFY_WITH_TIMEOUT(!_process.folderMan->isAnySyncRunning(), 60000);
        };
        const QString error = runJob(QStringLiteral("Docs/Sub/report.txt"), runAgain);
        disconnect(other);
        QVERIFY(*answered);
        QCOMPARE(error, QString());
        QCOMPARE(_opener->opened().size(), 1);
    }

    // A job deleted while the desktop opens its file, as when the program quits: the answer that
    // comes later touches nothing of it.
    void jobDeletedWhileOpening()
    {
        putServerFile(QStringLiteral("Docs/Sub/report.txt"));
        QVERIFY(syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs")));
        _opener->holdAnswers();
        auto job = std::make_unique<EditLocallyJob>(AccountStatePtr(_process.state), QStringLiteral("Docs/Sub/report.txt"));
        job->startSetup();
        QTRY_COMPARE_WITH_TIMEOUT(_opener->opened().size(), 1, 60000);
        job.reset();
        _opener->releaseAnswers();
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(50);
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
    }

    // A folder busy with a run of its own: that run is stopped, the file synced and opened, and
    // the folder's run is made again afterwards, so what it was fetching still arrives.
    void busyFolderRunsAgainAfterOpening()
    {
        putServerFile(QStringLiteral("Docs/Sub/report.txt"));
        Folder *folder = syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        putServerFile(QStringLiteral("Docs/big.txt"), "big\n");
        auto slow = Test::faultOn("GET", QStringLiteral("*/Docs/big.txt"));
        // Long enough to be still under way when the job stops the run; nobody waits for it.
        slow.delayMs = 5000;
        slow.times = 1;
        auto fetching = std::make_shared<std::atomic_bool>(false);
        slow.hook = [fetching](const TestServer::HttpRequest &) { *fetching = true; };
        server().addFault(slow);
        QSignalSpy finished(folder, &Folder::syncFinished);
        folder->startSync();
        QTRY_VERIFY(*fetching);
        QVERIFY(folder->isBusy());

        QCOMPARE(runJob(QStringLiteral("Docs/Sub/report.txt")), QString());
        QCOMPARE(_opener->opened().size(), 1);
        QVERIFY(!finished.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder->path() + QStringLiteral("big.txt")), 10000);
        // The stopped run's errors were kept from the user.
        QCOMPARE(takeMessageBoxes(), QStringList());
    }

    // A folder removed while the job waits for the listing is not used after it is gone.
    void folderRemovedWhileListing()
    {
        putServerFile(QStringLiteral("Docs/Sub/report.txt"));
        Folder *folder = syncedFolder(QStringLiteral("docs"), QStringLiteral("/Docs"));
        QVERIFY(folder);
        TestServer::FaultRule slow;
        slow.method = "PROPFIND";
        slow.pathGlob = QStringLiteral("*/Docs/Sub");
        slow.delayMs = 400;
        server().addFault(slow);
        server().clearRequests();

        EditLocallyJob job(AccountStatePtr(_process.state), QStringLiteral("Docs/Sub/report.txt"));
        QSignalSpy error(&job, &EditLocallyJob::error);
        job.startSetup();
        QTRY_VERIFY(!requests("PROPFIND", QStringLiteral("/Docs/Sub")).isEmpty());
        _process.folderMan->removeFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, 30000);
        QCOMPARE(error.first().at(0).toString(),
                 QStringLiteral("Could not find a file for local editing. Make sure it is not excluded via selective sync."));
        QVERIFY(_opener->opened().isEmpty());
    }
};

QTEST_MAIN(TestEditLocally)
#include "tst_editlocally.moc"
