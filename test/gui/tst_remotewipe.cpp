#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "remotewipe.h"
#include "testserveraccount.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace TDC;

namespace {
const QByteArray appPassword("device-app-password");

AccountManager *manager()
{
    return AccountManager::instance();
}

int successNotices(TestServer::Server &server)
{
    return Test::requestPaths(server, "POST").count(QStringLiteral("/index.php/core/wipe/success"));
}

} // namespace

// The remote wipe: the check the server answers, the account it removes (exactly the ordered
// one), and the success notice that follows only a wipe this flow carried out.
class TestRemoteWipe : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;
    Test::AccountServerFixture *_fixture = nullptr;

    // Lists an account of alice on the fixture's server, signed out as after refused credentials.
    AccountState *listedAccount()
    {
        auto *state = manager()->addAccount(Test::accountOnTestServer(_fixture->server));
        state->setState(AccountState::SignedOut);
        return state;
    }

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    void init()
    {
        _fixture = new Test::AccountServerFixture;
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
    }

    void cleanup()
    {
        manager()->shutdown();
        QCoreApplication::processEvents();
        delete std::exchange(_fixture, nullptr);
    }

    // Two accounts with the same display name: the order for one removes that one only, and only
    // its own wipe object confirms it.
    void testWipeRemovesExactlyTheOrderedAccount()
    {
        auto *kept = listedAccount();
        auto *wiped = listedAccount();
        QCOMPARE(kept->account()->displayName(), wiped->account()->displayName());
        _fixture->server.state().orderWipe(QStringLiteral("alice"), appPassword);
        QSignalSpy removed(manager(), &AccountManager::accountRemoved);

        emit wiped->account()->appPasswordRetrieved(QString::fromLatin1(appPassword));
        QTRY_COMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().value<AccountState *>(), wiped);
        QCOMPARE(manager()->accounts().size(), 1);
        QCOMPARE(manager()->accounts().first().data(), kept);

        QTRY_COMPARE(_fixture->server.state().confirmedWipes(), QList<QByteArray>{ appPassword });
        QTest::qWait(200);
        QCOMPARE(successNotices(_fixture->server), 1);

        const auto checks = Test::requestsOf(_fixture->server, "POST");
        QCOMPARE(checks.first().path, QStringLiteral("/index.php/core/wipe/check"));
        QCOMPARE(checks.first().formField(QStringLiteral("token")), QString::fromLatin1(appPassword));
        QCOMPARE(checks.first().headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(checks.first().headers.value("Authorization").isEmpty());
    }

    void testNoWipe_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("warning");
        QTest::newRow("wipe false") << 200 << QByteArray(R"({"wipe":false})") << QString();
        QTest::newRow("empty object") << 200 << QByteArray("{}") << QString();
        QTest::newRow("not JSON") << 200 << QByteArray("<html>")
                                  << "Could not parse the JSON returned from the server: <br><em>";
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"no <device>"})")
                                      << "Error returned from the server: <em>no &lt;device&gt;<em>";
        QTest::newRow("unknown token") << 404 << QByteArray("")
                                       << "There was an error accessing the 'token' endpoint: <br><em>";
    }

    void testNoWipe()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, warning);
        auto *state = listedAccount();
        Test::answer(_fixture->server, "POST", "/index.php/core/wipe/check", status, body,
                     { { "Content-Type", "application/json" } });
        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        Test::LogCapture log;

        emit state->account()->appPasswordRetrieved(QString::fromLatin1(appPassword));
        QTRY_COMPARE(Test::requestPaths(_fixture->server, "POST").size(), 1);
        QTest::qWait(200);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(state->state(), AccountState::SignedOut);
        if (!warning.isEmpty()) {
            QVERIFY(log.hasWarning(warning));
        }
    }

    void testEmptyAppPasswordChecksNothing()
    {
        auto *state = listedAccount();
        emit state->account()->appPasswordRetrieved(QString());
        QTest::qWait(200);
        QVERIFY(Test::requestPaths(_fixture->server, "POST").isEmpty());
    }

    // Removing an account by hand is no wipe: the server hears nothing.
    void testManualRemovalSendsNoNotice()
    {
        auto *state = listedAccount();
        manager()->deleteAccount(state);
        QTest::qWait(300);
        QCOMPARE(successNotices(_fixture->server), 0);
    }

    // With a folder manager the folders go first; a folder wipe that fails keeps the account.
    void testFailedFolderWipeKeepsTheAccount()
    {
        FolderMan folderMan;
        auto *state = listedAccount();
        _fixture->server.state().orderWipe(QStringLiteral("alice"), appPassword);
        QSignalSpy wipeDone(&folderMan, &FolderMan::wipeDone);
        Test::LogCapture log;

        emit state->account()->appPasswordRetrieved(QString::fromLatin1(appPassword));
        QTRY_COMPARE(wipeDone.count(), 1);
        QVERIFY(state->account()->isRemoteWipeRequested_HACK());
        QCOMPARE(manager()->accounts().size(), 1);
        QVERIFY(log.hasWarning(QStringLiteral("will not notify server about wipe success")));
        QTest::qWait(200);
        QCOMPARE(successNotices(_fixture->server), 0);
    }

    // The wipe object outlives its account state until the server has answered the notice.
    void testNoticeOutlivesTheAccountState()
    {
        QPointer<RemoteWipe> remoteWipe;
        {
            auto *state = listedAccount();
            remoteWipe = state->remoteWipe();
            _fixture->server.state().orderWipe(QStringLiteral("alice"), appPassword);
            auto rule = Test::faultOn("POST", "/index.php/core/wipe/success");
            rule.delayMs = 300;
            _fixture->server.state().addFault(rule);
            emit state->account()->appPasswordRetrieved(QString::fromLatin1(appPassword));
        }
        QTRY_VERIFY(manager()->accounts().isEmpty());
        QVERIFY(remoteWipe);
        QTRY_COMPARE(_fixture->server.state().confirmedWipes().size(), 1);
        QTRY_VERIFY(!remoteWipe);
    }

    // A check started while an earlier one is in flight: each answer is read from its own reply,
    // the earlier one never reads (or deletes) the newer, unfinished one.
    void testOverlappingChecksEachReadTheirOwnReply()
    {
        auto *state = listedAccount();
        // The server holds the first check until the second has been started.
        std::atomic_bool firstArrived = false;
        std::atomic_bool secondStarted = false;
        auto quick = Test::faultOn("POST", "/index.php/core/wipe/check");
        quick.times = 1;
        quick.hook = [&](const TestServer::HttpRequest &) {
            firstArrived = true;
            const QDeadlineTimer deadline(5000);
            while (!secondStarted && !deadline.hasExpired()) {
                QThread::yieldCurrentThread();
            }
        };
        auto slow = Test::faultOn("POST", "/index.php/core/wipe/check");
        slow.delayMs = 300;
        _fixture->server.state().addFault(quick);
        _fixture->server.state().addFault(slow);
        auto *network = state->remoteWipe()->findChild<QNetworkAccessManager *>();
        QList<QNetworkReply::NetworkError> errors;
        connect(network, &QNetworkAccessManager::finished, this,
                [&errors](QNetworkReply *reply) { errors.append(reply->error()); });
        Test::LogCapture log;

        emit state->account()->appPasswordRetrieved(QString::fromLatin1(appPassword));
        QTRY_VERIFY(firstArrived);
        emit state->account()->appPasswordRetrieved(QString::fromLatin1(appPassword));
        secondStarted = true;
        QTRY_COMPARE(errors.size(), 2);
        // No wipe is ordered for this password: both checks get the server's "unknown token".
        QCOMPARE(errors, QList<QNetworkReply::NetworkError>(2, QNetworkReply::ContentNotFoundError));
        QVERIFY(!log.hasWarning(QStringLiteral("Could not parse the JSON")));
    }

    // A TLS error of the wipe requests reaches the account's handler once, however many
    // checks were made before.
    void testTlsErrorHandledOncePerError()
    {
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error, true), qPrintable(error));
        const auto &account = fixture.account;
        int asked = 0;
        account->setSslErrorHandler(new Test::CountingSslHandler(true, &asked));
        RemoteWipe remoteWipe(account);
        auto *network = remoteWipe.findChild<QNetworkAccessManager *>();

        for (int check = 1; check <= 3; ++check) {
            network->clearAccessCache();
            emit account->appPasswordRetrieved(QString::fromLatin1(appPassword));
            QTRY_COMPARE(Test::requestPaths(fixture.server, "POST").size(), check);
            QCOMPARE(asked, check);
        }
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestRemoteWipe test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_remotewipe.moc"
