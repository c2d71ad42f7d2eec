// File locks through the test server, recorded in a temporary journal.
#include "lockfilejobs.h"
#include "networkjobs.h"
#include "rawsqlite.h"
#include "serverfixture.h"
#include "testserveraccount.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "testutils.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;
using SyncFileItemEnums::LockOwnerType;
using SyncFileItemEnums::LockStatus;

// LockOwnerType travels through a test table in lockTypeHeader, and addColumn and QFETCH only work
// with types known to the meta-type system.
Q_DECLARE_METATYPE(TDC::SyncFileItemEnums::LockOwnerType)

namespace {

const QString remoteFolder = QStringLiteral("/Docs/");

// What one job reported.
struct Outcome
{
    bool done = false;
    bool success = false;
    // Stays -1 unless an error signal arrives. 0 cannot serve as the default because it is the
    // code expected for a failed journal write.
    int code = -1;
    QString errorString;
    QString ownerName;
};

bool isWritableByMode(const QString &path)
{
    return QFileInfo(path).permissions() & QFileDevice::WriteOwner;
}

} // namespace

class TestLockFileJob : public QObject
{
    Q_OBJECT

    TestServer::ServerFixture _fixture;
    // Holds the journal's database file as well as the synced file, so it has to outlive _journal.
    // cleanup() keeps that order.
    std::unique_ptr<Test::TemporaryTree> _local;
    TestServer::Server *_server = nullptr;
    std::unique_ptr<SyncJournalDb> _journal;
    AccountPtr _alice;

    // Runs one lock or unlock job on a.txt to its end. Without an etag it first asks the server
    // for the current one, which puts a PROPFIND at index 0 of the recorded requests and the LOCK
    // at index 1. With an explicit etag the LOCK is the first request the job causes.
    Outcome run(const AccountPtr &account, LockStatus state, LockOwnerType type = LockOwnerType::UserLock,
                const QByteArray &etag = {})
    {
        Outcome outcome;
        auto *job = new LockFileJob(account, _journal.get(), QStringLiteral("/Docs/a.txt"), remoteFolder, _local->path(),
                                    QString::fromLatin1(etag.isNull() ? serverEtag() : etag), state, type);
        connect(job, &LockFileJob::finishedWithoutError, this, [&outcome] {
            outcome.done = true;
            outcome.success = true;
        });
        connect(job, &LockFileJob::finishedWithError, this, [&outcome](int code, const QString &error, const QString &owner) {
            outcome.done = true;
            outcome.code = code;
            outcome.errorString = error;
            outcome.ownerName = owner;
        });
        job->start();
        // The QTRY macros leave the enclosing function with a plain return, which does not compile
        // in a function that returns a value, hence the lambda. After a timeout the failure is
        // recorded and the caller gets an outcome with done still false.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.done, 20000); }();
        return outcome;
    }

    // Every call adds a PROPFIND to the server's request list, so a call placed before a LOCK
    // shifts the index that a test must look at.
    QByteArray serverEtag()
    {
        QByteArray etag;
        auto *job = new PropfindJob(_alice, QStringLiteral("/Docs/a.txt"));
        job->setProperties({"getetag"});
        connect(job, &PropfindJob::result, this, [&etag](const QVariantMap &values) {
            etag = values.value("getetag").toString().toUtf8();
        });
        job->start();
        [&] { QTRY_VERIFY(!etag.isEmpty()); }();
        // Strips the quotes around the etag: "abc" with its quotes is 5 bytes, and mid(1, 3)
        // leaves abc. LockFileJob is given the bare value, and the journal comparison uses it too.
        return etag.mid(1, etag.size() - 2);
    }

    // The journal knows the file by its path relative to the local folder, a.txt, while the job is
    // given the server path /Docs/a.txt.
    SyncJournalFileLockInfo journalLock()
    {
        SyncJournalFileRecord record;
        [&] { QVERIFY(_journal->getFileRecord(QStringLiteral("a.txt"), &record)); }();
        return record._lockstate;
    }

    // Replaces the server's own handling of LOCK for a.txt with a fixed status and body. The props
    // go inside a d:prop element, so callers may use only the prefixes d and cr declared here.
    void answerLockWith(int status, const QByteArray &props)
    {
        Test::answer(*_server, "LOCK", QStringLiteral("*/a.txt"), status,
                         "<?xml version=\"1.0\"?><d:prop xmlns:d=\"DAV:\" xmlns:cr=\"urn:any\">" + props + "</d:prop>");
    }

private slots:
    void init()
    {
        // A fresh start for each test is what lets the tests address recorded requests by fixed
        // index.
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        _server = &_fixture.server();
        _alice = Test::accountOnTestServer(*_server);
        _local = std::make_unique<Test::TemporaryTree>();
        QVERIFY(Test::writeFile(_fixture.files(), QStringLiteral("Docs/a.txt"), "hello"));
        QVERIFY(Test::writeFile(_local->path(), QStringLiteral("a.txt"), "hello"));

        _journal = std::make_unique<SyncJournalDb>(_local->file(QStringLiteral(".sync_000000000001.db")));
        SyncJournalFileRecord record;
        record._path = "a.txt";
        record._type = VorelEnums::ItemTypeFile;
        record._modtime = 1;
        // Differs from the server's etag on purpose: a test can tell from it whether the job wrote
        // the reply's etag to the journal or left the record alone.
        record._etag = "old";
        QVERIFY(_journal->setFileRecord(record));
    }

    void cleanup()
    {
        // The journal goes first because its database lies inside _local, and the account is
        // dropped before the server it talks to stops.
        _journal.reset();
        _alice.clear();
        _fixture.stop();
        _local.reset();
    }

    void lockAsOwnUser()
    {
        const Outcome outcome = run(_alice, LockStatus::LockedItem);
        QVERIFY(outcome.success);
        const SyncJournalFileLockInfo lock = journalLock();
        QVERIFY(lock._locked);
        QCOMPARE(lock._lockOwnerId, QString("alice"));
        QCOMPARE(lock._lockOwnerDisplayName, QString("Alice A."));
        QCOMPARE(lock._lockOwnerType, 0);
        QVERIFY(lock._lockTime > 0);
        QVERIFY(!lock._lockToken.isEmpty());
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("a.txt"), &record));
        // As discovery reads it, so that the lock does not count as a server change.
        QCOMPARE(record._etag, serverEtag());
        // A lock held by the user leaves the local file writable, unlike the locks of others
        // further down.
        QVERIFY(isWritableByMode(_local->file("a.txt")));

        // Index 0 is the PROPFIND that run() sent for the etag. The later serverEtag() call only
        // appends and does not move the LOCK.
        const TestServer::RecordedRequest sent = _server->state().requests().value(1);
        QCOMPARE(sent.method, QByteArray("LOCK"));
        QCOMPARE(sent.headers.value("X-User-Lock"), QByteArray("1"));
        // The job was given the etag without quotes and has to add them for the header.
        QVERIFY(sent.headers.value("If-Match").startsWith('"'));

        // And unlock again.
        QVERIFY(run(_alice, LockStatus::UnlockedItem).success);
        QVERIFY(!journalLock()._locked);
    }

    void lockedByAnotherUser()
    {
        answerLockWith(423, "<cr:lock>1</cr:lock><cr:lock-owner-type>0</cr:lock-owner-type><cr:lock-owner>bob</cr:lock-owner>"
                            "<cr:lock-owner-displayname>Bob B.</cr:lock-owner-displayname>"
                            "<cr:lock-time>1700000000</cr:lock-time><cr:lock-timeout>1800</cr:lock-timeout>");
        const Outcome outcome = run(_alice, LockStatus::LockedItem);
        QCOMPARE(outcome.code, 423);
        // For 423 the job hands over the owner's name and leaves the error text empty.
        // lockWithStaleEtagFails shows the reverse for 412.
        QCOMPARE(outcome.errorString, QString());
        QCOMPARE(outcome.ownerName, QString("Bob B."));
        const SyncJournalFileLockInfo lock = journalLock();
        QVERIFY(lock._locked);
        QCOMPARE(lock._lockOwnerId, QString("bob"));
        // Checked by the mode bits: as root a write would still succeed.
        QVERIFY(!isWritableByMode(_local->file("a.txt")));
    }

    // The lock belongs to alice herself but has owner type 1, taken by an editor. It still blocks
    // her: the file turns read-only, and the reported name is the editor's, not the user's.
    void appLockOfOwnUser()
    {
        answerLockWith(423, "<cr:lock>1</cr:lock><cr:lock-owner-type>1</cr:lock-owner-type><cr:lock-owner>alice</cr:lock-owner>"
                            "<cr:lock-owner-editor>Office</cr:lock-owner-editor><cr:lock-time>1700000000</cr:lock-time>");
        const Outcome outcome = run(_alice, LockStatus::LockedItem);
        QCOMPARE(outcome.code, 423);
        QCOMPARE(outcome.ownerName, QString("Office"));
        QCOMPARE(journalLock()._lockOwnerEditor, QString("Office"));
        QVERIFY(!isWritableByMode(_local->file("a.txt")));
    }

    void unlockOfUnlockedFileSucceeds()
    {
        const Outcome outcome = run(_alice, LockStatus::UnlockedItem);
        QVERIFY(outcome.success);
        // The server refuses to unlock a file that has no lock, yet the job counts this 412 as
        // success since the wanted state is already there. For a lock request the same status is
        // an error.
        QCOMPARE(_server->state().requests().value(1).status, 412);
    }

    void lockWithStaleEtagFails()
    {
        const Outcome outcome = run(_alice, LockStatus::LockedItem, LockOwnerType::UserLock, "stale");
        QCOMPARE(outcome.code, 412);
        QVERIFY(!outcome.errorString.isEmpty());
        QCOMPARE(outcome.ownerName, QString());
        QVERIFY(!journalLock()._locked);
    }

    // Each row claims a lock with status 200 but lacks one detail the job needs: the owner, a time
    // above 0, or the name to show. The last row also carries a new etag, to prove that it is not
    // stored either.
    void unusableReplyLeavesTheJournal_data()
    {
        QTest::addColumn<QByteArray>("props");
        QTest::newRow("no owner") << QByteArray("<cr:lock>1</cr:lock><cr:lock-owner-displayname>X</cr:lock-owner-displayname>"
                                                "<cr:lock-time>5</cr:lock-time>");
        QTest::newRow("lock time 0") << QByteArray("<cr:lock>1</cr:lock><cr:lock-owner>x</cr:lock-owner>"
                                                   "<cr:lock-owner-displayname>X</cr:lock-owner-displayname><cr:lock-time>0</cr:lock-time>");
        QTest::newRow("user lock without name") << QByteArray("<cr:lock>1</cr:lock><cr:lock-owner>x</cr:lock-owner>"
                                                              "<cr:lock-time>5</cr:lock-time>");
        QTest::newRow("app lock without editor")
            << QByteArray("<cr:lock>1</cr:lock><cr:lock-owner-type>1</cr:lock-owner-type><cr:lock-owner>x</cr:lock-owner>"
                          "<cr:lock-time>5</cr:lock-time><d:getetag>\"new\"</d:getetag>");
    }
    void unusableReplyLeavesTheJournal()
    {
        QFETCH(QByteArray, props);
        answerLockWith(200, props);
        // The request itself succeeded, so the job reports success even though it stores nothing
        // from the reply.
        QVERIFY(run(_alice, LockStatus::LockedItem).success);
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("a.txt"), &record));
        QVERIFY(!record._lockstate._locked);
        QCOMPARE(record._etag, QByteArray("old"));
        QVERIFY(isWritableByMode(_local->file("a.txt")));
    }

    void lockTypeHeader_data()
    {
        QTest::addColumn<bool>("typesAvailable");
        QTest::addColumn<LockOwnerType>("type");
        QTest::addColumn<QByteArray>("header");

        // A null QByteArray means that the header must be absent, which is different from a header
        // with the value 0 in the next row.
        QTest::newRow("no lock types") << false << LockOwnerType::UserLock << QByteArray();
        QTest::newRow("user lock") << true << LockOwnerType::UserLock << QByteArray("0");
        QTest::newRow("token lock") << true << LockOwnerType::TokenLock << QByteArray("2");
        // Even with lock types available, a request for an app lock goes out without the type
        // header.
        QTest::newRow("app lock never") << true << LockOwnerType::AppLock << QByteArray();
    }
    void lockTypeHeader()
    {
        QFETCH(bool, typesAvailable);
        QFETCH(LockOwnerType, type);
        QFETCH(QByteArray, header);
        if (typesAvailable) {
            _alice->setCapabilities({{"files", QVariantMap{{"api-feature-lock-type", "1.0"}}}});
        }
        run(_alice, LockStatus::LockedItem, type);
        const TestServer::RecordedRequest sent = _server->state().requests().value(1);
        // The null check decides on presence and the next line on the value. A missing header also
        // reads as a null array, so both hold for the rows without one.
        QCOMPARE(sent.headers.contains("X-User-Lock-Type"), !header.isNull());
        QCOMPARE(sent.headers.value("X-User-Lock-Type"), header);
    }

    void encryptedFileUsesItsMangledName()
    {
        SyncJournalFileRecord record;
        QVERIFY(_journal->getFileRecord(QStringLiteral("a.txt"), &record));
        record._e2eMangledName = "0123abcd";
        record._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::Encrypted;
        QVERIFY(_journal->setFileRecord(record));
        // With an explicit etag no PROPFIND precedes the LOCK, so it is request 0 below. The 404
        // is expected because the server has no file called 0123abcd; the path shows that only the
        // last part of the name was replaced.
        const Outcome outcome = run(_alice, LockStatus::LockedItem, LockOwnerType::UserLock, "x");
        QCOMPARE(outcome.code, 404);
        QCOMPARE(_server->state().requests().value(0).path, QString("/remote.php/dav/files/alice/Docs/0123abcd"));
    }

    // A lock the journal could not store is no success: the client would believe in a
    // state it cannot remember.
    void journalWriteFailureIsReported()
    {
        const QByteArray etag = serverEtag();
        // Closes the journal's connection so that the trigger can be added through a second one.
        // The trigger is part of the database, so it is still in force when the job uses the
        // journal again.
        _journal->close();
        {
            Test::RawSqlite raw(_journal->databaseFilePath());
            // Makes every insert into metadata fail with a known text, which must come through
            // unchanged in the job's error string.
            QVERIFY2(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON metadata BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"),
                     qPrintable(raw.error()));
        }
        const Outcome outcome = run(_alice, LockStatus::LockedItem, LockOwnerType::UserLock, etag);
        QVERIFY(!outcome.success);
        // The server accepted the lock, so there is no HTTP error status to report.
        QCOMPARE(outcome.code, 0);
        QVERIFY2(outcome.errorString.contains("disk is full"), qPrintable(outcome.errorString));
    }

    // The folder, and with it its journal, may go while the lock request runs: the answer then
    // changes no journal and the job still ends.
    void journalGoneWhileLocking()
    {
        const QByteArray etag = serverEtag();
        auto slow = Test::faultOn("LOCK", QStringLiteral("*/a.txt"));
        slow.delayMs = 300;
        _server->state().addFault(slow);
        // run() does not fit here, as the journal has to vanish between start() and the answer.
        auto *job = new LockFileJob(_alice, _journal.get(), QStringLiteral("/Docs/a.txt"), remoteFolder, _local->path(),
                                    QString::fromLatin1(etag), LockStatus::LockedItem, LockOwnerType::UserLock);
        QSignalSpy succeeded(job, &LockFileJob::finishedWithoutError);
        job->start();
        // No event loop has run since start(), so the reply cannot have been handled yet. The
        // delay keeps the answer away for a while longer.
        _journal.reset();
        QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, 20000);
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestLockFileJob)
#include "tst_lockfilejob.moc"
