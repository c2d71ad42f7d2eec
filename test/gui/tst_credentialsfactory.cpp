/*
 * Checks which credentials class the factory returns for a type string, and how the GUI's HTTP
 * credentials build their password prompt and handle its answer. The factory, link and prompt text
 * tests need no server: they set up objects and compare the results directly. The askFromUser test
 * uses a login server and an in-memory keychain, with a polling timer playing the user. That timer
 * must be started before the prompt is requested, because it presses the button from the event
 * loop.
 */
#include "account.h"
#include "creds/credentialsfactory.h"
#include "creds/dummycredentials.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "flowfixture.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "testserveraccount.h"
#include "theme.h"

#include <QApplication>
#include <QInputDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace TDC;

namespace {
// Presses OK (with text) or Cancel on the password prompt once it is open.
void answerNextPrompt(bool accept, const QString &text = QString())
{
    // Allocated on the heap because it has to outlive this function, which returns before any
    // prompt is open. The lambda copies its captures for the same reason.
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, accept, text] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QInputDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                // Deletion is deferred because this code runs inside the timer's own timeout
                // signal.
                timer->deleteLater();
                if (accept) {
                    dialog->setTextValue(text);
                    dialog->accept();
                } else {
                    dialog->reject();
                }
                return;
            }
        }
    });
    timer->start();
}

QString openPromptLabel()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QInputDialog *>(widget); dialog && dialog->isVisible()) {
            return dialog->labelText();
        }
    }
    return QString();
}
} // namespace

class TestCredentialsFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    // Matching is exact and case-sensitive: "HTTP" is as unknown as an arbitrary word, and both
    // give dummy credentials plus a warning. An empty type counts as http and stays silent.
    void testCreate_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<bool>("warned");
        QTest::newRow("http") << QStringLiteral("http") << QStringLiteral("http") << false;
        QTest::newRow("empty") << QString() << QStringLiteral("http") << false;
        QTest::newRow("dummy") << QStringLiteral("dummy") << QStringLiteral("dummy") << false;
        QTest::newRow("webflow") << QStringLiteral("webflow") << QStringLiteral("webflow") << false;
        QTest::newRow("upper case") << QStringLiteral("HTTP") << QStringLiteral("dummy") << true;
        QTest::newRow("unknown") << QStringLiteral("shibboleth") << QStringLiteral("dummy") << true;
    }

    void testCreate()
    {
        QFETCH(QString, type);
        QFETCH(QString, authType);
        QFETCH(bool, warned);
        Test::LogCapture log;
        // The caller owns the returned object. The parent check below backs this up, since a Qt
        // parent would delete it a second time.
        std::unique_ptr<AbstractCredentials> credentials(CredentialsFactory::create(type));
        QCOMPARE(credentials->authType(), authType);
        QVERIFY(!credentials->parent());
        // Compared in both directions: the warning must name the rejected type, and known types
        // must not cause it.
        QCOMPARE(log.hasWarning(QStringLiteral("Unknown credentials type: ") + type), warned);
        // authType() alone would not tell the GUI class from another one that also reports "http",
        // so the cast checks the actual class.
        if (type == QLatin1String("http") || type.isEmpty()) {
            QVERIFY(qobject_cast<HttpCredentialsGui *>(credentials.get()));
        }
    }

    // The settings page moved between server versions, so the version picks the path. Base URLs
    // with and without a trailing slash must both join with a single slash. Version 10 and an
    // unknown version give no hint.
    void testAppPasswordLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link"); // empty: no hint
        QTest::newRow("13 and newer") << QStringLiteral("https://c.example/") << QStringLiteral("27.1.0")
                                      << QStringLiteral("https://c.example/index.php/settings/user/security");
        QTest::newRow("12.5 without double slash") << QStringLiteral("https://c.example/sub/") << QStringLiteral("12.5.0")
                                                   << QStringLiteral("https://c.example/sub/index.php/settings/personal#security");
        QTest::newRow("11") << QStringLiteral("https://c.example") << QStringLiteral("11.0.2")
                            << QStringLiteral("https://c.example/index.php/settings/user/security#security");
        QTest::newRow("10") << QStringLiteral("https://c.example") << QStringLiteral("10.0.0") << QString();
        QTest::newRow("not known yet") << QStringLiteral("https://c.example") << QString() << QString();
    }

    void testAppPasswordLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, version);
        QFETCH(QString, link);
        AccountPtr account = Account::create();
        account->setUrl(QUrl(url));
        // The unknown-version row leaves the account untouched instead of setting an empty string,
        // as for an account that has not yet reached its server.
        if (!version.isEmpty()) {
            account->setServerVersion(version);
        }
        const QString text = HttpCredentialsGui::appPasswordLinkText(account.data());
        if (link.isEmpty()) {
            QVERIFY(text.isEmpty());
        } else {
            QCOMPARE(text, QStringLiteral("<a href=\"%1\">Click here</a> to request an app password from the web interface.").arg(link));
        }
    }

    // The prompt escapes what the user and the server named, and shows a keychain failure only
    // when there was one.
    void testPromptText()
    {
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://c.example")));
        account->setDavDisplayName(QStringLiteral("<b>Bob</b>"));
        // Both names contain markup characters. "a<b" must come out as "a&lt;b", and the display
        // name must not appear as a live tag.
        auto *credentials = new HttpCredentialsGui(QStringLiteral("a<b"), QString(), QByteArray(), QByteArray());
        account->setCredentials(credentials);
        const QString text = credentials->promptText();
        QVERIFY2(text.contains(QStringLiteral("Username: a&lt;b<br>")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("<b>Bob")));
        // No server version was set, so the app password hint stays empty, as in the "not known
        // yet" row above.
        QVERIFY(!text.contains(QStringLiteral("Click here")));
        QVERIFY(!text.contains(QStringLiteral("keychain")));
    }

    // Against a server that still takes Basic: the prompt appears, its answer is stored, and
    // one asked() follows in every case.
    void testAskFromUser_data()
    {
        // The accept column doubles as the expected ready() value, which is why it is false in the
        // row where no prompt appears.
        QTest::addColumn<bool>("basic");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("entered");
        QTest::newRow("accepted") << true << true << QStringLiteral("new-pw");
        QTest::newRow("accepted empty") << true << true << QString();
        QTest::newRow("cancelled") << true << false << QString();
        QTest::newRow("server left Basic") << false << false << QString();
    }

    void testAskFromUser()
    {
        QFETCH(bool, basic);
        QFETCH(bool, accept);
        QFETCH(QString, entered);
        Test::LoginServer fixture;
        // The Basic challenge on the root path is what leads to a prompt. Without it the
        // credentials log a bad auth type and finish without asking.
        if (basic) {
            Test::answer(fixture.server, "GET", QStringLiteral("/"), 401, "no", { { "WWW-Authenticate", "Basic realm=\"x\"" } });
        }
        fixture.account->setServerVersion(QStringLiteral("27.0.0"));
        // Exists before the credentials do any work, so the password write checked at the end is
        // recorded here.
        Test::InMemoryKeychainStore keychain;
        auto *credentials = new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("old"), QByteArray(), QByteArray());
        fixture.account->setCredentials(credentials);
        fixture.account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("alice"));
        credentials->invalidateToken(); // the server refused "old"
        Test::LogCapture log;
        // Connected before askFromUser(), so that a signal sent early is still counted.
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        if (basic) {
            answerNextPrompt(accept, entered);
        }
        credentials->askFromUser();
        QVERIFY(asked.wait(10000));
        // wait() returns at the first asked(). The extra 100 ms give a duplicate time to arrive
        // before the count is compared with one.
        QTest::qWait(100);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(log.hasWarning(QStringLiteral("Bad http auth type:")), !basic);
        // Readiness follows the button, not the text: accepting an empty password still gives
        // ready() == true with an empty password().
        QCOMPARE(credentials->ready(), accept);
        if (accept) {
            QCOMPARE(credentials->password(), entered);
            // The keychain write may finish after asked(), so it is polled for. At least one write
            // is required, without fixing how many entries are stored.
            QTRY_VERIFY(keychain.calledKeys(Test::InMemoryKeychainStore::Operation::Write).size() >= 1);
        } else {
            // After a cancel or a missing prompt, the refused "old" password must not come back.
            QVERIFY(credentials->password().isEmpty());
        }
    }
};

// In a widgets build this macro creates a QApplication, which the input dialog needs. The moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestCredentialsFactory)
#include "tst_credentialsfactory.moc"
