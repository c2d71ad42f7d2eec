#include "keychainchunk.h"

#include "testutils.h"

#include <QTest>

using namespace TDC;

// Secrets through QtKeychain and the Secret Service of the session (see with-keyring.sh),
// without the in-memory store of the other tests.
class TestKeychainSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateUserFolders();
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run through dbus-run-session");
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
};

QTEST_GUILESS_MAIN(TestKeychainSecretService)
#include "tst_keychainsecretservice.moc"
