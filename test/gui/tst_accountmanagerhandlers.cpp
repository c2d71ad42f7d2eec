// The handlers a new account gets from the account manager: certificate prompts, proxy
// credentials and lock-file errors.
#include "account.h"
#include "accountmanager.h"
#include "authenticatingproxy.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "inmemorykeychainstore.h"
#include "proxyauthdialog.h"
#include "sslerrordialog.h"
#include "systray.h"
#include "testserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace TDC;

namespace {
// Runs answer on the first visible top-level dialog of type T, once.
template <typename T>
class DialogAnswerer
{
public:
    // The timer polls every 10 ms from the event loop, so it also fires inside the nested loop of
    // a dialog that blocks the code under test. The lambda captures this, so the object must stay
    // where it is; the connection ends with _timer, which is its member.
    explicit DialogAnswerer(std::function<void(T *)> answer)
    {
        _timer.setInterval(10);
        QObject::connect(&_timer, &QTimer::timeout, [this, answer] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<T *>(widget);
                if (dialog && dialog->isVisible()) {
                    // Stopped before answer runs, because pressing buttons may spin the event loop
                    // while the dialog is still visible, and another tick would then answer it a
                    // second time.
                    _timer.stop();
                    shown = true;
                    answer(dialog);
                    return;
                }
            }
        });
        _timer.start();
    }

    // Read after the request: it tells a request that succeeded because the dialog was answered
    // from one that succeeded without asking.
    bool shown = false;

private:
    QTimer _timer;
};

// Sends GET /status.php through the account and returns the reply's error. The wait runs an event
// loop, and in it the dialog opens and a DialogAnswerer created beforehand presses its buttons.
QNetworkReply::NetworkError fetchStatus(const AccountPtr &account, const QUrl &server)
{
    QUrl url = server;
    url.setPath(QStringLiteral("/status.php"));
    std::unique_ptr<QNetworkReply> reply(account->sendRawRequest("GET", url, QNetworkRequest()));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished emits no second signal, so waiting for it would use up the
    // whole 10 seconds.
    if (!reply->isFinished()) {
        finished.wait(10000);
    }
    return reply->error();
}
} // namespace

class TestAccountManagerHandlers : public QObject
{
    Q_OBJECT

    QTemporaryDir _serverRoot;

    // The server must be started before this is called, as its URL is read here. The account has
    // to come from AccountManager::createAccount(), since the handlers it connects are what the
    // tests look at.
    AccountPtr createdAccountOn(const TestServer::Server &server)
    {
        AccountPtr account = AccountManager::createAccount();
        account->setUrl(server.url());
        account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
        return account;
    }

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    // Certificate errors of a new account's requests reach the "Untrusted Certificate" window;
    // what the user trusts is approved for the account.
    void testCreatedAccountsAskAboutCertificates_data()
    {
        QTest::addColumn<bool>("trust");
        QTest::newRow("trusted") << true;
        QTest::newRow("refused") << false;
    }

    void testCreatedAccountsAskAboutCertificates()
    {
        QFETCH(bool, trust);
        TestServer::Server server(_serverRoot.path());
        QVERIFY2(server.start(QHostAddress::LocalHost, 0, true), qPrintable(server.errorString()));
        const AccountPtr account = createdAccountOn(server);
        DialogAnswerer<SslErrorDialog> answerer([trust](SslErrorDialog *dialog) {
            // The box is ticked before OK is pressed, because that click closes the dialog with
            // the choice as it then stands. Refusing needs no tick, just Cancel.
            if (trust) {
                dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
            }
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"));
            buttons->button(trust ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        const QNetworkReply::NetworkError error = fetchStatus(account, server.url());
        QVERIFY(answerer.shown);
        QCOMPARE(error, trust ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
        // Trusting leaves exactly the server's certificate in the list, refusing leaves the list
        // empty.
        QCOMPARE(account->approvedCerts(), trust ? QList<QSslCertificate> { server.certificate() } : QList<QSslCertificate>());
    }

    // A proxy that wants credentials gets them through the program's proxy handler.
    void testCreatedAccountsAnswerProxies()
    {
        Test::InMemoryKeychainStore keychain;
        TestServer::Server server(_serverRoot.path());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        Test::AuthenticatingProxy proxy(QStringLiteral("proxyuser"), QStringLiteral("proxypw"));
        QVERIFY(proxy.start());
        const AccountPtr account = createdAccountOn(server);
        account->networkAccessManager()->setProxy(proxy.proxy());
        DialogAnswerer<ProxyAuthDialog> answerer([](ProxyAuthDialog *dialog) {
            dialog->findChild<QLineEdit *>(QStringLiteral("usernameEdit"))->setText(QStringLiteral("proxyuser"));
            dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("proxypw"));
            dialog->accept();
        });
        // Success alone would also be seen if the request had gone past the proxy, so the next
        // check makes sure that the dialog really appeared.
        QCOMPARE(fetchStatus(account, server.url()), QNetworkReply::NoError);
        QVERIFY(answerer.shown);
    }

    void testLockFileErrorsGoToTheTray()
    {
        const AccountPtr account = AccountManager::createAccount();
        QSignalSpy shown(Systray::instance(), &Systray::showErrorMessageDialog);
        // The test emits the account's signal itself, with no locked file involved. The spy exists
        // before that, and a handler connected twice would give a count of 2.
        emit account->lockFileError(QStringLiteral("The file is locked"));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toString(), QStringLiteral("The file is locked"));
    }
};

QTEST_MAIN(TestAccountManagerHandlers)
#include "tst_accountmanagerhandlers.moc"
