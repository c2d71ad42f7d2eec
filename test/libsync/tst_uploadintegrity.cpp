// Uploads that a kill or a change of the file interrupts, end to end against the test
// server: what reaches the file's name on the server is always one whole version with its
// own checksum, and the user's latest bytes go up in the next run, without a conflict copy.

#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "syncrunharness.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

using namespace TDC;
using namespace TDC::Test;

namespace {

enum class Protocol { Single, FirstChunked, SecondChunked };
enum class Change { Rewritten, RewrittenLarger, RewrittenTimeKept };

constexpr qint64 chunk = 64 * 1024;

const QString names[] = {
    QStringLiteral("plain.bin"),
    QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e.bin"),
    QStringLiteral("\u00e9t\u00e9/\U0001F389 \u00e9t\u00e9.bin"),
    QStringLiteral("e\u0301te\u0301/\u00dcbersicht/e\u0301te\u0301.bin"),
};

const char *protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Single:
        return "single PUT";
    case Protocol::FirstChunked:
        return "first-protocol chunks";
    case Protocol::SecondChunked:
        return "second-protocol chunks";
    }
    return "";
}

const char *handlingName(TestServer::ReceivedChecksums handling)
{
    switch (handling) {
    case TestServer::ReceivedChecksums::Checked:
        return "checksums checked";
    case TestServer::ReceivedChecksums::StoredUnchecked:
        return "checksums stored unchecked";
    case TestServer::ReceivedChecksums::Ignored:
        return "no checksums";
    }
    return "";
}

// Version `version` of a file: every byte differs from the same byte of any other version.
QByteArray contents(qint64 size, int version)
{
    QByteArray data(size, Qt::Uninitialized);
    char *const bytes = data.data(); // files of 24 MB: not one detach check a byte
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char('a' + (i * 7 + version + i / 997) % 26);
    }
    return data;
}

QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QDateTime versionTime(int version)
{
    return SyncRunHarness::seedTime().addSecs(60 * version);
}

// Four chunks in the chunked protocols, the last one small; in one PUT, large enough that the network layer is
// still reading the file when the server sees the request.
qint64 fileSize(Protocol protocol, bool large)
{
    return protocol == Protocol::Single ? (large ? 24 * 1024 * 1024 : 3000) : 3 * chunk + 100;
}

void useProtocol(SyncRunHarness &harness, Protocol protocol)
{
    SyncOptions options = harness.engine().syncOptions();
    if (protocol != Protocol::Single) {
        options._initialChunkSize = chunk;
        options._minChunkSize = 1000;
        options._maxChunkSize = chunk;
        options._targetChunkUploadDuration = std::chrono::milliseconds(0);
    }
    harness.engine().setSyncOptions(options);
    if (protocol == Protocol::FirstChunked) {
        harness.server().state().mergeCapabilities(
            QJsonObject{{QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QJsonValue::Null}}}});
    }
}

// Kills the client as the server answers the request that completes the upload.
void killAtCompletion(SyncRunHarness &harness, Protocol protocol)
{
    switch (protocol) {
    case Protocol::Single:
        harness.killAtAnswer("PUT", QStringLiteral("*"));
        return;
    case Protocol::FirstChunked:
        harness.killAtAnswer("PUT", QStringLiteral("*-chunking-*-4-3"));
        return;
    case Protocol::SecondChunked:
        harness.killAtAnswer("MOVE", QStringLiteral("*/.file"));
        return;
    }
}

// The nth request (from 1) that carries bytes of the file.
TestServer::FaultRule dataRequest(Protocol protocol, int nth)
{
    switch (protocol) {
    case Protocol::Single:
        return faultOn("PUT", QStringLiteral("*"));
    case Protocol::FirstChunked:
        return faultOn("PUT", QStringLiteral("*-chunking-*-4-%1").arg(nth - 1));
    case Protocol::SecondChunked:
        break;
    }
    return faultOn("PUT", QStringLiteral("/remote.php/dav/uploads/alice/*/%1").arg(nth, 5, 10, QLatin1Char('0')));
}

QByteArray storedChecksums(SyncRunHarness &harness, const QString &path)
{
    auto *tree = harness.server().state().files(QStringLiteral("alice"));
    const std::lock_guard lock(tree->mutex());
    return tree->metadata(path.split(QLatin1Char('/'))).checksums;
}

int countRequests(SyncRunHarness &harness, const QByteArray &method)
{
    const auto requests = harness.server().state().requests();
    return int(std::count_if(requests.cbegin(), requests.cend(),
                             [&method](const auto &request) { return request.method == method; }));
}

} // namespace

Q_DECLARE_METATYPE(Protocol)
Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(TDC::TestServer::ReceivedChecksums)

class TestUploadIntegrity : public QObject
{
    Q_OBJECT

private:
    // Both sides end with exactly these bytes at path and nothing else beside the folders;
    // the journal's checksum and (unless the server keeps none) the server's are theirs.
    static void verifySettled(SyncRunHarness &harness, const QString &path, const QByteArray &expected,
                              TestServer::ReceivedChecksums handling)
    {
        const auto local = harness.localTree();
        QVERIFY2(std::none_of(local.keyBegin(), local.keyEnd(), isConflictCopy), qPrintable(SyncRunHarness::listed(local)));
        QVERIFY2(local.value(path) == expected, qPrintable(SyncRunHarness::listed(local)));
        QVERIFY(harness.serverTree().value(path) == expected);
        SyncJournalFileRecord record;
        QVERIFY(harness.journal().getFileRecord(path, &record) && record.isValid());
        QCOMPARE(record._checksumHeader, sha1Header(expected));
        const QByteArray stored = storedChecksums(harness, path);
        if (handling == TestServer::ReceivedChecksums::Ignored) {
            QVERIFY(stored.isEmpty());
        } else {
            QVERIFY2(stored.split(' ').contains(sha1Header(expected)), stored.constData());
        }
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init() { SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(2000); }

    // A run killed once the server had its upload leaves the journal without it. The next run
    // knows the server's copy for its own by the upload record, with or without a checksum
    // from the server: an edit made since goes up at once with the checksum of its own bytes,
    // an unedited file is left as it is; no conflict copy either way.
    void aKilledUploadIsKnownByWhatWentUp_data()
    {
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<TestServer::ReceivedChecksums>("handling");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<QString>("path");
        int row = 0;
        for (const Protocol protocol : {Protocol::Single, Protocol::FirstChunked, Protocol::SecondChunked}) {
            for (const auto handling : {TestServer::ReceivedChecksums::Checked, TestServer::ReceivedChecksums::StoredUnchecked,
                                        TestServer::ReceivedChecksums::Ignored}) {
                for (const bool edited : {true, false}) {
                    const QString path = names[row++ % std::size(names)];
                    QTest::addRow("%s, %s, %s, %s", protocolName(protocol), handlingName(handling),
                                  edited ? "edited" : "unedited", qPrintable(path))
                        << protocol << handling << edited << path;
                }
            }
        }
    }

    void aKilledUploadIsKnownByWhatWentUp()
    {
        QFETCH(Protocol, protocol);
        QFETCH(TestServer::ReceivedChecksums, handling);
        QFETCH(bool, edited);
        QFETCH(QString, path);
        SyncRunHarness harness;
        QVERIFY(harness.start());
        harness.server().state().setReceivedChecksums(handling);
        useProtocol(harness, protocol);
        const qint64 size = fileSize(protocol, false);
        QVERIFY(harness.writeBoth(path, contents(size - 10, 0)));
        QVERIFY(harness.recordSynced());
        const QByteArray uploaded = contents(size, 1);
        QVERIFY(harness.writeLocal(path, uploaded, versionTime(1)));

        killAtCompletion(harness, protocol);
        QVERIFY(harness.run().finished);
        QVERIFY(harness.restartAsKilled());
        useProtocol(harness, protocol);
        QCOMPARE(harness.serverTree().value(path), uploaded);

        const QByteArray edit = contents(size, 2);
        if (edited) {
            QVERIFY(harness.writeLocal(path, edit, versionTime(2)));
        }
        harness.server().state().clearRequests();
        const auto outcome = harness.run();
        QVERIFY2(outcome.success, qPrintable(outcome.failures()));
        verifySettled(harness, path, edited ? edit : uploaded, handling);
        QCOMPARE(countRequests(harness, "PUT") > 0, edited);

        harness.server().state().clearRequests();
        QVERIFY(harness.run().success);
        QCOMPARE(countRequests(harness, "PUT"), 0);
    }

    // A file written while it is uploaded does not reach its name on the server: neither bytes
    // of two versions, nor the old version once the client knows the file changed. The item
    // ends as changed during the sync, and the next run sends the final bytes whole, also to
    // a server that takes checksums unchecked.
    void aFileChangedDuringItsUploadIsNotCommitted_data()
    {
        QTest::addColumn<Protocol>("protocol");
        QTest::addColumn<Change>("change");
        QTest::addColumn<int>("changedAt"); // the data request during which the file changes
        QTest::addColumn<TestServer::ReceivedChecksums>("handling");
        QTest::addColumn<QString>("path");
        struct Case
        {
            Protocol protocol;
            Change change;
            int changedAt;
        };
        const Case cases[] = {
            {Protocol::Single, Change::Rewritten, 1},
            {Protocol::Single, Change::RewrittenLarger, 1},
            {Protocol::Single, Change::RewrittenTimeKept, 1},
            {Protocol::SecondChunked, Change::Rewritten, 4},
            {Protocol::SecondChunked, Change::RewrittenLarger, 4},
            {Protocol::SecondChunked, Change::RewrittenTimeKept, 4},
            {Protocol::SecondChunked, Change::RewrittenTimeKept, 1},
            {Protocol::FirstChunked, Change::RewrittenTimeKept, 1},
        };
        const char *changeNames[] = {"rewritten", "rewritten larger", "rewritten, time kept"};
        int row = 0;
        for (const Case &c : cases) {
            for (const auto handling : {TestServer::ReceivedChecksums::Checked, TestServer::ReceivedChecksums::StoredUnchecked}) {
                const QString path = names[row++ % std::size(names)];
                QTest::addRow("%s, %s in request %d, %s, %s", protocolName(c.protocol), changeNames[int(c.change)],
                              c.changedAt, handlingName(handling), qPrintable(path))
                    << c.protocol << c.change << c.changedAt << handling << path;
            }
        }
    }

    void aFileChangedDuringItsUploadIsNotCommitted()
    {
        QFETCH(Protocol, protocol);
        QFETCH(Change, change);
        QFETCH(int, changedAt);
        QFETCH(TestServer::ReceivedChecksums, handling);
        QFETCH(QString, path);
        EnvironmentGuard parallel("TANDREL_PARALLEL_CHUNK", "1");
        SyncRunHarness harness;
        QVERIFY(harness.start());
        harness.server().state().setReceivedChecksums(handling);
        useProtocol(harness, protocol);
        const qint64 size = fileSize(protocol, true);
        const QByteArray original = contents(size - 10, 0);
        QVERIFY(harness.writeBoth(path, original));
        QVERIFY(harness.recordSynced());
        QVERIFY(harness.writeLocal(path, contents(size, 1), versionTime(1)));

        const QByteArray final = contents(change == Change::RewrittenLarger ? size + chunk / 2 : size, 2);
        const QDateTime finalTime = change == Change::RewrittenTimeKept ? versionTime(1) : versionTime(2);
        const QString localFile = harness.localRoot() + path;
        auto rewrite = dataRequest(protocol, changedAt);
        rewrite.times = 1;
        rewrite.hook = [localFile, final, finalTime](const TestServer::HttpRequest &) {
            // In place, as an editor that saves over the file does.
            QFile file(localFile);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                file.write(final);
                file.flush();
                file.setFileTime(finalTime, QFileDevice::FileModificationTime);
            }
        };
        harness.server().state().addFault(rewrite);

        const auto interrupted = harness.run();
        QVERIFY(interrupted.finished);
        const auto item = interrupted.completedItem(path);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString, QStringLiteral("Local file changed during sync."));
        QVERIFY(harness.engine().isAnotherSyncNeeded() != NoRerun);
        QVERIFY2(harness.serverTree().value(path) == original, "the server's file was replaced");
        QCOMPARE(countRequests(harness, "MOVE"), 0);

        harness.server().state().clearFaults();
        const auto next = harness.run();
        QVERIFY2(next.success, qPrintable(next.failures()));
        verifySettled(harness, path, final, handling);
    }
};

QTEST_GUILESS_MAIN(TestUploadIntegrity)
#include "tst_uploadintegrity.moc"
