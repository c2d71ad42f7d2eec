// What this client encrypts, another implementation (python3-cryptography, in
// e2ee/interop.py) decrypts, and the other way round: the private-key blob, a
// symmetric string, a gzip-then-encrypt buffer and a whole file.
#include "clientsideencryption.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC;
using namespace TDC::EncryptionHelper;

namespace {
QString script()
{
    return qEnvironmentVariable("TDC_TEST_SOURCE_DIR") + QStringLiteral("/e2ee/interop.py");
}

// Runs the script; its output when it fails.
QByteArray runScript(const QStringList &arguments, int *exitCode)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QStringLiteral("python3"), QStringList{script()} + arguments);
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit) {
        *exitCode = -1;
        return python.readAll() + python.errorString().toUtf8();
    }
    *exitCode = python.exitCode();
    return python.readAll();
}

QJsonObject entry(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toObject();
}

QByteArray hex(const QJsonObject &object, const char *name)
{
    return QByteArray::fromHex(object.value(QLatin1String(name)).toString().toLatin1());
}

QByteArray text(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toString().toUtf8();
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}
} // namespace

class TestE2eeInterop : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void madeHereOpensElsewhere()
    {
        const QByteArray key32 = generateRandom(32);
        const QByteArray key16 = generateRandom(16);
        const QByteArray iv = generateRandom(16);
        const QByteArray salt = generateRandom(40);
        const QByteArray privateKey = "-----BEGIN PRIVATE KEY-----\nmade here\n-----END PRIVATE KEY-----\n";
        const QByteArray data = "folder metadata: {\"files\":{}} äöü";
        const QByteArray content = generateRandom(70001);

        QByteArray tag;
        const QByteArray packed = gzipThenEncryptData(key16, data, iv, tag);
        QVERIFY(!packed.isEmpty());
        QFile plain(_dir.filePath(QStringLiteral("plain.bin")));
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.write(content) == content.size());
        plain.close();
        QFile encrypted(_dir.filePath(QStringLiteral("encrypted.bin")));
        QVERIFY(fileEncryption(key16, iv, &plain, &encrypted, tag));

        const QJsonObject made{
            {QStringLiteral("blob"),
             QJsonObject{{QStringLiteral("key"), hexText(key32)},
                         {QStringLiteral("text"), QString::fromLatin1(encryptPrivateKey(key32, privateKey, salt))},
                         {QStringLiteral("plain"), QString::fromUtf8(privateKey)},
                         {QStringLiteral("salt"), hexText(salt)}}},
            {QStringLiteral("string"),
             QJsonObject{{QStringLiteral("key"), hexText(key16)},
                         {QStringLiteral("text"), QString::fromLatin1(encryptStringSymmetric(key16, data))},
                         {QStringLiteral("data"), hexText(data)}}},
            {QStringLiteral("gzip"),
             QJsonObject{{QStringLiteral("key"), hexText(key16)}, {QStringLiteral("iv"), hexText(iv)},
                         {QStringLiteral("sealed"), hexText(packed)}, {QStringLiteral("data"), hexText(data)}}},
            {QStringLiteral("file"),
             QJsonObject{{QStringLiteral("key"), hexText(key16)}, {QStringLiteral("iv"), hexText(iv)},
                         {QStringLiteral("encrypted"), encrypted.fileName()},
                         {QStringLiteral("plain"), plain.fileName()}}},
        };
        QFile file(_dir.filePath(QStringLiteral("made-here.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(made).toJson());
        file.close();

        int exitCode = 0;
        const QByteArray output = runScript({QStringLiteral("check"), file.fileName()}, &exitCode);
        QVERIFY2(exitCode == 0, output.constData());
    }

    void madeElsewhereOpensHere()
    {
        int exitCode = 0;
        const QByteArray output = runScript({QStringLiteral("make"), _dir.path()}, &exitCode);
        QVERIFY2(exitCode == 0, output.constData());
        QFile file(_dir.filePath(QStringLiteral("made.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject made = QJsonDocument::fromJson(file.readAll()).object();

        const QJsonObject blob = entry(made, "blob");
        QCOMPARE(decryptPrivateKey(hex(blob, "key"), text(blob, "text")), text(blob, "plain"));
        QCOMPARE(extractPrivateKeySalt(text(blob, "text")), hex(blob, "salt"));

        const QJsonObject string = entry(made, "string");
        QCOMPARE(decryptStringSymmetric(hex(string, "key"), text(string, "text")), hex(string, "data"));

        const QJsonObject packed = entry(made, "gzip");
        QCOMPARE(decryptThenUnGzipData(hex(packed, "key"), hex(packed, "sealed"), hex(packed, "iv")),
                 hex(packed, "data"));

        const QJsonObject sealedFile = entry(made, "file");
        QFile input(sealedFile.value(QStringLiteral("encrypted")).toString());
        QFile decrypted(_dir.filePath(QStringLiteral("decrypted.bin")));
        QVERIFY(fileDecryption(hex(sealedFile, "key"), hex(sealedFile, "iv"), &input, &decrypted));
        QVERIFY(decrypted.open(QIODevice::ReadOnly));
        QCOMPARE(decrypted.readAll(), hex(sealedFile, "plain"));
    }
};

QTEST_GUILESS_MAIN(TestE2eeInterop)
#include "tst_e2ee_interop.moc"
