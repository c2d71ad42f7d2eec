/*
 * Checks how a keychain key is put together from url, user, account id and application name, how
 * the dummy credentials respond, and what happens when credentials are bound to an account a
 * second time. The first two run inside the test process. The last is expected to end its process,
 * so the test starts this same program again with a special argument, which main() handles before
 * QTest is reached, and judges the child by its output and exit code.
 */
#include "abstractcredentials.h"
#include "accessmanager.h"
#include "account.h"
#include "dummycredentials.h"
#include "logcapture.h"
#include "testutils.h"

#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace TDC;

class TestAbstractCredentials : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls this before keychainKey() and then runs that test once for each row.
    void keychainKey_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("warning");

        QTest::newRow("slash added, with id")
            << "https://cloud.example.test" << "alice" << "0" << "Solvane Kesh"
            << "Solvane Kesh_alice:https://cloud.example.test/:0" << QString();
        QTest::newRow("no second slash, older form without id")
            << "https://cloud.example.test/sub/" << "alice_clientCertificatePEM" << "" << "Solvane Kesh"
            << "Solvane Kesh_alice_clientCertificatePEM:https://cloud.example.test/sub/" << QString();
        // With no application name given, the key falls back to the one main() sets, so it starts
        // with tst-creds.
        QTest::newRow("application name when none given")
            << "https://cloud.example.test" << "bob_app-password" << "3" << ""
            << "tst-creds_bob_app-password:https://cloud.example.test/:3" << QString();
        // A missing url or user gives an empty key together with a warning.
        QTest::newRow("empty url") << "" << "alice" << "0" << "Solvane Kesh" << "" << "Empty url in keyChain, error!";
        QTest::newRow("empty user") << "https://cloud.example.test" << "" << "0" << "" << ""
                                    << "Error: User is empty!";
    }
    void keychainKey()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, accountId);
        QFETCH(QString, appName);
        QFETCH(QString, key);
        QFETCH(QString, warning);

        // Has to exist before the call under test, because it can only record warnings logged
        // while it is alive.
        Test::LogCapture log;
        QCOMPARE(AbstractCredentials::keychainKey(url, user, accountId, appName), key);
        if (!warning.isEmpty()) {
            QVERIFY(log.hasWarning(warning));
        }
    }

    void dummyCredentialsAnswerAtOnce()
    {
        DummyCredentials credentials;
        QSignalSpy fetched(&credentials, &AbstractCredentials::fetched);
        QSignalSpy asked(&credentials, &AbstractCredentials::asked);
        QVERIFY(!credentials.wasFetched());

        credentials.fetchFromKeychain(QStringLiteral("ignored"));
        QCOMPARE(fetched.size(), 1);
        QVERIFY(credentials.wasFetched());
        credentials.askFromUser();
        QCOMPARE(asked.size(), 1);

        QCOMPARE(credentials.authType(), QStringLiteral("dummy"));
        QVERIFY(credentials.user().isEmpty());
        QVERIFY(credentials.password().isEmpty());
        QVERIFY(credentials.ready());
        QVERIFY(credentials.stillValid(nullptr));
        QVERIFY(!credentials.retryIfNeeded(nullptr));
        // The manager comes back without a parent, as checked below, so the caller owns it and the
        // unique_ptr deletes it.
        std::unique_ptr<QNetworkAccessManager> manager(credentials.createQNAM());
        QVERIFY(qobject_cast<AccessManager *>(manager.get()));
        QVERIFY(!manager->parent());
    }

    void dontAddCredentialsAttributeIsTheFirstUserAttribute()
    {
        QCOMPARE(int(AbstractCredentials::DontAddCredentialsAttribute), 1000);
    }

    void bindingTwiceIsFatal()
    {
        // Starts at 0, so the check below passes only if the child really reported a failure.
        int exitCode = 0;
        const QByteArray output = Test::runSelf({"--child-bind-twice"}, {}, &exitCode);
        QCOMPARE(output, QByteArray("bound once"));
        QVERIFY(exitCode != 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tst-creds"));
    if (argc == 2 && qstrcmp(argv[1], "--child-bind-twice") == 0) {
        AccountPtr account = Account::create();
        DummyCredentials credentials;
        credentials.setAccount(account.data());
        printf("bound once");
        // Text still in the stdio buffer would be lost if the next call aborts the process, and
        // the parent compares the output exactly.
        fflush(stdout);
        credentials.setAccount(account.data());
        printf(" and twice");
        return 0;
    }
    TestAbstractCredentials test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_abstractcredentials.moc"
