// The sharing requests on the wire, the shares the manager reads from the server's answers, the
// changes a share makes of itself, and the sync folders refreshed after a share changed.
#include "folderfixture.h"
#include "linkshare.h"
#include "logcapture.h"
#include "ocsshareejob.h"
#include "ocssharejob.h"
#include "secretscan.h"
#include "sharemanager.h"
#include "syncjournaldb.h"
#include "testserveraccount.h"
#include "testutils.h"
#include "usergroupshare.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {

// Owner of the share that replies() adds on the server.
const QString alice = QStringLiteral("alice");
// Creating and listing use this path itself; a single share is addressed by adding its id, as in
// sharesPath + "/5".
const QString sharesPath = QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares");

using Pairs = QSet<QPair<QString, QString>>;

// Turns a query or a form body into a set, so the order of the parameters does not matter.
// "name=n%26m&path=%2FDocs" gives (name, n&m) and (path, /Docs). QUrlQuery leaves a plus sign as
// it is, so a space has to travel as %20 to compare equal.
Pairs pairsOf(const QString &encoded)
{
    Pairs pairs;
    for (const auto &[name, value] : QUrlQuery(encoded).queryItems(QUrl::FullyDecoded)) {
        pairs.insert({ name, value });
    }
    return pairs;
}

// Wraps the shares in the envelope of an OCS answer, with the status under meta and the list under
// data, so that parseShares() can be tested without a request.
QJsonDocument shareList(const QJsonArray &shares)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"),
        QJsonObject { { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), 200 } } },
            { QStringLiteral("data"), shares } } } });
}

} // namespace

// The folder manager, server and account are set up once and kept for the run. init() empties the
// files, shares and recorded requests, and cleanup() removes staged answers and sync folders. Most
// tests start a job or a manager call, wait for its signal and then compare the request or the
// server's state.
class TestSharing : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::FolderFixture _fixture;
    // Borrowed from the fixture, which keeps the account state; used to attach sync folders to the
    // account.
    AccountState *_state = nullptr;

    TestServer::Server &server() { return _fixture.server.server; }
    AccountPtr account() { return _fixture.server.account; }

    // The requests of the sharing API the server has seen.
    QList<TestServer::RecordedRequest> sharingRequests()
    {
        // The prefix covers both shares and sharees. Other traffic of the account is left out, so
        // it cannot disturb the counts the tests rely on.
        QList<TestServer::RecordedRequest> result;
        for (const auto &request : server().state().requests()) {
            if (request.path.startsWith(QLatin1String("/ocs/v2.php/apps/files_sharing/"))) {
                result.append(request);
            }
        }
        return result;
    }

    // The last sharing request once there are count of them.
    TestServer::RecordedRequest requestNumber(int count)
    {
        // QTRY_COMPARE contains a plain return, which does not compile in a function with a
        // result; the lambda gives it a void function to leave. The number must match exactly, so
        // one request too many fails as well.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(sharingRequests().size(), count, 20000); }();
        // value() gives an empty request when the wait has failed, where indexing past the end
        // would abort. For a count of 1 it is the entry at index 0.
        return sharingRequests().value(count - 1);
    }


private slots:
    void initTestCase()
    {
        // The folder manager is set up before the fixture starts the server and account.
        _folderMan = Test::setUpFolderProcess();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _state = _fixture.state.data();
        server().state().addUser(QStringLiteral("bob"), "pw", QStringLiteral("Bob Builder"));
    }

    void init()
    {
        QVERIFY(_fixture.clearTrees());
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Docs/a.txt"), "x"));
        server().state().changeSharing([](TestServer::SharingState &sharing) {
            sharing = {};
            return 0;
        });
        // Comes after the other steps, so that the first sharing request of a test is number 1 for
        // requestNumber().
        server().state().clearRequests();
    }

    void cleanup()
    {
        server().state().clearFaults();
        // Removes the folders that refreshOfFolders() and encryptedShareNeedsTheItemsFolder()
        // attach to the shared account; left in place, they would take part in the next test's
        // search for the folder of an item.
        _folderMan->unloadAndDeleteAllFolders();
    }

    void cleanupTestCase()
    {
        _folderMan.reset();
    }

    void requestsOnTheWire_data()
    {
        // Each row carries the job call itself as a function, next to the verb, path, query and
        // body it must produce. One test body can then check calls with quite different arguments.
        QTest::addColumn<std::function<void(OcsShareJob *)>>("operation");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Pairs>("query");
        QTest::addColumn<Pairs>("body");
        // The format is expected in the query of each request, also where the other values travel
        // in the body.
        const Pairs json { { "format", "json" } };
        QTest::newRow("delete 17") << std::function([](OcsShareJob *job) { job->deleteShare(QStringLiteral("17")); })
                                   << QByteArray("DELETE") << sharesPath + "/17" << json << Pairs();
        QTest::newRow("list") << std::function([](OcsShareJob *job) { job->listShares(QStringLiteral("/Docs")); })
                              << QByteArray("GET") << sharesPath
                              << Pairs { { "format", "json" }, { "path", "/Docs" }, { "reshares", "true" } } << Pairs();
        QTest::newRow("shared with me")
            << std::function([](OcsShareJob *job) { job->listSharedWithMe(QStringLiteral("/Docs")); })
            << QByteArray("GET") << sharesPath
            << Pairs { { "format", "json" }, { "path", "/Docs" }, { "shared_with_me", "true" } } << Pairs();
        // An empty name and password must be left out altogether, not sent as empty fields.
        QTest::newRow("link without name or password")
            << std::function([](OcsShareJob *job) { job->postLinkShare(QStringLiteral("/Docs"), {}, {}); })
            << QByteArray("POST") << sharesPath << json << Pairs { { "path", "/Docs" }, { "shareType", "3" } };
        // The ampersand, equals sign and space would break a form body that is not escaped: a bare
        // "n&m" would end the name after "n" and start a new field "m".
        QTest::newRow("link with name and password")
            << std::function([](OcsShareJob *job) { job->postLinkShare(QStringLiteral("/Docs"), "n&m", "p=w d"); })
            << QByteArray("POST") << sharesPath << json
            << Pairs { { "path", "/Docs" }, { "shareType", "3" }, { "name", "n&m" }, { "password", "p=w d" } };
        // A file drop is an ordinary link of type 3 that is created with permissions 4 from the
        // start.
        QTest::newRow("file drop")
            << std::function([](OcsShareJob *job) { job->postSecureFileDropShare(QStringLiteral("/Docs"), {}, {}); })
            << QByteArray("POST") << sharesPath << json
            << Pairs { { "path", "/Docs" }, { "shareType", "3" }, { "permissions", "4" } };
        // The caller passes 31, yet the expected body has no permissions field; the set comparison
        // would fail if one were sent.
        QTest::newRow("recipient sends no permissions")
            << std::function([](OcsShareJob *job) { job->postRecipientShare(QStringLiteral("/Docs"), 0, "bob", 31, {}); })
            << QByteArray("POST") << sharesPath << json
            << Pairs { { "path", "/Docs" }, { "shareType", "0" }, { "shareWith", "bob" } };
        // An invalid date clears the expiry: the field is sent with an empty value, since leaving
        // it out would not tell the server to change anything.
        QTest::newRow("null expiry")
            << std::function([](OcsShareJob *job) { job->setExpireDate(QStringLiteral("5"), QDate()); })
            << QByteArray("PUT") << sharesPath + "/5" << json << Pairs { { "expireDate", "" } };
        QTest::newRow("expiry")
            << std::function([](OcsShareJob *job) { job->setExpireDate(QStringLiteral("5"), QDate(2024, 3, 5)); })
            << QByteArray("PUT") << sharesPath + "/5" << json << Pairs { { "expireDate", "2024-03-05" } };
        QTest::newRow("hide download off")
            << std::function([](OcsShareJob *job) { job->setHideDownload(QStringLiteral("5"), false); })
            << QByteArray("PUT") << sharesPath + "/5" << json << Pairs { { "hideDownload", "false" } };
        QTest::newRow("permissions")
            << std::function([](OcsShareJob *job) { job->setPermissions(QStringLiteral("5"), 17); })
            << QByteArray("PUT") << sharesPath + "/5" << json << Pairs { { "permissions", "17" } };
    }

    void requestsOnTheWire()
    {
        QFETCH(std::function<void(OcsShareJob *)>, operation);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(Pairs, query);
        QFETCH(Pairs, body);
        auto *job = new OcsShareJob(account());
        QSignalSpy error(job, &OcsJob::ocsError);
        operation(job);
        const auto request = requestNumber(1);
        QCOMPARE(request.method, verb);
        QCOMPARE(request.path, path);
        // The query is taken in its encoded form and decoded only after pairsOf() has split it.
        // Decoding it earlier would turn an escaped ampersand inside a value into a separator.
        QCOMPARE(pairsOf(QUrl(QString::fromUtf8(request.target)).query(QUrl::FullyEncoded)), query);
        QCOMPARE(pairsOf(QString::fromUtf8(request.body)), body);
        QCOMPARE(request.headers.value("Ocs-APIREQUEST"), QByteArray("true"));
        QCOMPARE(request.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    void replies()
    {
        // An update answered with OCS 997 fails with the server's message and nothing else.
        auto rule = Test::faultOn("PUT", sharesPath + "/5");
        // HTTP reports success while the envelope holds 997, so the error has to be found in the
        // body.
        rule.status = 200;
        // Answers a single request; the update at the end of this test goes to the same kind of
        // address and must get a real answer.
        rule.times = 1;
        rule.body = R"({"ocs":{"meta":{"statuscode":997,"message":"Not logged in"},"data":[]}})";
        server().state().addFault(rule);
        auto *update = new OcsShareJob(account());
        QSignalSpy updateError(update, &OcsJob::ocsError);
        QSignalSpy updateDone(update, &OcsShareJob::shareJobFinished);
        update->setNote(QStringLiteral("5"), QStringLiteral("n"));
        QVERIFY(updateError.wait(20000));
        QCOMPARE(updateError.first().value(0).toInt(), 997);
        QCOMPARE(updateError.first().value(1).toString(), QStringLiteral("Not logged in"));
        // Compared after the error has arrived: a failed update must not report itself as finished
        // as well.
        QCOMPARE(updateDone.size(), 0);

        // A list answered by a 404 page that is no JSON is an empty success.
        Test::answer(server(), "GET", sharesPath, 404, "<html>gone</html>");
        auto *list = new OcsShareJob(account());
        QSignalSpy listed(list, &OcsShareJob::shareJobFinished);
        list->listShares(QStringLiteral("/Docs"));
        QVERIFY(listed.wait(20000));
        QVERIFY(listed.first().value(0).value<QJsonDocument>().isEmpty());
        server().state().clearFaults();

        // An update carries its value back.
        QVERIFY(Test::writeFile(_fixture.serverRoot(), QStringLiteral("Docs/b.txt"), "x"));
        // The later update needs a share that exists. add() gives its id, which changeSharing()
        // hands on and which becomes part of the request's path.
        const int id = server().state().changeSharing([](TestServer::SharingState &sharing) {
            TestServer::ServerShare share;
            share.owner = alice;
            share.path = QStringLiteral("/Docs/b.txt");
            share.shareType = 3;
            return sharing.add(share);
        });
        auto *hide = new OcsShareJob(account());
        QSignalSpy hidden(hide, &OcsShareJob::shareJobFinished);
        hide->setHideDownload(QString::number(id), false);
        QVERIFY(hidden.wait(20000));
        // The second argument of the signal is the value that was set. Comparing with a QVariant
        // of false tells it apart from an empty variant, which would also convert to false.
        QCOMPARE(hidden.first().value(1), QVariant(false));
    }

    void shareeSearchOnTheWire()
    {
        auto *job = new OcsShareeJob(account());
        QSignalSpy done(job, &OcsShareeJob::shareeJobFinished);
        job->searchSharees(QStringLiteral("ann"), QStringLiteral("folder"), 1, 50, true);
        // Waits for the answer and not just for the request, so the job has finished before the
        // test ends.
        QVERIFY(done.wait(20000));
        const auto request = requestNumber(1);
        QCOMPARE(request.path, QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/sharees"));
        QCOMPARE(pairsOf(QUrl(QString::fromUtf8(request.target)).query(QUrl::FullyEncoded)),
            (Pairs { { "search", "ann" }, { "itemType", "folder" }, { "page", "1" }, { "perPage", "50" },
                { "lookup", "true" }, { "format", "json" } }));
    }

    void parseShares()
    {
        // The fields mix types on purpose: ids come as text and as number, the owner once as a
        // number, and hide_download as true here but as 1 in the remote share. The checks below
        // pin down which forms are read and which are ignored.
        const QJsonObject link { { "id", "1" }, { "share_type", 3 }, { "uid_owner", 12 }, { "token", "tok" },
            { "share_with", "" }, { "hide_download", true }, { "expiration", "2025-01-31 00:00:00" },
            { "permissions", 5 }, { "path", "/Docs" } };
        const QJsonObject user { { "id", 42 }, { "share_type", 0 }, { "uid_owner", "bob" }, { "share_with", "carol" },
            { "share_with_displayname", "Carol" }, { "expiration", "2025-01-31" }, { "note", "n" } };
        const QJsonObject team { { "id", "3" }, { "share_type", 7 }, { "share_with", "t1" }, { "note", "ignored" } };
        const QJsonObject remote { { "id", "4" }, { "share_type", 6 }, { "hide_download", 1 }, { "password", "h" } };
        // The form of a public link depends on the server version, so it is fixed before the link
        // share is parsed.
        account()->setServerVersion(QStringLiteral("32.0.2"));
        ShareManager manager(account());
        Test::LogCapture log;
        const auto shares = manager.parseShares(shareList({ link, user, team, remote }));
        // The entries keep the order of the array, so the index of each share below is that of its
        // JSON object.
        QCOMPARE(shares.size(), 4);
        // objectCast() gives null for another class, so these casts also check which class each
        // share type becomes: 3 a LinkShare, 0 and 6 a UserGroupShare, and 7 neither of them.
        const auto linkShare = shares[0].objectCast<LinkShare>();
        QVERIFY(linkShare);
        QCOMPARE(linkShare->getUidOwner(), QString()); // read as text: a number is empty
        QVERIFY(linkShare->isPasswordSet()); // "share_with" is a text, even an empty one
        QVERIFY(!linkShare->getHideDownload()); // only the number 1 hides
        QCOMPARE(linkShare->getExpireDate(), QDate(2025, 1, 31));
        // The JSON value 5 is read (1) together with create (4).
        QCOMPARE(linkShare->getPermissions(), Share::Permissions(Share::PermissionRead | Share::PermissionCreate));
        // Without "url" the link is made from the token.
        QCOMPARE(linkShare->getLink(), QUrl(account()->url().toString() + QStringLiteral("/index.php/s/tok")));
        const auto userShare = shares[1].objectCast<UserGroupShare>();
        QVERIFY(userShare);
        QCOMPARE(userShare->getId(), QStringLiteral("42"));
        // A user share's expiry is read only with a time of day: the bare "2025-01-31" leaves the
        // date invalid, while the link above has "2025-01-31 00:00:00" and gets its date.
        QVERIFY(!userShare->getExpireDate().isValid());
        QCOMPARE(userShare->getNote(), QStringLiteral("n"));
        QCOMPARE(userShare->getShareWith()->format(), QStringLiteral("Carol"));
        QVERIFY(!shares[2].objectCast<LinkShare>() && !shares[2].objectCast<UserGroupShare>());
        QCOMPARE(shares[2]->getShareWith()->type(), Sharee::Team);
        QVERIFY(shares[3].objectCast<UserGroupShare>());
        QVERIFY(shares[3]->isPasswordSet());
        // Tokens and links stay out of the log.
        for (const auto &message : log.messages()) {
            QVERIFY2(!message.text.contains(QLatin1String("tok")), qPrintable(message.text));
        }
        // A document without the envelope gives an empty list.
        QVERIFY(manager.parseShares(QJsonDocument()).isEmpty());
    }

    void linkOnOldServer_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("link");
        QTest::newRow("7.0.0") << "7.0.0" << "/public.php?service=files&t=tok";
        QTest::newRow("25.0.0") << "25.0.0" << "/index.php/s/tok";
    }

    void linkOnOldServer()
    {
        QFETCH(QString, version);
        QFETCH(QString, link);
        const QString previous = account()->serverVersion();
        account()->setServerVersion(version);
        ShareManager manager(account());
        const auto shares = manager.parseShares(shareList({ QJsonObject { { "share_type", 3 }, { "token", "tok" } } }));
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the old version on the shared account. It also means that getLink() must give the
        // right form after the version has changed back, so the link has to be settled during
        // parsing.
        account()->setServerVersion(previous);
        QCOMPARE(shares.value(0).objectCast<LinkShare>()->getLink().toString(), account()->url().toString() + link);
    }

    void linkShareThroughTheServer()
    {
        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        Test::LogCapture log(QStringLiteral("cirrane."));
        // A text that occurs nowhere else, so finding it in the log can only mean that the
        // password was written there.
        const QString sharePassword = QStringLiteral("Share-pw-6Hn3v");
        manager.requestLinkShare(QStringLiteral("/Docs"), {}, sharePassword);
        QVERIFY(created.wait(20000));
        const auto link = created.first().value(0).value<QSharedPointer<LinkShare>>();
        QVERIFY(link->isPasswordSet());
        // Compares with what the server stored, not with what the client believes it has sent.
        QCOMPARE(server().state().sharing().shares.value(0).password, sharePassword);

        QSignalSpy expiry(link.data(), &LinkShare::expireDateSet);
        link->setExpireDate(QDate::currentDate().addDays(3));
        QVERIFY(expiry.wait(20000));
        QCOMPARE(link->getExpireDate(), QDate::currentDate().addDays(3));
        QCOMPARE(server().state().sharing().shares.value(0).expiration, QDate::currentDate().addDays(3));

        // A label the share already has signals nothing.
        QSignalSpy label(link.data(), &LinkShare::labelSet);
        QSignalSpy error(link.data(), &Share::serverError);
        // The new share has no label, so setting an empty one changes nothing. The round trip of
        // the permissions that follows gives a wrongly sent signal time to arrive before the count
        // is checked.
        link->setLabel(QString());
        link->setPermissions(Share::PermissionRead | Share::PermissionCreate);
        // Connected after the call without missing anything, since the answer can come in only
        // once wait() runs the event loop.
        QSignalSpy permissions(link.data(), &Share::permissionsSet);
        QVERIFY(permissions.wait(20000));
        QCOMPARE(label.size(), 0);
        QCOMPARE(int(link->getPermissions()), 5);

        QSignalSpy password(link.data(), &Share::passwordSet);
        // An empty password takes the protection off the link.
        link->setPassword(QString());
        QVERIFY(password.wait(20000));
        QVERIFY(!link->isPasswordSet());

        QSignalSpy deleted(link.data(), &Share::shareDeleted);
        link->deleteShare();
        QVERIFY(deleted.wait(20000));
        QVERIFY(server().state().sharing().shares.isEmpty());
        // The shared pointer keeps the local object usable after the share is gone on the server.
        // The request is still sent and comes back as 404. As the spy has listened since the label
        // was set, finding 404 first also shows that no earlier step failed.
        link->setNote(QStringLiteral("gone"));
        QVERIFY(error.wait(20000));
        QCOMPARE(error.first().value(0).toInt(), 404);
        // Scans at the end, so creating, changing, deleting and the failed note are all covered.
        const QStringList found = Test::secretsInLog(log, { link->getToken().toUtf8(), sharePassword.toUtf8() });
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    void linkPasswordRequired()
    {
        // Only the server is told that passwords are enforced. The link is asked for without one,
        // which must end in the signal that a password is required, with a message and without a
        // share.
        server().state().mergeCapabilities({ { "files_sharing",
            QJsonObject { { "public", QJsonObject { { "password", QJsonObject { { "enforced", true } } } } } } } });
        ShareManager manager(account());
        QSignalSpy required(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        manager.requestLinkShare(QStringLiteral("/Docs"), {}, {});
        QVERIFY(required.wait(20000));
        QVERIFY(!required.first().value(0).toString().isEmpty());
        QCOMPARE(created.size(), 0);
        // Takes the enforcement back, as init() does not reset capabilities; later tests would
        // otherwise meet it.
        server().state().mergeCapabilities({ { "files_sharing", QJsonValue::Null } });
    }

    void recipientShareAndNotes()
    {
        ShareManager manager(account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.requestRecipientShare(QStringLiteral("/Docs/a.txt"), Share::TypeUser, QStringLiteral("bob"), Share::PermissionAll);
        QVERIFY(created.wait(20000));
        const SharePtr share = created.first().value(0).value<SharePtr>();
        // Delivered as a plain share, after a look at the shares with the user.
        QVERIFY(!share.objectCast<UserGroupShare>());
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));
        // The first GET after the call must ask for the shares with the user, which shows that
        // this look comes before other listings.
        QCOMPARE(Test::requestsOf(server(), "GET").value(0).target.contains("shared_with_me=true"), true);
        QCOMPARE(server().state().sharing().shares.value(0).shareWith, QStringLiteral("bob"));

        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.requestShares(QStringLiteral("/Docs/a.txt"));
        QVERIFY(fetched.wait(20000));
        // Fetched again because the share delivered on creation lacks the class that has the note
        // and the expiry; the list read from the server does contain a UserGroupShare.
        const auto userShare = fetched.first().value(0).value<QList<SharePtr>>().value(0).objectCast<UserGroupShare>();
        QVERIFY(userShare);
        QSignalSpy expiry(userShare.data(), &UserGroupShare::expireDateSet);
        const int before = server().state().requests().size();
        // Sets the date the share already has. The signal must be there when the call returns,
        // which is why its number is compared without a wait.
        userShare->setExpireDate(userShare->getExpireDate());
        QCOMPARE(expiry.size(), 1); // at once, without a request
        QCOMPARE(server().state().requests().size(), before);

        QSignalSpy noteError(userShare.data(), &UserGroupShare::noteSetError);
        QSignalSpy serverError(userShare.data(), &Share::serverError);
        // The star stands for any share id. HTTP says 200 and only the envelope says 400, and the
        // note's failure must arrive through its own signal and not through serverError.
        Test::answer(server(), "PUT", sharesPath + "/*", 200, R"({"ocs":{"meta":{"statuscode":400,"message":"no"}}})");
        userShare->setNote(QStringLiteral("x"));
        QVERIFY(noteError.wait(20000));
        QCOMPARE(serverError.size(), 0);
    }

    void missingShareList()
    {
        ShareManager manager(account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy error(&manager, &ShareManager::serverError);
        // A path that does not exist is reported as an empty list of shares, so the caller still
        // gets its answer.
        manager.requestShares(QStringLiteral("/Nope"));
        QVERIFY(fetched.wait(20000));
        QVERIFY(fetched.first().value(0).value<QList<SharePtr>>().isEmpty());
        manager.requestSharedWithMe(QStringLiteral("/Nope"));
        QVERIFY(fetched.size() == 1);
    }

    void refreshOfFolders()
    {
        QTemporaryDir root;
        // Four folders look at the server from different roots. "/Doc" shares its letters with
        // "/Docs" but is another directory, so a comparison of mere text beginnings would wrongly
        // include it. "/Docs/" checks that a closing slash makes no difference.
        const QMap<QString, QString> targets { { "a-root", "/" }, { "b-docs", "/Docs" }, { "c-docs-slash", "/Docs/" },
            { "d-doc", "/Doc" } };
        QMap<QString, Folder *> folders;
        for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
            folders.insert(it.key(), Test::addManagedFolder(_state, root.path(), it.key(), it.value()));
            QVERIFY(folders.value(it.key()));
        }
        const auto addDir = [](Folder *folder, const QByteArray &path) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = VorelEnums::ItemTypeDirectory;
            record._etag = "e";
            record._fileId = "1";
            record._inode = 1;
            QVERIFY(folder->journalDb()->setFileRecord(record));
        };
        // The same server directory, /Docs/sub, is Docs/sub seen from the root folder and sub seen
        // from the folders on /Docs. In the folder on /Doc the same record stands for /Doc/sub.
        addDir(folders["a-root"], "Docs/sub");
        addDir(folders["b-docs"], "sub");
        addDir(folders["c-docs-slash"], "sub");
        addDir(folders["d-doc"], "sub");
        ShareManager::refreshFoldersHolding(account(), QStringLiteral("/Docs/sub/a.txt"));
        const auto etag = [](Folder *folder, const QString &path) {
            SyncJournalFileRecord record;
            folder->journalDb()->getFileRecord(path, &record);
            return record._etag;
        };
        // The directory holding the changed file loses its stored etag to this marker, which
        // cannot equal one from the server, so the next sync looks into the directory again. The
        // folder on /Doc keeps its "e".
        QCOMPARE(etag(folders["a-root"], "Docs/sub"), QByteArray("_invalid_"));
        QCOMPARE(etag(folders["b-docs"], "sub"), QByteArray("_invalid_"));
        QCOMPARE(etag(folders["c-docs-slash"], "sub"), QByteArray("_invalid_"));
        QCOMPARE(etag(folders["d-doc"], "sub"), QByteArray("e"));
        // Three folders hold /Docs/x, and the one on "/Docs/" is expected, not the root folder.
        // /Other lies only below the root folder.
        QCOMPARE(ShareManager::folderHolding(account(), QStringLiteral("/Docs/x")), folders["c-docs-slash"]);
        QCOMPARE(ShareManager::folderHolding(account(), QStringLiteral("/Other")), folders["a-root"]);
    }

    void encryptedShareNeedsTheItemsFolder()
    {
        // Two folders of the account, neither holding the item: no other folder's metadata is touched.
        QTemporaryDir root;
        QVERIFY(Test::addManagedFolder(_state, root.path(), QStringLiteral("one"), QStringLiteral("/Docs")));
        QVERIFY(Test::addManagedFolder(_state, root.path(), QStringLiteral("two"), QStringLiteral("/Photos")));
        ShareManager manager(account());
        QSignalSpy error(&manager, &ShareManager::serverError);
        manager.startEncryptedFolderShare(QStringLiteral("/Secret/x"), ShareePtr::create("bob", "Bob", Sharee::User),
            Share::PermissionRead);
        // The error must be there as soon as the call returns. Its code is 0 because no server has
        // answered, and the last check confirms that no sharing request was sent.
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.first().value(0).toInt(), 0);
        QCOMPARE(error.first().value(1).toString(), QStringLiteral("Failed creating share"));
        QCOMPARE(sharingRequests().size(), 0);
    }
};

QTEST_MAIN(TestSharing)
#include "tst_sharing.moc"
