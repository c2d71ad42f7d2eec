/*
 * Tests checksum headers, the choice among several checksums, computing digests directly, in
 * pieces and in pool threads, and validating a file against a header. Most cases compare with the
 * fixed digests of two small files that are written once before the first test. Asynchronous
 * results arrive as signals, so those tests record them with spies or a slot and run the event
 * loop until they come. Settings that are read once per process cannot be varied within one run,
 * so that test starts this executable again and compares what the child prints.
 */
#include "checksumcalculator.h"
#include "checksums.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <zlib.h>

#include <memory>
#include <vector>

using namespace TDC;

namespace {
// Digests of "abc" and of empty input.
const QMap<QByteArray, QByteArray> abcSums{
    {"MD5", "900150983cd24fb0d6963f7d28e17f72"},
    {"SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA3-256", "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
    {"Adler32", "24d0127"},
};
// The keys must match those of abcSums, because the data rows look up both maps by the same type.
// Adler-32 starts at 1 and empty input leaves it there, hence the single digit.
const QMap<QByteArray, QByteArray> emptySums{
    {"MD5", "d41d8cd98f00b204e9800998ecf8427e"},
    {"SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA256", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"SHA3-256", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
    {"Adler32", "1"},
};

// Makes null and empty visible in printed output, where both would otherwise be blank. The null
// test has to come first, because a null array also counts as empty.
QByteArray describe(const QByteArray &value)
{
    return value.isNull() ? QByteArray("<null>") : value.isEmpty() ? QByteArray("<empty>") : value;
}

// Run as a child: prints what the two checksum switches give, before and after
// the environment changes, to show they are read only once.
int printChecksumSwitches(const QString &filePath)
{
    // Each call asks both functions again, so a value that followed the environment would show up
    // in the second line. The array returned by describe lives until printf returns, which keeps
    // the pointer valid.
    const auto report = [&] {
        printf("upload=%d compute=%s\n", uploadChecksumEnabled(),
               describe(ComputeChecksum::computeNow(filePath, "SHA1")).constData());
    };
    report();
    for (const char *name : {"TANDREL_DISABLE_CHECKSUM_UPLOAD", "TANDREL_DISABLE_CHECKSUM_COMPUTATIONS"}) {
        // Flips each switch: an unset or empty variable becomes "1", any other value is removed.
        // Whatever the parent passed in, the environment therefore differs between the two
        // reports.
        qEnvironmentVariableIsEmpty(name) ? qputenv(name, "1") : qunsetenv(name);
    }
    report();
    return 0;
}
} // namespace

// The tests share one temporary tree. abc.txt and empty.txt are only read after initTestCase, and
// tests that need other content write files under names of their own. No test may create
// missing.txt, since several rely on its absence.
class TestChecksums : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _tree;
    QString _abcFile;
    QString _emptyFile;

private slots:
    // QtTest runs this before the other slots and skips them if a check here fails, so they can
    // rely on both files being there.
    void initTestCase()
    {
        QVERIFY(_tree.isValid());
        _abcFile = _tree.file("abc.txt");
        _emptyFile = _tree.file("empty.txt");
        QVERIFY(Test::writeFile(_tree.path(), "abc.txt", "abc"));
        QVERIFY(Test::writeFile(_tree.path(), "empty.txt", ""));
    }

    void makeHeader_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("both") << QByteArray("SHA1") << QByteArray("ab:cd") << QByteArray("SHA1:ab:cd");
        // A header needs both parts; without either one the result is expected to be empty.
        // QCOMPARE takes null and empty byte arrays as equal, so these rows do not tell the two
        // apart.
        QTest::newRow("no checksum") << QByteArray("SHA1") << QByteArray("") << QByteArray();
        QTest::newRow("no type") << QByteArray() << QByteArray("abc") << QByteArray();
    }
    void makeHeader()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);
        QFETCH(QByteArray, header);
        QCOMPARE(makeChecksumHeader(type, checksum), header);
    }

    void parseHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("checksum");

        // Only the first colon separates: "MD5:a:b" gives the type "MD5" and the checksum "a:b".
        QTest::newRow("value with colons") << QByteArray("MD5:a:b") << true << QByteArray("MD5") << QByteArray("a:b");
        // The expected outputs are the values that parseHeader puts in beforehand, which shows
        // that a failed parse writes to neither of them.
        QTest::newRow("no colon leaves outputs") << QByteArray("MD5") << false << QByteArray("old type")
                                                 << QByteArray("old sum");
        QTest::newRow("empty clears outputs") << QByteArray() << true << QByteArray() << QByteArray();
        QTest::newRow("empty type") << QByteArray(":x") << true << QByteArray() << QByteArray("x");
    }
    void parseHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, ok);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, checksum);

        // Both outputs start with text that no header in the table contains, so an output left
        // alone can be told from one that was cleared.
        QByteArray parsedType = "old type";
        QByteArray parsedChecksum = "old sum";
        QCOMPARE(parseChecksumHeader(header, &parsedType, &parsedChecksum), ok);
        QCOMPARE(parsedType, type);
        QCOMPARE(parsedChecksum, checksum);
        // The function that returns only the type has no success flag, so a malformed header has
        // to give an empty type.
        QCOMPARE(parseChecksumHeaderType(header), ok ? type : QByteArray());
    }

    // The rows pin the ranking pair by pair: SHA3-256 before SHA256, SHA1 before MD5, MD5 before
    // Adler32. The winner comes back as type and value in the spelling of the list, without the
    // entries around it.
    void bestChecksum_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("best");

        QTest::newRow("stronger wins wherever it stands") << QByteArray("MD5:aa SHA1:bb") << QByteArray("SHA1:bb");
        QTest::newRow("sha3 first") << QByteArray("SHA256:cc SHA3-256:dd") << QByteArray("SHA3-256:dd");
        QTest::newRow("server spelling kept") << QByteArray("sha1:bb") << QByteArray("sha1:bb");
        QTest::newRow("adler in capitals") << QByteArray("ADLER32:0a0b") << QByteArray("ADLER32:0a0b");
        QTest::newRow("md5 before adler") << QByteArray("ADLER32:1 MD5:aa") << QByteArray("MD5:aa");
        QTest::newRow("ends at markup") << QByteArray("SHA1:bb</d:checksum>") << QByteArray("SHA1:bb");
        // The value has to stop at whichever comes first, markup or space. Cutting at the space
        // alone would give "SHA1:bb</cr:checksums>".
        QTest::newRow("markup before a later space") << QByteArray("SHA1:bb</cr:checksums> <x a>")
                                                     << QByteArray("SHA1:bb");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void bestChecksum()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, best);
        QCOMPARE(findBestChecksum(list), best);
    }

    void bestChecksumWarnsOnUnknownList()
    {
        // The expected message must be registered before the call that logs it. QtTest also fails
        // the test if the message never comes, so this checks the warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to parse \"CRC32:aa SHA512:bb\"$"));
        QCOMPARE(findBestChecksum("CRC32:aa SHA512:bb"), QByteArray());
    }

    void computeKnownContent_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("abcSum");
        QTest::addColumn<QByteArray>("emptySum");

        // One row for each type in the table. value() gives an empty array for a key that
        // emptySums lacks, and the row would then expect an empty digest for the empty file.
        for (auto it = abcSums.cbegin(); it != abcSums.cend(); ++it) {
            QTest::newRow(it.key().constData()) << it.key() << it.value() << emptySums.value(it.key());
        }
        // Servers announce types in other spellings.
        QTest::newRow("ADLER32") << QByteArray("ADLER32") << abcSums["Adler32"] << emptySums["Adler32"];
        QTest::newRow("adler32") << QByteArray("adler32") << abcSums["Adler32"] << emptySums["Adler32"];
        QTest::newRow("sha1") << QByteArray("sha1") << abcSums["SHA1"] << emptySums["SHA1"];
        QTest::newRow("sha3-256") << QByteArray("sha3-256") << abcSums["SHA3-256"] << emptySums["SHA3-256"];
    }
    void computeKnownContent()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, abcSum);
        QFETCH(QByteArray, emptySum);

        // Four ways to the same digests: a file by path, an empty file, data added in pieces, and
        // a calculator that gets no data. Empty input must give the digest of nothing, not an
        // empty result.
        QCOMPARE(ComputeChecksum::computeNow(_abcFile, type), abcSum);
        QCOMPARE(ComputeChecksum::computeNowOnFile(_emptyFile, type), emptySum);

        // The same content handed in piece by piece, as a download writes it.
        ChecksumCalculator streamed(type);
        QVERIFY(streamed.isValid());
        QVERIFY(streamed.addData("a"));
        // An empty piece has to be accepted and must leave the digest unchanged; a later piece
        // still counts.
        QVERIFY(streamed.addData(""));
        QVERIFY(streamed.addData("bc"));
        QCOMPARE(streamed.result(), abcSum);
        QCOMPARE(ChecksumCalculator(type).result(), emptySum);
    }

    void computeAcrossChunks()
    {
        // Larger than two reads of 512000 bytes, with a short last one.
        QByteArray content(2 * 512000 + 4321, Qt::Uninitialized);
        // The fixed seed gives the same words in each run. The 1028321 bytes hold 257080 whole
        // words, so the last byte is not filled; its value does not matter, because the file and
        // the expected digests come from the same array.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        QVERIFY(Test::writeFile(_tree.path(), "large.bin", content));
        const QString path = _tree.file("large.bin");

        QCOMPARE(ComputeChecksum::computeNow(path, "SHA256"),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        QCOMPARE(ComputeChecksum::computeNow(path, "SHA3-256"),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha3_256).toHex());
        // The inner call with Z_NULL returns zlib's start value, and the outer one runs over the
        // whole content at once. The expected text is plain hexadecimal without padding, so
        // leading zeros are absent.
        const auto adler =
            adler32(adler32(0, Z_NULL, 0), reinterpret_cast<const Bytef *>(content.constData()), content.size());
        QCOMPARE(ComputeChecksum::computeNow(path, "Adler32"), QByteArray::number(quint32(adler), 16));
    }

    void computeFailuresGiveNull()
    {
        QTest::ignoreMessage(QtWarningMsg,
                             "_algorithmType is Undefined, impossible to init Checksum Algorithm");
        const QByteArray unknownType = ComputeChecksum::computeNow(_abcFile, "CRC32");
        // Checked with isNull because a comparison with QByteArray() would also accept an empty,
        // non-null result. An unknown type and an unreadable file both have to give null.
        QVERIFY(unknownType.isNull());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not open file .*missing.txt\" for reading "
                                                              "to compute a checksum"));
        const QByteArray missing = ComputeChecksum::computeNow(_tree.file("missing.txt"), "SHA1");
        QVERIFY(missing.isNull());
    }

    void startReportsInOwnerThread()
    {
        ComputeChecksum compute;
        compute.setChecksumType("SHA1");
        QSignalSpy done(&compute, &ComputeChecksum::done);
        compute.start(_abcFile);
        // The result is delivered through the event loop, so wait() has to run it before the spy
        // sees anything.
        QVERIFY(done.wait());
        QCOMPARE(done.size(), 1);
        QCOMPARE(done[0][0].toByteArray(), QByteArray("SHA1"));
        QCOMPARE(done[0][1].toByteArray(), abcSums["SHA1"]);

        // A file removed before the task runs gives an empty type and checksum.
        QVERIFY(Test::writeFile(_tree.path(), "gone.txt", "soon gone"));
        QVERIFY(QFile::remove(_tree.file("gone.txt")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not open file"));
        compute.start(_tree.file("gone.txt"));
        QVERIFY(done.wait());
        // The spy keeps the first signal, so the second start on the same object brings the count
        // to 2 and its arguments are at index 1.
        QCOMPARE(done.size(), 2);
        QCOMPARE(done[1][0].toByteArray(), QByteArray());
        QCOMPARE(done[1][1].toByteArray(), QByteArray());
    }

    void onlyLatestStartReports()
    {
        // 16 MiB should keep the first two computations reading when the next start comes, while
        // the last file has only three bytes. A result of the large file would differ from the sum
        // of "abc" checked at the end.
        QByteArray content(16 * 1024 * 1024, 'x');
        QVERIFY(Test::writeFile(_tree.path(), "big.bin", content));

        ComputeChecksum compute;
        compute.setChecksumType("MD5");
        QSignalSpy done(&compute, &ComputeChecksum::done);
        // Each start replaces the calculator while the previous one is still reading (the
        // pauses process no events, so the first result cannot arrive in between).
        compute.start(_tree.file("big.bin"));
        QThread::msleep(5);
        compute.start(_tree.file("big.bin"));
        QThread::msleep(5);
        compute.start(_abcFile);
        QVERIFY(done.wait());
        // The first signal alone does not show that the older tasks stay silent. Waiting for the
        // pool lets them finish, and the short event loop run after it delivers anything they
        // still posted; only then does a count of 1 prove something.
        QThreadPool::globalInstance()->waitForDone();
        QTest::qWait(10);
        QCOMPARE(done.size(), 1);
        QCOMPARE(done[0][1].toByteArray(), abcSums["MD5"]);
    }

    // More computations than the pool has threads: most wait in the pool's queue and run on a
    // thread that is done with an earlier one. Each reports the checksum of its own file.
    void queuedComputationsReportTheirOwnFile()
    {
        // Scales with the machine: with 8 threads this makes 32 computations, so at least 24
        // cannot start at once.
        const int count = 4 * QThreadPool::globalInstance()->maxThreadCount();
        std::vector<std::unique_ptr<ComputeChecksum>> computes;
        QMap<int, QByteArray> sums;
        QMap<int, QByteArray> expected;
        for (int i = 0; i < count; ++i) {
            // The contents differ for each i, in their digits or in their length: 1 gives 65536
            // bytes and 11 gives 131072 bytes of the same digit. A result that reached the wrong
            // object would therefore not match.
            const QByteArray content = QByteArray::number(i).repeated(64 * 1024);
            QVERIFY(Test::writeFile(_tree.path(), QStringLiteral("queued%1.bin").arg(i), content));
            expected.insert(i, QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
        }
        for (int i = 0; i < count; ++i) {
            auto &compute = computes.emplace_back(std::make_unique<ComputeChecksum>());
            compute->setChecksumType("SHA1");
            // With this as the context object the lambda runs in the thread of the test object, so
            // the map needs no lock. The index is captured by value because i changes with each
            // round.
            connect(compute.get(), &ComputeChecksum::done, this,
                    [&sums, i](const QByteArray &, const QByteArray &checksum) { sums.insert(i, checksum); });
            compute->start(_tree.file(QStringLiteral("queued%1.bin").arg(i)));
        }
        // Runs the event loop until each index has reported or the time is up. Results may come in
        // any order, because the map is keyed by index.
        QTRY_COMPARE(sums.size(), count);
        QCOMPARE(sums, expected);
    }

    void destructionWaitsForRunningTask()
    {
        // Four full reads of 512000 bytes, so that a task is likely to be still at work when the
        // scope below ends.
        QByteArray content(4 * 512000, 'y');
        QVERIFY(Test::writeFile(_tree.path(), "wait.bin", content));
        {
            ComputeChecksum compute;
            compute.setChecksumType("SHA256");
            compute.start(_tree.file("wait.bin"));
            // The second start follows at once and no events are processed, so the destructor may
            // meet both the replaced computation and the current one queued or running.
            compute.start(_tree.file("wait.bin"));
        }
        // Nothing of the destroyed computer may be touched afterwards (checked by the sanitizers).
        QThreadPool::globalInstance()->waitForDone();
    }

    // Each row gives the expected outcome of one header: the reason, the message, and the type and
    // sum that the validator reports. An empty warning means that none is expected.
    void validate_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("calculatedType");
        QTest::addColumn<QByteArray>("calculatedSum");
        QTest::addColumn<QString>("warning");

        const QByteArray sha1 = abcSums["SHA1"];
        QTest::newRow("match") << "abc.txt" << "SHA1:" + sha1 << int(ValidateChecksumHeader::Success) << QString()
                               << QByteArray("SHA1") << sha1 << QString();
        // The comparison has to ignore case, while the reported sum stays in the calculated
        // lower-case form.
        QTest::newRow("upper-case hex") << "abc.txt" << "SHA1:" + sha1.toUpper()
                                        << int(ValidateChecksumHeader::Success) << QString() << QByteArray("SHA1")
                                        << sha1 << QString();
        QTest::newRow("ADLER32 spelling") << "abc.txt" << QByteArray("ADLER32:24D0127")
                                          << int(ValidateChecksumHeader::Success) << QString()
                                          << QByteArray("ADLER32") << QByteArray("24d0127") << QString();
        // The calculated Adler-32 has no padding, so "024d0127" in the header must match the
        // calculated "24d0127". The sum reported is the calculated one, without the zero.
        QTest::newRow("Adler-32 with leading zero") << "abc.txt" << QByteArray("Adler32:024d0127")
                                                    << int(ValidateChecksumHeader::Success) << QString()
                                                    << QByteArray("Adler32") << QByteArray("24d0127") << QString();
        // The message names the calculated sum first and the one from the header second. The
        // calculated values are reported on a mismatch too, unlike in the two failures below,
        // where both are empty.
        QTest::newRow("mismatch") << "abc.txt" << QByteArray("SHA1:0000") << int(ValidateChecksumHeader::ChecksumMismatch)
                                  << QString("The downloaded file does not match the checksum, it will be resumed. "
                                             "\"%1\" != \"0000\"")
                                         .arg(QString::fromLatin1(sha1))
                                  << QByteArray("SHA1") << sha1 << QString();
        QTest::newRow("unknown type") << "abc.txt" << QByteArray("CRC32:aa")
                                      << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                      << "The checksum header contained an unknown checksum type \"CRC32\""
                                      << QByteArray() << QByteArray() << "^_algorithmType is Undefined";
        // A file that cannot be opened ends with the same reason as an unknown type; here only the
        // logged warning tells the two apart.
        QTest::newRow("missing file") << "missing.txt" << "MD5:" + abcSums["MD5"]
                                      << int(ValidateChecksumHeader::ChecksumTypeUnknown)
                                      << "The checksum header contained an unknown checksum type \"MD5\""
                                      << QByteArray() << QByteArray() << "^Could not open file";
    }
    void validate()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, header);
        QFETCH(int, reason);
        QFETCH(QString, message);
        QFETCH(QByteArray, calculatedType);
        QFETCH(QByteArray, calculatedSum);
        QFETCH(QString, warning);

        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        // Registered only when a row expects a warning, since an ignored message that never
        // appears fails the test.
        if (!warning.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        }
        validator.start(_tree.file(file), header);
        // Waits for either outcome by adding up both spies. A total of 1 also means that the two
        // signals did not both arrive, so each branch below needs to check only its own spy.
        QTRY_COMPARE(validated.size() + failed.size(), 1);

        QCOMPARE(validator.calculatedChecksumType(), calculatedType);
        QCOMPARE(validator.calculatedChecksum(), calculatedSum);
        if (reason == ValidateChecksumHeader::Success) {
            QCOMPARE(validated.size(), 1);
            QCOMPARE(validated[0][0].toByteArray(), calculatedType);
            QCOMPARE(validated[0][1].toByteArray(), calculatedSum);
            return;
        }
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), message);
        QCOMPARE(failed[0][1].toByteArray(), calculatedType);
        QCOMPARE(failed[0][2].toByteArray(), calculatedSum);
        QCOMPARE(failed[0][3].value<ValidateChecksumHeader::FailureReason>(), reason);
    }

    // A checksum computed while the file was written answers a header of its type without
    // reading the file (here missing); a header of another type still reads it.
    void validateWithKnownChecksum_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("knownType");
        QTest::addColumn<QByteArray>("knownSum");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QByteArray>("calculatedSum");

        const QByteArray sha1 = abcSums["SHA1"];
        QTest::newRow("same type") << "missing.txt" << "SHA1:" + sha1 << QByteArray("SHA1") << sha1 << true << sha1;
        QTest::newRow("other spelling") << "missing.txt" << "sha1:" + sha1.toUpper() << QByteArray("SHA1") << sha1
                                        << true << sha1;
        // The known sum is compared with the header in place of a calculated one, so "0000" fails
        // against the SHA1 of the header and is reported as the calculated sum.
        QTest::newRow("known content differs") << "missing.txt" << "SHA1:" + sha1 << QByteArray("SHA1")
                                               << QByteArray("0000") << false << QByteArray("0000");
        // The known MD5 sum says nothing about a SHA1 header, so abc.txt has to be read and its
        // SHA1 is what gets reported.
        QTest::newRow("other type reads the file") << "abc.txt" << "SHA1:" + sha1 << QByteArray("MD5")
                                                   << abcSums["MD5"] << true << sha1;
    }
    void validateWithKnownChecksum()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, knownType);
        QFETCH(QByteArray, knownSum);
        QFETCH(bool, valid);
        QFETCH(QByteArray, calculatedSum);

        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);
        validator.start(_tree.file(file), header, knownType, knownSum);
        QTRY_COMPARE(validated.size() + failed.size(), 1);
        QCOMPARE(validated.size(), valid ? 1 : 0);
        QCOMPARE(validator.calculatedChecksum(), calculatedSum);
        if (!valid) {
            // Indexing is valid here: the total is 1 and validated is empty, so failed holds the
            // one signal.
            QCOMPARE(failed[0][3].value<ValidateChecksumHeader::FailureReason>(), ValidateChecksumHeader::ChecksumMismatch);
        }
    }

    void validateAnswersAtOnceWithoutComputing()
    {
        ValidateChecksumHeader validator;
        QSignalSpy validated(&validator, &ValidateChecksumHeader::validated);
        QSignalSpy failed(&validator, &ValidateChecksumHeader::validationFailed);

        // An empty header needs no file at all.
        validator.start(_tree.file("missing.txt"), QByteArray());
        // Checked straight after start() without running the event loop, so the signal has to be
        // emitted during the call itself.
        QCOMPARE(validated.size(), 1);
        QCOMPARE(validated[0][0].toByteArray(), QByteArray());
        QCOMPARE(validated[0][1].toByteArray(), QByteArray());

        QTest::ignoreMessage(QtWarningMsg, "Checksum header malformed: \"MD5\"");
        validator.start(_abcFile, "MD5");
        // The spies are shared by both starts; failed was still empty after the first one, so its
        // only entry belongs to the malformed header.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), QStringLiteral("The checksum header is malformed."));
        QCOMPARE(failed[0][3].value<ValidateChecksumHeader::FailureReason>(),
                 ValidateChecksumHeader::ChecksumHeaderMalformed);
        // A computation started by the validator would be expected among its children; finding
        // none shows that neither header led to one.
        QVERIFY(validator.findChildren<ComputeChecksum *>().isEmpty());
    }

    void hook()
    {
        const QByteArray path = _abcFile.toUtf8();
        // Only the type of the given header is used. "whatever" is ignored, and the answer is a
        // new header with the calculated sum.
        QCOMPARE(VorelChecksumHook::hook(path, "SHA256:whatever", nullptr), "SHA256:" + abcSums["SHA256"]);
        // "no type" contains no colon, so no type can be taken from it and the result is null.
        QVERIFY(VorelChecksumHook::hook(path, "no type", nullptr).isNull());

        // A missing file is expected to log twice, once when opening fails and once from the hook
        // itself, so both messages are registered.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Could not open file"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to compute checksum \"MD5\" for"));
        QVERIFY(VorelChecksumHook::hook(_tree.file("missing.txt").toUtf8(), "MD5:x", nullptr).isNull());
    }

    void sha256OfData()
    {
        QCOMPARE(calcSha256("abc"), abcSums["SHA256"]);
        // Empty data gives an empty result here, not the SHA256 of empty input as listed in
        // emptySums.
        QVERIFY(calcSha256(QByteArray()).isEmpty());
    }

    void switchesAreReadOncePerProcess_data()
    {
        QTest::addColumn<QByteArray>("disableUpload");
        QTest::addColumn<QByteArray>("disableComputations");
        QTest::addColumn<QString>("output");

        const QString sum = QString::fromLatin1(abcSums["SHA1"]);
        QTest::newRow("unset") << QByteArray() << QByteArray() << QString("upload=1 compute=%1\n").arg(sum);
        QTest::newRow("empty counts as unset") << QByteArray("") << QByteArray("")
                                               << QString("upload=1 compute=%1\n").arg(sum);
        QTest::newRow("upload disabled") << QByteArray("1") << QByteArray() << QString("upload=0 compute=%1\n").arg(sum);
        // The child prints <empty> and not <null>: a computation that is switched off gives an
        // empty array, while a failed one gives null.
        QTest::newRow("computations disabled") << QByteArray() << QByteArray("yes")
                                               << QString("upload=1 compute=<empty>\n");
    }
    void switchesAreReadOncePerProcess()
    {
        QFETCH(QByteArray, disableUpload);
        QFETCH(QByteArray, disableComputations);
        QFETCH(QString, output);

        int exitCode = 0;
        const QByteArray result = Test::runSelf({"--child-switches", _abcFile},
                                                {{"TANDREL_DISABLE_CHECKSUM_UPLOAD", disableUpload},
                                                 {"TANDREL_DISABLE_CHECKSUM_COMPUTATIONS", disableComputations}},
                                                &exitCode);
        QCOMPARE(exitCode, 0);
        // The child prints its line, flips both variables and prints again. Two equal lines show
        // that the later change had no effect; rereading the environment would alter the second
        // one.
        QCOMPARE(QString::fromLatin1(result), output + output);
    }
};

int main(int argc, char **argv)
{
    // Answered before QtTest sees the arguments, which would reject the switch as an unknown
    // option. It also keeps the test log out of the child's output, which the parent compares as a
    // whole.
    if (argc == 3 && qstrcmp(argv[1], "--child-switches") == 0) {
        return printChecksumSwitches(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestChecksums test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_checksums.moc"
