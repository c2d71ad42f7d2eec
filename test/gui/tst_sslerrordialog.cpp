#include "account.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "logcapture.h"
#include "sslerrordialog.h"
#include "tlsidentity.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

using namespace TDC;

namespace {
QSslCertificate makeCertificate()
{
    QString error;
    const TestServer::TlsIdentity identity = TestServer::TlsIdentity::generate(&error);
    if (!identity.isValid()) {
        qFatal("No test certificate: %s", qPrintable(error));
    }
    return identity.certificate;
}

AccountPtr accountAt(const QString &host)
{
    AccountPtr account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://") + host));
    account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
    return account;
}

// Answers the "Untrusted Certificate" window while it lives: ticks the box when asked, then
// presses OK (or Cancel while OK is disabled, and then each window that follows); shown tells
// whether a window came at all, count how many.
class CertificateDialogAnswerer
{
public:
    explicit CertificateDialogAnswerer(bool tick, int thinkMs = 0)
    {
        _timer.setInterval(20 + thinkMs);
        QObject::connect(&_timer, &QTimer::timeout, [this, tick] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<SslErrorDialog *>(widget);
                if (!dialog || !dialog->isVisible()) {
                    continue;
                }
                ++count;
                shown = true;
                if (tick) {
                    dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))->click();
                }
                QPushButton *ok = dialog->findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Ok);
                if (ok->isEnabled()) {
                    _timer.stop();
                    ok->click();
                } else {
                    dialog->reject();
                }
                return;
            }
        });
        _timer.start();
    }

    bool shown = false;
    int count = 0; // windows answered

private:
    QTimer _timer;
};
} // namespace

class TestSslErrorDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    void testApprovedCertificatesPassWithoutWindow()
    {
        const QSslCertificate cert = makeCertificate();
        AccountPtr account = accountAt(QStringLiteral("cloud.example.com"));
        account->addApprovedCerts({ cert });
        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs { cert };
        CertificateDialogAnswerer answerer(false);
        QVERIFY(handler.handleErrors({ QSslError(QSslError::SelfSignedCertificate, cert) }, QSslConfiguration(), &certs, account));
        QVERIFY(certs.isEmpty());
        QVERIFY(!answerer.shown);
    }

    // Only the unknown certificate is asked about, once, with both of its errors.
    void testReviewPage()
    {
        const QSslCertificate known = makeCertificate();
        const QSslCertificate unknown = makeCertificate();
        AccountPtr account = accountAt(QStringLiteral("cloud.example.com"));
        account->addApprovedCerts({ known });
        SslErrorDialog dialog(account);
        const QList<QSslError> errors { QSslError(QSslError::SelfSignedCertificate, known),
                                        QSslError(QSslError::SelfSignedCertificate, unknown),
                                        QSslError(QSslError::HostNameMismatch, unknown),
                                        QSslError(QSslError::UnableToGetLocalIssuerCertificate) };
        QVERIFY(!dialog.reviewErrors(errors));
        QCOMPARE(dialog.pendingCertificates(), QList<QSslCertificate>{ unknown });
        const QString page = dialog.pageHtml();
        QVERIFY(page.contains(QStringLiteral("Cannot connect securely to <i>cloud.example.com</i>:")));
        QCOMPARE(page.count(QStringLiteral("<h3>with Certificate")), 1);
        QVERIFY(page.contains(QSslError(QSslError::HostNameMismatch, unknown).errorString()));
        QVERIFY(page.contains(QStringLiteral("<h4>Additional errors:</h4>")));
        QVERIFY(!page.contains(QStringLiteral("<hr/>")));
        // Certificates made today carry no SHA-1 line; an organizational unit nobody set shows as such.
        const QString block = SslErrorDialog::certificateHtml(unknown);
        QVERIFY(!block.contains(QStringLiteral("SHA1")));
        QVERIFY(block.contains(QStringLiteral("Fingerprint (SHA-256): <tt>")));
        QVERIFY(block.contains(QStringLiteral("Unit: &lt;not specified&gt;")));
    }

    void testOkFollowsTheBox()
    {
        SslErrorDialog dialog(accountAt(QStringLiteral("cloud.example.com")));
        auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"));
        QPushButton *ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("_dialogButtonBox"))->button(QDialogButtonBox::Ok);
        QVERIFY(box->isEnabled());
        QVERIFY(!ok->isEnabled());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!ok->isEnabled());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Untrusted Certificate"));
    }

    // A host under a live policy, its own or a parent domain's with sub-domains, is refused
    // without a window; other policies leave the decision to the user.
    void testHsts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("policyHost");
        QTest::addColumn<bool>("subDomains");
        QTest::addColumn<int>("expiresInSeconds");
        QTest::addColumn<bool>("refused");
        // Each row has a domain of its own: the access manager keeps its policies on disk.
        QTest::newRow("own host") << QStringLiteral("cloud.example1.com") << QStringLiteral("cloud.example1.com") << false << 3600 << true;
        QTest::newRow("parent with sub-domains") << QStringLiteral("cloud.example2.com") << QStringLiteral("example2.com") << true << 3600 << true;
        QTest::newRow("parent without sub-domains") << QStringLiteral("cloud.example3.com") << QStringLiteral("example3.com") << false << 3600 << false;
        QTest::newRow("expired own host") << QStringLiteral("cloud.example4.com") << QStringLiteral("cloud.example4.com") << false << -3600 << false;
        QTest::newRow("look-alike suffix") << QStringLiteral("cloud.example5.com") << QStringLiteral("ample5.com") << true << 3600 << false;
    }

    void testHsts()
    {
        QFETCH(QString, host);
        QFETCH(QString, policyHost);
        QFETCH(bool, subDomains);
        QFETCH(int, expiresInSeconds);
        QFETCH(bool, refused);
        const QSslCertificate cert = makeCertificate();
        AccountPtr account = accountAt(host);
        QNetworkAccessManager *manager = account->networkAccessManager();
        manager->setStrictTransportSecurityEnabled(true);
        manager->addStrictTransportSecurityHosts({ QHstsPolicy(QDateTime::currentDateTimeUtc().addSecs(expiresInSeconds),
                                                               subDomains ? QHstsPolicy::IncludeSubDomains : QHstsPolicy::PolicyFlags(),
                                                               policyHost) });
        Test::LogCapture log;
        SslDialogErrorHandler handler;
        QList<QSslCertificate> certs;
        CertificateDialogAnswerer answerer(true);
        const bool accepted = handler.handleErrors({ QSslError(QSslError::SelfSignedCertificate, cert) }, QSslConfiguration(),
                                                   &certs, account);
        QCOMPARE(accepted, !refused);
        QCOMPARE(answerer.shown, !refused);
        QCOMPARE(log.hasMessage(QStringLiteral("HSTS is active")), refused);
        QCOMPARE(certs, refused ? QList<QSslCertificate>() : QList<QSslCertificate>{ cert });
    }

    // The certificate question of an account's connection check over TLS: cancelled, the account
    // is signed out; when the user retries the account the question comes back.
    void testCancelledQuestionComesBack_data()
    {
        QTest::addColumn<int>("thinkMs");
        QTest::newRow("answered at once") << 0;
        QTest::newRow("answered after the check's timeout") << 1500;
    }
    void testCancelledQuestionComesBack()
    {
        QFETCH(int, thinkMs);
        const int timeout = ConnectionValidator::requestTimeout();
        ConnectionValidator::setRequestTimeout(500);
        const auto restore = qScopeGuard([timeout] { ConnectionValidator::setRequestTimeout(timeout); });
        Test::AccountServerFixture fixture;
        QString error;
        QVERIFY2(fixture.start(&error, true), qPrintable(error));
        fixture.account->setSslErrorHandler(new SslDialogErrorHandler);
        CertificateDialogAnswerer answerer(false, thinkMs);
        AccountStatePtr state(new AccountState(fixture.account));
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);
        QCOMPARE(answerer.count, 1);
        state->retrySignIn();
        QTRY_COMPARE_WITH_TIMEOUT(answerer.count, 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::SignedOut, 20000);
    }

    void testRefusals()
    {
        const QSslCertificate cert = makeCertificate();
        AccountPtr account = accountAt(QStringLiteral("cloud.example.com"));
        SslDialogErrorHandler handler;
        Test::LogCapture log;
        QVERIFY(!handler.handleErrors({ QSslError(QSslError::SelfSignedCertificate, cert) }, QSslConfiguration(), nullptr, account));
        QVERIFY(log.hasMessage(QStringLiteral("Certs parameter required but is NULL!")));
        QList<QSslCertificate> certs;
        QVERIFY(!handler.handleErrors({ QSslError(QSslError::SelfSignedCertificate, cert) }, QSslConfiguration(), &certs, AccountPtr()));
        CertificateDialogAnswerer answerer(false); // OK stays disabled: cancelled
        QVERIFY(!handler.handleErrors({ QSslError(QSslError::SelfSignedCertificate, cert) }, QSslConfiguration(), &certs, account));
        QVERIFY(answerer.shown);
        QVERIFY(certs.isEmpty());
    }
};

QTEST_MAIN(TestSslErrorDialog)
#include "tst_sslerrordialog.moc"
