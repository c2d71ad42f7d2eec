// The metadata handler of encrypted folders against the test server: fetching with and
// without existing metadata, the whole lock-store-unlock sequence under API 1 and 2, the
// refusals on the way and the unlock rules, for alice with software keys.
#include "account.h"
#include "clientsideencryption.h"
#include "e2eefolderfixture.h"
#include "encryptedfoldermetadatahandler.h"
#include "logcapture.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;
using Handler = EncryptedFolderMetadataHandler;

// Drives handlers against a running test server and checks both sides: the signals a handler
// emits, and the requests, lock token and metadata the server has afterwards. One server and one
// folder serve the whole class, while init() clears the folder's state before every test and data
// row. Most upload tests start from fetchedNew(), change the server's state or plant a faulty
// answer, then upload and look at the calls that resulted.
class TestEncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

    Test::E2eeFolderFixture _e2ee;
    // Set once in initTestCase() and valid for every test. Handlers give the id as bytes, so
    // comparisons with it go through toUtf8().
    QString _folderId;

    TestServer::ServerState &state() { return _e2ee.state(); }

    // Each call gives a separate handler on the same account and journal, so a second one can only
    // know what it reads from the server or journal itself.
    std::unique_ptr<Handler> handler(const QString &path = QStringLiteral("/enc/"))
    {
        return std::make_unique<Handler>(_e2ee.alice().account, path, QStringLiteral("/"), _e2ee.journal(),
                                         QStringLiteral("enc"));
    }

    // Runs one fetch; the code and message of its one fetchFinished.
    static std::pair<int, QString> fetch(Handler &handler, Handler::FetchMode mode,
                                         const RootEncryptedFolderInfo &info = RootEncryptedFolderInfo::makeDefault())
    {
        // The spy must exist before the call, because a refused fetch emits fetchFinished from
        // inside fetchMetadata(). For the same reason the wait is skipped when a signal is already
        // there: wait() would look for a further one and time out.
        QSignalSpy finished(&handler, &Handler::fetchFinished);
        handler.fetchMetadata(info, mode);
        if (finished.isEmpty() && !finished.wait(30000)) {
            // -999 stands for no signal at all and -998 for more than one. No test expects either
            // value, so both show up as a failed comparison.
            return {-999, {}};
        }
        // Runs the event loop a little longer so that a wrongly repeated signal can still arrive
        // and be counted.
        QTest::qWait(50);
        if (finished.count() != 1) {
            return {-998, {}};
        }
        return {finished[0][0].toInt(), finished[0][1].toString()};
    }

    // The first recorded match wins. The slashes on both sides keep "lock" from matching a longer
    // path segment. Without a match the result is an empty request, whose missing headers compare
    // equal to an empty value, so check the list of calls before relying on it.
    TestServer::RecordedRequest apiRequest(const QByteArray &method, const QString &resource)
    {
        for (const auto &request : state().requests()) {
            if (request.method == method && request.path.contains(QLatin1Char('/') + resource + QLatin1Char('/'))) {
                return request;
            }
        }
        return {};
    }

    // A handler holding new, empty metadata of the folder, fetched with AllowEmptyMetadata.
    std::unique_ptr<Handler> fetchedNew()
    {
        auto result = handler();
        // A failure is handed back as null, since QVERIFY can't be used in a function that returns
        // a value; callers have to check the pointer.
        if (fetch(*result, Handler::FetchMode::AllowEmptyMetadata).first != 200) {
            return {};
        }
        // Drops the requests of the fetch, so that the call lists compared later begin with the
        // upload's own first request.
        state().clearRequests();
        return result;
    }

private slots:
    void initTestCase()
    {
        // The folder can only be made once the server runs. If this check fails, Qt Test runs none
        // of the test functions.
        QVERIFY(_e2ee.start());
        _folderId = QString::fromLatin1(_e2ee.makeFolder(QStringLiteral("enc")));
    }

    // Runs before each data row too. Metadata left by one row would break the next: "not allowed",
    // for example, expects 404 because the folder has none.
    void init()
    {
        _e2ee.reset();
        _e2ee.forgetE2eeFolder(QStringLiteral("enc"));
    }

    // Runs after the test function has returned, when the handlers local to it, which were given
    // this journal, are already destroyed.
    void cleanup() { _e2ee.closeJournal(); }

    void cleanupTestCase()
    {
        _e2ee.stop();
    }

    // Under API 2 new metadata is stored with the token and the signature between the lock
    // with the counter and the unlock; uploadFinished comes after folderUnlocked.
    void uploadLocksStoresAndUnlocks_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::newRow("API 2") << QStringLiteral("2.0");
        QTest::newRow("API 1") << QStringLiteral("1.2");
    }
    void uploadLocksStoresAndUnlocks()
    {
        QFETCH(QString, apiVersion);
        const bool api2 = apiVersion == QLatin1String("2.0");
        // Set before the handler is made and fetches, so that the whole sequence runs under one
        // version.
        Test::setE2eeApiVersion(_e2ee.alice().account, apiVersion);
        auto h = fetchedNew();
        QVERIFY(h);
        QCOMPARE(h->folderId(), _folderId.toUtf8());
        QStringList order;
        // Both signals write into one list because their relative order is what matters; two
        // separate spies would only give counts.
        connect(h.get(), &Handler::folderUnlocked, this, [&order](const QByteArray &id, int status) {
            order << QStringLiteral("unlocked %1 %2").arg(QString::fromUtf8(id)).arg(status);
        });
        connect(h.get(), &Handler::uploadFinished, this, [&order](int code, const QString &message) {
            order << QStringLiteral("uploaded %1 %2").arg(code).arg(message);
        });
        h->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 30000);
        // Leaves time for a third signal, which would make the list longer than the two expected
        // entries.
        QTest::qWait(50);
        // The space after "uploaded 200" is no slip: the message of a successful upload is empty,
        // so nothing follows the separator.
        QCOMPARE(order, (QStringList{QStringLiteral("unlocked %1 200").arg(_folderId), QStringLiteral("uploaded 200 ")}));
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), (QStringList{QStringLiteral("POST lock"), QStringLiteral("POST meta-data"),
                                          QStringLiteral("DELETE lock")}));
        QVERIFY(!h->isFolderLocked());

        const auto lockRequest = apiRequest("POST", QStringLiteral("lock"));
        // New metadata starts at counter 1. Under API 1 the header is absent, which reads as an
        // empty value.
        QCOMPARE(lockRequest.headers.value("X-CR-E2EE-COUNTER"), api2 ? QByteArray("1") : QByteArray());
        const auto store = apiRequest("POST", QStringLiteral("meta-data"));
        // The token is still readable after the unlock, so isFolderLocked() and not an empty token
        // tells whether the lock is held.
        const QByteArray token = h->folderToken();
        QVERIFY(!token.isEmpty());
        const QUrlQuery query(QUrl::fromEncoded(store.target).query());
        // The token travels in exactly one place: the header under API 2, the query under API 1.
        // Both places are compared for each version, so sending it twice would fail as well.
        QCOMPARE(store.headers.value("e2e-token"), api2 ? token : QByteArray());
        QCOMPARE(query.queryItemValue(QStringLiteral("e2e-token")), api2 ? QString() : QString::fromUtf8(token));
        QCOMPARE(store.headers.contains("X-CR-E2EE-SIGNATURE"), api2);
        const auto unlock = apiRequest("DELETE", QStringLiteral("lock"));
        QCOMPARE(unlock.headers.value("e2e-token"), token);
        // Unlike the store, the unlock carries the token in the header under both versions and has
        // no query.
        QCOMPARE(QUrl::fromEncoded(unlock.target).query(), QString());

        const auto stored = state().e2eeFolder(_folderId);
        QVERIFY(stored.metadata);
        QVERIFY(stored.lockToken.isEmpty());
        QCOMPARE(stored.signature.isEmpty(), !api2);
        // The journal keeps a record of locked folders; after a successful unlock no entry may
        // stay behind.
        QVERIFY(_e2ee.journal()->e2EeLockedFolders().isEmpty());

        // What was stored is read back as the folder's metadata.
        auto reader = handler();
        // NonEmptyMetadata makes this strict: had nothing been stored, the fetch would end with
        // 404 instead of starting with new metadata.
        QCOMPARE(fetch(*reader, Handler::FetchMode::NonEmptyMetadata), std::make_pair(200, QString()));
        QVERIFY(reader->folderMetadata()->isValid());
        QCOMPARE(reader->folderMetadata()->isRootEncryptedFolder(), true);
    }

    void fetchOfAFolderWithoutMetadata_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("fault"); // status of the metadata answer, 0 for the real one
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The first two rows meet the same server state, and only the mode decides whether missing
        // metadata is a success or a 404.
        QTest::newRow("allowed empty") << int(Handler::FetchMode::AllowEmptyMetadata) << 0 << 200 << QString();
        QTest::newRow("not allowed") << int(Handler::FetchMode::NonEmptyMetadata) << 0 << 404
                                     << QStringLiteral("Error fetching metadata.");
        // Only missing metadata may count as empty. Treating a 403 the same way would let new
        // metadata be started for a folder whose real metadata just couldn't be read.
        QTest::newRow("403 though allowed") << int(Handler::FetchMode::AllowEmptyMetadata) << 403 << 403
                                            << QStringLiteral("Error fetching metadata.");
    }
    void fetchOfAFolderWithoutMetadata()
    {
        QFETCH(int, mode);
        QFETCH(int, fault);
        QFETCH(int, code);
        QFETCH(QString, message);
        if (fault != 0) {
            Test::answer(_e2ee.server(), "GET", QStringLiteral("*/meta-data/*"), fault, {});
        }
        auto h = handler();
        QCOMPARE(fetch(*h, static_cast<Handler::FetchMode>(mode)), std::make_pair(code, message));
        // After a failed fetch the handler holds no metadata at all.
        QCOMPARE(bool(h->folderMetadata()), code == 200);
        if (code == 200) {
            QCOMPARE(h->folderMetadata()->isRootEncryptedFolder(), true);
        }
        // The listing asks for exactly the type and the file id of the folder.
        const auto listings = Test::requestsOf(_e2ee.server(), "PROPFIND");
        QCOMPARE(listings.size(), 1);
        QCOMPARE(listings[0].headers.value("Depth"), QByteArray("1"));
        QVERIFY(listings[0].body.contains("resourcetype"));
        QVERIFY(listings[0].body.contains("fileid"));
        // Counts opening tags only, since closing ones begin with "</". One more requested
        // property would give 5.
        QCOMPARE(listings[0].body.count("<d:") + listings[0].body.count("<td:"), 4); // propfind, prop and the two
    }

    // The folder's id comes from its own entry, wherever the listing puts it, never from a
    // sub-folder's.
    void folderIdIsTheListedFolders_data()
    {
        QTest::addColumn<TestServer::FaultRule::OwnEntry>("where");
        QTest::newRow("last") << TestServer::FaultRule::OwnEntry::Last;
        QTest::newRow("missing") << TestServer::FaultRule::OwnEntry::Missing;
    }
    void folderIdIsTheListedFolders()
    {
        QFETCH(TestServer::FaultRule::OwnEntry, where);
        // Made directly in the server's files, so the listing holds a second entry whose id could
        // be taken by mistake.
        const QString sub = _e2ee.files() + QStringLiteral("/enc/sub");
        QVERIFY(QDir().mkpath(sub));
        // A failed QCOMPARE returns from the function at once; the guard still removes the
        // sub-folder, which later tests must not see.
        const auto removeSub = qScopeGuard([&sub] { QDir(sub).removeRecursively(); });
        auto rule = Test::faultOn("PROPFIND", QStringLiteral("*/alice/enc*"));
        rule.ownEntry = where;
        state().addFault(rule);
        const auto clearFaults = qScopeGuard([this] { state().clearFaults(); });
        auto h = handler();
        Test::LogCapture quiet;
        // The result is left unchecked because only the id matters here. With the own entry
        // missing, the id must stay empty rather than become that of "sub".
        fetch(*h, Handler::FetchMode::AllowEmptyMetadata);
        QCOMPARE(h->folderId(), where == TestServer::FaultRule::OwnEntry::Missing ? QByteArray() : _folderId.toUtf8());
    }

    void fetchRefusesBadPaths_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("infoPath");
        // Each row has one bad value: here the root info's path is empty, below "other/enc" does
        // not lie under "/Docs/".
        QTest::newRow("empty root info") << QStringLiteral("enc") << QStringLiteral("/") << QString();
        QTest::newRow("outside the sync root") << QStringLiteral("other/enc") << QStringLiteral("/Docs/")
                                               << QStringLiteral("/");
    }
    void fetchRefusesBadPaths()
    {
        QFETCH(QString, folder);
        QFETCH(QString, root);
        QFETCH(QString, infoPath);
        Handler h(_e2ee.alice().account, folder, root, _e2ee.journal(), QStringLiteral("enc"));
        Test::LogCapture log;
        QSignalSpy finished(&h, &Handler::fetchFinished);
        h.fetchMetadata(RootEncryptedFolderInfo(infoPath), Handler::FetchMode::AllowEmptyMetadata);
        // There is no wait before this: the refusal has to come during the call, with -1 instead
        // of an HTTP status and without any request.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished[0][0].toInt(), -1);
        QCOMPARE(finished[0][1].toString(), QStringLiteral("Error fetching metadata."));
        QVERIFY(state().requests().isEmpty());
    }

    void aRefusedLockSendsNoMetadata()
    {
        auto h = fetchedNew();
        QVERIFY(h);
        Test::answer(_e2ee.server(), "POST", QStringLiteral("*/lock/*"), 423, {});
        QSignalSpy uploaded(h.get(), &Handler::uploadFinished);
        h->uploadMetadata();
        QVERIFY(uploaded.wait(30000));
        QCOMPARE(uploaded[0][0].toInt(), 423);
        QCOMPARE(uploaded[0][1].toString(), QStringLiteral("Error locking folder."));
        // Neither a store nor an unlock follows, as no lock was obtained.
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), QStringList{QStringLiteral("POST lock")});
        QVERIFY(!h->isFolderLocked());
    }

    // A refused upload unlocks and reports the server's status once, with the text.
    void aRefusedUploadUnlocks_data()
    {
        QTest::addColumn<bool>("metadataExists");
        QTest::addColumn<int>("code");
        QTest::newRow("server error") << false << 500;
        QTest::newRow("metadata exists already") << true << 409;
    }
    void aRefusedUploadUnlocks()
    {
        QFETCH(bool, metadataExists);
        QFETCH(int, code);
        auto h = fetchedNew();
        QVERIFY(h);
        if (metadataExists) {
            // The metadata appears after the handler's fetch found none, so the handler still
            // stores it as new and the server's own check produces the 409. The other row plants
            // its status directly.
            state().changeE2eeFolder(_folderId, [](TestServer::E2eeFolder &folder) { folder.metadata = "theirs"; });
        } else {
            Test::answer(_e2ee.server(), "POST", QStringLiteral("*/meta-data/*"), code, {});
        }
        QSignalSpy uploaded(h.get(), &Handler::uploadFinished);
        QSignalSpy unlocked(h.get(), &Handler::folderUnlocked);
        h->uploadMetadata(Handler::UploadMode::DoNotKeepLock);
        QVERIFY(uploaded.wait(30000));
        QTest::qWait(50);
        QCOMPARE(uploaded.count(), 1);
        QCOMPARE(uploaded[0][0].toInt(), code);
        QCOMPARE(uploaded[0][1].toString(), QStringLiteral("Failed to upload metadata"));
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), (QStringList{QStringLiteral("POST lock"), QStringLiteral("POST meta-data"),
                                          QStringLiteral("DELETE lock")}));
        // The DELETE in the call list only shows the attempt; this shows that the server let go of
        // the lock.
        QVERIFY(state().e2eeFolder(_folderId).lockToken.isEmpty());
    }

    // With KeepLock the folder stays locked; a second unlock while one runs is refused,
    // a refused unlock keeps the lock and the token, and a later one releases it.
    void keepLockAndTheUnlockRules()
    {
        auto h = fetchedNew();
        QVERIFY(h);
        QSignalSpy uploaded(h.get(), &Handler::uploadFinished);
        h->uploadMetadata(Handler::UploadMode::KeepLock);
        QVERIFY(uploaded.wait(30000));
        QCOMPARE(uploaded[0][0].toInt(), 200);
        QVERIFY(h->isFolderLocked());
        const QByteArray token = h->folderToken();
        QCOMPARE(state().e2eeFolder(_folderId).lockToken, token);

        auto drop = Test::faultOn("DELETE", QStringLiteral("*/lock/*"));
        // The connection ends before the first byte of the answer, so there is no HTTP status and
        // folderUnlocked reports 0.
        drop.dropAfterResponseBytes = 0;
        drop.times = 3;
        state().addFault(drop);
        QSignalSpy unlocked(h.get(), &Handler::folderUnlocked);
        Test::LogCapture log;
        h->unlockFolder();
        // Comes while the first unlock still waits for its answer. It logs the warning but emits
        // nothing, so the count below stays at 1.
        h->unlockFolder();
        QVERIFY(log.hasWarning(QStringLiteral("Double-call to unlockFolder.")));
        QVERIFY(unlocked.wait(30000));
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(unlocked[0][1].toInt(), 0);
        QVERIFY(h->isFolderLocked());
        QCOMPARE(h->folderToken(), token);
        // The folder stays recorded as locked in the journal for as long as the unlock has not
        // succeeded.
        QVERIFY(!_e2ee.journal()->e2EeLockedFolder(_folderId.toUtf8()).isEmpty());

        // The answer was lost on the way back; the server still holds the lock.
        state().clearFaults();
        // Writes the token back so that the next unlock finds a lock to release, whatever the
        // dropped DELETE did on the server.
        state().changeE2eeFolder(_folderId, [&token](TestServer::E2eeFolder &folder) { folder.lockToken = token; });
        h->unlockFolder();
        QVERIFY(unlocked.wait(30000));
        QCOMPARE(unlocked.count(), 2);
        QCOMPARE(unlocked[1][1].toInt(), 200);
        QVERIFY(!h->isFolderLocked());
        QVERIFY(_e2ee.journal()->e2EeLockedFolders().isEmpty());
        // Neither unlock may emit uploadFinished a second time.
        QCOMPARE(uploaded.count(), 1);
    }

    // A failed unlock after a successful upload does not turn the upload into a failure.
    void aFailedUnlockAfterAnUploadStillReportsTheUpload()
    {
        auto h = fetchedNew();
        QVERIFY(h);
        Test::answer(_e2ee.server(), "DELETE", QStringLiteral("*/lock/*"), 500, {});
        QSignalSpy uploaded(h.get(), &Handler::uploadFinished);
        h->uploadMetadata();
        QVERIFY(uploaded.wait(30000));
        QCOMPARE(uploaded[0][0].toInt(), 200);
        QCOMPARE(uploaded[0][1].toString(), QString());
        // The failure isn't hidden, though: the handler still counts the folder as locked.
        QVERIFY(h->isFolderLocked());
    }

    // A token from elsewhere: no lock is taken, and there is none to release.
    void aTokenFromElsewhereSkipsTheLock()
    {
        auto h = fetchedNew();
        QVERIFY(h);
        // The server gets the same token as the handler, so the store is accepted without a lock
        // request of its own.
        state().changeE2eeFolder(_folderId, [](TestServer::E2eeFolder &folder) { folder.lockToken = "theirs"; });
        h->setFolderToken("theirs");
        QSignalSpy uploaded(h.get(), &Handler::uploadFinished);
        h->uploadMetadata(Handler::UploadMode::KeepLock);
        QVERIFY(uploaded.wait(30000));
        QCOMPARE(uploaded[0][0].toInt(), 200);
        QCOMPARE(Test::e2eeFolderCalls(_e2ee.server()), QStringList{QStringLiteral("POST meta-data")});
        QSignalSpy unlocked(h.get(), &Handler::folderUnlocked);
        h->unlockFolder();
        // Checked without a wait: with no lock of its own to release, the handler answers 204
        // within the call.
        QCOMPARE(unlocked.count(), 1);
        QCOMPARE(unlocked[0][1].toInt(), 204);
    }

    void prefetchedMetadataIsChecked()
    {
        auto h = fetchedNew();
        QVERIFY(h);
        const auto metadata = h->folderMetadata();
        const QByteArray id = h->folderId();
        Test::LogCapture log;
        // Each call has one valid and one missing argument. Both must be refused as a whole, so
        // "42" may not replace the id when the metadata is null.
        h->setPrefetchedMetadataAndId(metadata, {});
        QVERIFY(log.hasWarning(QStringLiteral("invalid id argument")));
        h->setPrefetchedMetadataAndId({}, "42");
        QVERIFY(log.hasWarning(QStringLiteral("invalid metadata argument")));
        QCOMPARE(h->folderId(), id);
        QCOMPARE(h->folderMetadata(), metadata);

        auto fresh = handler();
        QSignalSpy uploaded(fresh.get(), &Handler::uploadFinished);
        // This handler has neither fetched nor been given metadata and an id, so the upload ends
        // inside the call with -1. The requests of the fetch above were already cleared, so an
        // empty list shows that nothing was sent.
        fresh->uploadMetadata();
        QCOMPARE(uploaded.count(), 1);
        QCOMPARE(uploaded[0][0].toInt(), -1);
        QCOMPARE(uploaded[0][1].toString(), QStringLiteral("Error locking folder."));
        QVERIFY(state().requests().isEmpty());
    }
};

// Signals, timers and network replies need an application object with an event loop, but no GUI.
QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "tst_encryptedfoldermetadatahandler.moc"
