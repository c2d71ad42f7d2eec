// What the server reports about itself, as the account keeps it.
#include "account.h"

#include <QSignalSpy>
#include <QTest>

using namespace TDC;

// Works on bare accounts without a server: each test sets a version or capabilities and reads back
// what the account made of them.
class TestAccountServerFeatures : public QObject
{
    Q_OBJECT

private slots:
    // Major, minor and patch are packed as major * 65536 + minor * 256 + patch, so 27.1.11 becomes
    // 0x1B010B. Missing parts count as 0.
    void serverVersionInt_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("expected");

        QTest::newRow("28.0.3") << "28.0.3" << 0x1C0003;
        QTest::newRow("27.1.11") << "27.1.11" << 0x1B010B;
        QTest::newRow("20.0") << "20.0" << 0x140000;
        QTest::newRow("28") << "28" << 0x1C0000;
        // The fourth part is ignored.
        QTest::newRow("four parts") << "32.0.2.1" << 0x200002;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("letters") << "abc" << 0;
        // A part that is not a number counts as 0, and the parts after it keep their places.
        QTest::newRow("non-numeric part") << "28.x.3" << 0x1C0003;
        // 300 * 256 = 76800 runs into the major part: 65536 + 76800 = 0x22C00.
        QTest::newRow("minor overflows, no masking") << "1.300.0" << 0x22C00;
    }
    void serverVersionInt()
    {
        QFETCH(QString, version);
        QFETCH(int, expected);
        AccountPtr account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), expected);
        QCOMPARE(Account::makeServerVersion(28, 0, 3), 0x1C0003);
    }

    // Setting the same version again emits nothing, so three calls give two signals. The arguments
    // are the account, the new version and the old one.
    void serverVersionChangedOnlyOnChange()
    {
        AccountPtr account = Account::create();
        QSignalSpy changed(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(QStringLiteral("28.0.3"));
        account->setServerVersion(QStringLiteral("28.0.3"));
        account->setServerVersion(QStringLiteral("29.0.0"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(1).at(0).value<AccountPtr>(), account);
        QCOMPARE(changed.at(1).at(1).toString(), QString("29.0.0"));
        QCOMPARE(changed.at(1).at(2).toString(), QString("28.0.3"));
        QCOMPARE(account->serverVersion(), QString("29.0.0"));
    }

    void capabilitiesAreReplacedWhole()
    {
        AccountPtr account = Account::create();
        // A new account starts with invalid capabilities, before the server has reported anything.
        QVERIFY(!account->capabilities().isValid());
        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        account->setCapabilities({{"files", QVariantMap{{"locking", "1.0"}}}});
        QCOMPARE(changed.size(), 1);
        QVERIFY(account->capabilities().filesLockAvailable());
        account->setCapabilities({{"dav", QVariantMap{{"bulkupload", "1.0"}}}});
        QCOMPARE(changed.size(), 2);
        // The second map has no files entry, so locking is gone: the maps are not merged.
        QVERIFY(!account->capabilities().filesLockAvailable());
        QVERIFY(account->capabilities().bulkUpload());
    }

    // The subscription flag is taken from the capabilities, replacing what the account store
    // loaded; a server that says nothing has none.
    void subscriptionFromCapabilities_data()
    {
        QTest::addColumn<QVariantMap>("capabilities");
        QTest::addColumn<bool>("subscribed");
        // Wraps the flag the way the server nests it, under support.
        const auto support = [](const QVariant &valid) {
            return QVariantMap{{"support", QVariantMap{{"hasValidSubscription", valid}}}};
        };
        QTest::newRow("subscribed") << support(true) << true;
        QTest::newRow("not subscribed") << support(false) << false;
        QTest::newRow("support without the flag")
            << QVariantMap{{"support", QVariantMap{{"subscriptionLevel", "basic"}}}} << false;
        QTest::newRow("no support") << QVariantMap{{"dav", QVariantMap{{"bulkupload", "1.0"}}}} << false;
    }
    void subscriptionFromCapabilities()
    {
        QFETCH(QVariantMap, capabilities);
        QFETCH(bool, subscribed);
        AccountPtr account = Account::create();
        // Starts from the opposite value. If setCapabilities() left the flag alone, each row would
        // fail, including those where the server does not mention it.
        account->setServerHasValidSubscription(!subscribed);
        account->setCapabilities(capabilities);
        QCOMPARE(account->serverHasValidSubscription(), subscribed);
        QCOMPARE(account->capabilities().serverHasValidSubscription(), subscribed);
    }
};

// Runs without a GUI application, since the account logic tested here needs no windows.
QTEST_GUILESS_MAIN(TestAccountServerFeatures)
#include "tst_accountserverfeatures.moc"
