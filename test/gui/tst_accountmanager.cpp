/*
 * Runs the process-wide AccountManager against an on-disk settings file, an in-memory keychain
 * and, where signing in or revoking matters, a local test server, then checks what each of them
 * holds. Most tests write the Accounts group themselves, call restore() and compare the loaded
 * accounts; some then save and read the file again through a separate QSettings. The manager, the
 * file and the keychain outlive a single test: cleanup() empties the manager and the keychain,
 * while writeAccounts() replaces the stored list. The last two tests change state that lasts for
 * the rest of the process, so their place at the end matters.
 */
#include "abstractcredentials.h"
#include "accountmanager.h"
#include "accountserverfixture.h"
#include "accountstate.h"
#include "certificateauthority.h"
#include "certificatechain.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "dummycredentials.h"
#include "fakenetwork.h"
#include "guitestsupport.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "testserver.h"
#include "testserveraccount.h"
#include "theme.h"
#include "tlsidentity.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;

namespace {
using Op = Test::InMemoryKeychainStore::Operation;
using Groups = QMap<QString, QVariantMap>;

// Asks ConfigFile anew on each call, so the path is first worked out after initTestCase() has
// prepared the folders. A path held in a namespace-level constant would be fixed before that.
QString configPath()
{
    return ConfigFile().configFile();
}

// Replaces the "Accounts" group of the configuration file with groups (id -> key -> value).
void writeAccounts(const Groups &groups, int version = AccountManager::MaxAccountsVersion)
{
    QSettings settings(configPath(), QSettings::IniFormat);
    // Removing the group drops each account an earlier test or data row left in the file. With an
    // empty groups argument only the version key remains, which is the "no accounts" case.
    settings.remove(QStringLiteral("Accounts"));
    settings.beginGroup(QStringLiteral("Accounts"));
    // This is the version of the list as a whole. Each account group may carry a "version" key of
    // its own, and the two are checked separately: see testRestoreResults() for the list and
    // testTooNewAccountIsSkippedAndItsIdReserved() for a single group.
    settings.setValue(QStringLiteral("version"), version);
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        settings.beginGroup(group.key());
        for (auto it = group.value().cbegin(); it != group.value().cend(); ++it) {
            // A slash in a key opens a further sub-group: "General/CaCertificates" of account 0 is
            // stored as Accounts/0/General/CaCertificates, and storedValue() finds it under the
            // same combined name.
            settings.setValue(it.key(), it.value());
        }
        settings.endGroup();
    }
    settings.endGroup();
    settings.sync();
}

// A missing key gives an invalid QVariant, which converts to 0, false or an empty string. Where
// absence itself is the point, use hasStoredKey() instead.
QVariant storedValue(const QString &id, const QString &key)
{
    QSettings settings(configPath(), QSettings::IniFormat);
    return settings.value(QStringLiteral("Accounts/%1/%2").arg(id, key));
}

bool hasStoredKey(const QString &id, const QString &key)
{
    QSettings settings(configPath(), QSettings::IniFormat);
    return settings.contains(QStringLiteral("Accounts/%1/%2").arg(id, key));
}

// QSettings knows a group only through the keys in it, so a group whose last key was removed is no
// longer listed and counts as gone.
bool hasStoredGroup(const QString &id)
{
    QSettings settings(configPath(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Accounts"));
    return settings.childGroups().contains(id);
}

// The smallest group the tests use for an account that loads as web-flow user alice. Tests vary it
// with insert(), which replaces a key that is already there, so inserting "version" 14 overrides
// the 13 given here.
QVariantMap webflowGroup(const QString &url = QStringLiteral("https://cloud.example.com"))
{
    return { { QStringLiteral("url"), url },
             { QStringLiteral("authType"), QStringLiteral("webflow") },
             { QStringLiteral("webflow_user"), QStringLiteral("alice") },
             { QStringLiteral("dav_user"), QStringLiteral("alice") },
             { QStringLiteral("version"), 13 } };
}

AccountManager *manager()
{
    return AccountManager::instance();
}

// A new account as set up in this run, before it has an id.
AccountPtr newAccount(const QString &url)
{
    auto account = Account::create();
    account->setUrl(QUrl(url));
    account->setCredentials(new DummyCredentials);
    return account;
}

// Gives a null pointer for no account as well as for several, so a QVERIFY on the result also
// checks that exactly one account was loaded.
AccountPtr onlyAccount()
{
    const auto accounts = manager()->accounts();
    return accounts.size() == 1 ? accounts.first()->account() : AccountPtr();
}

// Credentials that note whether the account was marked for removal when they were asked to
// forget their secrets.
class RemovalAwareCredentials : public Test::TestCredentials
{
public:
    RemovalAwareCredentials()
        : TestCredentials([] { return new Test::MarkingAccessManager; }, QStringLiteral("alice"))
    {
    }
    // Only records the flag and does not call the base class. The value is read at the moment of
    // the call, because the order of marking and forgetting is what the test is after.
    void forgetSensitiveData() override { forgotWhileBeingRemoved = _account->isBeingRemoved(); }
    // Empty until forgetSensitiveData() runs, so "never asked" and "asked before the account was
    // marked" both differ from the expected true.
    std::optional<bool> forgotWhileBeingRemoved;
};

// A user with an app password for this device and one for another device.
bool addUserOfTwoDevices(TestServer::Server &server, const QString &user)
{
    // Stops before adding app passwords if the user could not be created; callers wrap the call in
    // QVERIFY, so the test ends there.
    if (!server.state().addUser(user, "secret")) {
        return false;
    }
    server.state().addAppPassword(user, "app-password-of-this-device");
    server.state().addAppPassword(user, "app-password-of-another-device");
    return true;
}

// The identity is generated on the first call and kept, so each call returns the same certificate.
// The tests compare both the certificate and its PEM text across calls, which a freshly generated
// one would not match.
QSslCertificate testCertificate()
{
    static const TestServer::TlsIdentity identity = [] {
        QString error;
        auto made = TestServer::TlsIdentity::generate(&error);
        if (!made.isValid()) {
            // QVERIFY returns without a value and so cannot be used in a function that returns
            // one; qFatal ends the whole run instead.
            qFatal("No test certificate: %s", qPrintable(error));
        }
        return made;
    }();
    return identity.certificate;
}
} // namespace

// The saved accounts: the stored form of one account (load, save, network settings), restoring
// the list with its skipped groups, ids, look-ups, deletion and the flags derived from the list.
class TestAccountManager : public QObject
{
    Q_OBJECT

    Test::InMemoryKeychainStore _keychain;

    // Restores the file's accounts and waits for the keychain reads the load started.
    AccountManager::AccountsRestoreResult restore()
    {
        // The result is taken before any event runs, so it is the manager's immediate answer and
        // does not depend on the keychain.
        const auto result = manager()->restore();
        // Two passes over the event queue: the second handles what the first one posted. Tests
        // that need a value read from the keychain still poll for it with QTRY_COMPARE.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return result;
    }

private slots:
    // Has to come before any use of the configuration, since writeAccounts() deletes the whole
    // Accounts group from whichever file ConfigFile names.
    void initTestCase() { Test::isolateGuiUserFolders(); }

    void cleanup()
    {
        // Runs after each test and each data row, also after a failed one. shutdown() empties the
        // account list, without which the next restore() would add to accounts still loaded. The
        // settings file is left alone, so a test that reads stored accounts has to write them
        // first.
        manager()->shutdown();
        _keychain.entries.clear();
        _keychain.calls.clear();
    }

    // The stored user key takes part in the choice of the type: "dummy" beside webflow_user loads
    // as webflow, and so does a group with http_user and no authType at all. Only "dummy" without
    // a user key stays dummy, with an empty user.
    void testAuthTypeFromStoredKeys_data()
    {
        QTest::addColumn<QVariantMap>("keys");
        QTest::addColumn<QString>("authType");
        QTest::addColumn<QString>("user");

        const auto dummy = QStringLiteral("dummy");
        QTest::newRow("dummy with webflow_user") << QVariantMap{ { "authType", dummy }, { "webflow_user", "bob" } }
                                                 << "webflow"
                                                 << "bob";
        QTest::newRow("dummy without user keys") << QVariantMap{ { "authType", dummy } } << "dummy" << QString();
        QTest::newRow("empty with http_user") << QVariantMap{ { "http_user", "carol" } } << "webflow"
                                              << "carol";
        QTest::newRow("http becomes webflow") << QVariantMap{ { "authType", "http" }, { "http_user", "dave" } }
                                              << "webflow"
                                              << "dave";
        QTest::newRow("webflow kept") << QVariantMap{ { "authType", "webflow" }, { "webflow_user", "erin" } } << "webflow"
                                      << "erin";
    }

    void testAuthTypeFromStoredKeys()
    {
        QFETCH(QVariantMap, keys);
        QFETCH(QString, authType);
        QFETCH(QString, user);
        // Added to each row because a group without "url" is not loaded. The groups have no
        // "version" key either, and the load still succeeds.
        keys.insert(QStringLiteral("url"), QStringLiteral("https://cloud.example.com"));
        writeAccounts({ { QStringLiteral("0"), keys } });

        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const auto account = onlyAccount();
        QVERIFY(account);
        QCOMPARE(account->credentials()->authType(), authType);
        // The setting is asked for without a type prefix. For the row with authType "http", the
        // stored http_user "dave" has to be found as "user" of the converted web-flow account.
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), user);
    }

    // The conversion happens in memory; the next save writes the web-flow keys beside the old ones.
    void testHttpAccountSavedAsWebflow()
    {
        writeAccounts({ { QStringLiteral("0"),
                          { { "url", "https://cloud.example.com" }, { "authType", "http" }, { "http_user", "dave" },
                            { "http_certificatePath", "/tmp/c.p12" } } } });
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        // Still "http" after the load, which shows that restore() left the stored type alone and
        // that the change seen below comes from save().
        QCOMPARE(storedValue("0", "authType").toString(), QStringLiteral("http"));

        manager()->save(false);
        QCOMPARE(storedValue("0", "authType").toString(), QStringLiteral("webflow"));
        QCOMPARE(storedValue("0", "webflow_user").toString(), QStringLiteral("dave"));
        QCOMPARE(storedValue("0", "webflow_certificatePath").toString(), QStringLiteral("/tmp/c.p12"));
        QCOMPARE(storedValue("0", "http_user").toString(), QStringLiteral("dave"));
        // The group was written without a version, so this one was added by save().
        QCOMPARE(storedValue("0", "version").toInt(), 13);
    }

    // Checks each value three times over: as loaded into the account, as passed on to the
    // configuration, and as written back. The group is named 3 with no 0 to 2 before it, so the id
    // must come from the group's name and not from its position.
    void testStoredValuesLoadedAndSavedBack()
    {
        // Bytes that are not printable text have to pass through the INI file unchanged in both
        // directions.
        const QByteArray fingerprint("\x01\x02\x03", 3);
        auto group = webflowGroup();
        group.insert({ { "serverVersion", "30.0.1.2" },
                       { "serverColor", QColor(Qt::red) },
                       { "serverTextColor", QColor(Qt::white) },
                       { "serverHasValidSubscription", true },
                       { "desktopEnterpriseChannel", "enterprise" },
                       { "skipE2eeMetadataChecksumValidation", true },
                       { "displayName", "Alice A." },
                       { "encryptionCertificateSha256Fingerprint", fingerprint },
                       { "enforceUseHardwareTokenEncryption", true },
                       { "encryptionHardwareTokenDriverPath", "/usr/lib/softhsm/libsofthsm2.so" },
                       { "networkUploadLimitSetting", -1 },
                       { "networkDownloadLimitSetting", 1 },
                       { "networkDownloadLimit", 42 } });
        writeAccounts({ { QStringLiteral("3"), group } });

        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const auto account = onlyAccount();
        QCOMPARE(account->id(), QStringLiteral("3"));
        QCOMPARE(account->serverVersion(), QStringLiteral("30.0.1.2"));
        QCOMPARE(account->serverColorSetting(), QColor(Qt::red));
        QCOMPARE(account->serverTextColorSetting(), QColor(Qt::white));
        QVERIFY(account->serverHasValidSubscription());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Enterprise);
        QVERIFY(account->shouldSkipE2eeMetadataChecksumValidation());
        QCOMPARE(account->davDisplayName(), QStringLiteral("Alice A."));
        QCOMPARE(account->encryptionCertificateFingerprint(), fingerprint);
        QVERIFY(account->enforceUseHardwareTokenEncryption());
        QCOMPARE(account->encryptionHardwareTokenDriverPath(), QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"));
        // The stored -1 arrives as NoLimit and the stored 1 as ManualLimit; the figure 42 belongs
        // to the manual download limit.
        QCOMPARE(account->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        QCOMPARE(account->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(account->downloadLimit(), 42u);
        // The deprecated automatic limit is rewritten during the load, before any save.
        QCOMPARE(storedValue("3", "networkUploadLimitSetting").toInt(), 0);
        // The subscribed account's channel goes into the configuration.
        QVERIFY(ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));

        // Once the flag is reset, save() has to remove the key and not merely skip it: a leftover
        // true would switch the flag on again at the next load. The check uses hasStoredKey(), as
        // a stored false and a missing key read the same through storedValue().
        account->resetShouldSkipE2eeMetadataChecksumValidation();
        manager()->save(false);
        QVERIFY(!hasStoredKey("3", "skipE2eeMetadataChecksumValidation"));
        QCOMPARE(storedValue("3", "serverColor").value<QColor>(), QColor(Qt::red));
        QCOMPARE(storedValue("3", "encryptionCertificateSha256Fingerprint").toByteArray(), fingerprint);
        QCOMPARE(storedValue("3", "desktopEnterpriseChannel").toString(), QStringLiteral("enterprise"));
        QVERIFY(storedValue("3", "enforceUseHardwareTokenEncryption").toBool());
        QCOMPARE(storedValue("3", "encryptionHardwareTokenDriverPath").toString(), QStringLiteral("/usr/lib/softhsm/libsofthsm2.so"));
    }

    // Withdrawn approvals must not come back: the stored list follows the account's, also
    // when it becomes empty.
    void testApprovedCertificatesFollowTheAccount()
    {
        auto group = webflowGroup();
        // The stored form is the certificate's PEM text followed by one more newline. The save
        // below has to give back exactly these bytes.
        group.insert(QStringLiteral("General/CaCertificates"), QByteArray(testCertificate().toPem() + '\n'));
        writeAccounts({ { QStringLiteral("0"), group } });
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const auto account = onlyAccount();
        QCOMPARE(account->approvedCerts(), QList<QSslCertificate>{ testCertificate() });

        manager()->save(false);
        QCOMPARE(storedValue("0", "General/CaCertificates").toByteArray(), QByteArray(testCertificate().toPem() + '\n'));

        account->setApprovedCerts({});
        manager()->save(false);
        // Asks for the key itself, because an empty value left in the file would look the same as
        // no value through storedValue().
        QVERIFY(!hasStoredKey("0", "General/CaCertificates"));
    }

    // Follows one password through load, change and removal. The keychain answers through the
    // event loop, so each effect is polled for.
    void testProxyPasswordInKeychain()
    {
        writeAccounts({ { QStringLiteral("0"), webflowGroup(QStringLiteral("https://cloud.example.com:8443")) } });
        // The entry's name is user@host with the port, then the suffix: "alice" and
        // "cloud.example.com:8443" give this key. The password has to be in the keychain before
        // restore(), which starts the read.
        const auto key = QStringLiteral("alice@cloud.example.com:8443_proxy_password");
        const auto service = Theme::instance()->appName();
        _keychain.entries.insert({ service, key }, "pr0xy");

        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const auto account = onlyAccount();
        QTRY_COMPARE(account->proxyPassword(), QStringLiteral("pr0xy"));

        account->setProxyPassword(QStringLiteral("n3w"));
        manager()->save(false);
        QTRY_COMPARE(_keychain.entries.value({ service, key }), QByteArray("n3w"));

        // An empty password means "none": the next save deletes the keychain entry and does not
        // store an empty one.
        account->setProxyPassword(QString());
        // Created before the save, so that the message of the deletion that this save starts is
        // captured.
        Test::LogCapture log;
        manager()->save(false);
        QTRY_VERIFY(!_keychain.entries.contains({ service, key }));
        QTRY_VERIFY(log.hasMessage(QStringLiteral("Deleted proxy password from keychain")));
        // A second save finds no entry to delete; that is no warning.
        manager()->save(false);
        QTRY_VERIFY(log.hasMessage(QStringLiteral("Proxy password not found in keychain, can't delete")));
        // Comes after the wait for the "not found" message, so the answer to the second deletion
        // has already been handled when the log is searched for a warning.
        QVERIFY(!log.hasWarning(QStringLiteral("Failed to delete proxy password")));
    }

    void testLegacyGlobalLimits_data()
    {
        QTest::addColumn<int>("globalMode");
        QTest::addColumn<int>("expectedSetting");
        QTest::addColumn<unsigned>("expectedLimit");
        QTest::newRow("global manual limit adopted") << 1 << 1 << 10u;
        // The network step applies only settings other than 0; the account's own setter never
        // keeps the legacy value, so the account ends without a limit.
        QTest::newRow("global no limit") << 0 << 0 << 0u;
    }

    // The account stores -2, which refers to the global setting, and the global limit is 10 in
    // both rows. With global mode 1 the account ends with setting 1 and limit 10; with mode 0 it
    // ends with setting 0 and limit 0, so the stored 10 is not taken over.
    void testLegacyGlobalLimits()
    {
        QFETCH(int, globalMode);
        QFETCH(int, expectedSetting);
        QFETCH(unsigned, expectedLimit);
        ConfigFile config;
        config.setUseUploadLimit(globalMode);
        config.setUploadLimit(10);
        auto group = webflowGroup();
        group.insert(QStringLiteral("networkUploadLimitSetting"), -2);
        writeAccounts({ { QStringLiteral("0"), group } });

        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const auto account = onlyAccount();
        QCOMPARE(static_cast<int>(account->uploadLimitSetting()), expectedSetting);
        QCOMPARE(account->uploadLimit(), expectedLimit);
    }

    // A list version of 14 keeps out even a group whose own version is 13, and the result says
    // that something was skipped. A group without "url" is dropped quietly: the result stays a
    // plain success and only account 1 is loaded. Gaps between ids are kept, so 0 and 5 load as 0
    // and 5.
    void testRestoreResults_data()
    {
        QTest::addColumn<Groups>("groups");
        QTest::addColumn<int>("structureVersion");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QStringList>("loadedIds");

        QTest::newRow("no accounts") << Groups{} << 13 << int(AccountManager::AccountsNotFound) << QStringList{};
        QTest::newRow("structure too new") << Groups{ { "0", webflowGroup() } } << 14
                                           << int(AccountManager::AccountsRestoreSuccessWithSkipped) << QStringList{};
        // Each group is left before the next: the group without "url" does not swallow the next.
        QTest::newRow("group without url") << Groups{ { "0", { { "authType", "webflow" } } }, { "1", webflowGroup() } }
                                           << 13 << int(AccountManager::AccountsRestoreSuccess) << QStringList{ "1" };
        QTest::newRow("two accounts") << Groups{ { "0", webflowGroup() }, { "5", webflowGroup() } } << 13
                                      << int(AccountManager::AccountsRestoreSuccess) << QStringList{ "0", "5" };
    }

    void testRestoreResults()
    {
        QFETCH(Groups, groups);
        QFETCH(int, structureVersion);
        QFETCH(int, expected);
        QFETCH(QStringList, loadedIds);
        writeAccounts(groups, structureVersion);
        // Set up before restore(), which emits the signal while it runs.
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);

        QCOMPARE(int(restore()), expected);
        QStringList ids;
        for (const auto &state : manager()->accounts()) {
            ids.append(state->account()->id());
        }
        QCOMPARE(ids, loadedIds);
        // The signal comes exactly once in each row, also when nothing was found or everything was
        // skipped, so a listener can rely on it after any of these outcomes.
        QCOMPARE(initialized.count(), 1);
    }

    // The stored ids 0 and 2 leave 1 free. The first new account asks for 2 and gets 1; the next
    // has no wish, and with 0, 1 and 2 taken it gets 3.
    void testIdsHandedOut()
    {
        writeAccounts({ { QStringLiteral("0"), webflowGroup() }, { QStringLiteral("2"), webflowGroup() } });
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        // Both spies start after restore(), so the counts cover only the two accounts added below.
        QSignalSpy added(manager(), &AccountManager::accountAdded);
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);

        auto second = newAccount(QStringLiteral("https://other.example.com"));
        second->setProperty("id", QStringLiteral("2")); // taken: the smallest free id instead
        QCOMPARE(manager()->addAccount(second)->account()->id(), QStringLiteral("1"));
        QCOMPARE(manager()->addAccount(newAccount(QStringLiteral("https://third.example.com")))->account()->id(),
                 QStringLiteral("3"));
        QCOMPARE(added.count(), 2);
        QCOMPARE(initialized.count(), 0); // the list was not empty
    }

    // Adds to an empty list without a restore. The account gets id 0, and listeners hear of the
    // account itself before they hear that the list is ready.
    void testFirstAccountInitializesTheList()
    {
        QSignalSpy initialized(manager(), &AccountManager::accountListInitialized);
        QStringList order;
        connect(manager(), &AccountManager::accountAdded, this, [&order] { order << "added"; });
        connect(manager(), &AccountManager::accountListInitialized, this, [&order] { order << "initialized"; });
        QCOMPARE(manager()->addAccount(newAccount(QStringLiteral("https://cloud.example.com")))->account()->id(),
                 QStringLiteral("0"));
        // The lambdas refer to the local order list while the manager lives on, so they have to be
        // disconnected before the function ends.
        disconnect(manager(), nullptr, this, nullptr);
        QCOMPARE(order, (QStringList{ "added", "initialized" }));
    }

    void testAccountFromUserId_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("found");
        QTest::newRow("no port in id, any port") << "https://cloud.example.com:8443" << "alice@cloud.example.com" << true;
        QTest::newRow("matching port") << "https://cloud.example.com:8443" << "alice@cloud.example.com:8443" << true;
        QTest::newRow("other port") << "https://cloud.example.com:8443" << "alice@cloud.example.com:9443" << false;
        QTest::newRow("443 never appended") << "https://cloud.example.com:443" << "alice@cloud.example.com:443" << false;
        QTest::newRow("other user") << "https://cloud.example.com" << "bob@cloud.example.com" << false;
    }

    void testAccountFromUserId()
    {
        QFETCH(QString, url);
        QFETCH(QString, id);
        QFETCH(bool, found);
        writeAccounts({ { QStringLiteral("0"), webflowGroup(url) } });
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        // The look-up gives a null result when no account matches, which the conversion to bool
        // turns into the expected value.
        QCOMPARE(bool(manager()->accountFromUserId(id)), found);
    }

    void testShutdownSignalsInListOrder()
    {
        writeAccounts({ { QStringLiteral("0"), webflowGroup() }, { QStringLiteral("1"), webflowGroup() } });
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        // Copied before shutdown() empties the manager's list, so that the expected events can be
        // built from the same states in the same order.
        const auto states = manager()->accounts();
        QList<QPair<QString, AccountState *>> events;
        connect(manager(), &AccountManager::accountRemoved, this, [&events](AccountState *s) { events.append({ "removed", s }); });
        connect(manager(), &AccountManager::removeAccountFolders, this,
                [&events](AccountState *s) { events.append({ "folders", s }); });
        manager()->shutdown();
        disconnect(manager(), nullptr, this, nullptr);
        QVERIFY(manager()->accounts().isEmpty());
        // The two signals alternate: each account is finished, removal first and folders second,
        // before the next one starts. Two removals followed by two folder signals would fail.
        const QList<QPair<QString, AccountState *>> expected{ { "removed", states[0].data() },
                                                              { "folders", states[0].data() },
                                                              { "removed", states[1].data() },
                                                              { "folders", states[1].data() } };
        QCOMPARE(events, expected);
    }

    // Three accounts with the channels beta, stable and enterprise, of which only the first two
    // are subscribed. The configuration ends on stable: it wins over beta, and the unsubscribed
    // account's enterprise does not count.
    void testEnterpriseChannelOfSubscribedAccounts()
    {
        auto beta = webflowGroup();
        beta.insert({ { "serverHasValidSubscription", true }, { "desktopEnterpriseChannel", "beta" } });
        auto stable = webflowGroup();
        stable.insert({ { "serverHasValidSubscription", true }, { "desktopEnterpriseChannel", "stable" } });
        auto unsubscribed = webflowGroup();
        unsubscribed.insert({ { "desktopEnterpriseChannel", "enterprise" } });
        writeAccounts({ { "0", beta }, { "1", stable }, { "2", unsubscribed } });
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("stable"));

        for (const auto &state : manager()->accounts()) {
            // Leaves the unsubscribed account in place, so the checks below show that the flag and
            // the channel follow the subscribed accounts and not merely an empty list.
            if (state->account()->serverHasValidSubscription()) {
                manager()->deleteAccount(state.data());
            }
        }
        QVERIFY(!ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("invalid"));
    }

    // An older version kept the client certificate as a PKCS#12 bundle in the settings, its
    // private key with it. Loading the account moves certificate and key to the keychain, and
    // the file loses the bundle, also under the key of the older authentication type it was
    // converted from; the next load signs in with the keychain's copy. A keychain that refuses
    // keeps the bundle in the file for the next load. Either way the account signs in to a
    // server that requires the certificate.
    void testClientCertBundleLeavesTheSettings_data()
    {
        QTest::addColumn<QString>("refusedEntry"); // user part of the entry the keychain refuses
        QTest::addColumn<bool>("moved");
        QTest::newRow("keychain takes it") << QString() << true;
        // Only the private key's entry is refused. The move has to count as failed as a whole: the
        // bundle and its password both stay where they were.
        QTest::newRow("key refused") << QStringLiteral("alice_clientKeyPEM") << false;
    }
    void testClientCertBundleLeavesTheSettings()
    {
        QFETCH(QString, refusedEntry);
        QFETCH(bool, moved);
        Test::InMemoryKeychainStore keychain;
        // The test works with a keychain of its own, because cleanup() clears entries and calls
        // but not a refusal set with failKey(). The guard puts _keychain back even when a check
        // returns early, and, being declared after the local keychain, it runs before that one is
        // destroyed.
        const auto restoreKeychain = qScopeGuard([this] { _keychain.install(); });
        const TestServer::CertificateAuthority authority;
        QVERIFY(authority.isValid());
        QTemporaryDir folder;
        // Contains a letter outside ASCII; the keychain entry below holds the password as UTF-8
        // bytes, and the load has to open the bundle with it.
        const QString password = QStringLiteral("pässwort");
        QFile bundleFile(Test::makeClientCertBundle(authority, folder.path(), password));
        QVERIFY(bundleFile.open(QIODevice::ReadOnly));
        const QByteArray bundle = bundleFile.readAll();
        Test::AccountServerFixture gated;
        // The server requires a client certificate, so reaching the connected state further down
        // shows that the account really presented one.
        gated.server.requireClientCertificates(QSslCertificate::fromData(authority.certificatePem()));
        QString error;
        QVERIFY2(gated.start(&error, true), qPrintable(error));

        const QString url = gated.server.url().toString();
        // Uses the older http keys, so the bundle also goes through the conversion to webflow. The
        // server's own certificate is stored under the key that fills approvedCerts().
        writeAccounts({ { QStringLiteral("0"),
                          { { "url", url },
                            { "authType", "http" },
                            { "http_user", "alice" },
                            { "dav_user", "alice" },
                            { "http_clientCertPkcs12", bundle },
                            { "General/CaCertificates", gated.server.certificate().toPem() },
                            { "version", 13 } } } });
        // Named after the settings' first use, which gives the application its name.
        const auto entry = [&url](const QString &userPart) {
            return Test::InMemoryKeychainStore::Entry{ Theme::instance()->appName(),
                                                       AbstractCredentials::keychainKey(url, userPart, QStringLiteral("0"), QString()) };
        };
        // The load finds two entries: the sign-in secret under the plain user name and the
        // password that opens the bundle under its own suffix.
        keychain.entries.insert(entry(QStringLiteral("alice")), "secret");
        keychain.entries.insert(entry(QStringLiteral("alice_clientCertPassword")), password.toUtf8());
        if (!refusedEntry.isEmpty()) {
            keychain.failKey(entry(refusedEntry).second, Platform::KeychainReply::AccessDenied);
        }

        // When the move succeeds, a second round loads the account again, now without a bundle in
        // the file, so it can connect only with what the keychain holds. When the key is refused,
        // one round is enough to see that everything was kept.
        for (int load = 1; load <= (moved ? 2 : 1); ++load) {
            QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
            const auto state = manager()->accounts().value(0);
            QVERIFY(state);
            QTRY_VERIFY2_WITH_TIMEOUT(state->isConnected(), qPrintable(QStringLiteral("load %1").arg(load)), 20000);
            manager()->save(false);
            // Empties the list before the next round, so that accounts().value(0) is the newly
            // loaded account.
            manager()->shutdown();

            QFile settings(configPath());
            QVERIFY(settings.open(QIODevice::ReadOnly));
            // Searches the raw text of the file for the name without its prefix, so that a copy
            // left under either the http or the webflow key is found.
            QCOMPARE(!settings.readAll().contains("clientCertPkcs12"), moved);
            QCOMPARE(hasStoredKey("0", "http_clientCertPkcs12"), !moved);
            // The password is of use only together with the bundle: it goes when the bundle goes,
            // and it stays when the next load still has to open the bundle.
            QCOMPARE(keychain.entries.contains(entry(QStringLiteral("alice_clientCertPassword"))), !moved);
        }
    }

    // Deleting removes everything kept for the account: its secrets (the account marked as being
    // removed first, so certificates go too), the proxy password, the cookie file, the settings
    // group, and the app password on the server.
    void testDeleteAccountRemovesWhatWasKept()
    {
        QTemporaryDir root;
        TestServer::Server server(root.path());
        server.state().addUser(QStringLiteral("alice"), "secret");
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        // The test keeps its own pointer to the account, so the id, the cookie path and the
        // credentials can still be asked after the manager has dropped it.
        auto account = Test::accountOnTestServer(server);
        auto *credentials = new RemovalAwareCredentials;
        account->setCredentials(credentials);
        account->setProxyPassword(QStringLiteral("pr0xy"));
        auto *state = manager()->addAccount(account);
        manager()->save(false);
        const auto service = Theme::instance()->appName();
        const QString proxyKey = account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
        // Waits until the entry has really been written; only then does its absence after the
        // deletion mean anything. The group check below serves the same purpose for the settings
        // file.
        QTRY_VERIFY(_keychain.entries.contains({ service, proxyKey }));
        QVERIFY(hasStoredGroup(account->id()));
        QFile cookies(account->cookieJarPath());
        // Opening for writing creates an empty file. Without it the later check that the cookie
        // file is gone would pass even if nothing had been deleted.
        QVERIFY(cookies.open(QIODevice::WriteOnly));
        cookies.close();

        QStringList signalOrder;
        connect(manager(), &AccountManager::accountSyncConnectionRemoved, this, [&] { signalOrder << "sync"; });
        connect(manager(), &AccountManager::accountRemoved, this, [&] { signalOrder << "removed"; });
        manager()->deleteAccount(state);
        disconnect(manager(), nullptr, this, nullptr);

        QCOMPARE(signalOrder, (QStringList{ "sync", "removed" }));
        QCOMPARE(credentials->forgotWhileBeingRemoved, std::optional<bool>(true));
        QVERIFY(!QFile::exists(account->cookieJarPath()));
        QVERIFY(!hasStoredGroup(account->id()));
        QTRY_VERIFY(!_keychain.entries.contains({ service, proxyKey }));
        // The request to the server goes out asynchronously, so it is polled for, while the cookie
        // file and the settings group are already gone when deleteAccount() returns.
        QTRY_VERIFY(!Test::requestsOf(server, "DELETE").isEmpty());
        QCOMPARE(Test::requestsOf(server, "DELETE").first().path, QStringLiteral("/ocs/v2.php/core/apppassword"));

        // A state that is not listed changes nothing.
        QSignalSpy removed(manager(), &AccountManager::accountRemoved);
        manager()->deleteAccount(state);
        QCOMPARE(removed.count(), 0);
    }

    // Removing an account signed in through the browser revokes its app password on the
    // server, authenticated by it: the server accepts it no more; the user's other devices
    // keep theirs.
    void testRemovalRevokesTheAppPassword()
    {
        QTemporaryDir root;
        TestServer::Server server(root.path());
        // The user name has letters outside ASCII, so the request that revokes the password has to
        // encode the name in the way the server decodes it.
        const QString user = QStringLiteral("\u00e9t\u00e9");
        QVERIFY(addUserOfTwoDevices(server, user));
        QVERIFY2(server.start(), qPrintable(server.errorString()));

        auto account = AccountManager::createAccount();
        account->setUrl(server.url());
        account->setDavUser(user);
        account->setCredentials(new WebFlowCredentials(user, QStringLiteral("app-password-of-this-device")));
        Test::LogCapture log;
        // Removed right after being added, without waiting for a connection: the revocation has to
        // work from the credentials the account already holds.
        manager()->deleteAccount(manager()->addAccount(account));
        // The message is the sign that the server's answer has been handled; the server's state is
        // looked at only after that.
        QTRY_VERIFY(log.hasMessage(
            QStringLiteral("AppToken for user: %1:%2 has been removed.").arg(user).arg(server.url().port())));
        QVERIFY(!server.state().isAppPassword(user, "app-password-of-this-device"));
        QVERIFY(!server.state().authenticate(user, "app-password-of-this-device"));
        QVERIFY(server.state().isAppPassword(user, "app-password-of-another-device"));
    }

    // An account as a restarted program holds it (restored from the settings, its app password
    // read back from the keychain) removed from the tray's account menu: the app password is
    // revoked before the sign-out forgets it. Whatever the server answers, the removal
    // completes; a refusal, and an app password no longer known, are said once in the log and
    // to the user.
    void testTrayRemovalOfARestoredAccount_data()
    {
        QTest::addColumn<bool>("signedOutBefore");
        QTest::addColumn<int>("refusal"); // the server's answer instead of its own; 0: its own
        QTest::newRow("revoked") << false << 0;
        QTest::newRow("the server refuses") << false << 500;
        QTest::newRow("signed out before") << true << 0;
    }
    // "Revoked" expects one DELETE answered with 200 and no notice. "The server refuses" expects
    // one DELETE answered with 500, one notice, and a password that still works. "Signed out
    // before" expects no DELETE, as the password is already forgotten, but again one notice and a
    // working password.
    void testTrayRemovalOfARestoredAccount()
    {
        QFETCH(bool, signedOutBefore);
        QFETCH(int, refusal);
        QTemporaryDir root;
        TestServer::Server server(root.path());
        // The name has a character beyond 16 bits and letters written as e plus a combining
        // accent. If a step on the way normalised the text, it would name a different user than
        // the one stored on the server.
        const QString user = QStringLiteral("\U0001F389 e\u0301te\u0301");
        QVERIFY(addUserOfTwoDevices(server, user));
        // The rule answers the matching DELETE with the given status in place of the server's own
        // handling, so the app password stays valid on the server.
        if (refusal != 0) {
            TestServer::FaultRule refused;
            refused.method = "DELETE";
            refused.pathGlob = QStringLiteral("/ocs/v2.php/core/apppassword");
            refused.status = refusal;
            server.state().addFault(refused);
        }
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString url = server.url().toString();
        writeAccounts({ { QStringLiteral("0"),
                          { { "url", url }, { "authType", "webflow" }, { "webflow_user", user },
                            { "dav_user", user }, { "version", 13 } } } });
        const Test::InMemoryKeychainStore::Entry secret{
            Theme::instance()->appName(), AbstractCredentials::keychainKey(url, user, QStringLiteral("0"), QString())
        };
        _keychain.entries.insert(secret, "app-password-of-this-device");
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        const AccountStatePtr state = manager()->accounts().value(0);
        QVERIFY(state);
        // The connection shows that the app password has been read back from the keychain, which
        // the removal depends on.
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 20000);
        auto *model = UserModel::instance();
        QCOMPARE(model->rowCount(), 1);
        if (signedOutBefore) {
            model->logout(0);
        }

        // The spy and the log start after the optional logout, so that the counts below belong to
        // the removal alone.
        QSignalSpy notRevoked(manager(), &AccountManager::appPasswordNotRevoked);
        Test::LogCapture log;
        // Has to be armed before removeAccount(), which asks for confirmation and goes on only
        // after the button is pressed.
        Test::pressOnNextMessageBox(QStringLiteral("Remove connection"));
        model->removeAccount(0);
        // The list, the tray's model and the settings group are checked at once, without waiting
        // for the server: the removal does not depend on its answer.
        QVERIFY(manager()->accounts().isEmpty());
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!hasStoredGroup(QStringLiteral("0")));
        QTRY_VERIFY(!_keychain.entries.contains(secret));
        const bool revoked = !signedOutBefore && refusal == 0;
        if (!signedOutBefore) {
            QTRY_COMPARE(Test::requestsOf(server, "DELETE").size(), 1);
            QCOMPARE(Test::requestsOf(server, "DELETE").first().status, revoked ? 200 : refusal);
            // Waits for the one log line that reports the outcome of the request, whichever way it
            // went; after it the server's answer has been handled.
            QTRY_COMPARE(log.countContaining(QStringLiteral("AppToken ")), 1);
        }
        QTRY_COMPARE(notRevoked.count(), revoked ? 0 : 1);
        QCOMPARE(server.state().authenticate(user, "app-password-of-this-device"), !revoked);
        QVERIFY(server.state().authenticate(user, "app-password-of-another-device"));
        if (!revoked) {
            // The notice has to name the account. Its state is still held here, so the user and
            // host can be read although the manager no longer lists it.
            QVERIFY2(notRevoked.first().first().toString().contains(state->account()->userIdAtHostWithPort()),
                     qPrintable(notRevoked.first().first().toString()));
        }
        // The two phrases are added up because a row may log either of them: the sum has to be
        // exactly 1 when the password was not revoked and 0 when it was.
        QCOMPARE(log.countContaining(QStringLiteral("AppToken remove failed"))
                     + log.countContaining(QStringLiteral("is not revoked")),
                 revoked ? 0 : 1);
        // Counted once more at the end, so that a second request sent in the meantime would show.
        QCOMPARE(Test::requestsOf(server, "DELETE").size(), signedOutBefore ? 0 : 1);
    }

    // Kept last: a skipped id stays reserved for the rest of the process.
    void testTooNewAccountIsSkippedAndItsIdReserved()
    {
        auto tooNew = webflowGroup();
        tooNew.insert(QStringLiteral("version"), 14);
        writeAccounts({ { QStringLiteral("0"), tooNew }, { QStringLiteral("1"), webflowGroup() } });
        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccessWithSkipped);
        QCOMPARE(onlyAccount()->id(), QStringLiteral("1"));

        // Id 0 is not in the loaded list, but its group is still in the file. Giving it to the new
        // account would make the next save write over that group, so with 1 in use the new account
        // gets 2.
        QCOMPARE(manager()->addAccount(newAccount(QStringLiteral("https://new.example.com")))->account()->id(),
                 QStringLiteral("2"));
        // The newer client's group is left as it was.
        QCOMPARE(storedValue("0", "version").toInt(), 14);
    }

    // Last: the migration phase only rises, for the rest of the process. While the unbranded
    // client's settings are taken over, its proxy password is read from its keychain service.
    void testProxyPasswordOfTheUnbrandedClient()
    {
        writeAccounts({ { QStringLiteral("0"), webflowGroup(QStringLiteral("https://cloud.example.com:8443")) } });
        const auto key = QStringLiteral("alice@cloud.example.com:8443_proxy_password");
        // Both services hold an entry under the same key with different values, so the password
        // that arrives tells which service was read.
        _keychain.entries.insert({ ConfigFile::unbrandedAppName(), key }, "unbranded");
        _keychain.entries.insert({ Theme::instance()->appName(), key }, "branded");
        // Set before restore(), because the load decides which keychain service to read from.
        // cleanup() does not set the phase back.
        ConfigFile().setMigrationPhase(ConfigFile::RestoringAccounts);
        QVERIFY(ConfigFile().isUnbrandedToBrandedMigrationInProgress());

        QCOMPARE(restore(), AccountManager::AccountsRestoreSuccess);
        QTRY_COMPARE(onlyAccount()->proxyPassword(), QStringLiteral("unbranded"));
    }
};

// Creates the application object, which the message box in the tray test needs, and runs the
// private slots in the order they are declared. The two tests kept at the end rely on that order.
QTEST_MAIN(TestAccountManager)
#include "tst_accountmanager.moc"
