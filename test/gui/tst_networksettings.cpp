/*
 * Drives the network page through its real widgets and compares three places: the fields on the
 * page, the Account object and the settings file. Each test adds fresh accounts through
 * addAccount(), builds a page on one and checks or operates it; cleanup() then removes the
 * accounts from the manager once their network traffic is over. LimitSpies watches for unwanted
 * changes, and storedValue() shows whether a save has happened, as an account whose page was never
 * used has no limit keys in the file. One save writes the limits of both directions, so a download
 * click also fills the upload keys.
 */
#include "account.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "configfile.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "networksettings.h"
#include "testserveraccount.h"
#include "windowwait.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

using namespace TDC;
using LimitSetting = Account::AccountNetworkTransferLimitSetting;

namespace {
using Test::child;

// Reads the file itself and not the account, under the group of the account's id. A missing key
// gives an invalid QVariant, so isValid() tells "never saved" from a stored 0.
QVariant storedValue(const AccountPtr &account, const QString &key)
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Accounts/%1/%2").arg(account->id(), key));
}

// Every change signal of an account's limits, counted together.
struct LimitSpies
{
    // Counting starts at construction, so create this after the account's limits have been set up,
    // or those set-up signals are counted too.
    explicit LimitSpies(const AccountPtr &account)
        : downloadSetting(account.data(), &Account::downloadLimitSettingChanged)
        , download(account.data(), &Account::downloadLimitChanged)
        , uploadSetting(account.data(), &Account::uploadLimitSettingChanged)
        , upload(account.data(), &Account::uploadLimitChanged)
    {
    }
    int total() const { return downloadSetting.count() + download.count() + uploadSetting.count() + upload.count(); }

    QSignalSpy downloadSetting;
    QSignalSpy download;
    QSignalSpy uploadSetting;
    QSignalSpy upload;
};
} // namespace

// The network page of one account: what it shows of the stored limits, what each change writes
// into the account and the settings file, and the hidden proxy group.
class TestNetworkSettings : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;
    // Created in initTestCase and not as a plain member, so that the user folders are isolated
    // before the manager exists.
    std::unique_ptr<FolderMan> _folderMan;
    std::unique_ptr<Test::AccountServerFixture> _fixture;
    // Filled by addAccount() and emptied by cleanup(). The states are deleted through
    // AccountManager, never directly.
    QList<AccountState *> _states;

    // A new account of the manager on the test server, reached as host (its folders stay
    // untouched: the server only answers the connection checks).
    AccountPtr addAccount(const QString &host = QStringLiteral("127.0.0.1"))
    {
        auto account = Test::accountOnTestServer(_fixture->server);
        QUrl url = account->url();
        url.setHost(host);
        account->setUrl(url);
        _states.append(AccountManager::instance()->addAccount(account));
        return account;
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        _folderMan = std::make_unique<FolderMan>();
        _fixture = std::make_unique<Test::AccountServerFixture>();
        QString error;
        QVERIFY2(_fixture->start(&error), qPrintable(error));
    }

    // The accounts go once their connection checks have settled, so that no request outlives
    // them.
    void cleanup()
    {
        for (auto *state : std::as_const(_states)) {
            // This runs after every test function and data row, when the pages, being locals of
            // the test, are already gone. Replies are children of the access manager, so an empty
            // list means none is left; both waits keep the event loop running for up to 20
            // seconds.
            QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(
                state->account()->networkAccessManager()->findChildren<QNetworkReply *>().isEmpty(), 20000);
            AccountManager::instance()->deleteAccount(state);
        }
        // The pointers are dangling after deleteAccount and must not reach the next cleanup.
        _states.clear();
    }

    void testForm()
    {
        NetworkSettings page(addAccount());
        QCOMPARE(page.objectName(), QStringLiteral("TDC__NetworkSettings"));
        QCOMPARE(page.windowTitle(), QStringLiteral("Form"));
        QVERIFY(!page.autoFillBackground());
        QCOMPARE(page.sizeHint().width(), 720);

        const QList<QPair<const char *, QString>> texts{
            { "downloadBox", QStringLiteral("Download Bandwidth") }, { "uploadBox", QStringLiteral("Upload Bandwidth") },
            { "proxyGroupBox", QStringLiteral("Proxy Settings") },
        };
        for (const auto &[name, text] : texts) {
            QCOMPARE(child<QGroupBox>(page, name)->title(), text);
        }
        for (const auto *direction : { "download", "upload" }) {
            const QString prefix = QString::fromLatin1(direction);
            // "download" becomes "Download" for noDownloadLimitRadioButton; the other names start
            // with the lower-case prefix.
            const QString capitalised = prefix.left(1).toUpper() + prefix.mid(1);
            QCOMPARE(page.findChild<QRadioButton *>(QStringLiteral("no%1LimitRadioButton").arg(capitalised))->text(),
                     QStringLiteral("No limit"));
            QCOMPARE(page.findChild<QRadioButton *>(prefix + QStringLiteral("LimitRadioButton"))->text(),
                     QStringLiteral("Limit to"));
            QCOMPARE(page.findChild<QLabel *>(prefix + QStringLiteral("SpinBoxLabel"))->text(), QStringLiteral("KBytes/s"));
        }
        // The lower bounds differ on purpose of the checks below: a limit of 0 can be shown for
        // download, but becomes 1 for upload.
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->minimum(), 0);
        QCOMPARE(child<QSpinBox>(page, "uploadSpinBox")->minimum(), 1);
        QCOMPARE(child<QSpinBox>(page, "downloadSpinBox")->maximum(), 999999);
        QCOMPARE(child<QSpinBox>(page, "uploadSpinBox")->maximum(), 999999);
        QCOMPARE(child<QLabel>(page, "labelLocalhost")->text(),
                 QStringLiteral("Note: proxy settings have no effects for accounts on localhost"));
        QVERIFY(!child<QWidget>(page, "authRequiredcheckBox")->isEnabled());
        QVERIFY(page.findChild<QObject *>(QStringLiteral("proxyButtonGroup")));
    }

    void testShowsStoredLimits_data()
    {
        QTest::addColumn<LimitSetting>("setting");
        QTest::addColumn<unsigned>("value");
        // The rows must match the column types exactly, which is why the numbers carry the u
        // suffix.
        QTest::addColumn<bool>("limited");
        QTest::addColumn<int>("downloadShown");
        QTest::addColumn<int>("uploadShown");

        // Just ManualLimit counts as limited. The other three settings select "No limit" and hide
        // the field, which still holds the number, here 300.
        QTest::newRow("no limit") << LimitSetting::NoLimit << 300u << false << 300 << 300;
        QTest::newRow("auto limit") << LimitSetting::AutoLimit << 300u << false << 300 << 300;
        QTest::newRow("legacy global limit") << LimitSetting::LegacyGlobalLimit << 300u << false << 300 << 300;
        QTest::newRow("manual 500") << LimitSetting::ManualLimit << 500u << true << 500 << 500;
        QTest::newRow("zero: upload stops at 1") << LimitSetting::ManualLimit << 0u << true << 0 << 1;
        // Both fields cut 5000000 down to their maximum of 999999.
        QTest::newRow("above the range") << LimitSetting::ManualLimit << 5000000u << true << 999999 << 999999;
    }

    // Building and showing the page reflects the account and writes nothing.
    void testShowsStoredLimits()
    {
        QFETCH(LimitSetting, setting);
        QFETCH(unsigned, value);
        QFETCH(bool, limited);
        QFETCH(int, downloadShown);
        QFETCH(int, uploadShown);

        const auto account = addAccount();
        account->setDownloadLimitSetting(setting);
        account->setDownloadLimit(value);
        account->setUploadLimitSetting(setting);
        account->setUploadLimit(value);
        // Placed after the setters, whose signals must not count, and before the page, whose
        // construction must not emit any.
        LimitSpies spies(account);

        NetworkSettings page(account);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, Test::windowWaitMs));

        for (const auto &[prefix, shown] : { std::pair{ QStringLiteral("download"), downloadShown },
                                            std::pair{ QStringLiteral("upload"), uploadShown } }) {
            QCOMPARE(page.findChild<QRadioButton *>(prefix + QStringLiteral("LimitRadioButton"))->isChecked(), limited);
            auto *spinBox = page.findChild<QSpinBox *>(prefix + QStringLiteral("SpinBox"));
            QCOMPARE(spinBox->value(), shown);
            // isVisible() also depends on the parents, so these checks need the page to be shown
            // first.
            QCOMPARE(spinBox->isVisible(), limited);
            QCOMPARE(page.findChild<QLabel *>(prefix + QStringLiteral("SpinBoxLabel"))->isVisible(), limited);
        }
        // Values cut to the field's range, such as 0 to 1 or 5000000 to 999999, stay on the page:
        // filling the fields neither changes the account nor saves.
        QCOMPARE(spies.total(), 0);
        QVERIFY(!storedValue(account, QStringLiteral("networkDownloadLimit")).isValid());
    }

    // "No limit" keeps the number: both values are stored with every change.
    void testNoLimitKeepsTheValue()
    {
        const auto account = addAccount();
        NetworkSettings page(account);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, Test::windowWaitMs));
        auto *limit = child<QRadioButton>(page, "downloadLimitRadioButton");
        auto *noLimit = child<QRadioButton>(page, "noDownloadLimitRadioButton");
        auto *spinBox = child<QSpinBox>(page, "downloadSpinBox");

        limit->click();
        QVERIFY(spinBox->isVisible());
        QCOMPARE(account->downloadLimitSetting(), LimitSetting::ManualLimit);
        // Setting the value in code saves just as typing does; no separate confirmation follows.
        spinBox->setValue(300);
        noLimit->click();
        QVERIFY(!spinBox->isVisible());

        QCOMPARE(account->downloadLimitSetting(), LimitSetting::NoLimit);
        QCOMPARE(account->downloadLimit(), 300u);
        // The file holds the setting as a number: 0 for NoLimit here, 1 for ManualLimit further
        // down.
        QCOMPARE(storedValue(account, QStringLiteral("networkDownloadLimitSetting")).toInt(), 0);
        QCOMPARE(storedValue(account, QStringLiteral("networkDownloadLimit")).toUInt(), 300u);
        QCOMPARE(storedValue(account, QStringLiteral("networkUploadLimitSetting")).toInt(), 0);
        // A stored upload limit of 0 shows as the field's lowest value, which the save writes.
        QCOMPARE(storedValue(account, QStringLiteral("networkUploadLimit")).toUInt(), 1u);

        limit->click();
        QVERIFY(spinBox->isVisible());
        QCOMPARE(spinBox->value(), 300);
        QCOMPARE(storedValue(account, QStringLiteral("networkDownloadLimitSetting")).toInt(), 1);
    }

    // A click, not a toggle, saves: clicking the selected "No limit" writes both directions.
    void testClickOnTheSelectedButtonSaves()
    {
        const auto account = addAccount();
        // AutoLimit is shown as "No limit", so that button is already checked and clicking it
        // toggles nothing. The click alone must replace the setting by NoLimit, stored as 0.
        account->setUploadLimitSetting(LimitSetting::AutoLimit);
        NetworkSettings page(account);
        QVERIFY(!storedValue(account, QStringLiteral("networkUploadLimitSetting")).isValid());
        child<QRadioButton>(page, "noUploadLimitRadioButton")->click();
        QCOMPARE(storedValue(account, QStringLiteral("networkUploadLimitSetting")).toInt(), 0);
        QCOMPARE(storedValue(account, QStringLiteral("networkUploadLimit")).toUInt(), 1u);
        // The untouched download side is written as well, and keeps 0 because its field allows it.
        QCOMPARE(storedValue(account, QStringLiteral("networkDownloadLimit")).toUInt(), 0u);
    }

    // Every typed digit is a new value and a complete save.
    void testTypingSavesEachStep()
    {
        const auto account = addAccount();
        account->setUploadLimitSetting(LimitSetting::ManualLimit);
        account->setUploadLimit(55);
        NetworkSettings page(account);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, Test::windowWaitMs));
        auto *spinBox = child<QSpinBox>(page, "uploadSpinBox");

        QList<unsigned> saved;
        // Connected after the limit was set to 55, so the list holds typed values only.
        connect(account.data(), &Account::uploadLimitChanged, this, [&] { saved.append(account->uploadLimit()); });
        spinBox->setFocus();
        // With the old 55 selected, the first key replaces it instead of adding a digit to it.
        spinBox->selectAll();
        QTest::keyClicks(spinBox, QStringLiteral("1200"));
        // Each prefix of 1200 lies within 1 to 999999, so no keystroke is held back as incomplete:
        // four keys, four saves.
        QCOMPARE(saved, (QList<unsigned>{ 1, 12, 120, 1200 }));
        QCOMPARE(storedValue(account, QStringLiteral("networkUploadLimit")).toUInt(), 1200u);
        QCOMPARE(storedValue(account, QStringLiteral("networkUploadLimitSetting")).toInt(), 1);
    }

    // A change on one account's page leaves every other account alone.
    void testOtherAccountsUntouched()
    {
        const auto mine = addAccount();
        const auto other = addAccount();
        LimitSpies spies(other);
        NetworkSettings page(mine);
        child<QRadioButton>(page, "downloadLimitRadioButton")->click();
        child<QSpinBox>(page, "downloadSpinBox")->setValue(42);
        QCOMPARE(mine->downloadLimit(), 42u);
        // The spies hang on the other account, so a single signal from any of its four limit
        // properties would fail this.
        QCOMPARE(spies.total(), 0);
        QCOMPARE(other->downloadLimitSetting(), LimitSetting::NoLimit);
        QVERIFY(!storedValue(other, QStringLiteral("networkDownloadLimit")).isValid());
    }

    // The proxy group stays hidden in this product, and so does the localhost note, also with
    // an account on localhost.
    void testProxyGroupHidden()
    {
        NetworkSettings page(addAccount(QStringLiteral("localhost")));
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page, Test::windowWaitMs));
        // isHidden() tells whether the widget itself was hidden, regardless of its parents. The
        // note is therefore checked on its own and not merely as part of a hidden group.
        QVERIFY(child<QWidget>(page, "proxyGroupBox")->isHidden());
        QVERIFY(child<QWidget>(page, "labelLocalhost")->isHidden());
        QVERIFY(child<QWidget>(page, "manualSettings")->isHidden());
    }

    // The hidden group's slots: the localhost note looks at every account, a manual choice
    // without a host falls back to no proxy when the page is shown, and the choice is saved.
    void testProxySlots()
    {
        // A page of an account away from localhost that the manager does not hold.
        auto away = Test::accountOnTestServer(_fixture->server);
        // Not added through addAccount(), so cleanup() does not know this account; the local
        // pointer keeps it alive.
        away->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
        NetworkSettings awayPage(away);
        child<QRadioButton>(awayPage, "manualProxyRadioButton")->setChecked(true);
        // Calling by name reaches the slot without a visible control. It runs directly, being on
        // the same thread, so the result can be checked on the next line; false would mean that no
        // such slot exists.
        QVERIFY(QMetaObject::invokeMethod(&awayPage, "checkAccountLocalhost"));
        QVERIFY(child<QLabel>(awayPage, "labelLocalhost")->isHidden());
        addAccount(QStringLiteral("localhost"));
        // The page's own account is still away from localhost; the newly managed one alone makes
        // the note appear. The page is never shown, so isVisible() could not tell the difference.
        QVERIFY(QMetaObject::invokeMethod(&awayPage, "checkAccountLocalhost"));
        QVERIFY(!child<QLabel>(awayPage, "labelLocalhost")->isHidden());

        const auto account = addAccount();
        NetworkSettings page(account);
        auto *manual = child<QRadioButton>(page, "manualProxyRadioButton");
        auto *note = child<QLabel>(page, "labelLocalhost");
        manual->setChecked(true);

        // The host field was never filled in, so the manual choice marks it with a red border.
        QVERIFY(QMetaObject::invokeMethod(&page, "checkEmptyProxyHost"));
        QCOMPARE(child<QWidget>(page, "hostLineEdit")->styleSheet(), QStringLiteral("border: 1px solid red"));

        child<QRadioButton>(page, "systemProxyRadioButton")->setChecked(true);
        QVERIFY(QMetaObject::invokeMethod(&page, "saveProxySettings"));
        QCOMPARE(account->proxyType(), QNetworkProxy::DefaultProxy);
        QCOMPARE(storedValue(account, QStringLiteral("networkProxyType")).toInt(), int(QNetworkProxy::DefaultProxy));

        // Manual is chosen again with the host still empty. This time no save is invoked by hand:
        // showing the page must select "no proxy" and also write it to the account and the file,
        // replacing the DefaultProxy saved above.
        manual->setChecked(true);
        page.show();
        QVERIFY(child<QRadioButton>(page, "noProxyRadioButton")->isChecked());
        QCOMPARE(account->proxyType(), QNetworkProxy::NoProxy);
        QCOMPARE(storedValue(account, QStringLiteral("networkProxyType")).toInt(), int(QNetworkProxy::NoProxy));
        // Hidden even though the manager still holds the localhost account added above.
        QVERIFY(note->isHidden());
    }
};

QTEST_MAIN(TestNetworkSettings)
#include "tst_networksettings.moc"
