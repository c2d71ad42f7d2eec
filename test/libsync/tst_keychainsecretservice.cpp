#include "keychainchunk.h"

#include "account.h"
#include "configfile.h"
#include "httptestcredentials.h"
#include "inmemorykeychainstore.h"
#include "secretscan.h"
#include "testkeyring.h"
#include "testutils.h"
#include "theme.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
namespace Keyring = Test::TestKeyring;

namespace {
QByteArray testCert(const QString &name)
{
    QFile file(qEnvironmentVariable("TDC_TEST_CERTS_DIR") + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An account of anna at the server whose HTTP credentials are loaded from the keychain.
struct HttpAccount
{
    AccountPtr account = Account::create();
    Test::HttpTestCredentials *credentials = new Test::HttpTestCredentials;

    HttpAccount()
    {
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/")));
        // Known user id: loading the credentials then starts no request to the (unreachable)
        // server, which would outlive the test holding the account.
        account->setDavUser(QStringLiteral("anna"));
        account->setProperty("id", QStringLiteral("7"));
        account->setCredentials(credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("anna"));
    }

    bool load()
    {
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        return fetched.wait(10000);
    }
};

// The names the HTTP credentials' entries have; the older form leaves the account id out.
QString httpEntry(const QString &userPart, bool olderForm = false)
{
    return QCoreApplication::applicationName() + QStringLiteral("_anna") + userPart
        + QStringLiteral(":https://cloud.example/") + (olderForm ? QString() : QStringLiteral(":7"));
}
} // namespace

// Secrets through QtKeychain and a Secret Service of the test's own (see with-keyring.sh),
// without the in-memory store of the other tests.
class TestKeychainSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString reason = Keyring::notPrivateReason();
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
        Test::isolateUserFolders();
        // Named as in the program (the settings file does it on first use): entry names carry it.
        QCoreApplication::setApplicationName(Theme::instance()->appName());
    }

    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("password") << QByteArray("pässword");
        QByteArray certificate;
        for (int i = 0; i < 5000; ++i) {
            certificate += char('A' + i % 26);
        }
        QTest::newRow("three entries") << certificate;
    }
    void roundTrip()
    {
        QFETCH(QByteArray, secret);
        const QString key = QStringLiteral("secret-") + QString::fromLatin1(QTest::currentDataTag());

        KeychainChunk::WriteJob write(key, secret);
        QVERIFY2(write.exec(), qPrintable(write.errorString()));

        KeychainChunk::ReadJob read(key);
        QVERIFY2(read.exec(), qPrintable(read.errorString()));
        QCOMPARE(read.binaryData(), secret);

        // A shorter value replaces the whole run of entries.
        QVERIFY(KeychainChunk::WriteJob(key, QByteArray("short")).exec());
        KeychainChunk::ReadJob readShort(key);
        QVERIFY(readShort.exec());
        QCOMPARE(readShort.binaryData(), QByteArray("short"));

        KeychainChunk::DeleteJob remove(key);
        QVERIFY2(remove.exec(), qPrintable(remove.errorString()));
        KeychainChunk::ReadJob readDeleted(key);
        QVERIFY(!readDeleted.exec());
        QCOMPARE(readDeleted.error(), Platform::KeychainReply::EntryNotFound);
    }

    // Accounts of two configuration folders with the same user, server and id keep apart
    // secrets: neither reads, overwrites nor removes the other's. The default folder keeps the
    // entry names its accounts stored before.
    void configurationFoldersKeepApartSecrets()
    {
        const QString defaultFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const auto restore = qScopeGuard([&defaultFolder] { ConfigFile::setConfDir(defaultFolder); });
        QTemporaryDir other;
        const QList<QPair<QString, QString>> folders = {
            {defaultFolder, QStringLiteral("default-secret")},
            {other.filePath(QStringLiteral("first")), QStringLiteral("first-secret")},
            {other.filePath(QStringLiteral("Übersicht/🎉 été")), QStringLiteral("second-secret")},
        };
        const auto appPasswordIn = [](const QString &folder) {
            ConfigFile::setConfDir(folder);
            HttpAccount account;
            account.load();
            QSignalSpy retrieved(account.account.data(), &Account::appPasswordRetrieved);
            account.account->retrieveAppPassword();
            return retrieved.wait(10000) ? retrieved.first().first().toString() : QStringLiteral("(none)");
        };
        QStringList keys;
        for (const auto &[folder, secret] : folders) {
            QVERIFY(ConfigFile::setConfDir(folder));
            HttpAccount account;
            QVERIFY(account.load());
            const QString key = AbstractCredentials::keychainKey(QStringLiteral("https://cloud.example/"),
                                                                 QStringLiteral("anna_app-password"),
                                                                 QStringLiteral("7"), QString());
            account.account->writeAppPasswordOnce(secret);
            QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(key).data, secret.toUtf8(), 10000);
            keys.append(key);
        }
        QCOMPARE(keys.first(), QCoreApplication::applicationName() + QStringLiteral("_anna_app-password:https://cloud.example/:7"));
        QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), folders.size());
        for (const auto &[folder, secret] : folders) {
            QCOMPARE(appPasswordIn(folder), secret);
        }

        // Removing the account of one folder leaves the others' secrets.
        QVERIFY(ConfigFile::setConfDir(folders.at(1).first));
        HttpAccount removed;
        QVERIFY(removed.load());
        removed.account->deleteAppPassword();
        QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(keys.at(1)).error, Platform::KeychainReply::EntryNotFound, 10000);
        QCOMPARE(appPasswordIn(folders.at(1).first), QString());
        QCOMPARE(appPasswordIn(folders.at(0).first), folders.at(0).second);
        QCOMPARE(appPasswordIn(folders.at(2).first), folders.at(2).second);
    }

    // Entries of an earlier version (without the account id) are read, stored again under
    // the current names and removed; forgetting removes the password.
    void httpCredentialsMoveToCurrentEntries()
    {
        const QByteArray certificate = testCert(QStringLiteral("client.pem"));
        const QByteArray key = testCert(QStringLiteral("client.key"));
        QVERIFY(!certificate.isEmpty() && !key.isEmpty());
        const QString certificatePart = QStringLiteral("_clientCertificatePEM");
        const QString keyPart = QStringLiteral("_clientKeyPEM");
        QCOMPARE(Keyring::write(httpEntry(QString(), true), "päss").error, Platform::KeychainReply::NoError);
        QCOMPARE(Keyring::write(httpEntry(certificatePart, true), certificate).error, Platform::KeychainReply::NoError);
        QCOMPARE(Keyring::write(httpEntry(keyPart, true), key).error, Platform::KeychainReply::NoError);

        HttpAccount older;
        QVERIFY(older.load());
        QVERIFY(older.credentials->ready());
        QCOMPARE(older.credentials->password(), QStringLiteral("päss"));
        QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(httpEntry(QString(), true)).error,
                                  Platform::KeychainReply::EntryNotFound, 10000);
        for (const QString &part : {certificatePart, keyPart}) {
            QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(httpEntry(part, true)).error, Platform::KeychainReply::EntryNotFound,
                                      10000);
        }
        QCOMPARE(Keyring::read(httpEntry(QString())).data, QByteArray("päss"));
        QCOMPARE(QSslCertificate(Keyring::read(httpEntry(certificatePart)).data), QSslCertificate(certificate));
        QVERIFY(!Keyring::read(httpEntry(keyPart)).data.isEmpty());

        HttpAccount current;
        QVERIFY(current.load());
        QVERIFY(current.credentials->ready());
        QCOMPARE(current.credentials->password(), QStringLiteral("päss"));

        current.credentials->forgetSensitiveData();
        QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(httpEntry(QString())).error, Platform::KeychainReply::EntryNotFound,
                                  10000);
        QCOMPARE(QSslCertificate(Keyring::read(httpEntry(certificatePart)).data), QSslCertificate(certificate));
        HttpAccount afterForget;
        QVERIFY(afterForget.load());
        QVERIFY(!afterForget.credentials->ready());
        QVERIFY(afterForget.credentials->readError().isEmpty()); // missing, not unreadable
    }

    // Copies an older client kept in plain text in the settings file (the keychain library's
    // insecure fallback) go with their entries, at sign-in and when the account is removed;
    // the secret itself never lands there.
    void httpCredentialsRemoveFallbackCopies()
    {
        QCOMPARE(Keyring::write(httpEntry(QString(), true), "päss").error, Platform::KeychainReply::NoError);
        const QStringList older{httpEntry(QString(), true), httpEntry(QStringLiteral("_clientKeyPEM"), true)};
        const QStringList current{httpEntry(QString())};
        for (const QString &name : older + current) {
            Test::putFallbackCopy(name, "plain-copy");
        }

        HttpAccount account;
        QVERIFY(account.load());
        QVERIFY(account.credentials->ready());
        QTRY_COMPARE_WITH_TIMEOUT(Test::fallbackCopies(older), QStringList(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(httpEntry(QString())).data, QByteArray("päss"), 10000);

        account.credentials->forgetSensitiveData();
        QTRY_COMPARE_WITH_TIMEOUT(Keyring::read(httpEntry(QString())).error, Platform::KeychainReply::EntryNotFound,
                                  10000);
        QCOMPARE(Test::fallbackCopies(current), QStringList());
        QCOMPARE(Test::secretsInFiles({ConfigFile().configFile()}, {QByteArray("päss")}), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestKeychainSecretService)
#include "tst_keychainsecretservice.moc"
