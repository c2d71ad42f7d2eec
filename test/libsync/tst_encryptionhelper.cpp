// The symmetric primitives of end-to-end encryption: known answers computed
// independently (e2ee/make-vectors.py), the text formats, tampering, bad keys, the
// random source failing, and what reaches the log.
#include "clientsideencryption.h"
#include "logcapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <array>

using namespace TDC;
using namespace TDC::EncryptionHelper;
using TDC::Test::LogCapture;

namespace {
QJsonObject vectors()
{
    QFile file(qEnvironmentVariable("TDC_TEST_SOURCE_DIR") + QStringLiteral("/e2ee/vectors.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

QByteArray hex(const QJsonObject &object, const char *name)
{
    return QByteArray::fromHex(object.value(QLatin1String(name)).toString().toLatin1());
}

QByteArray text(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toString().toUtf8();
}

// The random source hands out these bytes once, then fails.
class FixedRandom
{
public:
    explicit FixedRandom(const QByteArray &bytes)
    {
        setRandomSource([bytes, used = false](unsigned char *buffer, int length) mutable {
            if (used || length != bytes.size()) {
                return false;
            }
            used = true;
            std::copy(bytes.cbegin(), bytes.cend(), buffer);
            return true;
        });
    }
    ~FixedRandom() { setRandomSource({}); }
};

// Replaces field index of a "|" text by the base64 of its bytes with one bit flipped at byteIndex
// (negative: counted from the end).
QByteArray flipInField(const QByteArray &textForm, int index, int byteIndex)
{
    QByteArrayList fields = textForm.split('|');
    QByteArray bytes = QByteArray::fromBase64(fields[index]);
    const int at = byteIndex < 0 ? int(bytes.size()) + byteIndex : byteIndex;
    bytes[at] = char(bytes[at] ^ 0x01);
    fields[index] = bytes.toBase64();
    return fields.join('|');
}

const QByteArray key16 = QByteArray(16, '\x42');
const QByteArray key32 = QByteArray(32, '\x24');
} // namespace

class TestEncryptionHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(!vectors().isEmpty(), "e2ee/vectors.json cannot be read"); }

    void derivationsMatchKnownAnswers_data()
    {
        QTest::addColumn<QString>("mnemonic");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("variant");
        QTest::addColumn<QByteArray>("expected");
        for (const auto &value : vectors().value(QStringLiteral("derivations")).toArray()) {
            const QJsonObject row = value.toObject();
            const QString mnemonic = row.value(QStringLiteral("mnemonic")).toString();
            const QByteArray salt = hex(row, "salt");
            const QByteArray name = mnemonic.left(8).toUtf8();
            QTest::addRow("%s sha256 600000", name.constData()) << mnemonic << salt << 0 << hex(row, "sha256_600000");
            QTest::addRow("%s sha1 600000", name.constData()) << mnemonic << salt << 1 << hex(row, "sha1_600000");
            QTest::addRow("%s sha1 1024", name.constData()) << mnemonic << salt << 2 << hex(row, "sha1_1024");
        }
    }
    void derivationsMatchKnownAnswers()
    {
        QFETCH(QString, mnemonic);
        QFETCH(QByteArray, salt);
        QFETCH(int, variant);
        QFETCH(QByteArray, expected);
        const auto derive = std::array{&generatePassword, &deprecatedSha1GeneratePassword,
                                       &deprecatedGeneratePassword}[variant];
        QCOMPARE(derive(mnemonic, salt).toHex(), expected.toHex());
    }

    // With the IV the vector used, the client's blob is byte for byte the other implementation's.
    void privateKeyBlobMatchesKnownAnswer()
    {
        const QJsonObject vector = vectors().value(QStringLiteral("privateKey")).toObject();
        const QByteArray key = hex(vector, "key");
        const QByteArray blob = text(vector, "blob");
        {
            FixedRandom random(hex(vector, "iv"));
            QCOMPARE(encryptPrivateKey(key, text(vector, "plain"), hex(vector, "salt")), blob);
        }
        QCOMPARE(decryptPrivateKey(key, blob), text(vector, "plain"));
        QCOMPARE(extractPrivateKeySalt(blob), hex(vector, "salt"));
        // The old separator is read as well.
        QByteArray oldForm = blob;
        QCOMPARE(decryptPrivateKey(key, oldForm.replace("|", "fA==")), text(vector, "plain"));
        QCOMPARE(extractPrivateKeySalt(oldForm), hex(vector, "salt"));
    }

    void symmetricStringMatchesKnownAnswer()
    {
        const QJsonObject vector = vectors().value(QStringLiteral("string")).toObject();
        const QByteArray key = hex(vector, "key");
        {
            FixedRandom random(hex(vector, "iv"));
            QCOMPARE(encryptStringSymmetric(key, hex(vector, "data")), text(vector, "text"));
        }
        QCOMPARE(decryptStringSymmetric(key, text(vector, "text")), hex(vector, "data"));
    }

    void bufferMatchesKnownAnswer()
    {
        const QJsonObject vector = vectors().value(QStringLiteral("buffer")).toObject();
        const QByteArray sealed = hex(vector, "sealed");
        QByteArray output;
        QByteArray tag;
        QVERIFY(dataEncryption(hex(vector, "key"), hex(vector, "iv"), hex(vector, "data"), output, tag));
        QCOMPARE(output.toHex(), sealed.toHex());
        QCOMPARE(tag, sealed.right(16));
        QByteArray plain;
        QVERIFY(dataDecryption(hex(vector, "key"), hex(vector, "iv"), sealed, plain));
        QCOMPARE(plain, hex(vector, "data"));
    }

    void freshIvMakesEveryTextDifferent()
    {
        QVERIFY(encryptStringSymmetric(key16, "same") != encryptStringSymmetric(key16, "same"));
        QVERIFY(encryptPrivateKey(key32, "same", "salt") != encryptPrivateKey(key32, "same", "salt"));
        QCOMPARE(generateRandom(40).size(), 40);
        const QByteArray name = generateRandomFilename();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(QString::fromLatin1(name)).hasMatch(),
                 name.constData());
        QVERIFY(name != generateRandomFilename());
    }

    // "|" always wins, fields are not trimmed, a text without separators is one field.
    void cipherTextsAreSplitAsStored_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<bool>("notEnoughParts");
        QTest::newRow("three fields, last empty") << QByteArray("QUJD|REVG|") << QByteArray() << false;
        QTest::newRow("two fields") << QByteArray("QUJD|REVG") << QByteArray() << true;
        QTest::newRow("pipe beats old separator") << QByteArray("QUJDfA==|REVGfA==") << QByteArray() << true;
        QTest::newRow("old separator") << QByteArray("QUJDfA==REVGfA==c2FsdA==") << QByteArray("salt") << false;
        QTest::newRow("one field") << QByteArray("QUJDREVG") << QByteArray() << true;
    }
    void cipherTextsAreSplitAsStored()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, salt);
        QFETCH(bool, notEnoughParts);
        LogCapture log;
        QCOMPARE(extractPrivateKeySalt(data), salt);
        QCOMPARE(log.hasMessage(QStringLiteral("Not enough parts found")), notEnoughParts);
    }

    void textWithoutSeparatorIsRefused()
    {
        LogCapture log;
        QVERIFY(decryptStringSymmetric(key16, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY").isEmpty());
        QVERIFY(decryptPrivateKey(key32, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY").isEmpty());
        QCOMPARE(log.count([](const auto &m) { return m.text == QLatin1String("Not enough parts found"); }),
                 2);
    }

    void twoFieldBlobDecryptsWithoutSalt()
    {
        const QByteArray blob = encryptPrivateKey(key32, "private", "salt");
        const QByteArray twoFields = blob.left(blob.lastIndexOf('|'));
        QCOMPARE(decryptPrivateKey(key32, twoFields), QByteArray("private"));
        QVERIFY(extractPrivateKeySalt(twoFields).isEmpty());
    }

    void tamperedTextsAreRefused_data()
    {
        QTest::addColumn<bool>("blob");
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("byteIndex");
        for (const bool blob : {false, true}) {
            const QByteArray kind = blob ? "blob: " : "string: ";
            QTest::addRow("%scipher text", kind.constData()) << blob << 0 << 0;
            QTest::addRow("%stag", kind.constData()) << blob << 0 << -1;
            QTest::addRow("%sIV", kind.constData()) << blob << 1 << 3;
        }
    }
    void tamperedTextsAreRefused()
    {
        QFETCH(bool, blob);
        QFETCH(int, field);
        QFETCH(int, byteIndex);
        const QByteArray key = blob ? key32 : key16;
        const QByteArray good = blob ? encryptPrivateKey(key, "secret data", "salt") : encryptStringSymmetric(key, "secret data");
        const auto decrypt = blob ? &decryptPrivateKey : &decryptStringSymmetric;
        QCOMPARE(decrypt(key, good), QByteArray("secret data"));
        LogCapture log;
        QVERIFY(decrypt(key, flipInField(good, field, byteIndex)).isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Tag did not match!")));
        QByteArray otherKey = key;
        otherKey[0] = char(otherKey[0] ^ 0x80);
        QVERIFY(decrypt(otherKey, good).isEmpty());
    }

    // A changed salt derives another key, which cannot open the blob.
    void changedSaltLocksTheBlob()
    {
        const QByteArray salt = generateRandom(40);
        const QByteArray blob = encryptPrivateKey(deprecatedGeneratePassword(QStringLiteral("words"), salt), "pem", salt);
        const auto open = [](const QByteArray &text) {
            return decryptPrivateKey(deprecatedGeneratePassword(QStringLiteral("words"), extractPrivateKeySalt(text)), text);
        };
        QCOMPARE(open(blob), QByteArray("pem"));
        QVERIFY(open(flipInField(blob, 2, 5)).isEmpty());
    }

    // A short tag is no proof: only the whole 16 bytes are accepted, however few of
    // them an attacker leaves.
    void cutTagsAreRefused()
    {
        const QByteArray iv = generateRandom(16);
        QByteArray tag;
        QByteArray bareTag;
        QVERIFY(dataEncryption(key16, iv, {}, bareTag, tag));
        for (const int length : {1, 8, 15}) {
            QByteArray plain;
            LogCapture log;
            QVERIFY2(!dataDecryption(key16, iv, bareTag.left(length), plain), qPrintable(QString::number(length)));
            QVERIFY(log.hasMessage(QStringLiteral("Could not finalize decryption")));
        }
        QByteArray plain;
        QVERIFY(dataDecryption(key16, iv, bareTag, plain));

        const QByteArrayList fields = encryptStringSymmetric(key16, {}).split('|');
        const QByteArray shortTag = QByteArray::fromBase64(fields[0]).left(4).toBase64();
        LogCapture log;
        QVERIFY(decryptStringSymmetric(key16, shortTag + '|' + fields[1]).isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Tag did not match!")));
    }

    void emptyInputsGiveTheBareTag()
    {
        const QByteArray text = encryptStringSymmetric(key16, {});
        QCOMPARE(QByteArray::fromBase64(text.split('|')[0]).size(), 16);
        QVERIFY(decryptStringSymmetric(key16, text).isEmpty());

        LogCapture log;
        const QByteArray iv = generateRandom(16);
        QByteArray sealed;
        QByteArray tag;
        QVERIFY(dataEncryption(key16, iv, {}, sealed, tag));
        QVERIFY(log.hasWarning(QStringLiteral("Could not use empty input data")));
        QCOMPARE(sealed, tag);
        QCOMPARE(sealed.size(), 16);
        QByteArray plain;
        QVERIFY(dataDecryption(key16, iv, sealed, plain));
        QVERIFY(plain.isEmpty());
    }

    void changedBufferFailsToDecrypt()
    {
        const QByteArray iv = generateRandom(16);
        QByteArray sealed;
        QByteArray tag;
        QVERIFY(dataEncryption(key16, iv, QByteArray(3000, 'a'), sealed, tag));
        sealed[2000] = char(sealed[2000] ^ 0x10);
        QByteArray plain;
        LogCapture log;
        QVERIFY(!dataDecryption(key16, iv, sealed, plain));
        QVERIFY(log.hasWarning(QStringLiteral("Could not finalize decryption")));
    }

    void gzipPairRoundTripsAndWritesStandardGzip()
    {
        const QByteArray data = QByteArray("{\"metadata\":\"repeated repeated repeated\"}").repeated(50);
        const QByteArray iv = generateRandom(16);
        QByteArray tag = "stale";
        const QByteArray sealed = gzipThenEncryptData(key16, data, iv, tag);
        QVERIFY(!sealed.isEmpty());
        QCOMPARE(tag, sealed.right(16));
        QVERIFY(sealed.size() < data.size());
        QCOMPARE(decryptThenUnGzipData(key16, sealed, iv), data);

        QByteArray compressed;
        QVERIFY(dataDecryption(key16, iv, sealed, compressed));
        QProcess gzip;
        gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
        gzip.write(compressed);
        gzip.closeWriteChannel();
        QVERIFY(gzip.waitForFinished(10000));
        QCOMPARE(gzip.exitCode(), 0);
        QCOMPARE(gzip.readAllStandardOutput(), data);

        QByteArray changed = sealed;
        changed[0] = char(changed[0] ^ 1);
        LogCapture log;
        QVERIFY(decryptThenUnGzipData(key16, changed, iv).isEmpty());
        QVERIFY(log.hasWarning(QStringLiteral("Could not decrypt")));
        // Authentic bytes that are no gzip stream give nothing either.
        QByteArray notGzip;
        QVERIFY(dataEncryption(key16, iv, "plain text", notGzip, tag));
        QVERIFY(decryptThenUnGzipData(key16, notGzip, iv).isEmpty());
    }

    void randomFailureStopsEveryEncryption()
    {
        setRandomSource([](unsigned char *, int) { return false; });
        LogCapture log;
        const QByteArray random = generateRandom(16);
        const QByteArray string = encryptStringSymmetric(key16, "data");
        const QByteArray blob = encryptPrivateKey(key32, "private key", "salt");
        setRandomSource({});
        QVERIFY(random.isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Random byte generation failed!")));
        QVERIFY(string.isEmpty());
        QVERIFY(blob.isEmpty());
        QCOMPARE(generateRandom(16).size(), 16);
    }

    void privateKeyNeedsASalt() { QVERIFY(encryptPrivateKey(key32, "private key", {}).isEmpty()); }

    // Keys of the wrong length are refused before the cipher reads them.
    void wrongKeyLengthsAreRefused_data()
    {
        QTest::addColumn<int>("length");
        for (const int length : {0, 1, 15, 17, 24, 31, 33, 64}) {
            QTest::addRow("%d bytes", length) << length;
        }
    }
    void wrongKeyLengthsAreRefused()
    {
        QFETCH(int, length);
        const QByteArray key(length, 'k');
        const QByteArray iv = generateRandom(16);
        QByteArray output;
        QByteArray tag;
        if (length != 16) {
            QVERIFY(encryptStringSymmetric(key, "data").isEmpty());
            QVERIFY(decryptStringSymmetric(key, encryptStringSymmetric(key16, "data")).isEmpty());
            QVERIFY(!dataEncryption(key, iv, "data", output, tag));
            QVERIFY(!dataDecryption(key, iv, QByteArray(40, 'x'), output));
            QVERIFY(gzipThenEncryptData(key, "data", iv, tag).isEmpty());
            QVERIFY(!EncryptionHelper::StreamingDecryptor(key, iv, 40).isInitialized());
        }
        if (length != 32) {
            QVERIFY(encryptPrivateKey(key, "private key", "salt").isEmpty());
            QVERIFY(decryptPrivateKey(key, encryptPrivateKey(key32, "private key", "salt")).isEmpty());
        }
    }

    // Keys, derived keys, blobs and plain texts never reach the log, at any level.
    void secretsStayOutOfTheLog()
    {
        const QByteArray salt = generateRandom(40);
        const QByteArray derived = deprecatedGeneratePassword(QStringLiteral("secret words"), salt);
        const QByteArray privateKey = "-----BEGIN PRIVATE KEY-----PRIVATEKEYTEXT";
        LogCapture log;
        const QByteArray blob = encryptPrivateKey(derived, privateKey, salt);
        QCOMPARE(decryptPrivateKey(derived, blob), privateKey);
        QVERIFY(decryptPrivateKey(derived, flipInField(blob, 0, 0)).isEmpty());
        const QByteArray string = encryptStringSymmetric(key16, "PLAINMETADATA");
        QCOMPARE(decryptStringSymmetric(key16, string), QByteArray("PLAINMETADATA"));
        QVERIFY(!log.messages().isEmpty());
        const QByteArrayList secrets{derived.toBase64(), derived.toHex(), blob, blob.split('|')[0],
                                     privateKey.toBase64(), "PRIVATEKEYTEXT", key16.toBase64(), key16.toHex(),
                                     string.split('|')[0], "PLAINMETADATA", QByteArray("PLAINMETADATA").toBase64()};
        for (const auto &message : log.messages()) {
            for (const QByteArray &secret : secrets) {
                QVERIFY2(!message.text.contains(QString::fromLatin1(secret)), qPrintable(message.text));
            }
        }
    }

    void handlesOwnTheirObjects()
    {
        BioHandle bio = BioHandle::memory();
        BIO_write(bio, "pending", 7);
        BioHandle moved = std::move(bio);
        QVERIFY(bio.isNull());
        auto &same = moved;
        moved = std::move(same); // assigning a handle to itself keeps it
        QCOMPARE(bioToByteArray(moved), QByteArray("pending"));

        const BioHandle garbage = BioHandle::memory();
        BIO_write(garbage, "no key", 6);
        QVERIFY(PKey::readPrivateKey(garbage).isNull());
        QVERIFY(!collectOpenSslErrors().isEmpty());
        QVERIFY(collectOpenSslErrors().isEmpty());

        const PKeyContextHandle context = PKeyContextHandle::forKeyType(EVP_PKEY_ED25519);
        QVERIFY(PKey::generate(context).isNull()); // not prepared for key generation
        QCOMPARE(EVP_PKEY_keygen_init(context), 1);
        PKey key = PKey::generate(context);
        QVERIFY(!key.isNull());
        PKey other;
        other = std::move(key);
        QVERIFY(key.isNull());
        QVERIFY(!PKeyContextHandle::forKey(other).isNull());

        Pkcs11ContextHandle empty;
        QVERIFY(empty.isNull());
        Pkcs11ContextHandle token = Pkcs11ContextHandle::create();
        QVERIFY(!token.isNull());
        empty = std::move(token);
        QVERIFY(token.isNull());
        QVERIFY(!empty.isNull());
    }
};

QTEST_GUILESS_MAIN(TestEncryptionHelper)
#include "tst_encryptionhelper.moc"
