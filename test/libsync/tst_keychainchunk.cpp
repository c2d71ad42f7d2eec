/*
 * Runs KeychainChunk's write, read and delete jobs against an in-memory keychain store and checks
 * how a value is cut into entries of at most 2048 bytes. Each job test creates its Store before
 * the jobs, which are not handed it and reach it indirectly. The tests then look at two sides of
 * it: the entries it holds, and the recorded calls, which show how far a chain of entries was
 * followed. Small helpers build the same names and values the jobs are expected to use, so entries
 * can be planted or inspected without going through a job.
 */
#include "keychainchunk.h"

#include "abstractcredentials.h"
#include "account.h"
#include "inmemorykeychainstore.h"
#include "logcapture.h"
#include "testutils.h"
#include "theme.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using Store = Test::InMemoryKeychainStore;
using Error = KeychainChunk::Job::Error;

namespace {

// Repeats the alphabet, so chunks that were swapped or lost change the joined value: 2048 % 26 is
// 20, so the second chunk starts with 'u', not 'a'.
QByteArray bytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = char('a' + i % 26);
    }
    return data;
}

// The first entry carries no number, the later ones do: for "secret", index 0 ends in "_secret"
// and index 1 in "_secret.1".
QString plainKey(const QString &key, int index)
{
    const QString prefixed = QCoreApplication::applicationName() + QLatin1Char('_') + key;
    return index == 0 ? prefixed : prefixed + QLatin1Char('.') + QString::number(index);
}

// The stored entries of a key made without an account, in chunk order.
QList<QByteArray> storedChunks(const Store &store, const QString &key)
{
    QList<QByteArray> chunks;
    for (int i = 0; i < KeychainChunk::maxChunks; ++i) {
        const Store::Entry entry{Theme::instance()->appName(), plainKey(key, i)};
        // A gap is skipped rather than ending the loop, so an entry left behind a missing one
        // still shows up in the list.
        if (store.entries.contains(entry)) {
            chunks.append(store.entries.value(entry));
        }
    }
    return chunks;
}

// Fills the entries directly, without a write job. Each value is its own index, so a read of three
// entries in the right order gives "012".
void storeChunks(Store &store, const QString &key, int count)
{
    for (int i = 0; i < count; ++i) {
        store.entries.insert({Theme::instance()->appName(), plainKey(key, i)}, QByteArray::number(i));
    }
}

} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void writeSplitsIntoEntries_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::newRow("one byte") << 1 << QList<int>{1};
        QTest::newRow("exactly one entry") << 2048 << QList<int>{2048};
        QTest::newRow("one byte more") << 2049 << QList<int>{2048, 1};
        // The parentheses matter: they make ten elements of 2048, while braces would make a list
        // of the two numbers 10 and 2048.
        QTest::newRow("ten full entries") << 20480 << QList<int>(10, 2048);
    }
    void writeSplitsIntoEntries()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, chunkSizes);
        Store store;
        const QByteArray value = bytes(size);
        QVERIFY(KeychainChunk::WriteJob(QStringLiteral("secret"), value).exec());

        const auto chunks = storedChunks(store, QStringLiteral("secret"));
        QList<int> sizes;
        for (const auto &chunk : chunks) {
            sizes.append(chunk.size());
        }
        // Sizes are compared on their own because the joined value would be the same wherever the
        // cuts were made.
        QCOMPARE(sizes, chunkSizes);
        QCOMPARE(chunks.join(), value);

        KeychainChunk::ReadJob read(QStringLiteral("secret"));
        QVERIFY(read.exec());
        QCOMPARE(read.binaryData(), value);
    }

    // A value that cannot be stored whole is refused: nothing is written and the
    // caller learns it, instead of a cut secret reported as stored.
    void writeRefusesOversizedValue()
    {
        Store store;
        Test::LogCapture log;
        // One byte more than ten entries of 2048 can hold.
        KeychainChunk::WriteJob write(QStringLiteral("secret"), bytes(20481));
        QVERIFY(!write.exec());
        QVERIFY(write.error() != Error::NoError);
        QVERIFY(write.errorString().contains(QStringLiteral("20480")));
        // The refusal comes before the first keychain call, so nothing is half written or removed.
        QVERIFY(store.calls.isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("WritePasswordJob failed with")));
    }

    // A shorter value replaces a longer one whole: the entries of the old value that
    // lie behind the new one go, so a read never appends them.
    void rewriteRemovesStaleEntries()
    {
        Store store;
        QVERIFY(KeychainChunk::WriteJob(QStringLiteral("cert"), bytes(5000)).exec());
        // 5000 bytes are 2048 + 2048 + 904, hence three entries.
        QCOMPARE(storedChunks(store, QStringLiteral("cert")).size(), 3);

        QVERIFY(KeychainChunk::WriteJob(QStringLiteral("cert"), QByteArray("short")).exec());
        // The helper looks at every allowed index, so a leftover second or third entry would make
        // this list longer than one.
        QCOMPARE(storedChunks(store, QStringLiteral("cert")), QList<QByteArray>{"short"});
        KeychainChunk::ReadJob read(QStringLiteral("cert"));
        QVERIFY(read.exec());
        QCOMPARE(read.binaryData(), QByteArray("short"));
    }

    // An empty value needs no entry: the job reports success without a single keychain call, and
    // exec() must still return instead of waiting for one.
    void writeOfEmptyValueReturns()
    {
        Store store;
        KeychainChunk::WriteJob write(QStringLiteral("empty"), QByteArray());
        QVERIFY(write.exec());
        QVERIFY(store.calls.isEmpty());
    }

    // The value needs three entries and the second is made to fail. The first has been written by
    // then, the third must not be tried, and the error of the second is what the caller gets.
    void writeErrorStopsTheChain()
    {
        Store store;
        store.failKey(plainKey(QStringLiteral("secret"), 1), Platform::KeychainReply::AccessDenied);
        Test::LogCapture log;
        // On the heap because a job run with start() deletes itself after finishing; the other
        // tests use exec() on jobs they own.
        auto *write = new KeychainChunk::WriteJob(QStringLiteral("secret"), bytes(5000));
        QPointer<KeychainChunk::WriteJob> guard(write);
        QSignalSpy finished(write, &KeychainChunk::WriteJob::finished);
        Error reported = Error::NoError;
        // The error is copied inside the signal handler, since the job may be gone once the event
        // loop has run on.
        connect(write, &KeychainChunk::WriteJob::finished, this,
                [&reported](KeychainChunk::WriteJob *job) { reported = job->error(); });
        write->start();
        // wait() counts only signals that arrive while it waits, so this also requires that
        // start() returns before finished is emitted.
        QVERIFY(finished.wait());
        QCOMPARE(reported, Error::AccessDenied);
        QCOMPARE(store.calledKeys(Store::Operation::Write),
                 (QStringList{plainKey(QStringLiteral("secret"), 0), plainKey(QStringLiteral("secret"), 1)}));
        QVERIFY(log.hasMessage(QStringLiteral("Error while writing")));
        QTRY_VERIFY(guard.isNull()); // deleted by itself
        // Checked after the deletion, so a second emission on the way there would be counted too.
        QCOMPARE(finished.count(), 1);
    }

    // A read learns the end of a value from a missing entry, so it asks once more than there are
    // entries: 3 present, 4 asked. With ten present the limit ends it and no further call is made.
    void readStopsAtFirstMissingEntry_data()
    {
        QTest::addColumn<int>("present");
        QTest::addColumn<int>("asked");
        QTest::newRow("one") << 1 << 2;
        QTest::newRow("three") << 3 << 4;
        QTest::newRow("ten, never an eleventh") << 10 << 10;
    }
    void readStopsAtFirstMissingEntry()
    {
        QFETCH(int, present);
        QFETCH(int, asked);
        Store store;
        storeChunks(store, QStringLiteral("k"), present);
        // Sits one past the last allowed index, so a read that went beyond the limit would have
        // "x" at its end.
        store.entries.insert({Theme::instance()->appName(), plainKey(QStringLiteral("k"), 10)}, "x");
        KeychainChunk::ReadJob read(QStringLiteral("k"));
        QVERIFY(read.exec());
        QByteArray expected;
        for (int i = 0; i < present; ++i) {
            expected += QByteArray::number(i);
        }
        QCOMPARE(read.binaryData(), expected);
        QCOMPARE(store.calledKeys(Store::Operation::Read).size(), asked);
    }

    // A missing entry is a normal end later in the chain, but at the first index it means there is
    // no value. The read reports that without the failure line in the log, and the delete gives
    // the same error.
    void missingFirstEntryFails()
    {
        Store store;
        Test::LogCapture log;
        KeychainChunk::ReadJob read(QStringLiteral("nothing"));
        QVERIFY(!read.exec());
        QCOMPARE(read.error(), Error::EntryNotFound);
        QVERIFY(read.binaryData().isEmpty());
        QVERIFY(!log.hasMessage(QStringLiteral("ReadPasswordJob failed with")));

        KeychainChunk::DeleteJob remove(QStringLiteral("nothing"));
        QVERIFY(!remove.exec());
        QCOMPARE(remove.error(), Error::EntryNotFound);
    }

    void readErrorIsReported()
    {
        Store store;
        storeChunks(store, QStringLiteral("k"), 2);
        store.failKey(plainKey(QStringLiteral("k"), 1), Platform::KeychainReply::OtherError);
        Test::LogCapture log;
        KeychainChunk::ReadJob read(QStringLiteral("k"));
        QVERIFY(!read.exec());
        QCOMPARE(read.error(), Error::OtherError);
        // The first entry was read, yet its part is not handed out: a caller must not take half a
        // value for a whole one.
        QVERIFY(read.binaryData().isEmpty());
        QVERIFY(log.hasMessage(QStringLiteral("Unable to read")));
        QVERIFY(log.hasMessage(QStringLiteral("ReadPasswordJob failed with")));
    }

    void deleteRemovesEveryEntry()
    {
        Store store;
        storeChunks(store, QStringLiteral("k"), 4);
        QVERIFY(KeychainChunk::DeleteJob(QStringLiteral("k")).exec());
        QVERIFY(store.entries.isEmpty());
        // Four entries take five removals: the fifth finds nothing, which ends the chain and does
        // not make the job fail.
        QCOMPARE(store.calledKeys(Store::Operation::Remove).size(), 5);
    }

    // With an account, entry names come from the account's URL and id; the app name
    // applies only to the first entry of a read, the older form drops the id.
    void namesWithAnAccount()
    {
        Store store;
        AccountPtr account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/")));
        account->setProperty("id", QStringLiteral("3"));
        const QString url = account->url().toString();
        const QString id = account->id();

        KeychainChunk::WriteJob write(account.data(), QStringLiteral("key"), bytes(2049));
        QVERIFY(write.exec());
        // The number is added to the key before the name is built, so ".1" stands inside the name
        // and not at its end.
        QCOMPARE(store.calledKeys(Store::Operation::Write),
                 (QStringList{AbstractCredentials::keychainKey(url, QStringLiteral("key"), id, {}),
                              AbstractCredentials::keychainKey(url, QStringLiteral("key.1"), id, {})}));

        store.calls.clear();
        KeychainChunk::ReadJob read(account.data(), QStringLiteral("key"), true);
        read.setAppName(QStringLiteral("Other"));
        // The write stored its entries with the id, so this name without the id finds nothing and
        // the read stops after one call.
        QVERIFY(!read.exec());
        QCOMPARE(store.calledKeys(Store::Operation::Read),
                 QStringList{AbstractCredentials::keychainKey(url, QStringLiteral("key"), {}, QStringLiteral("Other"))});

        store.calls.clear();
        store.entries.insert({Theme::instance()->appName(),
                              AbstractCredentials::keychainKey(url, QStringLiteral("key"), id, QStringLiteral("Other"))},
                             "first");
        KeychainChunk::ReadJob readWithId(account.data(), QStringLiteral("key"), false);
        readWithId.setAppName(QStringLiteral("Other"));
        QVERIFY(readWithId.exec());
        // The first part comes from the entry named with "Other", the second from the "key.1"
        // entry written above without it. That one holds the last byte, index 2048, a 'u', so the
        // result is "firstu". A first entry shorter than 2048 bytes does not end the read.
        QCOMPARE(readWithId.binaryData(), bytes(2049).right(1).prepend("first"));
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "tst_keychainchunk.moc"
