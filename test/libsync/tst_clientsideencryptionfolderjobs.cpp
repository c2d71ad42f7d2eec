// The folder jobs of the end-to-end-encryption API against the test server: the forms
// of metadata writes under API 1 and 2, the lock with its counter and its token kept in
// the journal, a lock left by an interrupted run, the faults of lifting it, a journal
// that goes away during a request, the encryption flag, and tokens kept out of the trace.
#include "account.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "e2eefolderfixture.h"
#include "logcapture.h"
#include "testserveraccount.h"
#include "testutils.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace TDC;

namespace {
// The value holds '+', '/', '=' and '|' on purpose: in a form body a raw '+' decodes to a space,
// so a write that skipped the percent-encoding would not come back from the server unchanged.
const QByteArray document = R"({"metadata":{"ciphertext":"a+b/c=|d"},"users":[],"version":"2.0"})";

// Reads the query from the target as it was sent, still encoded, so the comparisons see what went
// over the wire. A target without a query gives an empty QUrlQuery, whose query() equals
// QString().
QUrlQuery queryOf(const TestServer::RecordedRequest &request)
{
    return QUrlQuery(QUrl::fromEncoded(request.target).query());
}
} // namespace

// The tests share one server, one account and one folder. They create jobs with new and do not
// delete them; a job removes itself once it has finished, and waitGone() waits for that. Results
// therefore have to be taken from spies or from variables filled in slots, because the job pointer
// dangles after the wait. The checks then look at three places: the requests the server recorded,
// the folder state it holds, and the journal of the fixture.
class TestClientSideEncryptionFolderJobs : public QObject
{
    Q_OBJECT

    Test::E2eeFolderFixture _e2ee;
    // Set once in initTestCase() and used by the tests as the last path segment of their requests.
    // init() clears the encryption state of the folder by its name, and this id stays in use
    // across the tests.
    QByteArray _folderId;

    TestServer::ServerState &state() { return _e2ee.state(); }

    // The requests of the encryption API, in order.
    QList<TestServer::RecordedRequest> apiRequests()
    {
        // Requests whose path ends in "-key" are left out, so the exact counts and the calls to
        // first() in the tests concern the folder requests alone.
        QList<TestServer::RecordedRequest> result;
        for (const auto &request : state().requests()) {
            if (request.path.contains(QLatin1String("/end_to_end_encryption/api/"))
                && !request.path.endsWith(QLatin1String("-key"))) {
                result.append(request);
            }
        }
        return result;
    }

    // Waits until the job is gone.
    template <typename Job>
    static bool waitGone(Job *job)
    {
        // The QPointer turns null when the job is destroyed, so a true result also proves that the
        // job cleaned up after itself. qWaitFor() keeps the event loop running meanwhile, which
        // the network traffic needs; after 30 seconds it gives up and returns false.
        QPointer<Job> alive(job);
        return QTest::qWaitFor([&] { return alive.isNull(); }, 30000);
    }

    // Locks the folder through a job; the token, or empty.
    QByteArray lock(quint64 counter = 0, SyncJournalDb *journal = nullptr)
    {
        // The request follows the API version currently set on the account, so a test that depends
        // on the version sets it before calling this. Without a journal the token is returned but
        // recorded nowhere.
        auto *job = new LockEncryptFolderApiJob(_e2ee.alice().account, _folderId, {}, journal, {});
        job->setCounter(counter);
        QByteArray token;
        // The second argument of success() is the token. If the job ends with an error this slot
        // does not run and the token stays empty, which is why callers check for an empty result.
        connect(job, &LockEncryptFolderApiJob::success, this,
                [&token](const QByteArray &, const QByteArray &received) { token = received; });
        job->start();
        waitGone(job);
        return token;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_e2ee.start());
        _folderId = _e2ee.makeFolder(QStringLiteral("enc"));
    }

    void init()
    {
        // Qt Test calls this before each data row as well. Many rows leave the folder locked, and
        // the server refuses a second lock with 423, so without this cleaning the next row could
        // not get a token.
        _e2ee.reset();
        _e2ee.forgetE2eeFolder(QStringLiteral("enc"));
    }

    // Also runs after the test that closes the journal itself in the middle of a request, so
    // closing twice has to be harmless.
    void cleanup() { _e2ee.closeJournal(); }

    void cleanupTestCase()
    {
        _e2ee.stop();
    }

    void metadataWritesCarryTokenAndSignature_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<bool>("store");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("store, API 1") << QStringLiteral("1.2") << true << QByteArray("sig");
        QTest::newRow("update, API 1") << QStringLiteral("1.2") << false << QByteArray("sig");
        QTest::newRow("store, API 2") << QStringLiteral("2.0") << true << QByteArray("sig");
        QTest::newRow("update, API 2") << QStringLiteral("2.0") << false << QByteArray("sig");
        QTest::newRow("store, API 2, no signature") << QStringLiteral("2.0") << true << QByteArray();
        QTest::newRow("update, API 2, no signature") << QStringLiteral("2.0") << false << QByteArray();
    }
    void metadataWritesCarryTokenAndSignature()
    {
        QFETCH(QString, apiVersion);
        QFETCH(bool, store);
        QFETCH(QByteArray, signature);
        // Set before lock(), so that the lock and the write that follows speak the same version.
        Test::setE2eeApiVersion(_e2ee.alice().account, apiVersion);
        const bool api2 = apiVersion == QLatin1String("2.0");
        // The server refuses a store once metadata exists, so just the update rows begin with
        // some. The final comparison with the document then shows that "old" was replaced.
        if (!store) {
            state().changeE2eeFolder(QString::fromLatin1(_folderId),
                                     [](TestServer::E2eeFolder &folder) { folder.metadata = "old"; });
        }
        const QByteArray token = lock();
        QVERIFY(!token.isEmpty());
        // Drops the POST of the lock; otherwise the check for exactly one request below would
        // count two.
        state().clearRequests();

        Test::LogCapture log;
        AbstractNetworkJob *job = nullptr;
        QSignalSpy *success = nullptr;
        if (store) {
            // The store job takes the token before the document, the update job the document
            // before the token. Both are byte arrays, so the compiler does not notice a swap.
            auto *storeJob = new StoreMetaDataApiJob(_e2ee.alice().account, _folderId, token, document, signature);
            // Each class has its own success signal, so the spy is made here where the concrete
            // type is known, and before start() so that no emission is missed.
            success = new QSignalSpy(storeJob, &StoreMetaDataApiJob::success);
            job = storeJob;
        } else {
            auto *updateJob = new UpdateMetadataApiJob(_e2ee.alice().account, _folderId, document, token, signature);
            success = new QSignalSpy(updateJob, &UpdateMetadataApiJob::success);
            job = updateJob;
        }
        // Takes ownership of whichever spy was made. The spy outlives the job, so its count can
        // still be read after the job is gone.
        std::unique_ptr<QSignalSpy> spy(success);
        job->start();
        QVERIFY(waitGone(job));
        QCOMPARE(spy->count(), 1);

        const auto requests = apiRequests();
        QCOMPARE(requests.size(), 1);
        const auto &request = requests.first();
        QCOMPARE(request.method, store ? QByteArray("POST") : QByteArray("PUT"));
        QVERIFY(request.path.endsWith(QLatin1String("/meta-data/") + QString::fromLatin1(_folderId)));
        QCOMPARE(request.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The list comparison covers order and completeness: a token that slipped into the query
        // under API 2 would fail here, as would an extra parameter under API 1.
        const auto query = queryOf(request).queryItems();
        if (api2) {
            QCOMPARE(query, (QList<QPair<QString, QString>>{{QStringLiteral("format"), QStringLiteral("json")}}));
            QCOMPARE(request.headers.value("e2e-token"), token);
            // Presence is checked apart from the value, because value() returns an empty array for
            // a missing header too. In the rows without a signature the header has to be absent,
            // not sent empty.
            QCOMPARE(request.headers.contains("X-CR-E2EE-SIGNATURE"), !signature.isEmpty());
            QCOMPARE(request.headers.value("X-CR-E2EE-SIGNATURE"), signature);
        } else {
            QCOMPARE(query, (QList<QPair<QString, QString>>{{QStringLiteral("format"), QStringLiteral("json")},
                                                            {QStringLiteral("e2e-token"), QString::fromUtf8(token)}}));
            // The API 1 rows pass "sig" to the job as well; the check is that it is dropped there,
            // and that the token travels in the query and not in a header.
            QVERIFY(!request.headers.contains("e2e-token"));
            QVERIFY(!request.headers.contains("X-CR-E2EE-SIGNATURE"));
        }
        if (store) {
            // Pins the exact bytes of the body for a store: the part "a+b/c=|d" has to appear as
            // "a%2Bb%2Fc%3D%7Cd". For an update, just the decoded field below is compared.
            QCOMPARE(request.body, "metaData=" + document.toPercentEncoding());
        }
        QCOMPARE(request.formField(QStringLiteral("metaData")).toUtf8(), document);
        QCOMPARE(*state().e2eeFolder(QString::fromLatin1(_folderId)).metadata, document);
        // Of the six rows one expects the warning: a store under API 2 with an empty signature.
        // The update without a signature has to pass without it.
        QCOMPARE(log.hasWarning(QStringLiteral("empty signature for")), store && api2 && signature.isEmpty());
    }

    void getKeepsTheSignatureUnderApi2_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("API 1") << QStringLiteral("1.2") << QByteArray();
        QTest::newRow("API 2") << QStringLiteral("2.0") << QByteArray("c2lnbmF0dXJl");
    }
    void getKeepsTheSignatureUnderApi2()
    {
        QFETCH(QString, apiVersion);
        QFETCH(QByteArray, signature);
        Test::setE2eeApiVersion(_e2ee.alice().account, apiVersion);
        // The server holds a signature in both rows, so the empty result expected under API 1
        // comes from the job and not from missing data.
        state().changeE2eeFolder(QString::fromLatin1(_folderId), [](TestServer::E2eeFolder &folder) {
            folder.metadata = document;
            folder.signature = "c2lnbmF0dXJl";
        });
        auto *job = new GetMetadataApiJob(_e2ee.alice().account, _folderId);
        QByteArray received;
        QJsonDocument json;
        // The signature has to be copied inside the slot, while the job still exists. A failing
        // QCOMPARE in here returns from the lambda alone; json then stays empty and the comparison
        // after the wait fails too.
        connect(job, &GetMetadataApiJob::jsonReceived, this, [&](const QJsonDocument &answer, int status) {
            QCOMPARE(status, 200);
            json = answer;
            received = job->signature();
        });
        job->start();
        QVERIFY(waitGone(job));
        QCOMPARE(received, signature);
        QCOMPARE(json[QStringLiteral("ocs")][QStringLiteral("data")][QStringLiteral("meta-data")].toString().toUtf8(),
                 document);

        // An id the server does not know has to end in error() with the status as its second
        // argument, here 404.
        auto *missing = new GetMetadataApiJob(_e2ee.alice().account, "999999");
        QSignalSpy error(missing, &GetMetadataApiJob::error);
        missing->start();
        QVERIFY(waitGone(missing));
        QCOMPARE(error.count(), 1);
        QCOMPARE(error[0][1].toInt(), 404);
    }

    void lockSendsTheCounterOnlyUnderApi2_data()
    {
        QTest::addColumn<QString>("apiVersion");
        QTest::addColumn<quint64>("counter");
        QTest::addColumn<QByteArray>("header");
        // A counter of 0 stands for no counter. So 5 under API 2 gives the header "5", 0 under API
        // 2 gives no header, and 5 under API 1 is not sent either.
        QTest::newRow("API 1 with counter") << QStringLiteral("1.2") << quint64(5) << QByteArray();
        QTest::newRow("API 2 without counter") << QStringLiteral("2.0") << quint64(0) << QByteArray();
        QTest::newRow("API 2 with counter") << QStringLiteral("2.0") << quint64(5) << QByteArray("5");
    }
    void lockSendsTheCounterOnlyUnderApi2()
    {
        QFETCH(QString, apiVersion);
        QFETCH(quint64, counter);
        QFETCH(QByteArray, header);
        Test::setE2eeApiVersion(_e2ee.alice().account, apiVersion);
        QVERIFY(!lock(counter).isEmpty());
        const auto request = apiRequests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QVERIFY(request.path.endsWith(QLatin1String("/lock/") + QString::fromLatin1(_folderId)));
        // A POST without a body of its own: the network layer sends its query as a form body.
        QCOMPARE(request.formField(QStringLiteral("format")), QStringLiteral("json"));
        // As with the signature, presence is compared separately, so that a header with an empty
        // value does not pass for a missing one.
        QCOMPARE(request.headers.contains("X-CR-E2EE-COUNTER"), !header.isEmpty());
        QCOMPARE(request.headers.value("X-CR-E2EE-COUNTER"), header);
    }

    // The token is in the journal, encrypted for the user, until an unlock is answered:
    // refused or granted. Without an answer it stays.
    void unlockAnswersDecideAboutTheJournalRecord_data()
    {
        QTest::addColumn<int>("fault"); // 0 none, -1 no answer, else the status
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("recordKept");
        QTest::newRow("granted") << 0 << false << 200 << false;
        QTest::newRow("granted with rollback") << 0 << true << 200 << false;
        QTest::newRow("refused") << 404 << false << 404 << false;
        // Status 0 is the code error() reports when no HTTP answer came. This is the one row in
        // which the record has to survive, since the client cannot know whether the server lifted
        // the lock.
        QTest::newRow("no answer") << -1 << false << 0 << true;
    }
    void unlockAnswersDecideAboutTheJournalRecord()
    {
        QFETCH(int, fault);
        QFETCH(bool, rollback);
        QFETCH(int, status);
        QFETCH(bool, recordKept);
        const QByteArray token = lock(1, _e2ee.journal());
        QVERIFY(!token.isEmpty());
        const QByteArray stored = _e2ee.journal()->e2EeLockedFolder(_folderId);
        QVERIFY(!stored.isEmpty());
        // The stored record must not show the token in plain form, yet has to decrypt to exactly
        // that token with the keys of the same account.
        QVERIFY(!stored.contains(token));
        QCOMPARE(decryptLockTokenFromJournal(*_e2ee.alice().account->e2e(), stored), std::optional<QByteArray>(token));

        // The rule matches DELETE requests alone and is added just in the fault rows. With
        // dropAfterResponseBytes at 0 the connection closes before a single byte of the answer is
        // sent.
        auto rule = Test::faultOn("DELETE", QStringLiteral("*/lock/*"));
        if (fault == -1) {
            rule.dropAfterResponseBytes = 0;
            state().addFault(rule);
        } else if (fault != 0) {
            rule.status = fault;
            state().addFault(rule);
        }
        state().clearRequests();
        auto *job = new UnlockEncryptFolderApiJob(_e2ee.alice().account, _folderId, token, _e2ee.journal());
        // Has to be set before start(), because it decides whether the request carries
        // "abort=true".
        job->setShouldRollbackMetadataChanges(rollback);
        // Both kinds of signal write into one list, so the test can check their order: done()
        // comes before success() or error() in each row, and one result follows it.
        QStringList order;
        connect(job, &UnlockEncryptFolderApiJob::done, this, [&order] { order << QStringLiteral("done"); });
        connect(job, &UnlockEncryptFolderApiJob::success, this, [&order] { order << QStringLiteral("success"); });
        connect(job, &UnlockEncryptFolderApiJob::error, this, [&order](const QByteArray &, int code, const QString &) {
            order << QStringLiteral("error %1").arg(code);
        });
        job->start();
        QVERIFY(waitGone(job));
        QCOMPARE(order, (QStringList{QStringLiteral("done"),
                                     status == 200 ? QStringLiteral("success") : QStringLiteral("error %1").arg(status)}));
        // A 404 clears the record just as a 200 does: the server has answered, so keeping the
        // token would serve no later lift.
        QCOMPARE(!_e2ee.journal()->e2EeLockedFolder(_folderId).isEmpty(), recordKept);
        const auto request = apiRequests().first();
        QCOMPARE(request.method, QByteArray("DELETE"));
        QCOMPARE(request.headers.value("e2e-token"), token);
        // An unlock without a rollback has an empty query, without even the "format=json" that the
        // metadata writes send.
        QCOMPARE(queryOf(request).query(), rollback ? QStringLiteral("abort=true") : QString());
    }

    // A lock whose token an interrupted run left in the journal is lifted with a rollback
    // before the folder is locked again; the server restores the metadata of that lock.
    void aLockLeftInTheJournalIsLiftedFirst()
    {
        // "before" is in place when the first lock is taken, so it is the state a rollback of that
        // lock returns to.
        state().changeE2eeFolder(QString::fromLatin1(_folderId),
                                 [](TestServer::E2eeFolder &folder) { folder.metadata = "before"; });
        const QByteArray oldToken = lock(1, _e2ee.journal());
        // Changes the server state directly, standing in for a run that stopped between its write
        // and its unlock.
        state().changeE2eeFolder(QString::fromLatin1(_folderId),
                                 [](TestServer::E2eeFolder &folder) { folder.metadata = "half written"; });
        state().clearRequests();

        // The job finds the old record in the journal and first sends a DELETE with the old token.
        // The reverse order would fail, since the server answers a lock on a locked folder with
        // 423.
        const QByteArray newToken = lock(2, _e2ee.journal());
        QVERIFY(!newToken.isEmpty());
        QVERIFY(newToken != oldToken);
        const auto requests = apiRequests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("DELETE"));
        QCOMPARE(requests[0].headers.value("e2e-token"), oldToken);
        QCOMPARE(queryOf(requests[0]).query(), QStringLiteral("abort=true"));
        QCOMPARE(requests[1].method, QByteArray("POST"));
        // The rollback took effect: "half written" is gone although no job wrote metadata in this
        // test.
        QCOMPARE(*state().e2eeFolder(QString::fromLatin1(_folderId)).metadata, QByteArray("before"));
        // The journal now has to hold the new token in place of the old one, or a later lift would
        // send a token the server no longer accepts.
        QCOMPARE(decryptLockTokenFromJournal(*_e2ee.alice().account->e2e(), _e2ee.journal()->e2EeLockedFolder(_folderId)),
                 std::optional<QByteArray>(newToken));
    }

    // A refused lift still lets the lock go ahead (the record is gone); a lift without an
    // answer and a record that cannot be read end the job with an error, not silence.
    void liftingAPreviousLockFails_data()
    {
        QTest::addColumn<QByteArray>("stored"); // empty: a real token of an earlier lock
        QTest::addColumn<int>("liftFault"); // -1 no answer, else the status
        QTest::addColumn<int>("code"); // of error(); 200 for success
        QTest::addColumn<int>("deletes");
        // Here the record itself is at fault, so the job has to stop before any request: no
        // DELETE, no POST, and the code -1, distinct from the 0 of a missing answer.
        QTest::newRow("unreadable record") << QByteArray("bm90IGVuY3J5cHRlZA==") << 0 << -1 << 0;
        QTest::newRow("lift refused") << QByteArray() << 403 << 200 << 1;
        // The request layer tries a connection closed without an answer again; the job does not.
        QTest::newRow("lift without answer") << QByteArray() << -1 << 0 << 3;
    }
    void liftingAPreviousLockFails()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, liftFault);
        QFETCH(int, code);
        QFETCH(int, deletes);
        if (stored.isEmpty()) {
            QVERIFY(!lock(1, _e2ee.journal()).isEmpty());
            // The server forgot the lock, as after it expired.
            state().changeE2eeFolder(QString::fromLatin1(_folderId),
                                     [](TestServer::E2eeFolder &folder) { folder.lockToken.clear(); });
        } else {
            _e2ee.journal()->setE2EeLockedFolder(_folderId, stored);
        }
        auto rule = Test::faultOn("DELETE", QStringLiteral("*/lock/*"));
        if (liftFault == -1) {
            rule.dropAfterResponseBytes = 0;
        } else {
            // For the unreadable record this sets 0, which has no effect on the outcome because
            // that row sends no DELETE for the rule to match.
            rule.status = liftFault;
        }
        state().addFault(rule);
        state().clearRequests();

        Test::LogCapture log;
        auto *job = new LockEncryptFolderApiJob(_e2ee.alice().account, _folderId, {}, _e2ee.journal(), {});
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QVERIFY(waitGone(job));
        // The job reports exactly one result; a lift that failed without any signal would leave
        // the caller waiting.
        QCOMPARE(success.count() + error.count(), 1);
        if (code == 200) {
            QCOMPARE(success.count(), 1);
        } else {
            QCOMPARE(error[0][1].toInt(), code);
            QVERIFY(!error[0][2].toString().isEmpty());
        }
        // A connection closed without an answer is tried once more by the request layer.
        const auto deleteCount = Test::requestsOf(_e2ee.server(), "DELETE").size();
        // The column is an upper limit, because repeating a dropped request is up to the request
        // layer. For the unreadable record the limit of 0 makes the check exact.
        QVERIFY2(deleteCount <= deletes, qPrintable(QString::number(deleteCount)));
        // The lock request goes out just when the lift was answered. After a missing answer the
        // job ends without trying to lock.
        QCOMPARE(Test::requestsOf(_e2ee.server(), "POST").size(), code == 200 ? 1 : 0);
        QCOMPARE(log.hasWarning(QStringLiteral("decrypt failed")), stored.size() > 0);
    }

    // The journal of a folder removed during a request is not touched afterwards.
    void aJournalDestroyedDuringTheRequestIsLeftAlone_data()
    {
        QTest::addColumn<bool>("unlock");
        QTest::newRow("lock") << false;
        QTest::newRow("unlock") << true;
    }
    void aJournalDestroyedDuringTheRequestIsLeftAlone()
    {
        QFETCH(bool, unlock);
        // The earlier lock is taken without a journal, so the unlock row has a valid token while
        // the journal holds no record of it.
        const QByteArray token = unlock ? lock(1) : QByteArray();
        auto slow = Test::faultOn(unlock ? "DELETE" : "POST", QStringLiteral("*/lock/*"));
        // Holds the answer back for 300 ms, so that it arrives after closeJournal() below and the
        // job has to handle it with the journal gone.
        slow.delayMs = 300;
        state().addFault(slow);
        AbstractNetworkJob *job = nullptr;
        if (unlock) {
            job = new UnlockEncryptFolderApiJob(_e2ee.alice().account, _folderId, token, _e2ee.journal());
        } else {
            job = new LockEncryptFolderApiJob(_e2ee.alice().account, _folderId, {}, _e2ee.journal(), {});
        }
        // The two success signals have different signatures and the job is held by its base class,
        // so the spy is set up by name. The strings have to match the normalized signatures,
        // without const and reference.
        QSignalSpy finished(job, unlock ? SIGNAL(success(QByteArray)) : SIGNAL(success(QByteArray, QByteArray)));
        job->start();
        _e2ee.closeJournal();
        QVERIFY(waitGone(job));
        // Losing the journal does not turn the result into an error: the server did lock or unlock
        // the folder, and success() still says so.
        QCOMPARE(finished.count(), 1);
    }

    void lockWithoutPublicKeyKeepsNoRecord()
    {
        // This account is made here in place of alice's, whose keys the other tests use to decrypt
        // the record.
        AccountPtr account = Test::accountOnTestServer(_e2ee.server());
        Test::setE2eeApiVersion(account, QStringLiteral("2.0"));
        auto *job = new LockEncryptFolderApiJob(account, _folderId, {}, _e2ee.journal(), {});
        QSignalSpy success(job, &LockEncryptFolderApiJob::success);
        job->start();
        QVERIFY(waitGone(job));
        QCOMPARE(success.count(), 1);
        // The lock itself succeeds and hands out its token. Since the token cannot be encrypted,
        // nothing is written to the journal, not even in plain form.
        QVERIFY(!success[0][1].toByteArray().isEmpty());
        QVERIFY(_e2ee.journal()->e2EeLockedFolders().isEmpty());
    }

    void aSecondLockIsRefused()
    {
        // Locks without a journal, so the second job finds no record to lift and goes straight to
        // the server. With a record it would lift the first lock and succeed, as in
        // aLockLeftInTheJournalIsLiftedFirst().
        QVERIFY(!lock().isEmpty());
        auto *job = new LockEncryptFolderApiJob(_e2ee.alice().account, _folderId, {}, _e2ee.journal(), {});
        QSignalSpy error(job, &LockEncryptFolderApiJob::error);
        job->start();
        QVERIFY(waitGone(job));
        QCOMPARE(error.count(), 1);
        QCOMPARE(error[0][1].toInt(), 423);
        QVERIFY(_e2ee.journal()->e2EeLockedFolders().isEmpty());
    }

    void theFlagIsSetAndCleared_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<bool>("encrypted");
        // The action is carried as an int in the data table and cast back to the enum when the job
        // is made.
        QTest::newRow("set") << int(SetEncryptionFlagApiJob::Set) << QByteArray("PUT") << true;
        QTest::newRow("clear") << int(SetEncryptionFlagApiJob::Clear) << QByteArray("DELETE") << false;
    }
    void theFlagIsSetAndCleared()
    {
        QFETCH(int, action);
        QFETCH(QByteArray, verb);
        QFETCH(bool, encrypted);
        auto *tree = state().files(QStringLiteral("alice"));
        // Starts from the opposite of the expected flag, so the last comparison can hold only if
        // the request changed it.
        tree->updateMetadata({QStringLiteral("enc")}, [&](TestServer::EntryMetadata &meta) { meta.encrypted = !encrypted; });
        auto *job = new SetEncryptionFlagApiJob(_e2ee.alice().account, _folderId,
                                                static_cast<SetEncryptionFlagApiJob::FlagAction>(action));
        QSignalSpy success(job, &SetEncryptionFlagApiJob::success);
        job->start();
        QVERIFY(waitGone(job));
        QCOMPARE(success.count(), 1);
        const auto request = apiRequests().first();
        QCOMPARE(request.method, verb);
        QVERIFY(request.path.endsWith(QLatin1String("/encrypted/") + QString::fromLatin1(_folderId)));
        QCOMPARE(queryOf(request).query(), QString());
        QCOMPARE(tree->metadata({QStringLiteral("enc")}).encrypted, encrypted);

        // The rule matches any method, so the refusal does not depend on which action the job
        // below uses by default. It is added after the first job has finished and leaves that one
        // alone.
        state().addFault([] {
            auto rule = Test::faultOn("*", QStringLiteral("*/encrypted/*"));
            rule.status = 403;
            return rule;
        }());
        auto *refused = new SetEncryptionFlagApiJob(_e2ee.alice().account, _folderId);
        QSignalSpy error(refused, &SetEncryptionFlagApiJob::error);
        refused->start();
        QVERIFY(waitGone(refused));
        QCOMPARE(error.count(), 1);
        QCOMPARE(error[0][1].toInt(), 403);
        QVERIFY(!error[0][2].toString().isEmpty());
    }

    // A refused write reports its error and goes, whether or not its creator is still there.
    void refusedMetadataWriteGoes_data()
    {
        QTest::addColumn<bool>("store");
        QTest::newRow("store") << true;
        QTest::newRow("update") << false;
    }
    void refusedMetadataWriteGoes()
    {
        QFETCH(bool, store);
        if (!store) {
            state().changeE2eeFolder(QString::fromLatin1(_folderId),
                                     [](TestServer::E2eeFolder &folder) { folder.metadata = "old"; });
        }
        // The folder is locked with a real token, so the 403 comes from the wrong token in the job
        // and not from a missing lock.
        QVERIFY(!lock().isEmpty());
        // The shared base class declares error(), so one spy serves both kinds of write.
        MetadataWriteApiJob *refused = nullptr;
        if (store) {
            refused = new StoreMetaDataApiJob(_e2ee.alice().account, _folderId, "wrong", document, "sig");
        } else {
            refused = new UpdateMetadataApiJob(_e2ee.alice().account, _folderId, document, "wrong", "sig");
        }
        QSignalSpy error(refused, &MetadataWriteApiJob::error);
        refused->start();
        QVERIFY(waitGone(refused));
        QCOMPARE(error.count(), 1);
        QCOMPARE(error[0][1].toInt(), 403);
    }

    void deleteMetadataNeedsTheToken()
    {
        state().changeE2eeFolder(QString::fromLatin1(_folderId),
                                 [](TestServer::E2eeFolder &folder) { folder.metadata = document; });
        const QByteArray token = lock();
        // The refused attempt comes first: the metadata and the lock have to survive it for the
        // second job, with the right token, to succeed.
        auto *refused = new DeleteMetadataApiJob(_e2ee.alice().account, _folderId, "wrong");
        QSignalSpy error(refused, &DeleteMetadataApiJob::error);
        refused->start();
        QVERIFY(waitGone(refused));
        QCOMPARE(error.count(), 1);
        QCOMPARE(error[0][1].toInt(), 403);

        auto *job = new DeleteMetadataApiJob(_e2ee.alice().account, _folderId, token);
        QSignalSpy success(job, &DeleteMetadataApiJob::success);
        job->start();
        QVERIFY(waitGone(job));
        QCOMPARE(success.count(), 1);
        // The metadata is an optional, and deleting leaves it without a value, which differs from
        // holding an empty document.
        QVERIFY(!state().e2eeFolder(QString::fromLatin1(_folderId)).metadata);
    }

    // Whoever reads a debug archive must not be able to write to a locked folder.
    void tokensStayOutOfTheTrace()
    {
        Test::LogCapture log;
        // Turns on the debug output of the client and the HTTP log. With them off, the search for
        // the token would find nothing simply because little was logged.
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.*.debug=true\nsync.httplogger.info=true"));
        const QByteArray token = lock(1, _e2ee.journal());
        // Under API 1 the token is part of the URL, under API 2 it is a header. The test goes
        // through both, because each form has to be redacted in its own way.
        Test::setE2eeApiVersion(_e2ee.alice().account, QStringLiteral("1.2"));
        auto *store = new StoreMetaDataApiJob(_e2ee.alice().account, _folderId, token, document, "sig");
        store->start();
        QVERIFY(waitGone(store));
        // Refused (the metadata exists now): Qt's error text names the URL with its query.
        auto *refused = new StoreMetaDataApiJob(_e2ee.alice().account, _folderId, token, document, "sig");
        QSignalSpy refusal(refused, &StoreMetaDataApiJob::error);
        refused->start();
        QVERIFY(waitGone(refused));
        QCOMPARE(refusal.count(), 1);
        // Makes sure the error text that includes the URL was really logged, so that the search
        // below covers it.
        QVERIFY(log.hasMessage(QStringLiteral("Network request error")));
        Test::setE2eeApiVersion(_e2ee.alice().account, QStringLiteral("2.0"));
        auto *update = new UpdateMetadataApiJob(_e2ee.alice().account, _folderId, document, token, "sig");
        update->start();
        QVERIFY(waitGone(update));
        auto *unlock = new UnlockEncryptFolderApiJob(_e2ee.alice().account, _folderId, token, _e2ee.journal());
        unlock->start();
        QVERIFY(waitGone(unlock));
        // Goes through the messages of the whole sequence, from the lock to the unlock, and prints
        // the offending one on a failure.
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QString::fromUtf8(token)), qPrintable(message.text));
        }
        // The two redacted forms have to be present: the header written with a colon and the query
        // parameter with an equals sign. This shows that the requests were traced and the token
        // replaced, not that the trace was empty.
        QVERIFY(log.hasMessage(QStringLiteral("e2e-token: [redacted]")));
        QVERIFY(log.hasMessage(QStringLiteral("e2e-token=[redacted]")));
    }
};

// Runs the tests under a QCoreApplication, which provides the event loop without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// and not in a header.
QTEST_GUILESS_MAIN(TestClientSideEncryptionFolderJobs)
#include "tst_clientsideencryptionfolderjobs.moc"
