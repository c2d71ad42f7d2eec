// The cirrane_test_server program: its command line, its first line, its refusals.
#include "httptestclient.h"
#include "programrunner.h"
#include "testutils.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

using namespace TDC::TestServer;

// Starts the server program as a separate process and checks from outside what its command line
// leads to. Where it should serve, ProgramRunner starts it and gives the URL that the clients take
// their port from; where it should refuse, a plain QProcess collects its exit code and output.
// Each slot has its own temporary tree and process, so nothing carries over between them. Requests
// may follow only after start() has succeeded, since the port is not known before.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void servesTheGivenUsersOnAFreePort()
    {
        // Declared before the runner on purpose: locals are destroyed in reverse order, so the
        // runner goes first and the directory still exists while it does.
        TDC::Test::TemporaryTree root;
        ProgramRunner program;
        // Port 0 asks for a free port. The value "alice:pass:word" has two colons and must be
        // split at the first, giving the user alice and the password pass:word.
        QVERIFY2(program.start(
                     { QStringLiteral("--root"), root.path(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--user"), QStringLiteral("alice:pass:word"), QStringLiteral("--user"),
                         QStringLiteral("bob:b"), QStringLiteral("--app-password"), QStringLiteral("alice:app") }),
            qPrintable(program.firstLines()));
        QCOMPARE(program.url().scheme(), QStringLiteral("http"));
        QCOMPARE(program.url().host(), QStringLiteral("127.0.0.1"));
        // QUrl::port() gives -1 when the URL has no port, and the cast to quint16 below would turn
        // that into 65535, so this check has to come first.
        QVERIFY(program.url().port() > 0);
        QCOMPARE(program.url().path(), QString());

        const quint16 port = quint16(program.url().port());
        QCOMPARE(HttpTestClient(port, "alice", "pass:word")
                     .request("PUT", "/remote.php/dav/files/alice/f.txt", "data")
                     .status,
            201);
        // Looks at the disk instead of asking the server, which pins the layout: a user's files
        // lie in a directory of that name under --root.
        QCOMPARE(TDC::Test::readFile(root.path(), QStringLiteral("alice/f.txt")), QByteArray("data"));
        QCOMPARE(HttpTestClient(port, "alice", "app").request("GET", "/remote.php/dav/files/alice/f.txt").body,
            QByteArray("data"));
        QCOMPARE(HttpTestClient(port, "bob", "b")
                     .request("PROPFIND", "/remote.php/dav/files/bob/", {}, { { "Depth", "0" } })
                     .status,
            207);
        // Alice's password with bob's name must fail, so passwords are tied to their user and not
        // accepted from a common pool.
        QCOMPARE(HttpTestClient(port, "bob", "pass:word")
                     .request("PROPFIND", "/remote.php/dav/files/bob/", {}, { { "Depth", "0" } })
                     .status,
            401);
    }

    // The same capabilities at three depths: bare, under "capabilities", and inside a full OCS
    // reply. The rows share one set of expectations, so the program has to find the inner object
    // in each form.
    void capabilitiesFromAFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("object") << QByteArray(R"({"dav":{"chunking":null},"files":{"locking":"0.9"}})");
        QTest::newRow("capabilities member")
            << QByteArray(R"({"capabilities":{"dav":{"chunking":null},"files":{"locking":"0.9"}}})");
        QTest::newRow("whole reply") << QByteArray(
            R"({"ocs":{"data":{"capabilities":{"dav":{"chunking":null},"files":{"locking":"0.9"}}}}})");
    }

    void capabilitiesFromAFile()
    {
        QFETCH(QByteArray, file);
        TDC::Test::TemporaryTree root;
        QVERIFY(TDC::Test::writeFile(root.path(), QStringLiteral("caps.json"), file));
        ProgramRunner program;
        // The data directory is a subdirectory of the tree, which keeps caps.json outside the root
        // that the program serves from.
        QVERIFY2(
            program.start({ QStringLiteral("--root"), root.filePath(QStringLiteral("data")), QStringLiteral("--user"),
                QStringLiteral("alice:x"), QStringLiteral("--capabilities"), root.filePath(QStringLiteral("caps.json")),
                QStringLiteral("--version"), QStringLiteral("28.0.1.0") }),
            qPrintable(program.firstLines()));
        HttpTestClient http(quint16(program.url().port()));
        const QByteArray body = http.request("GET", "/ocs/v2.php/cloud/capabilities?format=json").body;
        // These checks search the raw body and so depend on compact JSON, with no space after a
        // colon.
        QVERIFY(body.contains("\"locking\":\"0.9\""));
        // The quotes belong to the search: without them, a key such as "bigfilechunking" would
        // match as well and the check would fail.
        QVERIFY(!body.contains("\"chunking\""));
        // The file does not mention this key, so its presence shows that the file is merged into
        // the defaults and does not replace them.
        QVERIFY(body.contains("\"bulkupload\":\"1.0\""));
        QVERIFY(http.request("GET", "/status.php").body.contains("\"versionstring\":\"28.0.1\""));
    }

    // Each row gives the arguments added after --root and a piece of the error text. The piece
    // ties the refusal to its reason, so a program that fails for some other cause does not pass.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("any address") << QStringList { QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0") }
                                     << QStringLiteral("loopback");
        QTest::newRow("other host") << QStringList { QStringLiteral("--listen"), QStringLiteral("192.0.2.7:8080") }
                                    << QStringLiteral("loopback");
        // The host is a loopback address, so this row fails on the missing port alone.
        QTest::newRow("no port") << QStringList { QStringLiteral("--listen"), QStringLiteral("127.0.0.1") }
                                 << QStringLiteral("HOST:PORT");
        QTest::newRow("user leaving the root")
            << QStringList { QStringLiteral("--user"), QStringLiteral("../x:pw") } << QStringLiteral("invalid --user");
        // Here the name has no path separator; the leading dot is enough for a refusal.
        QTest::newRow("hidden user") << QStringList { QStringLiteral("--user"), QStringLiteral(".cirrane:pw") }
                                     << QStringLiteral("invalid --user");
        QTest::newRow("no password") << QStringList { QStringLiteral("--user"), QStringLiteral("carol") }
                                     << QStringLiteral("invalid --user");
        // No --user defines carol, so the option names a user the program does not have.
        QTest::newRow("terms of an unknown user")
            << QStringList { QStringLiteral("--terms-unsigned"), QStringLiteral("carol") }
            << QStringLiteral("invalid --terms-unsigned");
        QTest::newRow("missing capabilities")
            << QStringList { QStringLiteral("--capabilities"), QStringLiteral("/nonexistent/caps.json") }
            << QStringLiteral("cannot read");
    }

    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        TDC::Test::TemporaryTree root;
        QProcess process;
        process.start(ProgramRunner::programPath(),
            QStringList { QStringLiteral("--root"), root.filePath(QStringLiteral("data")) } + arguments);
        // Also catches a program that accepts the arguments: it would go on serving, and the wait
        // would give up after 30 seconds.
        QVERIFY(process.waitForFinished(30000));
        // Separates a refusal from a crash, which could leave a non-zero exit code too.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        // The address is announced on standard output, so a refusing program must print nothing
        // there; the reason belongs on standard error.
        QVERIFY(process.readAllStandardOutput().isEmpty());
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(error.contains(message), qPrintable(error));
        // This is where the user "../x" would end up: root/data/../x is root/x. The check runs for
        // the other rows too, where it holds trivially.
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("x"))));
    }

    // A user who has not accepted the terms is refused WebDAV until the start page's form
    // accepts them; other users are not held up.
    void termsUnsigned()
    {
        TDC::Test::TemporaryTree root;
        ProgramRunner program;
        QVERIFY2(program.start({ QStringLiteral("--root"), root.path(), QStringLiteral("--user"), QStringLiteral("alice:x"),
                     QStringLiteral("--user"), QStringLiteral("bob:y"), QStringLiteral("--terms-unsigned"),
                     QStringLiteral("alice") }),
            qPrintable(program.firstLines()));
        const quint16 port = quint16(program.url().port());
        // Builds a new client for each call, so the request after the acceptance carries nothing
        // over from the refused one.
        const auto propfind = [port](const QByteArray &user, const QByteArray &password) {
            return HttpTestClient(port, user, password)
                .request("PROPFIND", "/remote.php/dav/files/" + user + '/', {}, { { "Depth", "0" } });
        };
        const auto refused = propfind("alice", "x");
        // The status is 403 and not 401 because the password is right; the body then names the
        // terms as the reason.
        QCOMPARE(refused.status, 403);
        QVERIFY(refused.body.contains("TermsNotSignedException"));
        // Alice can still query the terms while her WebDAV access is refused, otherwise a client
        // could not learn what to accept.
        QVERIFY(HttpTestClient(port, "alice", "x")
                    .request("GET", "/ocs/v2.php/apps/terms_of_service/terms?format=json")
                    .body.contains("\"hasSigned\":false"));
        QCOMPARE(propfind("bob", "y").status, 207);

        // The client has no credentials of its own. Name and password travel in the form body, as
        // they would from a browser page.
        const auto accepted = HttpTestClient(port).request("POST", "/index.php/apps/terms_of_service/accept",
            "user=alice&password=x", { { "Content-Type", "application/x-www-form-urlencoded" } });
        QCOMPARE(accepted.status, 200);
        // The same request as the refused one now gives 207 from the same process, so the
        // acceptance works without a restart.
        QCOMPARE(propfind("alice", "x").status, 207);
    }

    void tls()
    {
        TDC::Test::TemporaryTree root;
        ProgramRunner program;
        QVERIFY2(program.start({ QStringLiteral("--root"), root.path(), QStringLiteral("--user"),
                     QStringLiteral("alice:x"), QStringLiteral("--tls") }),
            qPrintable(program.firstLines()));
        QCOMPARE(program.url().scheme(), QStringLiteral("https"));
        // With --tls a second line follows the URL and names the certificate file. The size check
        // also guards the index below.
        QCOMPARE(program.lines().size(), 2);
        // Takes everything after the first ": ", so a path that contains this separator itself
        // stays whole: "label: /a: b" gives "/a: b".
        const QString certificatePath = program.lines()[1].section(QStringLiteral(": "), 1);
        const auto certificates = QSslCertificate::fromPath(certificatePath);
        // An unreadable path gives an empty list, so this shows that the printed path leads to a
        // real certificate.
        QCOMPARE(certificates.size(), 1);

        QNetworkRequest request(program.url().resolved(QUrl(QStringLiteral("/status.php"))));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the system's authorities with the printed certificate. The request can then
        // succeed only if the server's certificate verifies against it, and no TLS error is
        // ignored.
        configuration.setCaCertificates(certificates);
        request.setSslConfiguration(configuration);
        QNetworkAccessManager manager;
        // The manager is the reply's parent and would delete it, so the reply must be declared
        // later and thus be destroyed first.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        // Connected before the event loop runs again, so the signal cannot be missed; wait() then
        // runs the loop that the request needs.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
