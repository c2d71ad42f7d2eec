/*
 * Runs connection checks against a local test server and compares the resulting status number and
 * error texts with what is expected. Each test starts its own AccountServerFixture, shapes the
 * server through canned answers or its state object, and then starts the check, so no server state
 * carries over between rows. Test::runCheck drives most checks to their result; where a test has
 * to pass earlier errors or watch a signal, it builds the validator or checker itself. Statuses
 * travel as int, so expected values are cast from the Status enum before they are compared.
 */
#include "account.h"
#include "accountserverfixture.h"
#include "connectionvalidator.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "testserveraccount.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
using Status = ConnectionValidator::Status;

// A raw string keeps the backslashes of the exception's class name literal; in an ordinary literal
// they would start escape sequences.
const QByteArray termsNotSigned =
    R"(<?xml version="1.0" encoding="utf-8"?><d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns">)"
    R"(<s:exception>TDA\TermsOfService\TermsNotSignedException</s:exception><s:message>Terms not signed</s:message></d:error>)";
// Differs from termsNotSigned by one trailing letter in the exception name and by the message. The
// matching rows expect different statuses, so a check by prefix or substring of the name would
// fail here.
const QByteArray otherException =
    R"(<?xml version="1.0" encoding="utf-8"?><d:error xmlns:d="DAV:" xmlns:s="http://sabredav.org/ns">)"
    R"(<s:exception>TDA\TermsOfService\TermsNotSignedExceptionX</s:exception><s:message>Forbidden here</s:message></d:error>)";

// Server state a row needs before the check, for conditions that are set on the server object and
// not by one canned reply.
enum class Setup { Nothing, Maintenance, TermsUnsigned, TermsSigned };
} // namespace

// Lets QVariant carry Setup through addColumn and QFETCH. The macro has to stand at global scope,
// outside the unnamed namespace, and before the first template use of the type in the class below.
Q_DECLARE_METATYPE(Setup)

// One connection check against the test server: each step's outcomes and error texts, the
// terms-of-service checker, and an account URL that moves with the status document.
class TestConnectionValidator : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain; // refused credentials make the account read its app password

private slots:
    // Runs once before the first test, so the folders are isolated before any account exists. The
    // timeout is set on the class, not on an instance, and so applies to validators created later.
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        ConnectionValidator::setRequestTimeout(5000);
    }

    // An empty method means no canned answer is installed. An empty error means the check must
    // report no errors whatsoever, while a non-empty one is only a substring that the joined
    // errors must contain.
    void testFullCheckOutcomes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("glob");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("error");

        QTest::newRow("connected") << QByteArray() << QString() << 0 << QByteArray() << Setup::Nothing
                                   << int(Status::Connected) << QString();
        // These two rows fix what the redirect probe decides: a 302 ends the check with
        // StatusRedirect, while a 404 at the same path is tolerated and the check goes on to
        // Connected.
        QTest::newRow("redirect test 302") << QByteArray("GET") << "/index.php/204" << 302 << QByteArray()
                                           << Setup::Nothing << int(Status::StatusRedirect) << QString();
        QTest::newRow("redirect test 404 goes on") << QByteArray("GET") << "/index.php/204" << 404 << QByteArray()
                                                   << Setup::Nothing << int(Status::Connected) << QString();
        QTest::newRow("maintenance") << QByteArray() << QString() << 0 << QByteArray() << Setup::Maintenance
                                     << int(Status::MaintenanceMode) << QString();
        QTest::newRow("no status document") << QByteArray("GET") << "*status.php" << 404 << QByteArray("gone")
                                            << Setup::Nothing << int(Status::StatusNotFound)
                                            << "find what you were looking for";
        QTest::newRow("propfind refused") << QByteArray("PROPFIND") << "/remote.php/dav/files/alice*" << 401
                                          << QByteArray() << Setup::Nothing << int(Status::CredentialsWrong)
                                          << "The provided credentials are not correct";
        QTest::newRow("propfind 503") << QByteArray("PROPFIND") << "/remote.php/dav/files/alice*" << 503
                                      << QByteArray("busy") << Setup::Nothing << int(Status::ServiceUnavailable)
                                      << QString();
        QTest::newRow("terms exception") << QByteArray("PROPFIND") << "/remote.php/dav/files/alice*" << 403
                                         << termsNotSigned << Setup::Nothing << int(Status::NeedToSignTermsOfService)
                                         << "Terms not signed";
        // A 403 alone does not mean unsigned terms. With any other exception name the row expects
        // Timeout, and the server's own message still has to reach the user.
        QTest::newRow("other exception") << QByteArray("PROPFIND") << "/remote.php/dav/files/alice*" << 403
                                         << otherException << Setup::Nothing << int(Status::Timeout) << "Forbidden here";
        // the server then refuses the user's WebDAV requests as well
        QTest::newRow("terms not accepted") << QByteArray() << QString() << 0 << QByteArray() << Setup::TermsUnsigned
                                            << int(Status::NeedToSignTermsOfService) << "Terms of service not signed!";
        // Unlike the "connected" row, which leaves the terms state untouched, this one records
        // alice's signature explicitly.
        QTest::newRow("terms accepted") << QByteArray() << QString() << 0 << QByteArray() << Setup::TermsSigned
                                        << int(Status::Connected) << QString();
    }

    void testFullCheckOutcomes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, glob);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(Setup, setup);
        QFETCH(int, expected);
        QFETCH(QString, error);

        Test::AccountServerFixture fixture;
        QString startError;
        QVERIFY2(fixture.start(&startError), qPrintable(startError));
        // Canned answers and state changes must be in place before runCheck, since the check sends
        // its requests from there on.
        if (!method.isEmpty()) {
            Test::answer(fixture.server, method, glob, httpStatus, body);
        }
        // TermsSigned and TermsUnsigned share one branch: the comparison passed as the argument
        // yields true for the first and false for the second. Nothing makes no call at all.
        if (setup == Setup::Maintenance) {
            fixture.server.state().setMaintenance(true);
        } else if (setup != Setup::Nothing) {
            fixture.server.state().setTermsSigned(QStringLiteral("alice"), setup == Setup::TermsSigned);
        }

        const auto result = Test::runCheck(fixture.quietState());
        QCOMPARE(result.status, expected);
        // The strict branch also catches a check that reaches the right status but leaves a stray
        // message. Joining with "|" puts the whole list into the failure output.
        if (error.isEmpty()) {
            QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(u'|')));
        } else {
            QVERIFY2(result.errors.join(u'|').contains(error), qPrintable(result.errors.join(u'|')));
        }
    }

    // The full check reads the capabilities and the user; the user's record and the version
    // land in the account.
    void testConnectedCheckFillsTheAccount()
    {
        Test::AccountServerFixture fixture;
        QString startError;
        QVERIFY2(fixture.start(&startError), qPrintable(startError));
        fixture.server.state().setVersion(QStringLiteral("1.0.0.0")); // no minimum version
        // Adds to the capabilities the server reports, so the account has something to take over
        // from the reply.
        fixture.server.state().mergeCapabilities({ { "core", QJsonObject{ { "pollinterval", 61 } } } });

        QCOMPARE(Test::runCheck(fixture.quietState()).status, int(Status::Connected));
        QCOMPARE(fixture.account->serverVersion(), QStringLiteral("1.0.0.0"));
        QVERIFY(fixture.account->capabilities().isValid());
        // The recorded GET paths show that the capabilities, terms and user stages were all
        // requested; a Connected status alone would not prove that none was skipped.
        const auto gets = Test::requestPaths(fixture.server, "GET");
        QVERIFY(gets.contains(QStringLiteral("/ocs/v1.php/cloud/capabilities")));
        QVERIFY(gets.contains(QStringLiteral("/ocs/v2.php/apps/terms_of_service/terms")));
        QVERIFY(gets.contains(QStringLiteral("/ocs/v1.php/cloud/user")));
    }

    // Passing false to runCheck selects the short check. Exactly one recorded request, a PROPFIND,
    // means that neither the status document nor the capabilities were fetched.
    void testShortCheckIsOnlyThePropfind()
    {
        Test::AccountServerFixture fixture;
        QString startError;
        QVERIFY2(fixture.start(&startError), qPrintable(startError));
        // The state is taken before the request log is cleared, so anything sent while preparing
        // it cannot add to the count of one expected below.
        const auto state = fixture.quietState();
        fixture.server.state().clearRequests();

        QCOMPARE(Test::runCheck(state, false).status, int(Status::Connected));
        QCOMPARE(fixture.server.state().requests().size(), 1);
        QCOMPARE(fixture.server.state().requests().first().method, QByteArray("PROPFIND"));
    }

    // Repeated identical errors are logged once; an empty list never.
    void testConnectionIssuesLoggedOnlyWhenNew()
    {
        Test::AccountServerFixture fixture;
        QString startError;
        QVERIFY2(fixture.start(&startError), qPrintable(startError));
        // The first check supplies a real error list, which the second validator then receives as
        // the errors already known.
        const auto state = fixture.quietState();
        Test::answer(fixture.server, "PROPFIND", "/remote.php/dav/files/alice*", 401, {});
        const auto first = Test::runCheck(state);
        QCOMPARE(first.status, int(Status::CredentialsWrong));

        // Capturing starts only after the first check, so a warning logged by that one cannot be
        // mistaken for a repeat.
        Test::LogCapture log;
        auto *validator = new ConnectionValidator(state, first.errors);
        // The spy has to be connected before checkAuthentication() starts, or an early result
        // could be missed.
        QSignalSpy spy(validator, &ConnectionValidator::connectionResult);
        // The refusal is installed again, so the second check does not depend on the first answer
        // still being in force.
        Test::answer(fixture.server, "PROPFIND", "/remote.php/dav/files/alice*", 401, {});
        validator->checkAuthentication();
        QVERIFY(spy.wait(10000));
        // Argument 1 of the signal is the error list. It must equal the first one, otherwise the
        // missing warning would say nothing about repeated errors.
        QCOMPARE(spy.first().at(1).toStringList(), first.errors);
        QVERIFY(!log.hasWarning(QStringLiteral("Connection issues:")));
    }

    // The status document answered at another address: the same server under another path is
    // adopted and saved; another server (here another port) keeps the account where it is, as
    // its credentials must not follow unasked.
    void testStatusFoundElsewhere_data()
    {
        QTest::addColumn<bool>("sameServer");
        QTest::newRow("other server") << false;
        QTest::newRow("same server, sub-path") << true;
    }

    void testStatusFoundElsewhere()
    {
        QFETCH(bool, sameServer);
        Test::AccountServerFixture fixture;
        QString startError;
        QVERIFY2(fixture.start(&startError), qPrintable(startError));
        // Declared before the server that uses its path, so it is destroyed after that server and
        // the directory outlasts it.
        QTemporaryDir otherRoot;
        TestServer::Server other(otherRoot.path());
        QVERIFY2(other.start(), qPrintable(other.errorString()));

        const QUrl original = fixture.account->url();
        // In the same-server row only the path changes. In the other row scheme, host and port
        // come from the second server, whose differing port is enough to make it a different
        // server.
        QUrl target = sameServer ? original : other.url();
        target.setPath(sameServer ? QStringLiteral("/cirrane/status.php") : QStringLiteral("/status.php"));
        Test::answer(fixture.server, "GET", "/status.php", 301, {}, { { "Location", target.toEncoded() } });
        // Makes the sub-path deliver a genuine status document. In the other-server row the
        // redirect points elsewhere, so this answer plays no part there.
        Test::answer(fixture.server, "GET", "/cirrane/status.php", 200,
                     QJsonDocument(fixture.server.state().statusObject()).toJson(),
                     { { "Content-Type", "application/json" } });
        QSignalSpy saved(fixture.account.data(), &Account::wantsAccountSaved);

        const auto result = Test::runCheck(fixture.quietState());
        if (sameServer) {
            QCOMPARE(fixture.account->url().path(), QStringLiteral("/cirrane"));
            QCOMPARE(saved.count(), 1);
        } else {
            QCOMPARE(result.status, int(Status::StatusRedirect));
            QCOMPARE(fixture.account->url(), original);
            QCOMPARE(saved.count(), 0);
            // The authority includes the port, the part that tells the two servers apart, so the
            // user can see where the redirect led.
            QVERIFY2(result.errors.join(u'|').contains(other.url().authority()), qPrintable(result.errors.join(u'|')));
        }
    }

    // The replies are not treated alike when something is absent: without "ocs" there is nothing
    // to sign, but "ocs" without "hasSigned" counts as unsigned.
    void testTermsOfServiceChecker_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        QTest::newRow("no ocs clears") << QByteArray("{}") << true << false;
        QTest::newRow("signed clears") << QByteArray(R"({"ocs":{"data":{"hasSigned":true}}})") << true << false;
        QTest::newRow("ocs without hasSigned sets") << QByteArray(R"({"ocs":{"data":{}}})") << false << true;
        QTest::newRow("not signed sets") << QByteArray(R"({"ocs":{"data":{"hasSigned":false}}})") << false << true;
    }

    void testTermsOfServiceChecker()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, before);
        QFETCH(bool, after);
        Test::AccountServerFixture fixture;
        QString startError;
        QVERIFY2(fixture.start(&startError), qPrintable(startError));
        TermsOfServiceChecker checker(fixture.account);
        QSignalSpy done(&checker, &TermsOfServiceChecker::done);
        // Brings the checker to needToSign() == true through a real run first. Rows with before ==
        // false rely on a fresh checker starting at false.
        if (before) {
            fixture.server.state().setTermsSigned(QStringLiteral("alice"), false);
            checker.start();
            QVERIFY(done.wait(10000));
            QVERIFY(checker.needToSign());
        }
        // Created after the preparing run, so it counts only the change caused by the canned
        // reply.
        QSignalSpy changed(&checker, &TermsOfServiceChecker::needToSignChanged);
        Test::answer(fixture.server, "GET", "*terms_of_service/terms", 200, reply,
                     { { "Content-Type", "application/json" } });
        checker.start();
        // The done spy also saw the preparing run, hence two signals when before is true and one
        // otherwise.
        QTRY_COMPARE(done.count(), before ? 2 : 1);
        QCOMPARE(checker.needToSign(), after);
        QCOMPARE(changed.count(), before != after ? 1 : 0);
    }
};

// The application object is built before the test object and destroyed after it, so it also covers
// the lifetime of the keychain member.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestConnectionValidator test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_connectionvalidator.moc"
