// One directory job: the three-way merge, listing errors, exclusions, black-listed and
// unreadable names, and the per-item checks that do not need the server- and local-side
// analyses.
#include "discoveryharness.h"
#include "testutils.h"

#include "filetree.h"
#include "vio/vorel_vio_local.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TDC;
using TDC::Test::DiscoveryHarness;
using TDC::Test::makeItem;
using TDC::Test::propfindFault;
using TDC::TestServer::FaultRule;
using Job = TDC::ProcessDirectoryJob;

namespace {


// Projects the items onto their paths and keeps the order they came in, so a comparison with a
// list checks the order of emission and any duplicate as well as the set of names.
QStringList files(const QList<SyncFileItemPtr> &items)
{
    QStringList result;
    for (const auto &item : items) {
        result.append(item->_file);
    }
    return result;
}

// Parses the letters as a server answer would give them, here with an empty attribute map. Unknown
// permissions are a different case: a test that needs them passes a default-constructed
// RemotePermissions instead, because parsed letters state what is allowed and a null value states
// nothing.
RemotePermissions permissions(const QString &letters)
{
    return RemotePermissions::fromServerString(letters, RemotePermissions::KeepMountedFlag, QMap<QString, QString>());
}

// A directory job set up as the analysis of its parent would create it, without running it.
struct JobFixture
{
    // The harness is declared before the phase, so it is destroyed after it; the phase is built by
    // the harness and must not outlive it. Keep this order when adding members.
    DiscoveryHarness harness;
    std::unique_ptr<DiscoveryPhase> phase;
    // Plain pointers that the fixture does not delete itself. Both stay null until setUp() has
    // succeeded, so a test must check its result before it touches either job.
    Job *root = nullptr;
    Job *sub = nullptr;
    // Collects the items in the order of emission. The handler that fills the list holds a pointer
    // to this fixture, so the fixture must stay at its address once setUp() has run.
    QList<SyncFileItemPtr> emitted;

    // Starts the harness, builds the phase, then a root job and a job for its child "sub", and
    // last connects the collector. Neither job is started: a test first sets query modes, entries
    // or flags on them and then calls start() or a single method. On a harness that does not start
    // it returns false with phase, root and sub still null.
    bool setUp()
    {
        if (!harness.start()) {
            return false;
        }
        phase = harness.makePhase();
        root = new Job(phase.get(), PinState::AlwaysLocal, 0, phase.get());
        // The item stands for the folder "sub" itself. Instruction NONE means the folder has no
        // change of its own, so whatever a test later finds on sub->_dirItem was put there by the
        // job or by the test.
        auto dirItem = makeItem(QStringLiteral("sub"), VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::None,
                                VorelEnums::ItemTypeDirectory);
        // Both sides start as NormalQuery, which means a real listing. Tests that want no listing
        // of a side overwrite _serverQueryMode or _localQueryMode before start(): ParentNotChanged
        // takes that side from the journal, ParentDontExist treats it as having nothing.
        sub = new Job(root->_currentPath.childPath(QStringLiteral("sub")), dirItem, Job::NormalQuery, Job::NormalQuery, 0,
                      root);
        // The connection has no context object, so the handler runs directly inside the emitting
        // call. That is why tests can read the list right after a method returns, without turning
        // the event loop.
        QObject::connect(phase.get(), &DiscoveryPhase::itemDiscovered,
                         [this](const SyncFileItemPtr &item) { emitted.append(item); });
        return true;
    }

    // A file record in the journal, as an earlier run left it.
    bool writeRecord(const QByteArray &path)
    {
        // Fills in no more than path, type and time; size, etag, file id and inode keep their
        // defaults. The path is relative to the sync root and includes the folder, as in
        // "sub/kept". The result says whether the journal took the record, and callers check it,
        // since a lost record would turn the test into a different case.
        SyncJournalFileRecord record;
        record._path = path;
        record._type = VorelEnums::ItemTypeFile;
        record._modtime = 100;
        return bool(harness.journal().setFileRecord(record));
    }
};

} // namespace

// Tests of two kinds. Those with a DiscoveryHarness set up both trees and the journal, run a whole
// discovery and look at the outcome. Those with a JobFixture reach into one job, set its state by
// hand and call start() or one method of the analysis. No harness or fixture is shared between
// test functions; what does outlast a test is process-wide state, namely the logging rules and the
// global thread pool, so a test that changes these has to put them back.
class TestDiscoveryJob : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test function, so the user folders are already
    // isolated when the first harness starts.
    void initTestCase() { Test::isolateUserFolders(); }

    // ---- the merge

    void namesDifferingInCaseAreTwoEntries()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // The two server names differ in case alone, so the folder behind the server must tell
        // them apart. On a file system that folds case the second write would replace the first
        // and one entry would be listed.
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("a"), "lower"));
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("A"), "upper"));
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("a"), "lower"));
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        // The merge goes through the names by code point: "A" (65) comes before "a" (97). The list
        // therefore pins the order as well as the fact that there are two items.
        QCOMPARE(files(outcome.items), QStringList({ QStringLiteral("A"), QStringLiteral("a") }));
        // The local entry joins the lower-case name only.
        QVERIFY(outcome.item(QStringLiteral("a"))->_discoveryResult.contains(QStringLiteral("valid: false/\"true\"/\"true\"")));
        // The three places are journal, local and server. For "A" they read false, false, true:
        // neither the journal nor the local folder has it, which makes it a new file to download,
        // as the next two checks confirm.
        QVERIFY(outcome.item(QStringLiteral("A"))->_discoveryResult.contains(QStringLiteral("valid: false/\"false\"/\"true\"")));
        QCOMPARE(outcome.item(QStringLiteral("A"))->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        QCOMPARE(outcome.item(QStringLiteral("A"))->_direction, SyncFileItem::Down);
    }

    // The processing text names every side of a name, in its fixed order; items carry
    // it for the log and the sync report.
    void processingTextNamesEverySide()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // The local root already ends in a slash and the server root does not, hence the added
        // character. Both files get the same three bytes and the same time, so that size and mtime
        // read alike for all three sides.
        for (const QString &root : QStringList { harness.localRoot(), harness.serverRoot() + QLatin1Char('/') }) {
            QVERIFY(Test::writeFile(root, QStringLiteral("f.txt"), "abc"));
            // The first entry is the access time and the second the modification time, both 1000
            // seconds after the epoch with no nanoseconds. Without this the mtime part of the
            // expected text would depend on when the test runs.
            const struct timespec times[2] = { { 1000, 0 }, { 1000, 0 } };
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(root + QStringLiteral("f.txt")).constData(), times, 0), 0);
        }
        auto *tree = harness.server().state().files(QStringLiteral("alice"));
        // Gives the server's entry the same permission letters the journal record gets below, so
        // that one placeholder in the expected text can serve both sides.
        tree->updateMetadata({ QStringLiteral("f.txt") }, [](TestServer::EntryMetadata &meta) { meta.permissions = QStringLiteral("RGDNVW"); });
        vorel_file_stat_s stat;
        // The inode is whatever the file system handed out, so it is read from the real file and
        // used twice: in the journal record and in the expected text. The call returns 0 on
        // success.
        QCOMPARE(vorel_vio_local_stat(harness.localRoot() + QStringLiteral("f.txt"), &stat, false), 0);
        SyncJournalFileRecord record;
        record._path = "f.txt";
        record._type = VorelEnums::ItemTypeFile;
        record._modtime = 1000;
        record._fileSize = 3;
        record._inode = stat.inode;
        record._etag = "E1";
        // The accented letter takes two bytes in UTF-8. The expected text shows it as one
        // character again, so a file id decoded with a one-byte encoding on its way into the text
        // would fail the comparison.
        record._fileId = QStringLiteral("id-\u00e9").toUtf8();
        record._checksumHeader = "SHA1:abc";
        record._remotePerm = RemotePermissions::fromDbValue("RGDNVW");
        // The lock is set in the journal record alone. The server's entry has none, which gives
        // "locked//not locked" and lock types 1 and 0 in the text, with nothing in the local place
        // between them.
        record._lockstate._locked = true;
        record._lockstate._lockOwnerType = 1;
        QVERIFY(harness.journal().setFileRecord(record));

        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        // Taken from the record rather than written out, so the comparison does not depend on the
        // order in which toString() puts the letters.
        const QString perm = record._remotePerm.toString();
        // An empty place between slashes belongs to a side that has no such value: the etag reads
        // "E1", nothing, then the server's, and the inode ends in a slash. Some fields name two
        // sides only, such as e2ee. The first arg() call fills %1 to %3 in one pass, so a percent
        // sign in a value is not taken for a placeholder; the second then fills the remaining %4,
        // which occurs twice.
        const QString expected = QStringLiteral(
            "Processing \"f.txt\" | (db/local/remote) | valid: true/\"true\"/\"true\" | mtime: 1000/1000/1000"
            " | size: 3/3/3 | etag: \"E1\"//\"%1\" | checksum: \"SHA1:abc\"//\"\" | perm: \"%2\"//\"%2\""
            " | fileid: \"id-\u00e9\"//\"%3\" | inode: %4/%4/ | type: VorelEnums::ItemTypeFile/VorelEnums::ItemTypeFile"
            "/VorelEnums::ItemTypeFile | e2ee: false/false | e2eeMangledName: \"\"/\"\" | file lock: locked//not locked"
            " | file lock type: \"1\"//\"0\" | live photo: false//false | metadata missing: /false/")
                                     .arg(QString::fromLatin1(tree->etag({ QStringLiteral("f.txt") })), perm,
                                          tree->fileIdText(tree->metadata({ QStringLiteral("f.txt") }).fileId))
                                     .arg(stat.inode);
        QCOMPARE(outcome.item(QStringLiteral("f.txt"))->_discoveryResult, expected);
    }

    // With the discovery log off, the text is still there for a removal, whose
    // deletion is logged, and not made for anything else.
    void withoutTheLogOnlyRemovalsCarryTheText()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // "gone.txt" is on the server and gets a journal record, but has no local file, so it
        // reads as deleted locally. "new.txt" exists on the local side alone. The run thus holds
        // one removal and one other change to compare.
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("gone.txt"), "abc"));
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("new.txt"), "abc"));
        auto *tree = harness.server().state().files(QStringLiteral("alice"));
        SyncJournalFileRecord record;
        record._path = "gone.txt";
        record._type = VorelEnums::ItemTypeFile;
        record._modtime = 1000;
        record._fileSize = 3;
        // Etag and file id are copied from the server's own tree, so the journal agrees with the
        // server about them and the absent local file is what remains to be decided.
        record._etag = tree->etag({ QStringLiteral("gone.txt") });
        record._fileId = tree->fileIdText(tree->metadata({ QStringLiteral("gone.txt") }).fileId).toUtf8();
        record._remotePerm = RemotePermissions::fromDbValue("RGDNVW");
        QVERIFY(harness.journal().setFileRecord(record));

        // Filter rules hold for the whole process. They are reset straight after the run, before
        // the first check, because a failing check leaves the function at once and would otherwise
        // leave the category switched off for the tests that follow.
        QLoggingCategory::setFilterRules(QStringLiteral("cirrane.sync.discovery.info=false"));
        const auto outcome = harness.run();
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(outcome.finished);
        const auto removal = outcome.item(QStringLiteral("gone.txt"));
        QCOMPARE(removal->_instruction, VorelEnums::VOREL_INSTRUCTION_REMOVE);
        // Journal true, local false, server true: the mark of a file that was synced and is now
        // gone from the local side. Checking the beginning is enough to show that the text was
        // made.
        QVERIFY(removal->_discoveryResult.startsWith(QStringLiteral("Processing \"gone.txt\" | (db/local/remote) | valid: true/\"false\"/\"true\"")));
        QCOMPARE(outcome.item(QStringLiteral("new.txt"))->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        QVERIFY(outcome.item(QStringLiteral("new.txt"))->_discoveryResult.isEmpty());
    }

    void journalOnlyDirectoryStartsNoListing()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // With ParentNotChanged on both sides the journal stands in for both trees. Nothing has to
        // be waited for, so start() does the work before it returns and the checks below follow
        // without an event loop.
        fixture.sub->_serverQueryMode = Job::ParentNotChanged;
        fixture.sub->_localQueryMode = Job::ParentNotChanged;
        QVERIFY(fixture.writeRecord("sub/kept"));
        QSignalSpy finished(fixture.sub, &Job::finished);
        fixture.sub->start();
        QCOMPARE(fixture.phase->activeListingJobs(), 0);
        QCOMPARE(files(fixture.emitted), QStringList { QStringLiteral("sub/kept") });
        // A side taken from the journal shows as "db" instead of true or false, which tells this
        // case from one where a listing really found the entry.
        QVERIFY(fixture.emitted.first()->_discoveryResult.contains(QStringLiteral("valid: true/\"db\"/\"db\"")));
        // No request at all reached the server, so the folder was decided without a listing rather
        // than with one whose answer was ignored.
        QVERIFY(fixture.harness.server().state().requests().isEmpty());
    }

    // The journal's records are read while the local listing runs; a record written
    // after that read and before the folder is processed must still be seen.
    void journalChangedDuringTheListingsIsReadAgain()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        QVERIFY(QDir().mkpath(fixture.harness.localRoot() + QStringLiteral("sub")));
        // The server side comes from the journal, so the local listing is the only one the job has
        // to wait for. The folder on disk exists but is empty; both names expected at the end come
        // from journal records.
        fixture.sub->_serverQueryMode = Job::ParentNotChanged;
        QVERIFY(fixture.writeRecord("sub/early"));

        // Every pooled thread waits, so the local listing cannot come back yet.
        auto *pool = QThreadPool::globalInstance();
        QSemaphore release;
        // One blocker for each thread the pool may run, each taking one permit. With fewer, a free
        // thread could carry out the listing early; the same number is released later, so that all
        // of them come to an end.
        const int blockers = pool->maxThreadCount();
        for (int i = 0; i < blockers; ++i) {
            pool->start([&release] { release.acquire(); });
        }
        fixture.sub->start();
        // Turns the event loop until the first journal read is done. The next check shows that the
        // job is really in the gap under test: journal read, local listing still held back by the
        // blockers.
        QTRY_VERIFY(fixture.sub->_journalQueryDone);
        QVERIFY(!fixture.sub->_localQueryDone);
        // Written after the first read. A job that kept the records of that read would emit
        // "sub/early" alone.
        QVERIFY(fixture.writeRecord("sub/late"));
        release.release(blockers);

        QTRY_COMPARE(files(fixture.emitted), (QStringList { QStringLiteral("sub/early"), QStringLiteral("sub/late") }));
    }

    void singleItemRunHandlesOnlyItsName()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
            QVERIFY(Test::writeFile(harness.serverRoot(), name, "x"));
        }
        // The trees hold three names and the run is limited to one. The function is set before
        // run() so that it can change the phase before discovery starts. "a" and "c" must give no
        // item at all, not even an ignored one.
        harness.setConfigure([](DiscoveryPhase &phase) { phase.setListExclusiveFiles({ QStringLiteral("b") }); });
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QCOMPARE(files(outcome.items), QStringList { QStringLiteral("b") });
    }

    void unsafeDecryptedNamesNeverReachTheAnalyses()
    {
        // Names in clear come from the encrypted folder's metadata, which the listing
        // cannot vouch for. The listed entries are handed in as a listing would deliver them.
        JobFixture fixture;
        // Eight names are handed in, seven of them unusable as a file name: path separators, the
        // dot names, a backslash, an embedded null character and a name without characters. Joined
        // to the folder's path, "../x" would lead out of the folder, which is why the check has to
        // come before any path is built from the name.
        QVERIFY(fixture.setUp());
        const QStringList names = { QStringLiteral("../x"), QStringLiteral("a/b"), QString(""), QStringLiteral("."),
                                    QStringLiteral(".."), QStringLiteral("back\\slash"),
                                    QStringLiteral("nul") + QChar(0), QStringLiteral("ok") };
        for (const QString &name : names) {
            RemoteInfo entry;
            entry.name = name;
            entry.isE2eEncrypted = true;
            // The mangled name is the same plain one for all the entries, so the refusal must come
            // from the clear name and not from the name under which the server stores the entry.
            entry.e2eMangledName = QStringLiteral("sub/0123456789abcdef");
            fixture.sub->_serverEntries.append(entry);
        }
        // ParentNotChanged keeps start() from asking the server, and the entries placed in
        // _serverEntries are what the job works with. ParentDontExist does the same for the local
        // side, which has nothing. The job therefore finishes within start().
        fixture.sub->_serverQueryMode = Job::ParentNotChanged;
        fixture.sub->_localQueryMode = Job::ParentDontExist;
        fixture.sub->start();
        // One error item for each unsafe name; "ok" goes on (black-listed here, as the
        // account has no keys to decrypt the folder).
        QCOMPARE(fixture.emitted.size(), names.size() - 1);
        for (const auto &item : std::as_const(fixture.emitted)) {
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_ERROR);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QVERIFY2(item->_errorString.contains(QStringLiteral("is not a valid file name")), qPrintable(item->_errorString));
        }
        // The refused entries count as ignored children. The job has to remember this, because a
        // folder that still holds something ignored must not be treated as empty.
        QVERIFY(fixture.sub->_childIgnored);
    }

    // A listing's invalid names give one error item each, however many entries have the name;
    // the entries beyond the first ten names share one item.
    void invalidServerNamesAreReportedOnceEach()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // The null character is legal inside a QString, which stores its length, but not in a file
        // name. The explicit return type matters: where string concatenation is done through
        // QStringBuilder, the lambda would otherwise return an expression that refers to
        // temporaries already gone.
        const auto nul = [](int i) -> QString { return QStringLiteral("nul%1").arg(i) + QChar(0); };
        QStringList listed = { QString(), QStringLiteral(".."), QString(), QString() };
        for (int i = 0; i < 12; ++i) {
            listed << nul(i);
        }
        // Now 19 entries with 14 different names are listed. The first ten names are the first
        // one, "..", and nul0 to nul7, and get an item each. Left over are nul8 and nul9 once,
        // nul10 twice and nul11 three times: 1 + 1 + 2 + 3 = 7 entries for the shared item.
        listed << nul(10) << nul(11) << nul(11);
        for (const QString &name : std::as_const(listed)) {
            RemoteInfo entry;
            entry.name = name;
            fixture.sub->_serverEntries.append(entry);
        }
        fixture.sub->_serverQueryMode = Job::ParentNotChanged;
        fixture.sub->_localQueryMode = Job::ParentDontExist;
        fixture.sub->start();

        QStringList expected
            = { QStringLiteral("sub/: The server lists 3 entries named \"\", which is not a valid file name."),
                  QStringLiteral("sub/..: The server lists an entry named \"..\", which is not a valid file name.") };
        // Eight names, because two of the ten separate reports are already used by the expected
        // texts above. Both places marked %1 are filled by the one argument: the path of the item
        // and the name within its message.
        for (int i = 0; i < 8; ++i) {
            expected << QStringLiteral(
                "sub/%1: The server lists an entry named \"%1\", which is not a valid file name.")
                            .arg(nul(i));
        }
        // The shared item is filed under the first name that got no item of its own, nul8, and
        // counts entries, not names: 7, although the names left over are four.
        expected << QStringLiteral("sub/%1: The server lists 7 more entries whose names are not valid file names.")
                        .arg(nul(8));
        QStringList reported;
        // Keeps the error items alone, as path and message in one string, so that a message
        // attached to the wrong path fails as well as a wrong message.
        for (const auto &item : std::as_const(fixture.emitted)) {
            if (item->_instruction == VorelEnums::VOREL_INSTRUCTION_ERROR) {
                reported << item->_file + QStringLiteral(": ") + item->_errorString;
            }
        }
        QCOMPARE(reported, expected);
        QVERIFY(fixture.sub->_childIgnored);
    }

    // ---- listing errors

    void serverErrorSkipsASubdirectory_data()
    {
        // The column names here must match the QFETCH names in the test function of the same name,
        // and the types must be the same; Qt Test pairs them at run time, not when compiling.
        QTest::addColumn<int>("status");
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void serverErrorSkipsASubdirectory()
    {
        QFETCH(int, status);
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // The folder really exists on the server, so the failure comes from the fault rule alone
        // and not from a missing folder, which matters for the 404 row.
        QVERIFY(QDir().mkpath(fixture.harness.serverRoot() + QStringLiteral("/sub")));
        fixture.harness.server().state().addFault(propfindFault(QStringLiteral("*/sub"), status));
        QSignalSpy finished(fixture.sub, &Job::finished);
        QSignalSpy fatal(fixture.phase.get(), &DiscoveryPhase::fatalError);
        // Leaves the server listing as the only one in play, so its error alone decides how the
        // job ends.
        fixture.sub->_localQueryMode = Job::ParentDontExist;
        fixture.sub->start();
        // Waits for either signal. Should the error wrongly end the whole run, the wait stops at
        // once and the next two checks say which signal came, instead of a timeout after 30
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !fatal.isEmpty(); }, 30000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(fatal.size(), 0);
        // The failure is put on the folder's own item: ignored, with a text for the user. The rest
        // of the run can go on, in contrast to the same status on the root folder, where nothing
        // would be left to compare.
        QCOMPARE(fixture.sub->_dirItem->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
        QVERIFY(!fixture.sub->_dirItem->_errorString.isEmpty());
        // A listing that failed must be taken off the phase's count like one that succeeded, or
        // the phase would go on counting a listing that has already ended.
        QCOMPARE(fixture.phase->activeListingJobs(), 0);
    }

    void rootErrorsEndTheRun_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void rootErrorsEndTheRun()
    {
        QFETCH(int, status);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // The fault is laid on the folder of the user's root. With 404 or 500 there the run stops
        // with a fatal error: if the root were merely skipped or read as empty, an unreachable
        // server would look like one without files.
        harness.server().state().addFault(propfindFault(QStringLiteral("/remote.php/dav/files/alice/"), status));
        const auto outcome = harness.run();
        QVERIFY(!outcome.finished);
        QVERIFY(!outcome.fatalError.isEmpty());
        QCOMPARE(outcome.fatalCategory, ErrorCategory::NetworkError);
    }

    void missingLocalRootEndsTheRun()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // The appended folder was not created. The trailing slash is kept, because paths are built
        // by adding names directly to the local root.
        harness.setConfigure([](DiscoveryPhase &phase) { phase._localRoot += QStringLiteral("missing/"); });
        const auto outcome = harness.run();
        QVERIFY(!outcome.finished);
        QVERIFY(outcome.fatalError.startsWith(QStringLiteral("Directory not found: ")));
        // The local failure is reported under the same category as the server failures above, so a
        // caller cannot tell the two apart by the category and has to use the text.
        QCOMPARE(outcome.fatalCategory, ErrorCategory::NetworkError);
    }

    void encryptedDirectoryKeepsAnEarlierRequestForAnotherRun()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        QVERIFY(QDir().mkpath(fixture.harness.serverRoot() + QStringLiteral("/sub")));
        // Marks the folder as encrypted, which takes its listing through the handling of encrypted
        // folders. The request for another run is made below, before the job starts: the test is
        // about a value that is already set and must not be cleared when the folder completes.
        fixture.sub->_dirItem->_e2eEncryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        fixture.sub->_localQueryMode = Job::ParentDontExist;
        fixture.phase->needAnotherSync();
        QSignalSpy finished(fixture.sub, &Job::finished);
        fixture.sub->start();
        // The phase runs the sub job's completion through its root job, which has nothing to list.
        fixture.root->_localQueryMode = Job::ParentNotChanged;
        // With both sides from the journal the root job has no listing of its own. "sub" was
        // started by the test and not by its parent, so it is entered among the running sub jobs
        // by hand, as if the root had started it; then the phase takes over the root.
        fixture.root->_serverQueryMode = Job::ParentNotChanged;
        fixture.root->_runningSubJobs.append(fixture.sub);
        fixture.phase->startJob(fixture.root);
        QVERIFY(QTest::qWaitFor([&] { return fixture.phase->activeListingJobs() == 0; }, 30000));
        QVERIFY(fixture.phase->anotherSyncNeeded());
        // The folder is remembered with a leading slash, unlike the item paths elsewhere in these
        // tests, which start with the name.
        QVERIFY(fixture.phase->topLevelEncryptedFolders().contains(QStringLiteral("/sub")));
    }

    // ---- exclusions

    void trailingSpaces_data()
    {
        QTest::addColumn<bool>("enforce");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("not enforced") << false << false << QString();
        // Two outcomes of the enforced rule. With "a" free, the file "a " is renamed on disk and
        // the text names the reason alone; with "a" taken, the rename is given up and the text
        // says so.
        QTest::newRow("renamed") << true << false << QStringLiteral("Filename contains trailing spaces.");
        QTest::newRow("target exists")
            << true << true << QStringLiteral("Filename contains trailing spaces. Cannot be renamed or uploaded.");
    }
    void trailingSpaces()
    {
        QFETCH(bool, enforce);
        QFETCH(bool, targetExists);
        QFETCH(QString, expectedText);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("a "), "spaced"));
        if (targetExists) {
            QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("a"), "the user's other file"));
        }
        harness.setConfigure([enforce](DiscoveryPhase &phase) { phase._enforceWindowsFileNameCompatibility = enforce; });
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        const auto item = outcome.item(QStringLiteral("a "));
        QVERIFY(item);
        // Without enforcement the name is an ordinary one and the file counts as new. The function
        // ends here, since the remaining checks describe the refusal.
        if (!enforce) {
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
            return;
        }
        // The item under the old name is ignored in both enforced cases, also when the rename
        // worked: the file now has another name, and the name this item stands for must not be
        // uploaded.
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
        QCOMPARE(item->_status, SyncFileItem::FileNameInvalid);
        QCOMPARE(item->_errorString, expectedText);
        if (targetExists) {
            // Never over the existing file.
            QCOMPARE(Test::readFile(harness.localRoot(), QStringLiteral("a")), QByteArray("the user's other file"));
            QCOMPARE(Test::readFile(harness.localRoot(), QStringLiteral("a ")), QByteArray("spaced"));
        } else {
            // The rename takes place while discovery runs, so after the run the content is found
            // under "a" and the spaced name is gone.
            QCOMPARE(Test::readFile(harness.localRoot(), QStringLiteral("a")), QByteArray("spaced"));
            QVERIFY(!QFile::exists(harness.localRoot() + QStringLiteral("a ")));
        }
    }

    void excludedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<int>("expectedStatus");
        // The status tells who refused the name. The user's ignore list, hidden files and
        // unsupported file kinds leave NoStatus, a rule of the server gives
        // FileNameInvalidOnServer, and the pattern for invalid names gives FileNameInvalid.
        QTest::newRow("ignore list") << "x.tmp" << "File is listed on the ignore list." << int(SyncFileItem::NoStatus);
        QTest::newRow("hidden") << ".secret" << "File/Folder is ignored because it's hidden." << int(SyncFileItem::NoStatus);
        QTest::newRow("forbidden extension")
            << "report.exe"
            << "The filename is blacklisted on the server. Reason: the file has a forbidden extension (.exe)."
            << int(SyncFileItem::FileNameInvalidOnServer);
        // "bad#name" breaks two rules at once, as the whole name and the character are both
        // forbidden below. The expected text pins which of the two is given as the reason: the
        // character.
        QTest::newRow("forbidden name and character")
            << "bad#name"
            << "The filename is blacklisted on the server. Reason: the filename contains a forbidden character (#)."
            << int(SyncFileItem::FileNameInvalidOnServer);
        QTest::newRow("server blacklist") << "thumbs.db" << "The filename is blacklisted on the server."
                                         << int(SyncFileItem::FileNameInvalidOnServer);
        QTest::newRow("invalid pattern") << "weird~name" << "File name contains at least one invalid character"
                                         << int(SyncFileItem::FileNameInvalid);
        QTest::newRow("symbolic link") << "link" << "Symbolic links are not supported in syncing."
                                       << int(SyncFileItem::NoStatus);
        QTest::newRow("pipe") << "pipe" << "Not a regular file: pipes, sockets and devices are not synced."
                              << int(SyncFileItem::NoStatus);
    }
    void excludedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expectedText);
        QFETCH(int, expectedStatus);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        if (name == QLatin1String("link")) {
            // The target is not created, so this is a dangling link. It has to be recognised as a
            // link from its own entry; following it would find nothing.
            QVERIFY(::symlink("target", QFile::encodeName(harness.localRoot() + name).constData()) == 0);
        } else if (name == QLatin1String("pipe")) {
            QVERIFY(::mkfifo(QFile::encodeName(harness.localRoot() + name).constData(), 0600) == 0);
        } else {
            QVERIFY(Test::writeFile(harness.localRoot(), name, "x"));
        }
        // All the rules are in force for each row, not just the one the row is about. A row
        // therefore also shows that its name is caught by the expected rule ahead of the others.
        harness.excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        harness.setConfigure([](DiscoveryPhase &phase) {
            phase._ignoreHiddenFiles = true;
            phase._forbiddenFilenameExtensions = { QStringLiteral("exe") };
            phase._forbiddenFilenames = { QStringLiteral("bad#name") };
            phase._forbiddenFilenameCharacters = { QStringLiteral("#") };
            phase._serverBlacklistedFiles = { QStringLiteral("thumbs.db") };
            phase._invalidFileNameRegex = QRegularExpression(QStringLiteral("~"));
        });
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.size(), 1);
        const auto item = outcome.items.first();
        QCOMPARE(item->_file, name);
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
        QCOMPARE(item->_errorString, expectedText);
        QCOMPARE(int(item->_status), expectedStatus);
    }

    void knownNamesAreNotRefused()
    {
        // A hidden or forbidden name the journal already knows stays in the sync.
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral(".secret"), "x"));
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("report.exe"), "x"));
        // The records are what makes the difference. The same two settings refuse ".secret" and
        // "report.exe" in the rows above, where the journal does not know them. Refusing a name
        // that is already synced would cut an existing file out of the sync.
        QVERIFY(harness.recordLocal(QStringLiteral(".secret")));
        QVERIFY(harness.recordLocal(QStringLiteral("report.exe")));
        harness.setConfigure([](DiscoveryPhase &phase) {
            phase._ignoreHiddenFiles = true;
            phase._forbiddenFilenameExtensions = { QStringLiteral("exe") };
        });
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.size(), 2);
        for (const auto &item : outcome.items) {
            QVERIFY(item->_instruction != VorelEnums::VOREL_INSTRUCTION_IGNORE);
            QVERIFY(item->_errorString.isEmpty());
        }
    }

    void syncedFileThatBecameUnreadableIsNotDeleted()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("doc"), "content"));
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("doc"), "content"));
        QVERIFY(harness.recordLocal(QStringLiteral("doc")));
        // The synced file is replaced by a pipe of the same name. If the pipe were merely skipped,
        // the journal would have a record with no local file, which reads as a local delete and
        // would remove the server's copy. The item must be ignored instead.
        QVERIFY(QFile::remove(harness.localRoot() + QStringLiteral("doc")));
        QVERIFY(::mkfifo(QFile::encodeName(harness.localRoot() + QStringLiteral("doc")).constData(), 0600) == 0);
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.items.size(), 1);
        QCOMPARE(outcome.items.first()->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
        QCOMPARE(outcome.items.first()->_errorString,
                 QStringLiteral("Not a regular file: pipes, sockets and devices are not synced."));
        SyncJournalFileRecord record;
        // Both checks are needed: the first says that the journal could be read, the second that
        // it still holds a record. Losing the record would make the file look unknown in the next
        // run.
        QVERIFY(harness.journal().getFileRecord(QStringLiteral("doc"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(Test::readFile(harness.serverRoot(), QStringLiteral("doc")), QByteArray("content"));
    }

    void excludedInsideBlacklistIsSilent()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // Writing the file also creates the folder "bl", which the journal does not know. Entries
        // of the black list end in a slash, as in "bl/".
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("bl/x.tmp"), "x"));
        harness.excludedFiles().addManualExclude(QStringLiteral("*.tmp"));
        harness.journal().setSelectiveSyncList(SyncJournalDb::BlackList, { QStringLiteral("bl/") });
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        // "bl" itself is new locally and black-listed: ignored; its content is not listed.
        QCOMPARE(files(outcome.items), QStringList { QStringLiteral("bl") });
        QCOMPARE(outcome.items.first()->_errorString,
                 QStringLiteral("Ignored because of the \"choose what to sync\" blacklist"));
    }

    void caseClashCopies_data()
    {
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<bool>("serverHasOriginal");
        QTest::addColumn<bool>("clashRemains");
        QTest::addColumn<bool>("copyChanged");
        QTest::addColumn<bool>("serverChecksum");
        QTest::addColumn<bool>("removed");
        // The columns after the name are record, original on the server, clash remains, copy
        // changed, server checksum, and the result. The copy may go when it has a record, the
        // original is still on the server, the clashing name is gone and the copy is unchanged.
        // The five rows that expect false break one of these conditions each, so the copy stays.
        QTest::newRow("clash gone, copy unchanged") << true << true << false << false << false << true;
        QTest::newRow("same checksum") << true << true << false << false << true << true;
        QTest::newRow("clash remains") << true << true << true << false << false << false;
        QTest::newRow("copy changed by the user") << true << true << false << true << false << false;
        QTest::newRow("changed, same size and time") << true << true << false << true << true << false;
        QTest::newRow("original gone from the server") << true << false << false << false << false << false;
        QTest::newRow("no record") << false << true << false << false << false << false;
    }
    void caseClashCopies()
    {
        QFETCH(bool, withRecord);
        QFETCH(bool, serverHasOriginal);
        QFETCH(bool, clashRemains);
        QFETCH(bool, copyChanged);
        QFETCH(bool, serverChecksum);
        QFETCH(bool, removed);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        const QString copy = QStringLiteral("Foo (case clash from alice).txt");
        // One fixed time for the server's files and the local copy. Where the server has no
        // checksum, size and time decide whether the copy was changed, so a difference in time
        // would spoil the rows that expect a removal.
        const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000000);
        if (serverHasOriginal) {
            QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("Foo.txt"), "server content", mtime));
            if (serverChecksum) {
                const QByteArray sha1 = QCryptographicHash::hash("server content", QCryptographicHash::Sha1).toHex();
                auto *tree = harness.server().state().files(QStringLiteral("alice"));
                // The signature identifies the content the checksum was computed from, and the two
                // are stored together. It is read first and handed to the update by reference,
                // along with the checksum.
                const QByteArray signature = tree->info({ QStringLiteral("Foo.txt") }).contentSignature;
                tree->updateMetadata({ QStringLiteral("Foo.txt") }, [&](TestServer::EntryMetadata &meta) {
                    meta.checksums = "SHA1:" + sha1;
                    meta.checksumSignature = signature;
                });
            }
        }
        // "foo.txt" beside "Foo.txt" keeps the clash alive: on a file system that folds case, both
        // could not be stored under their own names, so the copy is still needed.
        if (clashRemains) {
            QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("foo.txt"), "other", mtime));
        }
        // Without a server checksum only size and time tell; with one, the content does.
        const QByteArray copyContent = !copyChanged ? QByteArray("server content")
            : serverChecksum                        ? QByteArray("user's content")
                                                    : QByteArray("the user's own content");
        // With a checksum, the changed content has 14 bytes like "server content" and the same
        // time, so the content itself must be compared. Without one, it has 22 bytes, so the size
        // already differs.
        QVERIFY(Test::writeFile(harness.localRoot(), copy, copyContent, mtime));
        if (withRecord) {
            ConflictRecord record;
            record._path = copy.toUtf8();
            // The record ties the copy to the name it was downloaded for. In the row without a
            // record the copy cannot be traced to an original, although its name looks like that
            // of a clash copy, and it is left alone.
            record._basePath = "Foo.txt";
            harness.journal().setCaseConflictRecord(record);
        }
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        const auto item = outcome.item(copy);
        QVERIFY(item);
        if (removed) {
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_REMOVE);
            // Down means that the removal applies to the local side: the copy goes and the
            // server's file is untouched.
            QCOMPARE(item->_direction, SyncFileItem::Down);
            QVERIFY(outcome.finished);
        } else {
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::FileNameClash);
            QCOMPARE(item->_errorString,
                     QStringLiteral("Case Clash Conflict: Server file downloaded and renamed to avoid clash."));
        }
    }

    // ---- black-listed names

    void blacklistedLocalCopies()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("bl/same"), "x"));
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("bl/changed"), "x"));
        QVERIFY(harness.recordLocal(QStringLiteral("bl")));
        QVERIFY(harness.recordLocal(QStringLiteral("bl/same")));
        QVERIFY(harness.recordLocal(QStringLiteral("bl/changed")));
        // Must come after the records are written. The content grows from 1 to 15 bytes, so the
        // file differs from its record even if both writes fall into the same second.
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("bl/changed"), "changed locally"));
        harness.journal().setSelectiveSyncList(SyncJournalDb::BlackList, { QStringLiteral("bl/") });
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        // The directory's own item comes after everything below it.
        QCOMPARE(files(outcome.items),
                 QStringList({ QStringLiteral("bl/changed"), QStringLiteral("bl/same"), QStringLiteral("bl") }));
        // An unchanged copy of a black-listed file can go, since the server still has the content.
        // It is marked as a selective-sync removal, which tells it from a delete made on the
        // server. The changed copy below is ignored and stays, because its content exists nowhere
        // else.
        const auto same = outcome.item(QStringLiteral("bl/same"));
        QCOMPARE(same->_instruction, VorelEnums::VOREL_INSTRUCTION_REMOVE);
        QCOMPARE(same->_direction, SyncFileItem::Down);
        QVERIFY(same->_isSelectiveSync);
        const auto changed = outcome.item(QStringLiteral("bl/changed"));
        QCOMPARE(changed->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
        QCOMPARE(changed->_status, SyncFileItem::FileIgnored);
        // A directory that still holds an ignored entry is not removed.
        QCOMPARE(outcome.item(QStringLiteral("bl"))->_instruction, VorelEnums::VOREL_INSTRUCTION_NONE);
        QVERIFY(harness.server().state().requests().size() == 1); // the black-listed folder is not listed
    }

    void undecryptableFoldersAreBlacklisted()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        auto &journal = fixture.harness.journal();
        journal.setSelectiveSyncList(SyncJournalDb::BlackList, { QStringLiteral("a/") });
        // The same folder is given once without and once with the closing slash. Both forms must
        // lead to one entry "enc/", and the entry "a/" that was there before must survive the
        // update.
        fixture.root->blacklistUndecryptableFolder(QStringLiteral("enc"));
        fixture.root->blacklistUndecryptableFolder(QStringLiteral("enc/"));
        bool ok = false;
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::BlackList, &ok),
                 QStringList({ QStringLiteral("a/"), QStringLiteral("enc/") }));
        // The folder is also entered in a second list, again once. The entry "a/" does not appear
        // there, which keeps the folders listed for lack of a key apart from those that were
        // listed before.
        QCOMPARE(journal.getSelectiveSyncList(SyncJournalDb::E2EeFoldersToUnblacklist, &ok),
                 QStringList { QStringLiteral("enc/") });
    }

    // ---- conflicts and permissions

    void checkPermissions_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QString>("itemPerms");
        QTest::addColumn<QString>("folderPerms");
        QTest::addColumn<bool>("expectedResult");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<QString>("expectedText");
        using namespace VorelEnums;
        // A refusal row lacks the one letter its action needs: D to remove, C to add a file, K to
        // add a subfolder, W to upload. Removals and uploads look at the permissions of the item,
        // new entries at those of the folder. Where the permissions are unknown, as in the second
        // row, the action is allowed.
        QTest::newRow("remove allowed") << int(VOREL_INSTRUCTION_REMOVE) << false << "GD" << "" << true
                                        << int(VOREL_INSTRUCTION_REMOVE) << "";
        QTest::newRow("remove unknown permissions") << int(VOREL_INSTRUCTION_REMOVE) << false << "" << "" << true
                                                    << int(VOREL_INSTRUCTION_REMOVE) << "";
        // A refused removal still gives true. The item is not dropped but turned into NEW, which
        // brings the entry back, so the analysis has to go on with it. A refused new entry or
        // upload gives false.
        QTest::newRow("remove refused") << int(VOREL_INSTRUCTION_REMOVE) << false << "GW" << "" << true
                                        << int(VOREL_INSTRUCTION_NEW) << "Not allowed to remove, restoring";
        QTest::newRow("new file refused") << int(VOREL_INSTRUCTION_NEW) << false << "" << "GK" << false
                                          << int(VOREL_INSTRUCTION_IGNORE)
                                          << "Not allowed because you don't have permission to add files in that folder";
        QTest::newRow("new folder refused")
            << int(VOREL_INSTRUCTION_NEW) << true << "" << "GC" << false << int(VOREL_INSTRUCTION_IGNORE)
            << "Not allowed because you don't have permission to add subfolders to that folder";
        QTest::newRow("new folder allowed") << int(VOREL_INSTRUCTION_NEW) << true << "" << "GK" << true
                                            << int(VOREL_INSTRUCTION_NEW) << "";
        QTest::newRow("upload of read-only") << int(VOREL_INSTRUCTION_SYNC) << false << "GD" << "" << false
                                             << int(VOREL_INSTRUCTION_CONFLICT)
                                             << "Not allowed to upload this file because it is read-only on the server, restoring";
        QTest::newRow("upload allowed") << int(VOREL_INSTRUCTION_SYNC) << false << "GW" << "" << true
                                        << int(VOREL_INSTRUCTION_SYNC) << "";
    }
    void checkPermissions()
    {
        QFETCH(int, instruction);
        QFETCH(bool, directory);
        QFETCH(QString, itemPerms);
        QFETCH(QString, folderPerms);
        QFETCH(bool, expectedResult);
        QFETCH(int, expectedInstruction);
        QFETCH(QString, expectedText);
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        QSignalSpy remnants(fixture.phase.get(), &DiscoveryPhase::remnantReadOnlyFolderDiscovered);
        auto item = makeItem(QStringLiteral("sub/x"), VorelEnums::SyncInstructions(instruction), SyncFileItem::Up,
                             directory ? VorelEnums::ItemTypeDirectory : VorelEnums::ItemTypeFile);
        // An empty column becomes a null value and is not parsed as an empty set of letters.
        // "Unknown" allows the removal, whereas known permissions without D refuse it, so the two
        // must not be mixed up.
        item->_remotePerm = itemPerms.isEmpty() ? RemotePermissions() : permissions(itemPerms);
        // Two different sizes, so that the exchange checked at the end shows. For an upload the
        // local size is the new one (10) and the server's is the previous one (20); once the
        // conflict turns the direction to Down they change places.
        item->_size = 10;
        item->_previousSize = 20;
        fixture.sub->_folderPermissions = folderPerms.isEmpty() ? RemotePermissions() : permissions(folderPerms);
        QCOMPARE(fixture.sub->checkPermissions(item), expectedResult);
        QCOMPARE(int(item->_instruction), expectedInstruction);
        QCOMPARE(item->_errorString, expectedText);
        // The signal goes out once for a new entry that the folder refuses, since that entry stays
        // behind locally, and not for the other outcomes.
        QCOMPARE(remnants.size(), expectedInstruction == VorelEnums::VOREL_INSTRUCTION_IGNORE ? 1 : 0);
        if (expectedInstruction == VorelEnums::VOREL_INSTRUCTION_CONFLICT) {
            QCOMPARE(item->_direction, SyncFileItem::Down);
            QCOMPARE(item->_size, 20); // swapped back to the server's
            QCOMPARE(item->_previousSize, 10);
        }
    }

    void removalsBelowBlockedOrRestoredDirectoriesAreRestored()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // Blocking is by folder and has to cover what lies below: the item is "moved/f". Its
        // permissions are unknown, which would otherwise allow the removal, so the restoration
        // here comes from the block alone.
        fixture.phase->blockRemoval(QStringLiteral("moved"));
        auto blocked = makeItem(QStringLiteral("moved/f"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up);
        QVERIFY(fixture.sub->checkPermissions(blocked));
        QCOMPARE(blocked->_errorString, QStringLiteral("Moved to invalid target, restoring"));
        QVERIFY(blocked->_isRestoration);

        auto restored = makeItem(QStringLiteral("r"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Down,
                                 VorelEnums::ItemTypeDirectory);
        restored->_isRestoration = true;
        auto *restoring = new Job(fixture.root->_currentPath.childPath(QStringLiteral("r")), restored,
                                  Job::ParentNotChanged, Job::ParentNotChanged, 0, fixture.root);
        // Directories queued as deleted are run by the phase later on, so the job is handed over
        // from the root job to the phase and does not depend on the root's lifetime any more.
        restoring->setParent(fixture.phase.get());
        fixture.phase->queueDeletedDirectory(QStringLiteral("r"), restoring);
        // Follows from _isRestoration on the job's item, which was set before queueing.
        QCOMPARE(fixture.phase->directoryNamesToRestore(), QStringList { QStringLiteral("r") });
        // A folder is not its own parent, so "r" gives false. Neither does "rx/f" count as below
        // "r": a comparison of the beginning alone would match it, so the path must be compared up
        // to a slash.
        QVERIFY(!fixture.sub->isAnyParentBeingRestored(QStringLiteral("r")));
        QVERIFY(!fixture.sub->isAnyParentBeingRestored(QStringLiteral("rx/f")));
        auto below = makeItem(QStringLiteral("r/f"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Up);
        // These letters would allow the removal by themselves. It is refused because "r" is being
        // restored: removing the content of a folder that is coming back would leave it
        // incomplete.
        below->_remotePerm = permissions(QStringLiteral("GD"));
        QVERIFY(fixture.sub->checkPermissions(below));
        QCOMPARE(below->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        QCOMPARE(below->_errorString, QStringLiteral("Not allowed to remove, restoring"));
    }

    void newEntryInsideRemovedFolder()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        fixture.phase->queueRemoval(QStringLiteral("gone"),
                                            makeItem(QStringLiteral("gone"), VorelEnums::VOREL_INSTRUCTION_REMOVE,
                                                     SyncFileItem::Down, VorelEnums::ItemTypeDirectory));
        // "kept/new" has no ancestor waiting to be removed, so the check does nothing: it returns
        // false, leaves the instruction alone and does not mark the folder as modified.
        auto outside = makeItem(QStringLiteral("kept/new"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        QVERIFY(!fixture.sub->checkNewDeleteConflict(outside));
        QCOMPARE(outside->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        QVERIFY(!fixture.sub->_childModified);

        // Removed for another reason than a delete on the server: the new file follows.
        auto inside = makeItem(QStringLiteral("gone/new"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        // True means that the item has been dealt with: the method changed the instruction and
        // emitted the item itself, so the caller must not process or emit it again. False leaves
        // it to the caller, which is why the emitted list still has one element at the end of the
        // test.
        QVERIFY(fixture.sub->checkNewDeleteConflict(inside));
        QCOMPARE(inside->_instruction, VorelEnums::VOREL_INSTRUCTION_REMOVE);
        QCOMPARE(inside->_direction, SyncFileItem::Down);
        // The file was never uploaded, so its local content may be the only copy. It follows the
        // folder into the trash bin instead of being deleted outright.
        QCOMPARE(inside->_synchronizationOptions, SyncFileItem::SynchronizationOptions::MoveToClientTrashBin);
        QCOMPARE(fixture.emitted, QList<SyncFileItemPtr> { inside });

        // Deleted on the server: a new local file keeps the folder, and so does a new server
        // entry, which can only come through a local move into the folder.
        fixture.phase->removals().noteOneSidedRemoval(QStringLiteral("gone"));
        // Two levels below the removed folder, and "gone/sub" has no removal of its own. The check
        // therefore has to look at all the ancestors and not just at the direct parent.
        auto kept = makeItem(QStringLiteral("gone/sub/new"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        QVERIFY(!fixture.sub->checkNewDeleteConflict(kept));
        QCOMPARE(kept->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        // The mark tells the folder's job that something below must survive. The effect of this
        // mark on the folders being removed is shown in the test that follows.
        QVERIFY(fixture.sub->_childModified);
        auto moved = makeItem(QStringLiteral("gone/srv"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Down);
        QVERIFY(!fixture.sub->checkNewDeleteConflict(moved));
        QCOMPARE(moved->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
        QCOMPARE(fixture.emitted.size(), 1);
    }

    // A folder to remove whose job saw changes below it: re-created on the side that
    // deleted it with the removed folders above it, or, when it was not deleted there,
    // kept where it is.
    void removedFolderWithChangesBelow_data()
    {
        QTest::addColumn<bool>("oneSided");
        QTest::addColumn<SyncFileItem::Direction>("removal");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<SyncFileItem::Direction>("direction");
        // The direction turns round. A folder deleted locally was to be removed on the server
        // (Up); kept, it has to be created again on the local side (Down). The second row is the
        // mirror image. In the third nobody deleted the folder, so there is nothing to create and
        // it gets NONE.
        QTest::newRow("deleted locally") << true << SyncFileItem::Up << int(VorelEnums::VOREL_INSTRUCTION_NEW)
                                         << SyncFileItem::Down;
        QTest::newRow("deleted on the server") << true << SyncFileItem::Down << int(VorelEnums::VOREL_INSTRUCTION_NEW)
                                               << SyncFileItem::Up;
        QTest::newRow("unreadable on the server") << false << SyncFileItem::Down
                                                  << int(VorelEnums::VOREL_INSTRUCTION_NONE) << SyncFileItem::Down;
    }

    void removedFolderWithChangesBelow()
    {
        QFETCH(bool, oneSided);
        QFETCH(SyncFileItem::Direction, removal);
        QFETCH(int, instruction);
        QFETCH(SyncFileItem::Direction, direction);
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        const auto above = makeItem(QStringLiteral("a"), VorelEnums::VOREL_INSTRUCTION_REMOVE, removal,
                                    VorelEnums::ItemTypeDirectory);
        const auto file = makeItem(QStringLiteral("a/sub/f"), VorelEnums::VOREL_INSTRUCTION_REMOVE, removal);
        // The virtual directory type is chosen so that a change shows: a folder that is re-created
        // with content below must come out as an ordinary directory, which the loop further down
        // checks.
        const auto dir = makeItem(QStringLiteral("a/sub"), VorelEnums::VOREL_INSTRUCTION_REMOVE, removal,
                                  VorelEnums::ItemTypeVirtualDirectory);
        // Lives on the stack and is declared after the fixture, so it is gone before the phase and
        // the root job it was built with.
        Job job(fixture.root->_currentPath.childPath(QStringLiteral("a")).childPath(QStringLiteral("sub")), dir,
                Job::NormalQuery, Job::NormalQuery, 0, fixture.root);
        for (const auto &item : {above, dir, file}) {
            fixture.phase->queueRemoval(item->_file, item);
        }
        if (oneSided) {
            // Noted for the two folders but not for the file. Both levels matter: "a/sub" cannot
            // be created again unless "a" is there as well.
            fixture.phase->removals().noteOneSidedRemoval(QStringLiteral("a"));
            fixture.phase->removals().noteOneSidedRemoval(QStringLiteral("a/sub"));
        }
        // Set by hand in place of a new entry found below. With no sub jobs queued, the call that
        // follows has nothing to start, returns 0 and runs the completion of the job, where the
        // decision about the folder is made.
        job._childModified = true;
        QCOMPARE(job.processSubJobs(1), 0); // nothing left to start: the job completes

        QCOMPARE(int(dir->_instruction), instruction);
        QCOMPARE(dir->_direction, direction);
        if (oneSided) {
            for (const auto &item : {above, dir}) {
                QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_NEW);
                QCOMPARE(item->_direction, direction);
                QCOMPARE(item->_type, VorelEnums::ItemTypeDirectory);
                // The folders must also be off the list of pending removals. Changing the
                // instruction alone would leave them there, and a later check against that list
                // would still take them for folders about to go.
                QVERIFY(!fixture.phase->pendingRemoval(item->_file));
            }
        } else {
            // Without a note of a one-sided removal the rescue is limited to the folder of this
            // job; the one above keeps its instruction.
            QCOMPARE(above->_instruction, VorelEnums::VOREL_INSTRUCTION_REMOVE);
        }
        // The unchanged file below still follows the delete.
        QCOMPARE(file->_instruction, VorelEnums::VOREL_INSTRUCTION_REMOVE);
        QVERIFY(fixture.phase->pendingRemoval(QStringLiteral("a/sub/f")));
    }

    void fileConflict_data()
    {
        QTest::addColumn<QByteArray>("serverChecksum");
        QTest::addColumn<qint64>("serverSize");
        QTest::addColumn<qint64>("dbModtime");
        QTest::addColumn<QByteArray>("uploadChecksum");
        QTest::addColumn<qint64>("uploadModtime");
        QTest::addColumn<int>("expectedInstruction");
        QTest::addColumn<int>("expectedDirection");
        using namespace VorelEnums;
        // The local file has 5 bytes and time 100 in all rows, and the server's time is 100 too.
        // Equal size and time with no journal record and no checksum is taken for the same file,
        // so updating the metadata is enough and nothing is transferred.
        QTest::newRow("same size and time") << QByteArray() << qint64(5) << qint64(0) << QByteArray() << qint64(0)
                                            << int(VOREL_INSTRUCTION_UPDATE_METADATA) << int(SyncFileItem::Down);
        // Size and time still match, but the journal recorded time 50 and the file now has 100.
        // The local file has changed since it was last synced, so the match with the server is no
        // longer enough and the result is a conflict.
        QTest::newRow("journal knew another time") << QByteArray() << qint64(5) << qint64(50) << QByteArray()
                                                   << qint64(0) << int(VOREL_INSTRUCTION_CONFLICT)
                                                   << int(SyncFileItem::None);
        QTest::newRow("different size") << QByteArray() << qint64(6) << qint64(0) << QByteArray() << qint64(0)
                                        << int(VOREL_INSTRUCTION_CONFLICT) << int(SyncFileItem::None);
        // An upload that reached the server but was not recorded. The server's checksum equals the
        // one noted for the upload, and the time noted, 100, equals the local time: the file is
        // already there. In the next row the time noted is 99, so the file was edited afterwards
        // and is uploaded again, still without a conflict.
        QTest::newRow("finished upload") << QByteArray("SHA1:abc") << qint64(6) << qint64(0) << QByteArray("SHA1:abc")
                                         << qint64(100) << int(VOREL_INSTRUCTION_NONE) << int(SyncFileItem::Up);
        QTest::newRow("file changed since the upload") << QByteArray("SHA1:abc") << qint64(6) << qint64(0)
                                                       << QByteArray("SHA1:abc") << qint64(99)
                                                       << int(VOREL_INSTRUCTION_SYNC) << int(SyncFileItem::Up);
        QTest::newRow("other checksum") << QByteArray("SHA1:abc") << qint64(6) << qint64(0) << QByteArray("SHA1:def")
                                        << qint64(100) << int(VOREL_INSTRUCTION_CONFLICT) << int(SyncFileItem::None);
    }
    void fileConflict()
    {
        QFETCH(QByteArray, serverChecksum);
        QFETCH(qint64, serverSize);
        QFETCH(qint64, dbModtime);
        QFETCH(QByteArray, uploadChecksum);
        QFETCH(qint64, uploadModtime);
        QFETCH(int, expectedInstruction);
        QFETCH(int, expectedDirection);
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        auto &journal = fixture.harness.journal();
        SyncJournalFileRecord dbEntry;
        // Zero stands for "no journal record"; the record then stays default-constructed and is
        // passed on as invalid. In the same way an empty upload checksum below leaves the journal
        // without upload information.
        if (dbModtime) {
            dbEntry._path = "sub/f";
            dbEntry._modtime = dbModtime;
            dbEntry._type = VorelEnums::ItemTypeFile;
            QVERIFY(journal.setFileRecord(dbEntry));
        }
        if (!uploadChecksum.isEmpty()) {
            SyncJournalDb::UploadInfo upload;
            upload._valid = true;
            upload._contentChecksum = uploadChecksum;
            upload._modtime = uploadModtime;
            // Equal to the local size, so that in the rows with a matching checksum the noted time
            // alone decides between NONE and SYNC.
            upload._size = 5;
            journal.setUploadInfo(QStringLiteral("sub/f"), upload);
        }
        LocalInfo local;
        local.name = QStringLiteral("f");
        local.size = 5;
        local.modtime = 100;
        local.type = VorelEnums::ItemTypeFile;
        RemoteInfo server;
        server.name = QStringLiteral("f");
        server.size = serverSize;
        server.modtime = 100;
        server.checksumHeader = serverChecksum;
        server.etag = "server-etag";
        // The item starts as a new upload, which is what a local file without further knowledge
        // would be. The instruction and direction checked below are those left by the conflict
        // handling.
        auto item = makeItem(QStringLiteral("sub/f"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Up);
        fixture.sub->processFileConflict(item, fixture.sub->_currentPath.childPath(QStringLiteral("f")), local, server,
                                         dbEntry);
        QCOMPARE(int(item->_instruction), expectedInstruction);
        QCOMPARE(int(item->_direction), expectedDirection);
        QCOMPARE(item->_previousSize, 5);
        if (dbModtime && expectedDirection == SyncFileItem::Up) {
            SyncJournalFileRecord stored;
            QVERIFY(journal.getFileRecord(QStringLiteral("sub/f"), &stored));
            QCOMPARE(stored._etag, QByteArray("server-etag"));
        }
    }

    // ---- finalisation

    void finalRefusals_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<bool>("inRoot");
        QTest::addColumn<QString>("expectedText");
        using namespace VorelEnums;
        QTest::newRow("download with time 0") << int(VOREL_INSTRUCTION_NEW) << int(SyncFileItem::Down) << qint64(0)
                                              << qint64(1) << qint64(-1) << false
                                              << "Cannot sync due to invalid modification time";
        // 4294967295 is 2^32 - 1, the largest number that fits in 32 unsigned bits, and this value
        // is already refused. The limits on time apply to downloads: the row after this one has
        // time 0 on an upload and passes.
        QTest::newRow("download past 32 bits") << int(VOREL_INSTRUCTION_SYNC) << int(SyncFileItem::Down)
                                               << qint64(4294967295LL) << qint64(1) << qint64(-1) << false
                                               << "Cannot sync due to invalid modification time";
        QTest::newRow("upload with time 0") << int(VOREL_INSTRUCTION_NEW) << int(SyncFileItem::Up) << qint64(0)
                                            << qint64(1) << qint64(-1) << false << "";
        // The sizes in the text use 1 MB = 1048576 bytes: 10000000 bytes are 9.54 and are shown as
        // 9.5, and 5000000 bytes are 4.77 and are shown as 4.8.
        QTest::newRow("quota in a folder") << int(VOREL_INSTRUCTION_NEW) << int(SyncFileItem::Up) << qint64(100)
                                           << qint64(10000000) << qint64(5000000) << false
                                           << "Upload of 9.5 MB exceeds 4.8 MB of space left in folder sub.";
        QTest::newRow("quota in the root") << int(VOREL_INSTRUCTION_NEW) << int(SyncFileItem::Up) << qint64(100)
                                           << qint64(10000000) << qint64(5000000) << true
                                           << "Upload of 9.5 MB exceeds 4.8 MB of space left in personal files.";
        // A negative number of available bytes means that the quota is not known. It must not be
        // compared with the size, or each upload would be refused.
        QTest::newRow("unknown quota") << int(VOREL_INSTRUCTION_NEW) << int(SyncFileItem::Up) << qint64(100)
                                       << qint64(10000000) << qint64(-1) << false << "";
        // 5 bytes are left and the file has 10000000, yet a rename passes, because it moves an
        // existing entry and uploads no content.
        QTest::newRow("rename never refused") << int(VOREL_INSTRUCTION_RENAME) << int(SyncFileItem::Up) << qint64(100)
                                              << qint64(10000000) << qint64(5) << false << "";
    }
    void finalRefusals()
    {
        QFETCH(int, instruction);
        QFETCH(int, direction);
        QFETCH(qint64, modtime);
        QFETCH(qint64, size);
        QFETCH(qint64, available);
        QFETCH(bool, inRoot);
        QFETCH(QString, expectedText);
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // The same quota gives two texts: a job for a subfolder names the folder, while the root
        // has no name to show and is called personal files.
        Job *job = inRoot ? fixture.root : fixture.sub;
        job->_folderQuota.bytesAvailable = available;
        auto item = makeItem(job->_currentPath.childPath(QStringLiteral("f"))._targetPath,
                             VorelEnums::SyncInstructions(instruction), SyncFileItem::Direction(direction));
        item->_modtime = modtime;
        item->_size = size;
        RemoteInfo server;
        server.name = QStringLiteral("f");
        job->finalizeAnalysis(item, job->_currentPath.childPath(QStringLiteral("f")), LocalInfo(), server,
                              SyncJournalFileRecord(), Job::NormalQuery);
        QCOMPARE(item->_errorString, expectedText);
        if (!expectedText.isEmpty()) {
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_ERROR);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
        }
        // A file refused for lack of space is scheduled to be tried again, as space can become
        // free without any change to the file. An invalid time is not scheduled, since waiting
        // does not cure it.
        QCOMPARE(fixture.phase->scheduledSyncFiles().contains(item->_file), expectedText.startsWith(QStringLiteral("Upload")));
        // A refused item is emitted like any other, and once; otherwise the user would not learn
        // about the error.
        QCOMPARE(fixture.emitted, QList<SyncFileItemPtr> { item });
    }

    void pdfOpenInTheEditor()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // The extension is in capital letters, so the recognition of PDF files must not depend on
        // case.
        QVERIFY(Test::writeFile(fixture.harness.localRoot(), QStringLiteral("sub/contract.PDF"), "%PDF"));
        // A real process whose program is named like the signing editor keeps the file open.
        Test::TemporaryTree bin;
        const QString editor = bin.file(QStringLiteral("PowerPDF.exe"));
        // Detection goes by the name of the running program, so a copy of a harmless tool under
        // the editor's name is enough. The tool has to be one that keeps its file open, which
        // "tail -f" does. The copy needs the execute permission set in the next step.
        QVERIFY(QFile::copy(QStringLiteral("/usr/bin/tail"), editor));
        QVERIFY(QFile::setPermissions(editor, QFile::ReadOwner | QFile::ExeOwner));
        QProcess process;
        process.start(editor, { QStringLiteral("-f"), fixture.harness.localRoot() + QStringLiteral("sub/contract.PDF") });
        QVERIFY(process.waitForStarted());
        const auto path = fixture.sub->_currentPath.childPath(QStringLiteral("contract.PDF"));
        auto item = makeItem(path._targetPath, VorelEnums::VOREL_INSTRUCTION_SYNC, SyncFileItem::Up);
        item->_modtime = 100;
        // waitForStarted() says that the process runs, not that it has opened the file yet. The
        // query is repeated until it reports the process, so the finalisation below cannot come
        // too early.
        QVERIFY(QTest::qWaitFor([&] { return !fixture.sub->queryEditorsKeepingFileBusy(item, path).isEmpty(); }, 10000));

        fixture.sub->finalizeAnalysis(item, path, LocalInfo(), RemoteInfo(), SyncJournalFileRecord(), Job::NormalQuery);
        // The process is stopped before the checks, because a failing check leaves the function at
        // once.
        process.kill();
        process.waitForFinished();
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_ERROR);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(item->_errorString,
                 QStringLiteral("Could not upload file, because it is open in \"PowerPDF.exe, PowerPDF.exe\"."));
        // A file that is open is a passing state: the item gets a soft error, another run is asked
        // for and the file is scheduled under its journal path, so that the upload is tried again
        // after the editor has closed it.
        QVERIFY(fixture.phase->anotherSyncNeeded());
        QCOMPARE(fixture.phase->scheduledSyncFiles().value(path._journalPath), 60);

        // A placeholder is not checked, and neither is a download.
        auto virtualItem = makeItem(path._targetPath, VorelEnums::VOREL_INSTRUCTION_SYNC, SyncFileItem::Down);
        QVERIFY(fixture.sub->queryEditorsKeepingFileBusy(virtualItem, path).isEmpty());
    }

    void childQueryModesAndRecursion()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        const auto path = fixture.sub->_currentPath.childPath(QStringLiteral("d"));
        auto item = makeItem(path._targetPath, VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::None,
                             VorelEnums::ItemTypeDirectory);
        item->_modtime = 100;
        LocalInfo local;
        local.name = QStringLiteral("d");
        local.isDirectory = true;
        local.type = VorelEnums::ItemTypeDirectory;
        RemoteInfo server;
        server.name = QStringLiteral("d");
        server.isDirectory = true;
        // The etag is the same as in the journal record, so the content of the folder has not
        // changed on the server. The child job can then take the server side from the journal and
        // be spared a listing. An equal etag says nothing about local changes, so the local side
        // still gets a real listing.
        server.etag = "same";
        SyncJournalFileRecord record;
        record._path = "sub/d";
        record._etag = "same";
        record._type = VorelEnums::ItemTypeDirectory;
        fixture.sub->finalizeAnalysis(item, path, local, server, record, Job::NormalQuery);
        QVERIFY(fixture.emitted.isEmpty()); // queued as a child, emitted when it finishes
        QCOMPARE(fixture.sub->_queuedSubJobs.size(), 1);
        QCOMPARE(fixture.sub->_queuedSubJobs.first()->_serverQueryMode, Job::ParentNotChanged);
        QCOMPARE(fixture.sub->_queuedSubJobs.first()->_localQueryMode, Job::NormalQuery);

        // A removed directory is queued on the phase and remembered as a pending removal.
        auto removed = makeItem(QStringLiteral("sub/old"), VorelEnums::VOREL_INSTRUCTION_REMOVE, SyncFileItem::Down,
                                VorelEnums::ItemTypeDirectory);
        // A removed directory is not queued among the sub jobs like the one above. It waits at the
        // phase under its journal path, because a rename found elsewhere in the tree may still
        // turn the delete into a move. Its job must belong to the phase for that time, as the
        // parent job can finish first.
        fixture.sub->processFileFinalize(removed, fixture.sub->_currentPath.childPath(QStringLiteral("old")), true,
                                         Job::ParentDontExist, Job::NormalQuery);
        QCOMPARE(fixture.phase->pendingDeletedDirectories().keys(), QStringList { QStringLiteral("sub/old") });
        QCOMPARE(fixture.phase->pendingDeletedDirectories().first()->parent(), fixture.phase.get());
        QCOMPARE(fixture.phase->pendingRemoval(QStringLiteral("sub/old")), removed);
    }

    void virtualFilesInFinalisation()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // Virtual-files mode off: a virtual journal type becomes a real file by a metadata update.
        auto stale = makeItem(QStringLiteral("sub/v"), VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::None,
                              VorelEnums::ItemTypeVirtualFile);
        // The three parts of this test build on the mode of the virtual file system, which stays
        // as it was last set. This one relies on the mode the harness starts with, so it has to
        // come first.
        fixture.sub->processFileFinalize(stale, fixture.sub->_currentPath.childPath(QStringLiteral("v")), false,
                                         Job::ParentDontExist, Job::NormalQuery);
        QCOMPARE(stale->_instruction, VorelEnums::VOREL_INSTRUCTION_UPDATE_METADATA);
        QCOMPARE(stale->_type, VorelEnums::ItemTypeFile);

        // Suffix mode: a new virtual file is emitted under its suffixed name and kept as a
        // pending removal that a rename can cancel.
        fixture.harness.vfs().setMode(Vfs::WithSuffix);
        auto placeholder = makeItem(QStringLiteral("sub/p"), VorelEnums::VOREL_INSTRUCTION_NEW, SyncFileItem::Down,
                                    VorelEnums::ItemTypeVirtualFile);
        fixture.sub->processFileFinalize(placeholder, fixture.sub->_currentPath.childPath(QStringLiteral("p")), false,
                                         Job::ParentDontExist, Job::NormalQuery);
        QCOMPARE(placeholder->_file, QStringLiteral("sub/p.tdvirtual"));
        // The pending entry is kept under the plain name "sub/p", although the item itself now
        // carries the suffixed one. Looking it up with the suffix would miss it.
        QVERIFY(fixture.phase->pendingRemoval(QStringLiteral("sub/p")));

        // Cloud Files mode: an unchanged file whose placeholder is out of sync gets its metadata updated.
        fixture.harness.vfs().setMode(Vfs::WindowsCfApi);
        // The state is registered under the absolute local path, which is also the form in which
        // the finalisation asks for it, as the recorded call at the end shows.
        fixture.harness.vfs().setPlaceholderOutOfSync(fixture.harness.localRoot() + QStringLiteral("sub/h"));
        auto hydrated = makeItem(QStringLiteral("sub/h"), VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::None);
        fixture.sub->processFileFinalize(hydrated, fixture.sub->_currentPath.childPath(QStringLiteral("h")), false,
                                         Job::ParentDontExist, Job::NormalQuery);
        // The file itself needs no transfer, so the instruction is one that updates the
        // placeholder's metadata and not a sync of content.
        QCOMPARE(hydrated->_instruction, VorelEnums::VOREL_INSTRUCTION_UPDATE_VFS_METADATA);
        QVERIFY(fixture.harness.vfs().callsOf(QStringLiteral("isPlaceHolderInSync"))
                    .contains(fixture.harness.localRoot() + QStringLiteral("sub/h")));
    }

    void entryBelowRenamedDirectoryBecomesARename()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        // The folder's item is turned into a rename by hand, and below the target path is set to
        // "renamed/f" while the other paths of the entry stay at "sub/f". The entry has no change
        // of its own; the difference between its old and new path is what makes it a rename.
        fixture.sub->_dirItem->_instruction = VorelEnums::VOREL_INSTRUCTION_RENAME;
        fixture.sub->_dirItem->_direction = SyncFileItem::Down;
        auto path = fixture.sub->_currentPath.childPath(QStringLiteral("f"));
        path._targetPath = QStringLiteral("renamed/f");
        auto item = makeItem(path._targetPath, VorelEnums::VOREL_INSTRUCTION_NONE, SyncFileItem::None);
        fixture.sub->processFileFinalize(item, path, false, Job::NormalQuery, Job::NormalQuery);
        QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_RENAME);
        QCOMPARE(item->_renameTarget, QStringLiteral("renamed/f"));
        // Taken from the parent folder, as the item started with no direction.
        QCOMPARE(item->_direction, SyncFileItem::Down);
        // The phase must know the new place too, so that a later question about "sub/f" is
        // answered with the path the file will have.
        QCOMPARE(fixture.phase->renamedTo(QStringLiteral("sub/f"), SyncFileItem::Down), QStringLiteral("renamed/f"));
    }

    void virtualFileSuffixHelpers()
    {
        JobFixture fixture;
        QVERIFY(fixture.setUp());
        QString name = QStringLiteral("a.tdvirtual");
        QVERIFY(!fixture.sub->hasVirtualFileSuffix(name)); // mode off
        // With the mode off the call must leave the name alone: "a.tdvirtual" is then an ordinary
        // file name and cutting it would point to another file.
        fixture.sub->chopVirtualFileSuffix(name);
        QCOMPARE(name, QStringLiteral("a.tdvirtual"));
        fixture.harness.vfs().setMode(Vfs::WithSuffix);
        QVERIFY(fixture.sub->hasVirtualFileSuffix(name));
        // The suffix is compared with case. A name in capitals is an ordinary file and must not be
        // taken for a placeholder.
        QVERIFY(!fixture.sub->hasVirtualFileSuffix(QStringLiteral("a.TDVIRTUAL")));
        fixture.sub->chopVirtualFileSuffix(name);
        QCOMPARE(name, QStringLiteral("a"));
        fixture.sub->addVirtualFileSuffix(name);
        QCOMPARE(name, QStringLiteral("a.tdvirtual"));
    }

    void suffixModeMerge()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        harness.vfs().setMode(Vfs::WithSuffix);
        // Three cases in one folder: "x" has a placeholder alone, "y" has a placeholder beside a
        // real file, and "z" is a server file whose real name ends in the suffix. The merge has to
        // keep "y" and its placeholder as two entries, which is why four items are expected.
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("x.tdvirtual"), ""));
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("y.tdvirtual"), ""));
        QVERIFY(Test::writeFile(harness.localRoot(), QStringLiteral("y"), "real"));
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("z.tdvirtual"), "named like a placeholder"));
        const auto outcome = harness.run();
        QVERIFY(outcome.finished);
        // The lone placeholder is handled under its plain name; the one beside a real file
        // keeps its own entry, overridden to the plain name. Placeholders leave the analyses
        // with the suffix on their file name again.
        QCOMPARE(files(outcome.items), QStringList({ QStringLiteral("x.tdvirtual"), QStringLiteral("y"),
                                                     QStringLiteral("y.tdvirtual"), QStringLiteral("z.tdvirtual") }));
        const auto reserved = outcome.item(QStringLiteral("z.tdvirtual"));
        // A file of that name from the server could not be told from a placeholder once it was on
        // disk, so it is ignored with a message and not downloaded.
        QCOMPARE(reserved->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
        QCOMPARE(reserved->_errorString, QStringLiteral("File has extension reserved for virtual files."));
    }
};

// Gives the tests an event loop without a GUI; the listings and the waiting macros depend on it.
// The moc output is included after this because the class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestDiscoveryJob)
#include "tst_discoveryjob.moc"
