// The listings of one directory: the server's (the folder's own properties, entries and
// every failure) and the local one on the thread pool.
#include "discoveryharness.h"
#include "filetree.h"
#include "processes.h"
#include "testutils.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TDC;
using TDC::Test::DiscoveryHarness;
using TDC::Test::propfindFault;
using TDC::TestServer::FaultRule;

namespace {

// Namespaces in braces, put in front of a property's local name: dav + "quota-used-bytes" gives
// "{DAV:}quota-used-bytes", the key under which setServerProperty() stores a value.
const QString td = QStringLiteral("{http://tandrel.org/ns}");
const QString cr = QStringLiteral("{http://cirrane.org/ns}");
const QString dav = QStringLiteral("{DAV:}");

// What one server listing reported.
struct ServerListing
{
    bool done = false;
    // An error until the finished signal replaces it, so a listing that does not end in time fails
    // a QVERIFY on the result. done tells that case from a failure the job itself reported.
    HttpResult<QVector<RemoteInfo>> result = HttpError {};
    // Signals are collected in lists instead of single values, so that a test can tell one that
    // came once from one that came twice or not at all.
    QList<QByteArray> etags;
    QList<qint64> fileIds;
    QList<FolderQuota> quotas;
    QList<RemotePermissions> permissions;
    QByteArray dataFingerprint;
    EncryptionStatusEnums::ItemEncryptionStatus encryption {};
};

// Lists path on the server, running the event loop until the job reports finished or 30 seconds
// have passed. The account first gets the capabilities the server state holds at this moment, so a
// test has to change them, and set its properties and faults, before the call. root marks the job
// as the listing of the sync root; status goes to the job's constructor unchanged.
ServerListing listServer(DiscoveryHarness &harness, const QString &path, bool root = false,
                         EncryptionStatusEnums::ItemEncryptionStatus status = {})
{
    harness.account()->setCapabilities(harness.server().state().capabilities().toVariantMap());
    ServerListing listing;
    auto *job = new DiscoverySingleDirectoryJob(harness.account(), path, QStringLiteral("/"), {}, status);
    if (root) {
        job->markAsRootListing();
    }
    QObject::connect(job, &DiscoverySingleDirectoryJob::etag, [&](const QByteArray &etag, const QDateTime &) {
        listing.etags.append(etag);
    });
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId,
                     [&](qint64 id) { listing.fileIds.append(id); });
    QObject::connect(job, &DiscoverySingleDirectoryJob::setfolderQuota,
                     [&](const FolderQuota &quota) { listing.quotas.append(quota); });
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryPermissions,
                     [&](const RemotePermissions &perms) { listing.permissions.append(perms); });
    // Fingerprint and encryption status are read from the job inside the slot, while it is the
    // sender and so still exists. This function neither keeps nor deletes the job, so it must not
    // be touched once the wait below is over.
    QObject::connect(job, &DiscoverySingleDirectoryJob::finished, [&, job](const auto &result) {
        listing.done = true;
        listing.result = result;
        listing.dataFingerprint = job->dataFingerprint();
        listing.encryption = job->currentEncryptionStatus();
    });
    // Started only when every slot above is connected; a signal sent before its connection would
    // be lost to the test.
    job->start();
    if (!QTest::qWaitFor([&listing] { return listing.done; }, 30000)) {
        qWarning() << "the listing did not finish";
    }
    return listing;
}

// Sets one property of an entry of the user alice. segments is the path from the root of her
// files, one name per element; an empty list means that root itself. name is the full key with the
// namespace in braces.
void setServerProperty(DiscoveryHarness &harness, const QStringList &segments, const QString &name, const QString &value)
{
    harness.server().state().files(QStringLiteral("alice"))->updateMetadata(segments, [&](TestServer::EntryMetadata &meta) {
        meta.properties.insert(name, value);
    });
}

// What one local listing reported.
struct LocalListing
{
    QVector<LocalInfo> entries;
    QString fatal;
    QString nonFatal;
    // Set by the finished signal alone. The tests of missing and unreadable directories rely on it
    // staying false when one of the two error signals comes instead.
    bool finished = false;
    QList<SyncFileItemPtr> items;
    // The value of the last childIgnored signal, or false when none came.
    bool childIgnored = false;
};

// Lists root + path on the calling thread. run() is called directly instead of through a pool, and
// the lambdas have no receiver object, so each signal is handled while run() is still working and
// the result is complete on return, without an event loop. The callers pass root with a trailing
// slash and path relative to it; an empty path lists root.
LocalListing listLocal(const QString &root, const QString &path, const QSharedPointer<Vfs> &vfs = {})
{
    LocalListing listing;
    DiscoverySingleLocalDirectoryJob job(AccountPtr(), root, path, vfs, true);
    // The job lives on the stack, so the flag that lets a thread pool delete a finished runnable
    // is cleared.
    job.setAutoDelete(false);
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finished,
                     [&](const QVector<LocalInfo> &entries) { listing.entries = entries; listing.finished = true; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finishedFatalError,
                     [&](const QString &text) { listing.fatal = text; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError,
                     [&](const QString &text) { listing.nonFatal = text; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::itemDiscovered,
                     [&](const SyncFileItemPtr &item) { listing.items.append(item); });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::childIgnored, [&](bool b) { listing.childIgnored = b; });
    job.run();
    return listing;
}

} // namespace

// The tests of server listings each start a harness of their own, so properties, faults and
// capabilities set in one do not reach the next. The local tests need no server, just a temporary
// tree.
class TestDiscoveryListings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void folderOnlyReplyGivesEmptyListAndEtag()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(harness.serverRoot() + QStringLiteral("/empty")));
        const auto listing = listServer(harness, QStringLiteral("empty"));
        QVERIFY(listing.result);
        // The reply for an empty folder still holds one response, the folder's own. It has to feed
        // the etag and permission signals checked below and must not appear as a child of itself.
        QVERIFY(listing.result->isEmpty());
        QCOMPARE(listing.etags.size(), 1);
        QVERIFY(!listing.etags.first().isEmpty());
        QCOMPARE(listing.permissions.size(), 1);
    }

    void entriesAreMapped()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("dir/file.txt"), "12345"));
        QVERIFY(QDir().mkpath(harness.serverRoot() + QStringLiteral("/dir/sub")));
        const auto listing = listServer(harness, QStringLiteral("dir"));
        QVERIFY(listing.result);
        // The count comes first, as the loop below accepts the entries in any order and takes
        // whatever is not "sub" for the file.
        QCOMPARE(listing.result->size(), 2);
        for (const RemoteInfo &entry : *listing.result) {
            if (entry.name == QLatin1String("sub")) {
                QVERIFY(entry.isDirectory);
                QCOMPARE(entry.size, 0);
            } else {
                QCOMPARE(entry.name, QStringLiteral("file.txt"));
                // The five bytes of "12345"; a directory reports 0 instead.
                QCOMPARE(entry.size, 5);
            }
        }
    }

    // Servers set no order for the responses of a listing: the folder's own entry is found
    // by its path wherever it stands; without it the folder's properties are unknown, never
    // a child's.
    void ownEntryWhereverItStands_data()
    {
        QTest::addColumn<FaultRule::OwnEntry>("where");
        QTest::newRow("middle") << FaultRule::OwnEntry::Middle;
        QTest::newRow("last") << FaultRule::OwnEntry::Last;
        QTest::newRow("missing") << FaultRule::OwnEntry::Missing;
    }
    void ownEntryWhereverItStands()
    {
        QFETCH(FaultRule::OwnEntry, where);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // Percent-encoded hrefs, composed and decomposed names.
        const QString folder = QStringLiteral("日本語 e\u0301t\u00e9");
        // Two files and the directory "s" give three children. With the folder's own entry the
        // reply has four responses, so one in the middle is neither first nor last.
        for (const QString &name : { QStringLiteral("a.txt"), QStringLiteral("\U0001F389.txt") }) {
            QVERIFY(Test::writeFile(harness.serverRoot(), folder + QLatin1Char('/') + name, "x"));
        }
        QVERIFY(QDir().mkpath(harness.serverRoot() + QLatin1Char('/') + folder + QStringLiteral("/s")));
        auto *files = harness.server().state().files(QStringLiteral("alice"));
        // The folder and its child a.txt get different permissions. A listing that took the
        // child's for the folder's would then differ from the reference.
        files->updateMetadata({ folder }, [](TestServer::EntryMetadata &meta) { meta.permissions = QStringLiteral("RGDNVCK"); });
        files->updateMetadata({ folder, QStringLiteral("a.txt") },
                              [](TestServer::EntryMetadata &meta) { meta.permissions = QStringLiteral("RGDNVW"); });
        setServerProperty(harness, { folder }, td + QStringLiteral("fileid"), QStringLiteral("42"));

        // The same folder listed before the fault is added, with the reply as the server builds it
        // by default. It gives the values the altered reply is measured against, so it has to run
        // before addFault().
        const auto reference = listServer(harness, folder);
        QVERIFY(reference.result);
        QCOMPARE(reference.result->size(), 3);
        QCOMPARE(reference.permissions.size(), 1);
        QVERIFY(reference.permissions.first().hasPermission(RemotePermissions::PermAddFile));

        FaultRule rule = propfindFault(QStringLiteral("*/") + folder);
        // This is the one setting of the rule that the test changes.
        rule.ownEntry = where;
        harness.server().state().addFault(rule);
        const auto listing = listServer(harness, folder);
        QVERIFY(listing.result);
        // Turns a listing into sorted lines of name and permissions. Moving the folder's entry may
        // change the order of the children, which is no difference that matters here.
        const auto names = [](const QVector<RemoteInfo> &entries) {
            QStringList result;
            for (const RemoteInfo &entry : entries) {
                result.append(entry.name + QLatin1Char(' ') + entry.remotePerm.toString());
            }
            result.sort();
            return result;
        };
        QCOMPARE(names(*listing.result), names(*reference.result));
        // The etag signal comes exactly once in each of the three cases. Without an own entry it
        // carries an empty etag, while the signals for permissions and file id are not sent at
        // all.
        QCOMPARE(listing.etags.size(), 1);
        if (where == FaultRule::OwnEntry::Missing) {
            QVERIFY(listing.permissions.isEmpty());
            QVERIFY(listing.fileIds.isEmpty());
            QVERIFY(listing.etags.first().isEmpty());
        } else {
            QCOMPARE(listing.permissions, reference.permissions);
            // The id set on the folder above, delivered once as a number.
            QCOMPARE(listing.fileIds, QList<qint64> { 42 });
            QCOMPARE(listing.etags, reference.etags);
        }
    }

    void dataFingerprint_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");
        // For this row the test sets no property on the server. The job then reports the literal
        // text [empty] instead of an empty array.
        QTest::newRow("empty value") << QString() << QByteArray("[empty]");
        QTest::newRow("value") << QStringLiteral("fp1") << QByteArray("fp1");
    }
    void dataFingerprint()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        if (!value.isEmpty()) {
            // The empty list of segments addresses the root of the user's files, the same folder
            // that the empty path below lists as the sync root.
            setServerProperty(harness, {}, td + QStringLiteral("data-fingerprint"), value);
        }
        const auto listing = listServer(harness, QString(), true);
        QVERIFY(listing.result);
        QCOMPARE(listing.dataFingerprint, expected);
    }

    void folderFileId_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("leading zeros") << QStringLiteral("00042") << QList<qint64> { 42 };
        // Digits followed by letters are no number: the signal stays away altogether, instead of
        // delivering the 42 that a parser stopping at the first letter would find.
        QTest::newRow("letters") << QStringLiteral("00042crtest") << QList<qint64> {};
    }
    void folderFileId()
    {
        QFETCH(QString, value);
        QFETCH(QList<qint64>, expected);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(harness.serverRoot() + QStringLiteral("/d")));
        setServerProperty(harness, { QStringLiteral("d") }, td + QStringLiteral("fileid"), value);
        const auto listing = listServer(harness, QStringLiteral("d"));
        QVERIFY(listing.result);
        QCOMPARE(listing.fileIds, expected);
    }

    void quota_data()
    {
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("available");
        QTest::addColumn<qint64>("expectedUsed");
        QTest::addColumn<qint64>("expectedAvailable");
        // Quota values may be written as floating point numbers: 1e3 is 1000 and 2E2 is 200, with
        // either case of the exponent letter.
        QTest::newRow("exponent") << QStringLiteral("1e3") << QStringLiteral("2E2") << qint64(1000) << qint64(200);
        // The fraction is cut towards zero, not rounded: 12.9 becomes 12, and -0.5 becomes 0, not
        // -1.
        QTest::newRow("fraction cut") << QStringLiteral("12.9") << QStringLiteral("-0.5") << qint64(12) << qint64(0);
        // A negative whole number passes through unchanged and is not raised to 0.
        QTest::newRow("negative kept") << QStringLiteral("5") << QStringLiteral("-3") << qint64(5) << qint64(-3);
        // An unreadable value becomes -1 by itself; the other one of the pair is still delivered
        // as 7.
        QTest::newRow("not a number") << QStringLiteral("abc") << QStringLiteral("7") << qint64(-1) << qint64(7);
    }
    void quota()
    {
        QFETCH(QString, used);
        QFETCH(QString, available);
        QFETCH(qint64, expectedUsed);
        QFETCH(qint64, expectedAvailable);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(harness.serverRoot() + QStringLiteral("/q")));
        setServerProperty(harness, { QStringLiteral("q") }, dav + QStringLiteral("quota-used-bytes"), used);
        setServerProperty(harness, { QStringLiteral("q") }, dav + QStringLiteral("quota-available-bytes"), available);
        const auto listing = listServer(harness, QStringLiteral("q"));
        QVERIFY(listing.result);
        // Both values travel in one signal, so a single quota is expected even when one of them
        // could not be read.
        QCOMPARE(listing.quotas.size(), 1);
        QCOMPARE(listing.quotas.first().bytesUsed, expectedUsed);
        QCOMPARE(listing.quotas.first().bytesAvailable, expectedAvailable);
    }

    void encryptionFlagMustBeExactlyOne()
    {
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(harness.serverRoot() + QStringLiteral("/e")));
        setServerProperty(harness, { QStringLiteral("e") }, cr + QStringLiteral("is-encrypted"), QStringLiteral("true"));
        auto listing = listServer(harness, QStringLiteral("e"));
        QVERIFY(listing.result);
        // The text "true" does not count as a set flag; the value "1" further down does.
        QCOMPARE(listing.encryption, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);

        // Marked encrypted, but the server offers no end-to-end encryption: no metadata request.
        setServerProperty(harness, { QStringLiteral("e") }, cr + QStringLiteral("is-encrypted"), QStringLiteral("1"));
        // The change reaches the account in the next listServer() call, which copies the server's
        // capabilities before it creates the job.
        harness.server().state().mergeCapabilities(
            QJsonObject { { QStringLiteral("end-to-end-encryption"), QJsonValue::Null } });
        listing = listServer(harness, QStringLiteral("e"));
        QVERIFY(listing.result);
        QCOMPARE(listing.encryption, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
    }

    void undecryptableListingIsAnError()
    {
        // The metadata of an encrypted folder cannot be read: the listing must not deliver
        // the encrypted names, which would make every synced file look deleted locally.
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        // The opposite of the test above: here the server does offer end-to-end encryption, so the
        // folder's flag has consequences for the listing.
        harness.server().state().mergeCapabilities(QJsonObject {
            { QStringLiteral("end-to-end-encryption"),
              QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), QStringLiteral("2.0") } } } });
        QVERIFY(Test::writeFile(harness.serverRoot(), QStringLiteral("e/0123456789abcdef"), "cipher"));
        setServerProperty(harness, { QStringLiteral("e") }, cr + QStringLiteral("is-encrypted"), QStringLiteral("1"));
        const auto listing = listServer(harness, QStringLiteral("e"));
        // Proves that the capability arrived at the account. Without it the same flag leads to a
        // successful listing, as encryptionFlagMustBeExactlyOne() shows.
        QVERIFY(harness.account()->capabilities().clientSideEncryptionAvailable());
        QVERIFY(!listing.result);
        QVERIFY(!listing.result.error().message.isEmpty());
    }

    void errors_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("expectedMessage");
        // Compared character for character, including the typographic apostrophe and the closing
        // quotation mark.
        const QString notXml = QStringLiteral(
            "The server returned an unexpected response that couldn’t be read. Please reach out to your server "
            "administrator.”");
        // An empty expected message means that the text is left open; errors() then just asks that
        // there is one.
        QTest::newRow("404") << 404 << QByteArray() << QByteArray() << 404 << QString();
        QTest::newRow("403") << 403 << QByteArray() << QByteArray() << 403 << QString();
        QTest::newRow("500") << 500 << QByteArray() << QByteArray() << 500 << QString();
        // A good status with the wrong content type is a failure too, and the error keeps the
        // status 207 as its code.
        QTest::newRow("not xml") << 207 << QByteArray("<html>hello</html>") << QByteArray("text/html") << 207 << notXml;
        // Status, content type and XML are all in order here, but there is no response inside, not
        // even the folder's own. That counts as an error with code 0 instead of as an empty
        // folder.
        QTest::newRow("empty multistatus")
            << 207 << QByteArray("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"></d:multistatus>")
            << QByteArray("application/xml; charset=utf-8") << 0
            << QStringLiteral("Server error: PROPFIND reply is not XML formatted!");
    }
    void errors()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, expectedCode);
        QFETCH(QString, expectedMessage);
        DiscoveryHarness harness;
        QVERIFY(harness.start());
        QVERIFY(QDir().mkpath(harness.serverRoot() + QStringLiteral("/x")));
        FaultRule rule = propfindFault(QStringLiteral("*/x"), status, body);
        // Rows without a content type leave the headers of the rule as they are.
        if (!contentType.isEmpty()) {
            rule.headers.append({ "Content-Type", contentType });
        }
        harness.server().state().addFault(rule);
        const auto listing = listServer(harness, QStringLiteral("x"));
        // The result starts out as an error, so the check below would also hold for a listing that
        // did not end; this one rules that out.
        QVERIFY(listing.done);
        QVERIFY(!listing.result);
        QCOMPARE(listing.result.error().code, expectedCode);
        if (!expectedMessage.isEmpty()) {
            QCOMPARE(listing.result.error().message, expectedMessage);
        } else {
            QVERIFY(!listing.result.error().message.isEmpty());
        }
        // A failed listing must not announce an etag, whichever way it failed.
        QVERIFY(listing.etags.isEmpty());
    }

    // ---- local listing

    void localListing()
    {
        Test::TemporaryTree tree;
        QVERIFY(Test::writeFile(tree.path(), QStringLiteral("d/file"), "abc"));
        QVERIFY(QDir().mkpath(tree.file(QStringLiteral("d/sub"))));
        QVERIFY(Test::writeFile(tree.path(), QStringLiteral("d/.hidden"), "h"));
        // The link target is relative, so it points to d/file next to it.
        QVERIFY(::symlink("file", QFile::encodeName(tree.file(QStringLiteral("d/link"))).constData()) == 0);
        const auto listing = listLocal(tree.path() + QLatin1Char('/'), QStringLiteral("d"));
        QVERIFY(listing.finished);
        // file, sub, .hidden and link; the directory's "." and ".." are not entries.
        QCOMPARE(listing.entries.size(), 4);
        for (const LocalInfo &entry : listing.entries) {
            // Each flag is compared with the one name that should have it, so a flag missing there
            // and a flag set on another entry both fail. The link is thus listed as a link, and
            // its target does not make it anything else.
            QCOMPARE(entry.isDirectory, entry.name == QLatin1String("sub"));
            QCOMPARE(entry.isHidden, entry.name == QLatin1String(".hidden"));
            QCOMPARE(entry.isSymLink, entry.name == QLatin1String("link"));
            if (entry.name == QLatin1String("file")) {
                QCOMPARE(entry.size, 3);
                QVERIFY(entry.inode != 0);
                QVERIFY(entry.modtime > 0);
            }
        }
        QVERIFY(listLocal(tree.path() + QLatin1Char('/'), QStringLiteral("d/sub")).entries.isEmpty());
    }

    void unreadableEntriesStayListed()
    {
        // A FIFO cannot be synced; it stays in the listing so that the merge reports it
        // instead of taking a synced file of that name for deleted.
        Test::TemporaryTree tree;
        QVERIFY(::mkfifo(QFile::encodeName(tree.file(QStringLiteral("pipe"))).constData(), 0600) == 0);
        const auto listing = listLocal(tree.path() + QLatin1Char('/'), QString());
        QVERIFY(listing.finished);
        QCOMPARE(listing.entries.size(), 1);
        // The type is the mark that later steps can recognise the entry by; the listing itself
        // reports no item for it.
        QCOMPARE(listing.entries.first().type, VorelEnums::ItemTypeSkip);
        QVERIFY(listing.items.isEmpty());
    }

    void invalidEncoding()
    {
        Test::TemporaryTree tree;
        QVERIFY(QDir().mkpath(tree.file(QStringLiteral("d"))));
        QVERIFY(Test::writeFile(tree.path(), QStringLiteral("d/good"), "g"));
        // The names are put together as bytes, since the byte 0xff cannot occur in UTF-8 and a
        // QString could not carry it to the disk unchanged. 0xc3 opens a two-byte sequence whose
        // second byte is missing. It has to end its literal, as a hex digit after it would be read
        // as part of the escape.
        const QByteArray bad = QFile::encodeName(tree.file(QStringLiteral("d"))) + "/bad\xff\xfe";
        const QByteArray truncated = QFile::encodeName(tree.file(QStringLiteral("d"))) + "/cut\xc3";
        for (const QByteArray &name : { bad, truncated }) {
            FILE *f = fopen(name.constData(), "w");
            QVERIFY(f);
            fclose(f);
        }
        const auto listing = listLocal(tree.path() + QLatin1Char('/'), QStringLiteral("d"));
        QVERIFY(listing.finished);
        // The two undecodable names are left out of the entries and come back as items instead,
        // one for each, together with the childIgnored signal.
        QCOMPARE(listing.entries.size(), 1);
        QCOMPARE(listing.entries.first().name, QStringLiteral("good"));
        QVERIFY(listing.childIgnored);
        QCOMPARE(listing.items.size(), 2);
        for (const auto &item : listing.items) {
            // Relative to the sync folder, like every other item.
            QVERIFY2(item->_file.startsWith(QStringLiteral("d/")), qPrintable(item->_file));
            QCOMPARE(item->_instruction, VorelEnums::VOREL_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::NormalError);
            QCOMPARE(item->_errorString, QStringLiteral("Filename encoding is not valid"));
        }
    }

    void missingDirectoryIsFatal()
    {
        Test::TemporaryTree tree;
        const auto listing = listLocal(tree.path() + QLatin1Char('/'), QStringLiteral("gone"));
        QVERIFY(!listing.finished);
        // The path in the message has a single slash before the name, although root already ends
        // in one.
        QCOMPARE(listing.fatal, QStringLiteral("Directory not found: %1").arg(tree.file(QStringLiteral("gone"))));
    }

    void unreadableDirectoryIsNotFatal()
    {
        Test::TemporaryTree tree;
        QVERIFY(QDir().mkpath(tree.file(QStringLiteral("locked"))));
        // Without any rights the directory exists but cannot be opened, which is a different case
        // from the missing one above.
        QVERIFY(::chmod(QFile::encodeName(tree.file(QStringLiteral("locked"))).constData(), 0) == 0);
        ::chmod(QFile::encodeName(tree.path()).constData(), 0755);
        // The tree was just opened to other users, because the unprivileged child has to pass
        // through it to reach the locked directory.
        const QString root = tree.path() + QLatin1Char('/');
        // As root the directory stays readable: the listing runs in an unprivileged child.
        const int answer = Test::runUnprivileged([&root] {
            // The conditions are folded into one bool, as the child can hand back no more than a
            // number: true arrives as the 1 expected below.
            const auto listing = listLocal(root, QStringLiteral("locked"));
            return !listing.finished && listing.fatal.isEmpty()
                && listing.nonFatal == QLatin1String("Directory not accessible on client, permission denied");
        });
        ::chmod(QFile::encodeName(tree.file(QStringLiteral("locked"))).constData(), 0755);
        // The rights are given back before this check. A failing QCOMPARE returns from the
        // function at once, and the directory would stay locked.
        QCOMPARE(answer, 1);
    }
};

// The listings need an event loop but no display, so the program gets a QCoreApplication. The
// include after it is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDiscoveryListings)
#include "tst_discoverylistings.moc"
