// The update server of the client's updater: the check's reply per channel, the recorded
// queries, the installer files, and the program's options that serve them.
#include "httptestclient.h"
#include "programrunner.h"
#include "serverfixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TDC::TestServer;

// Each test starts from a fresh fixture that has no update reply and no installer files. The tests
// set both through _fixture.state() and fetch them without a login, as the update addresses ask
// for none. The last test takes another way in and hands the same things to the program as command
// line options.
class TestUpdates : public QObject
{
    Q_OBJECT

private:
    ServerFixture _fixture;

private slots:
    void init() { QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString())); }

    void cleanup() { _fixture.stop(); }

    void checkRepliesPerChannel()
    {
        HttpTestClient anonymous(_fixture.server().port());
        // Nothing is set yet, so the check answers 404. The request is recorded nevertheless and
        // counts below.
        QCOMPARE(anonymous.request("GET", "/updates/client/?channel=stable").status, 404);

        // Set without a channel, this reply serves the channels that have none of their own. The
        // next line gives beta its own body and status.
        _fixture.state().setUpdateReply("<tandrelclient/>");
        _fixture.state().setUpdateReply("<beta/>", 503, QStringLiteral("beta"));
        const auto stable = anonymous.request("GET", "/updates/client/?version=1.2.3.4&channel=stable&msi=true");
        QCOMPARE(stable.status, 200);
        QCOMPARE(stable.body, QByteArray("<tandrelclient/>"));
        QVERIFY(stable.headers.value("Content-Type").startsWith("application/xml"));
        const auto beta = anonymous.request("GET", "/updates/client/?channel=beta");
        QCOMPARE(beta.status, 503);
        QCOMPARE(beta.body, QByteArray("<beta/>"));
        QCOMPARE(anonymous.request("POST", "/updates/client/").status, 405);

        const auto queries = _fixture.state().updateQueries();
        // Three GET requests were recorded, the early 404 included. The refused POST was not.
        QCOMPARE(queries.size(), 3);
        const QList<QPair<QString, QString>> expected{{QStringLiteral("version"), QStringLiteral("1.2.3.4")},
            {QStringLiteral("channel"), QStringLiteral("stable")}, {QStringLiteral("msi"), QStringLiteral("true")}};
        // Index 1 is the stable check, since the 404 request took index 0. Comparing lists of
        // pairs also checks the order of the parameters.
        QCOMPARE(queries.at(1).queryItems(), expected);
    }

    void installerFiles()
    {
        HttpTestClient anonymous(_fixture.server().port());
        // At 70000 bytes the file exceeds 64 KiB, and it must still arrive complete.
        _fixture.state().setUpdateFile(QStringLiteral("setup.msi"), QByteArray(70000, 'i'));
        const auto file = anonymous.request("GET", "/updates/files/setup.msi");
        QCOMPARE(file.status, 200);
        QCOMPARE(file.body, QByteArray(70000, 'i'));
        QCOMPARE(anonymous.request("GET", "/updates/files/other.msi").status, 404);
        // A request for the folder itself names no file and is a 404 too, not a listing.
        QCOMPARE(anonymous.request("GET", "/updates/files/").status, 404);
    }

    // The requests go to the program's own port and not to the fixture that init() started.
    void programServesUpdateFiles()
    {
        // Declared before the program runner and therefore destroyed after it, so the files
        // outlive the runner.
        QTemporaryDir root;
        const QString replyPath = root.filePath(QStringLiteral("reply.xml"));
        const QString installerPath = root.filePath(QStringLiteral("setup.exe"));
        for (const auto &[path, bytes] : {qMakePair(replyPath, QByteArray("<tandrelclient><version>9</version></tandrelclient>")),
                 qMakePair(installerPath, QByteArray("MZ installer"))}) {
            // The file closes at the end of each round, so its bytes are on disk before the
            // program starts.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        ProgramRunner program;
        QVERIFY2(program.start({QStringLiteral("--root"), root.filePath(QStringLiteral("data")),
                     QStringLiteral("--update-reply"), replyPath, QStringLiteral("--update-file"), installerPath}),
            qPrintable(program.firstLines()));
        HttpTestClient anonymous(quint16(program.url().port()));
        // No option names a channel, so a check for "daily" gets the one reply given.
        QCOMPARE(anonymous.request("GET", "/updates/client/?channel=daily").body,
            QByteArray("<tandrelclient><version>9</version></tandrelclient>"));
        // The installer is served under its bare file name, not under the path passed to the
        // option.
        QCOMPARE(anonymous.request("GET", "/updates/files/setup.exe").body, QByteArray("MZ installer"));
    }
};

QTEST_GUILESS_MAIN(TestUpdates)
#include "tst_updates.moc"
