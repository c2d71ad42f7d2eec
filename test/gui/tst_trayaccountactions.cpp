// What the tray window opens for the current account: the server's navigation apps and its
// featured app, and the addresses of its activity list (a local file only inside the account's
// sync folders). Alice's account on the test server with one synced folder.
#include "account.h"
#include "folderfixture.h"
#include "logcapture.h"
#include "testutils.h"
#include "tray/usermodel.h"
#include "urlrecorder.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
QJsonObject app(const QString &id, const QString &name)
{
    return {{"id", id}, {"name", name}, {"href", QStringLiteral("https://cloud.example.org/apps/%1/").arg(id)},
            {"icon", QStringLiteral("https://cloud.example.org/apps/%1/icon.svg").arg(id)}};
}

QStringList appNames()
{
    const auto *model = UserAppsModel::instance();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row) {
        names.append(model->index(row).data(UserAppsModel::NameRole).toString());
    }
    return names;
}
} // namespace

class TestTrayAccountActions : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::FolderFixture> _fixture;
    AccountState *_state = nullptr;
    Folder *_folder = nullptr;
    QTemporaryDir _outside;

    // The account's capabilities as the server announces them, with the assistant on or off.
    void setAssistant(bool enabled)
    {
        QJsonObject capabilities = _fixture->server.server.state().capabilities();
        capabilities.insert(QStringLiteral("assistant"), QJsonObject{{"enabled", enabled}, {"version", "1.0.9"}});
        _state->account()->setCapabilities(capabilities.toVariantMap());
    }

    // The account reconnects, which fetches its navigation apps again (an answer to the fetch of
    // the first connection may still come first).
    void reconnect()
    {
        _state->setState(AccountState::Disconnected);
        _state->setState(AccountState::Connected);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(Test::startFolderProcess(&_folderMan, &_fixture, &_state, &error), qPrintable(error));
        _folderMan->setSyncEnabled(false);
        _folder = Test::addManagedFolder(_state, _fixture->localDir.path(), QStringLiteral("docs"), QStringLiteral("/"));
        QVERIFY(_folder);
        auto *users = UserModel::instance();
        users->setCurrentUserId(users->userIndexForAccount(_state));
        QVERIFY(users->currentUser());
        _fixture->server.server.state().setNavigationApps(
            {app(QStringLiteral("files"), QStringLiteral("Files")), app(QStringLiteral("brisal"), QStringLiteral("Chat")),
             app(QStringLiteral("calendar"), QStringLiteral("Calendar"))});
    }

    // The apps list follows the fetched navigation apps; the chat app only while the assistant
    // is on.
    void testAppsList()
    {
        setAssistant(false);
        reconnect();
        QTRY_COMPARE(appNames(), QStringList({"Files", "Calendar"}));
        const auto *model = UserAppsModel::instance();
        QCOMPARE(model->roleNames().value(257), QByteArray("appName"));
        QCOMPARE(model->roleNames().value(259), QByteArray("appIconUrl"));
        QCOMPARE(model->index(1).data(UserAppsModel::UrlRole).toUrl(), QUrl(QStringLiteral("https://cloud.example.org/apps/calendar/")));
        QCOMPARE(model->index(1).data(UserAppsModel::IconUrlRole).toString(),
                 QStringLiteral("https://cloud.example.org/apps/calendar/icon.svg"));
        QVERIFY(!model->index(2).data(UserAppsModel::NameRole).isValid());

        // the capability alone brings the chat app in
        QSignalSpy featured(UserModel::instance()->currentUser(), &User::featuredAppChanged);
        setAssistant(true);
        QCOMPARE(appNames(), QStringList({"Files", "Chat", "Calendar"}));
        QCOMPARE(featured.count(), 1);
    }

    // The featured app is the server's chat app while the assistant is on; otherwise there is
    // none, and only the log says so.
    void testFeaturedApp()
    {
        Test::UrlRecorder browser;
        const User *user = UserModel::instance()->currentUser();
        setAssistant(false);
        QVERIFY(!user->isFeaturedAppEnabled());
        Test::LogCapture log;
        UserModel::instance()->openCurrentAccountFeaturedApp();
        QVERIFY(log.hasWarning(QStringLiteral("There is no feature app enabled on")));
        QVERIFY(browser.urls.isEmpty());

        setAssistant(true);
        QVERIFY(user->isFeaturedAppEnabled());
        QCOMPARE(user->featuredAppIcon(), QStringLiteral("image://svgimage-custom-color/cr-assistant-app.svg"));
        QCOMPARE(user->featuredAppAccessibleName(), QStringLiteral("Open Varenta Solvane Kesh Assistant"));
        UserModel::instance()->openCurrentAccountFeaturedApp();
        QCOMPARE(browser.urls, QList<QUrl>{QUrl(QStringLiteral("https://cloud.example.org/apps/brisal/"))});
    }

    // An activity's address: a local file of the account's sync folder opens with the desktop's
    // file handler, a program or desktop entry shows its folder instead, a path outside every
    // sync folder opens nothing, and a web address goes to the browser.
    void testOpenActivityUrl_data()
    {
        QTest::addColumn<QString>("path"); // below the sync folder, or "outside:" + below another folder
        QTest::addColumn<QString>("url"); // a web address instead of a path
        QTest::addColumn<QString>("opened"); // below the sync folder, a web address, or empty

        QTest::newRow("file") << "notes/plan.txt" << QString() << "notes/plan.txt";
        QTest::newRow("folder") << "notes" << QString() << "notes";
        QTest::newRow("program") << "tools/run.sh" << QString() << "tools";
        QTest::newRow("desktop entry") << "tools/start.desktop" << QString() << "tools";
        QTest::newRow("outside the sync folder") << "outside:secret.txt" << QString() << QString();
        QTest::newRow("step out of the sync folder") << "notes/../../escape.txt" << QString() << QString();
        QTest::newRow("link out of the sync folder") << "notes/link.txt" << QString() << QString();
        QTest::newRow("missing file") << "notes/gone.txt" << QString() << QString();
        QTest::newRow("web address") << QString() << "https://cloud.example.org/f/12" << "https://cloud.example.org/f/12";
    }

    void testOpenActivityUrl()
    {
        QFETCH(QString, path);
        QFETCH(QString, url);
        QFETCH(QString, opened);
        const QString root = QFileInfo(_folder->path()).canonicalFilePath();
        QVERIFY(Test::writeFile(root, QStringLiteral("notes/plan.txt"), "plan"));
        QVERIFY(Test::writeFile(root, QStringLiteral("tools/run.sh"), "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(root + QStringLiteral("/tools/run.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(Test::writeFile(root, QStringLiteral("tools/start.desktop"), "[Desktop Entry]\n"));
        QVERIFY(Test::writeFile(_outside.path(), QStringLiteral("secret.txt"), "secret"));
        QVERIFY(Test::writeFile(QFileInfo(root).path(), QStringLiteral("escape.txt"), "escape"));
        QFile::link(_outside.path() + QStringLiteral("/secret.txt"), root + QStringLiteral("/notes/link.txt"));

        QUrl address(url);
        if (path.startsWith(QLatin1String("outside:"))) {
            address = QUrl::fromLocalFile(_outside.path() + QLatin1Char('/') + path.mid(8));
        } else if (!path.isEmpty()) {
            address = QUrl::fromLocalFile(root + QLatin1Char('/') + path);
        }
        Test::UrlRecorder desktop({QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")});
        UserModel::instance()->openActivityUrl(address);
        QList<QUrl> expected;
        if (opened.startsWith(QLatin1String("https:"))) {
            expected.append(QUrl(opened));
        } else if (!opened.isEmpty()) {
            expected.append(QUrl::fromLocalFile(root + QLatin1Char('/') + opened));
        }
        QCOMPARE(desktop.urls, expected);
    }
};

QTEST_MAIN(TestTrayAccountActions)
#include "tst_trayaccountactions.moc"
