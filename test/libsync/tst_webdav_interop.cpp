// Interop: the request jobs against a third-party WebDAV server, rclone's "serve webdav".
#include "account.h"
#include "davnamespaces.h"
#include "dummycredentials.h"
#include "networkjobs.h"
#include "testutils.h"
#include "utility.h"

#include <QBuffer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

using namespace TDC;

namespace {

const QString userName = QStringLiteral("alice");
// The space and the umlaut make every request for this name depend on percent-encoding and the
// listing on decoding; a plain ASCII name would pass without either.
const QString fileName = QStringLiteral("ä b.txt");
const QByteArray content = "Bytes that go there and back.\n";

// Reads the server's output until it says where it listens ("... WebDav Server started on
// http://127.0.0.1:<port>/..."), at most timeoutMs. The server picks a free port itself: a port
// probed here and handed over may be taken by another test's server before it binds.
quint16 waitForListeningPort(QProcess &server, int timeoutMs)
{
    static const QRegularExpression started(QStringLiteral("WebDav Server started on http://127\\.0\\.0\\.1:(\\d+)/"));
    QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
    // The state check ends the wait as soon as the server exits, so a failed start does not use up
    // the whole timeout.
    while (!deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        // The text is gathered over all reads because one read may end in the middle of the line
        // that is looked for.
        output += server.readAll();
        const auto match = started.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            return match.captured(1).toUShort();
        }
    }
    qWarning().noquote() << "the server did not say where it listens:" << output + server.readAll();
    // 0 is the failure value. It is no port to connect to, and toUShort also gives it for a number
    // above 65535.
    return 0;
}

} // namespace

// The test methods build on each other through one running server and one served folder:
// mkcolCreatesAndRefuses makes "Folder", putListAndEtag puts the file into it, and moveAndDelete
// moves and deletes that file. They need their declared order; moveAndDelete run alone finds
// nothing to move.
class TestWebDavInterop : public QObject
{
    Q_OBJECT

    Test::TemporaryTree _root;
    // The folder rclone serves. The tests look into it directly, so they check what reached the
    // disk and not just what the server answered.
    QString _served;
    // Declared after _root and so destroyed before it: the process is gone before its served
    // folder is removed.
    QProcess _rclone;
    AccountPtr _account;

    // What a finished reply said; the reply itself goes with its job.
    struct Answer
    {
        bool finished = false;
        // Starts as NoError, so a request that is never answered shows up through the failure
        // recorded by the wait in runFileJob, not through this field.
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        QByteArray etag;
    };

    // Sends one request and blocks, with the event loop running, until the job has finished. Extra
    // headers travel in request, as the Destination of a MOVE does. The slot copies everything out
    // of the reply while the signal is being delivered.
    Answer runFileJob(const QByteArray &verb, const QString &path, QNetworkRequest request = {}, QIODevice *body = nullptr)
    {
        auto *job = new SimpleFileJob(_account, path);
        Answer answer;
        connect(job, &SimpleFileJob::finishedSignal, this, [&answer](QNetworkReply *reply) {
            answer.finished = true;
            answer.error = reply->error();
            answer.body = reply->readAll();
            answer.etag = reply->rawHeader("ETag");
        });
        job->startRequest(verb, request, body);
        // On failure the macro leaves its function with a plain return, which does not compile
        // where a value must be returned. The lambda takes that return; the failure is still
        // recorded and the caller goes on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(answer.finished, 20000); }();
        return answer;
    }

    // Gives 0 when the folder was made and the HTTP status when it was refused, for example 409
    // for "Missing/Child". If no answer comes in time, -1 is left.
    int mkcol(const QString &path)
    {
        auto *job = new MkColJob(_account, path);
        int status = -1;
        connect(job, &MkColJob::finishedWithoutError, this, [&status] { status = 0; });
        connect(job, &MkColJob::finishedWithError, this, [&status](QNetworkReply *reply) {
            status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        });
        job->start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(status >= 0, 20000); }();
        return status;
    }

private slots:
    void initTestCase()
    {
        const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        if (rclone.isEmpty()) {
            // On CI a missing rclone is a failure, since a skipped test could go unnoticed there;
            // elsewhere the test is skipped.
            if (qgetenv("CI") == "true") {
                QFAIL("rclone is not installed; scripts/install-deps.sh installs it");
            }
            QSKIP("rclone is not installed; scripts/install-deps.sh installs it");
        }
        Test::isolateUserFolders();

        // The account comes before the server because rclone's --baseurl needs davPathRoot. Its
        // URL can follow only at the end, once the port is known.
        _account = Account::create();
        _account->setDavUser(userName);
        _account->setCredentials(new DummyCredentials);

        _served = _root.file(QStringLiteral("served"));
        QVERIFY(QDir().mkpath(_served));
        // An empty configuration, passed with --config below, and a HOME inside the temporary tree
        // keep the user's own rclone settings out of the test.
        QVERIFY(Test::writeFile(_root.path(), QStringLiteral("rclone.conf"), {}));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), _root.path());
        _rclone.setProcessEnvironment(environment);
        // With both channels merged, waitForListeningPort finds the line whether the server writes
        // it to standard output or standard error.
        _rclone.setProcessChannelMode(QProcess::MergedChannels);
        // The server goes with this test even when the test dies.
        _rclone.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Port 0 lets the system choose a free port. The base URL puts the served folder under the
        // same path prefix that the account's requests use.
        _rclone.start(rclone, {QStringLiteral("serve"), QStringLiteral("webdav"), _served, QStringLiteral("--addr"),
                               QStringLiteral("127.0.0.1:0"), QStringLiteral("--baseurl"), _account->davPathRoot(),
                               QStringLiteral("--config"), _root.file(QStringLiteral("rclone.conf"))});
        // This shows just that the process was launched. Whether it accepts connections is known
        // only after the next step has seen its message.
        QVERIFY2(_rclone.waitForStarted(10000), qPrintable(_rclone.errorString()));
        const quint16 port = waitForListeningPort(_rclone, 20000);
        QVERIFY(port != 0);
        _account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    }

    void cleanupTestCase()
    {
        // Nothing is running when initTestCase skipped or when rclone has already exited.
        // Otherwise the server gets ten seconds to end by itself before it is killed.
        if (_rclone.state() != QProcess::NotRunning) {
            _rclone.terminate();
            if (!_rclone.waitForFinished(10000)) {
                _rclone.kill();
                _rclone.waitForFinished(10000);
            }
        }
    }

    void mkcolCreatesAndRefuses()
    {
        QCOMPARE(mkcol(QStringLiteral("Folder")), 0);
        QVERIFY(QFileInfo(_served + "/Folder").isDir());
        // This server answers a second MKCOL of an existing folder with 201; a folder
        // whose parent is missing is refused, and the status is read from the reply.
        QCOMPARE(mkcol(QStringLiteral("Missing/Child")), 409);
        QVERIFY(!QFileInfo::exists(_served + "/Missing"));
    }

    void putListAndEtag()
    {
        auto *body = new QBuffer;
        body->setData(content);
        body->open(QIODevice::ReadOnly);
        QCOMPARE(runFileJob("PUT", "Folder/" + fileName, QNetworkRequest(), body).error, QNetworkReply::NoError);
        // Read from disk under the plain name: the encoded path was decoded properly and the bytes
        // arrived unchanged.
        QCOMPARE(Test::readFile(_served, "Folder/" + fileName), content);

        const Answer get = runFileJob("GET", "Folder/" + fileName);
        QCOMPARE(get.body, content);
        // The header value is normalized first because the etags from the listing and from
        // RequestEtagJob are compared with it below, and those come in normalized form.
        const QByteArray etag = Utility::normalizeEtag(get.etag);
        QVERIFY(!etag.isEmpty());

        // The listing of the folder: itself first, then the file under its decoded name.
        auto *list = new LsColJob(_account, QStringLiteral("Folder"));
        list->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, _account));
        QStringList names;
        QList<QMap<QString, QString>> properties;
        bool done = false;
        bool failed = false;
        // Both lists grow together, so one index means the same entry in each: 0 is the folder, 1
        // the file.
        connect(list, &LsColJob::directoryListingIterated, this, [&](const QString &name, const QMap<QString, QString> &props) {
            names.append(name);
            properties.append(props);
        });
        connect(list, &LsColJob::finishedWithoutError, this, [&done] { done = true; });
        connect(list, &LsColJob::finishedWithError, this, [&failed] { failed = true; });
        list->start();
        // Waiting for either outcome lets a failed listing end the wait at once; the next line
        // then tells the two apart.
        QTRY_VERIFY_WITH_TIMEOUT(done || failed, 20000);
        QVERIFY2(done, "the listing failed: content type or body not accepted");
        const QString folder = _account->davPath() + QStringLiteral("Folder");
        QCOMPARE(names, (QStringList{folder, folder + "/" + fileName}));

        RemoteInfo info;
        LsColJob::propertyMapToRemoteInfo(properties.at(1), RemotePermissions::KeepMountedFlag, info);
        // The property map holds strings; the size has to come out as the number 30, the length of
        // content.
        QCOMPARE(info.size, qint64(content.size()));
        QCOMPARE(info.etag, etag);
        QVERIFY(!info.isDirectory);
        QVERIFY(info.modtime > 0);
        // Properties of the server's own namespaces are unknown here and keep their defaults.
        QVERIFY(info.fileId.isEmpty());
        QVERIFY(info.remotePerm.isNull());
        QVERIFY(info.checksumHeader.isEmpty());
        QVERIFY(!info.isE2eEncrypted);
        QCOMPARE(info.locked, SyncFileItemEnums::LockStatus::UnlockedItem);
        RemoteInfo folderInfo;
        LsColJob::propertyMapToRemoteInfo(properties.at(0), RemotePermissions::KeepMountedFlag, folderInfo);
        QVERIFY(folderInfo.isDirectory);

        auto *etagJob = new RequestEtagJob(_account, "Folder/" + fileName);
        QSignalSpy retrieved(etagJob, &RequestEtagJob::etagRetrieved);
        etagJob->start();
        QVERIFY(retrieved.wait());
        QCOMPARE(retrieved.first().first().toByteArray(), etag);
    }

    void moveAndDelete()
    {
        QNetworkRequest request;
        // WebDAV expects an absolute URL in Destination, and a header holds bytes, hence the
        // encoded form of the full URL.
        request.setRawHeader("Destination", Utility::concatUrlPath(_account->davUrl(), QStringLiteral("Folder/moved.txt")).toEncoded());
        QCOMPARE(runFileJob("MOVE", "Folder/" + fileName, request).error, QNetworkReply::NoError);
        QVERIFY(!QFileInfo::exists(_served + "/Folder/" + fileName));
        QCOMPARE(Test::readFile(_served, QStringLiteral("Folder/moved.txt")), content);

        QCOMPARE(runFileJob("DELETE", QStringLiteral("Folder/moved.txt")).error, QNetworkReply::NoError);
        QVERIFY(!QFileInfo::exists(_served + "/Folder/moved.txt"));
    }
};

QTEST_GUILESS_MAIN(TestWebDavInterop)
#include "tst_webdav_interop.moc"
