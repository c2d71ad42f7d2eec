// Whole-file encryption and decryption, and downloads decrypted chunk by chunk as they
// arrive: sizes around the 1024-byte block, chunk layouts, cut and changed files.
#include "clientsideencryption.h"
#include "logcapture.h"
#include "testutils.h"

#include <QFile>
#include <QTest>

#include <tuple>

using namespace TDC;
using namespace TDC::EncryptionHelper;
using TDC::Test::LogCapture;

namespace {
// The key and the IV are 16 bytes long. badKeyOrIvFailsEarly relies on the length of the key, as
// it expects one of 32 bytes to be refused.
const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const QByteArray iv = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

QByteArray content(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        // The term i / 251 keeps the pattern from repeating every 256 bytes, since 31 * 256 is a
        // multiple of 256. Byte 0 is 0, but byte 256 is 0 + 1 = 1. Without it all blocks of 1024
        // bytes would be equal, and a block that was swapped or repeated would go unnoticed.
        data[i] = char((i * 31 + i / 251) & 0xff);
    }
    return data;
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // A short write counts as a failure too. The file is closed when it goes out of scope, so the
    // data can be read by path once this returns.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives the same result as an empty one, so callers compare with
    // the contents they expect.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the cipher text with the 16-byte tag at its end, which is the layout of an encrypted file:
// 1000 bytes become 1016, and an empty input becomes 16. A failed encryption gives an empty array.
QByteArray sealed(const QByteArray &plain)
{
    QByteArray output;
    QByteArray tag;
    return dataEncryption(key, iv, plain, output, tag) ? output : QByteArray();
}

// Feeds the stream in chunks of the given sizes (the last one takes the rest).
QByteArrayList feed(StreamingDecryptor &decryptor, const QByteArray &stream, const QList<int> &sizes)
{
    QByteArrayList results;
    qsizetype at = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        // The size listed for the last chunk is not used; it takes what is left. A stream of 1016
        // bytes with {500, 500, 16} is cut at 0, 500 and 1000.
        const qsizetype size = i + 1 == sizes.size() ? stream.size() - at : sizes[i];
        // Empty results are kept as well, so the index of a result is the index of its call.
        results.append(decryptor.chunkDecryption(stream.constData() + at, quint64(size)));
        at += size;
    }
    return results;
}
} // namespace

class TestFileEncryption : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(_dir.isValid()); }

    void filesRoundTrip_data()
    {
        QTest::addColumn<qint64>("size");
        // Sizes just below, at and just above one block, the empty file, and one byte more than
        // 1024 whole blocks.
        for (const qint64 size : {0, 1, 1023, 1024, 1025, 1024 * 1024 + 1}) {
            QTest::addRow("%lld bytes", size) << size;
        }
    }
    void filesRoundTrip()
    {
        QFETCH(qint64, size);
        const QByteArray plain = content(size);
        QVERIFY(writeAll(path("plain"), plain));
        QFile input(path("plain"));
        QFile encrypted(path("encrypted"));
        QByteArray tag;
        // Both files are handed over closed: the operation opens them and has closed them again
        // when it succeeds, which is why the same QFile objects can be used for the way back.
        QVERIFY(fileEncryption(key, iv, &input, &encrypted, tag));
        QVERIFY(!input.isOpen() && !encrypted.isOpen());
        const QByteArray stored = readAll(path("encrypted"));
        QCOMPARE(stored.size(), size + 16);
        QCOMPARE(tag, stored.right(16));
        // The same bytes as the buffer operation, which is checked against known answers.
        QCOMPARE(stored, sealed(plain));

        QFile output(path("decrypted"));
        QVERIFY(fileDecryption(key, iv, &encrypted, &output));
        QVERIFY(!encrypted.isOpen() && !output.isOpen());
        QCOMPARE(readAll(path("decrypted")), plain);
    }

    void damagedFilesFailToDecrypt_data()
    {
        QTest::addColumn<int>("change"); // 0 cut short, 1 flipped cipher byte, 2 flipped tag byte, 3 shorter than a tag
        QTest::newRow("cut") << 0;
        QTest::newRow("cipher text changed") << 1;
        QTest::newRow("tag changed") << 2;
        QTest::newRow("shorter than a tag") << 3;
    }
    void damagedFilesFailToDecrypt()
    {
        QFETCH(int, change);
        // The sealed data has 5016 bytes: cipher text at 0 to 4999 and the tag at 5000 to 5015.
        QByteArray stored = sealed(content(5000));
        switch (change) {
        case 0:
            // 4316 bytes remain, and the last 16 of them are cipher text where the tag should be.
            stored.chop(700);
            break;
        case 1:
            stored[4000] = char(stored[4000] ^ 0x04);
            break;
        case 2:
            // Index 5013, the third byte from the end, lies inside the tag.
            stored[stored.size() - 3] = char(stored[stored.size() - 3] ^ 0x04);
            break;
        default:
            stored = stored.right(10);
            break;
        }
        QVERIFY(writeAll(path("encrypted"), stored));
        QFile input(path("encrypted"));
        QFile output(path("decrypted"));
        LogCapture log;
        QVERIFY(!fileDecryption(key, iv, &input, &output));
        // All four kinds of damage end in the same message, from the final step that checks the
        // tag.
        QVERIFY(log.hasMessage(QStringLiteral("Could finalize decryption")));
    }

    void unopenableFilesAreReported()
    {
        QFile missing(path("missing"));
        QFile output(path("out"));
        QByteArray tag;
        LogCapture log;
        QVERIFY(!fileEncryption(key, iv, &missing, &output, tag));
        QVERIFY(log.hasWarning(QStringLiteral("Could not open input file for reading")));
        QVERIFY(!fileDecryption(key, iv, &missing, &output));
        QVERIFY(log.hasWarning(QStringLiteral("Failed to open input file")));

        QVERIFY(writeAll(path("plain"), "data"));
        QFile input(path("plain"));
        QFile folder(_dir.path()); // a folder cannot be opened for writing
        QVERIFY(!fileEncryption(key, iv, &input, &folder, tag));
        QVERIFY(log.hasWarning(QStringLiteral("Could not oppen output file for writing")));
        // Puts the input back to closed, because the next operation opens it itself.
        input.close();
        QVERIFY(!fileDecryption(key, iv, &input, &folder));
        QVERIFY(log.hasWarning(QStringLiteral("Failed to open output file")));
    }

    // A wrong key or an empty IV stops both file operations before any byte is written.
    void badKeyOrIvFailsEarly()
    {
        QVERIFY(writeAll(path("plain"), "data"));
        QVERIFY(writeAll(path("sealed"), sealed("data")));
        // The first pair has a key of the wrong length with a good IV, the second a good key with
        // an empty IV.
        for (const auto &[k, i] : {std::pair{QByteArray(32, 'k'), iv}, std::pair{key, QByteArray()}}) {
            QFile input(path("plain"));
            QFile sealedInput(path("sealed"));
            QFile output(path("out"));
            QByteArray tag;
            LogCapture log;
            QVERIFY(!fileEncryption(k, i, &input, &output, tag));
            output.close();
            QVERIFY(!fileDecryption(k, i, &sealedInput, &output));
            // The size covers both operations, as they had the same output file.
            QCOMPARE(output.size(), 0);
            if (i.isEmpty()) {
                QVERIFY(log.hasMessage(QStringLiteral("Could not set iv length")));
            }
        }
    }

    // Any chunk layout gives the whole plain text back, and only the last call finishes.
    void streamsDecryptInAnyLayout_data()
    {
        QTest::addColumn<int>("plainSize");
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<QList<int>>("plainSizes");
        QTest::newRow("one chunk") << 1000 << QList<int>{1016} << QList<int>{1000};
        // The last call brings nothing but the tag, so its result is empty although it succeeds;
        // isFinished is what tells this from a failure.
        QTest::newRow("tag alone at the end") << 1000 << QList<int>{500, 500, 16} << QList<int>{500, 500, 0};
        // The last chunk holds 416 bytes, 16 of them the tag, so 400 bytes of plain text come out.
        QTest::newRow("tag with cipher text") << 1000 << QList<int>{600, 416} << QList<int>{600, 400};
        // The chunks add up to 5016 and do not line up with the 1024-byte blocks, so the decryptor
        // has to carry its state from call to call.
        QTest::newRow("odd chunks over blocks") << 5000 << QList<int>{1, 1023, 1025, 2047, 920}
                                                << QList<int>{1, 1023, 1025, 2047, 904};
        QTest::newRow("64 KiB chunks") << 200000 << QList<int>{65536, 65536, 65536, 3408}
                                       << QList<int>{65536, 65536, 65536, 3392};
        QTest::newRow("empty file") << 0 << QList<int>{16} << QList<int>{0};
    }
    void streamsDecryptInAnyLayout()
    {
        QFETCH(int, plainSize);
        QFETCH(QList<int>, chunks);
        QFETCH(QList<int>, plainSizes);
        const QByteArray plain = content(plainSize);
        const QByteArray stream = sealed(plain);
        // The total includes the tag. It is needed from the start, because it tells the decryptor
        // which call is the last one and where the tag begins.
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        QVERIFY(decryptor.isInitialized());
        const QByteArrayList results = feed(decryptor, stream, chunks);
        QByteArray joined;
        for (int i = 0; i < results.size(); ++i) {
            QCOMPARE(results[i].size(), plainSizes[i]);
            joined += results[i];
        }
        QVERIFY(decryptor.isFinished());
        QCOMPARE(joined, plain);

        LogCapture log;
        // The stream has been used up, so even a single further byte lies beyond the announced
        // total.
        QVERIFY(decryptor.chunkDecryption(stream.constData(), 1).isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Decryption failed. Chunk is out of range!")));
    }

    void streamFailures_data()
    {
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<int>("flipAt"); // -1: nothing changed
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("succeeding"); // calls that give plain text before the failure
        // 1006 bytes leave 10 for the last call, and 10 - 16 gives the -6 in the message. The
        // first call has already passed 6 bytes of the tag through as cipher text.
        QTest::newRow("last call shorter than the tag") << QList<int>{1006, 10} << -1
                                                        << QStringLiteral("Decryption failed. Invalid input size: -6 !")
                                                        << 1;
        QTest::newRow("changed tag") << QList<int>{500, 500, 16} << 1010
                                     << QStringLiteral("Could finalize decryption") << 2;
        // The changed byte is in the first chunk, yet that call still returns plain text. The
        // damage shows when the tag is checked at the end, so what was received must not be relied
        // on before isFinished.
        QTest::newRow("changed cipher text") << QList<int>{500, 516} << 100
                                             << QStringLiteral("Could finalize decryption") << 1;
    }
    void streamFailures()
    {
        QFETCH(QList<int>, chunks);
        QFETCH(int, flipAt);
        QFETCH(QString, message);
        QFETCH(int, succeeding);
        QByteArray stream = sealed(content(1000));
        if (flipAt >= 0) {
            stream[flipAt] = char(stream[flipAt] ^ 0x20);
        }
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        LogCapture log;
        const QByteArrayList results = feed(decryptor, stream, chunks);
        for (int i = 0; i < results.size(); ++i) {
            // From the failing call on, nothing is returned: the plain text of the last chunk is
            // held back when the tag does not match.
            QCOMPARE(results[i].isEmpty(), i >= succeeding);
        }
        QVERIFY(!decryptor.isFinished());
        QVERIFY2(log.hasMessage(message), qPrintable(message));
    }

    void chunkBeyondTheEndChangesNothing()
    {
        const QByteArray stream = sealed(content(100));
        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        LogCapture log;
        // 117 bytes are announced for a stream of 116. The size has to be refused before the data
        // is read, as the buffer ends earlier.
        QVERIFY(decryptor.chunkDecryption(stream.constData(), quint64(stream.size()) + 1).isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Decryption failed. Chunk is out of range!")));
        QCOMPARE(feed(decryptor, stream, {int(stream.size())}).first(), content(100));
        QVERIFY(decryptor.isFinished());
    }

    void badArgumentsAreRefused()
    {
        const QByteArray stream = sealed(content(100));
        LogCapture log;
        // An empty key, an empty IV and a total size of 0 each leave the decryptor uninitialised;
        // the other two arguments are good in each case.
        for (const auto &[k, i, size] : {std::tuple{QByteArray(), iv, 116}, std::tuple{key, QByteArray(), 116},
                                         std::tuple{key, iv, 0}}) {
            StreamingDecryptor decryptor(k, i, quint64(size));
            QVERIFY(!decryptor.isInitialized());
            QVERIFY(decryptor.chunkDecryption(stream.constData(), 16).isEmpty());
        }
        QVERIFY(log.hasMessage(QStringLiteral("Decryption failed. Decryptor is not initialized!")));

        StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
        QVERIFY(decryptor.chunkDecryption(nullptr, 16).isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Decryption failed. Incorrect input!")));
        QVERIFY(decryptor.chunkDecryption(stream.constData(), 0).isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Decryption failed. Incorrect chunkSize!")));
        // None of it consumed anything.
        QCOMPARE(feed(decryptor, stream, {int(stream.size())}).first(), content(100));
    }

private:
    QString path(const char *name) const { return _dir.filePath(QLatin1String(name)); }

    // One folder serves all tests and rows, which overwrite each other's files; it is deleted
    // together with the test object.
    QTemporaryDir _dir;
};

QTEST_GUILESS_MAIN(TestFileEncryption)
#include "tst_fileencryption.moc"
