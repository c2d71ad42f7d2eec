// Local input that the console client cannot use: an exclude list that is missing, a folder or
// unreadable, and entries of the sync folder that cannot be read or are no regular files. Each
// is refused in one sentence of the client's own, with a non-zero exit, never by a crash or in
// silence; what can be synced still is. Against the real cirrane_test_server program.

#include "consoleclient.h"
#include "programrunner.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TDC;
using namespace TDC::Test;
using TDC::TestServer::ProgramRunner;

namespace {

// What in a run's output says it crashed: a sanitizer's report.
QString crashReport(const ClientRun &run)
{
    static const QRegularExpression report(QStringLiteral("(AddressSanitizer|UndefinedBehaviorSanitizer|"
                                                          "ThreadSanitizer|LeakSanitizer)[^\n]*"));
    return report.match(QString::fromUtf8(run.err + run.out)).captured(0);
}

// A socket file at path, left behind as by a program that did not remove it.
bool makeSocketFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    std::copy(name.cbegin(), name.cend(), address.sun_path);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = descriptor >= 0 && ::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    if (descriptor >= 0) {
        ::close(descriptor);
    }
    return bound;
}

} // namespace

class TestLocalInput : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryTree> _serverRoot;
    std::unique_ptr<ProgramRunner> _server;
    std::unique_ptr<TemporaryTree> _local;

    QString serverFiles() const { return _serverRoot->path() + QStringLiteral("/alice"); }
    QString local() const { return _local->path(); }

    QStringList arguments(const QStringList &options = {}) const
    {
        return QStringList { "--non-interactive", "-u", "alice", "-p", "secret" } + options
            + QStringList { local(), _server->url().toString() };
    }

private slots:
    void initTestCase() { isolateUserFolders(); }

    void init()
    {
        _serverRoot = std::make_unique<TemporaryTree>();
        _local = std::make_unique<TemporaryTree>();
        QVERIFY(QDir().mkpath(serverFiles()));
        _server = std::make_unique<ProgramRunner>();
        QVERIFY2(_server->start({ "--root", _serverRoot->path(), "--listen", "127.0.0.1:0", "--user", "alice:secret" }),
            qPrintable(_server->firstLines()));
    }

    void cleanup()
    {
        _server.reset();
        _local.reset();
        _serverRoot.reset();
    }

    // The list given with --exclude must be a file the client can read: otherwise the run
    // would upload what the user meant to keep local. It stops before it syncs anything.
    void testUnusableExcludeListStopsTheRun_data()
    {
        QTest::addColumn<QString>("list"); // relative to a folder of its own
        QTest::addColumn<QString>("kind"); // "missing", "folder" or "unreadable"
        QTest::addColumn<QString>("sentence"); // "%1": the list's path
        QTest::newRow("missing") << "exclude.lst" << "missing" << "The exclude list '%1' does not exist.";
        QTest::newRow("missing, non-ASCII")
            << "\u00dcbersicht/\u65e5\u672c\u8a9e e\u0301te\u0301 \U0001F389.lst" << "missing"
            << "The exclude list '%1' does not exist.";
        QTest::newRow("folder") << "\u00e9t\u00e9" << "folder" << "The exclude list '%1' is a folder, not a file.";
        QTest::newRow("unreadable") << "\u00dcbersicht.lst" << "unreadable"
                                    << "The exclude list '%1' cannot be read: Permission denied.";
    }

    void testUnusableExcludeListStopsTheRun()
    {
        QFETCH(QString, list);
        QFETCH(QString, kind);
        QFETCH(QString, sentence);
        TemporaryTree lists;
        const QString path = lists.file(list);
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("unreadable")) {
            QVERIFY(writeFile(lists.path(), list, "*.tmp\n"));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        }
        QVERIFY(writeFile(local(), QStringLiteral("up.txt"), "up"));

        const ClientRun run = runClientUnprivileged(arguments({ "--exclude", path }), { local(), lists.path() });
        QVERIFY2(crashReport(run).isEmpty(), qPrintable(run.transcript()));
        QVERIFY2(run.exitCode == 1, qPrintable(run.transcript()));
        QCOMPARE(QString::fromLocal8Bit(run.err), sentence.arg(path) + u'\n');
        QVERIFY(!QFile::exists(serverFiles() + QStringLiteral("/up.txt")));
    }

    // An unreadable file or folder fails alone, with the system's reason; a pipe, a socket or
    // a device in the folder is skipped as not a regular file. Everything else goes up, and the
    // run ends with 1 while the unreadable entries wait. In folders at every depth of names
    // outside ASCII.
    void testEntriesTheClientCannotRead_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("top") << QString();
        QTest::newRow("non-ASCII")
            << QStringLiteral("\u00dcbersicht/\u65e5\u672c\u8a9e/e\u0301te\u0301/\u00e9t\u00e9/\U0001F389/");
    }

    void testEntriesTheClientCannotRead()
    {
        QFETCH(QString, folder);
        QVERIFY(buildTree(local(),
            { { folder + QStringLiteral("ok.txt"), "ok" }, { folder + QStringLiteral("secret \u00e9t\u00e9.txt"), "secret" },
                { folder + QStringLiteral("locked/inside.txt"), "inside" } }));
        const QString base = local() + u'/' + folder;
        QVERIFY(QFile::setPermissions(base + QStringLiteral("secret \u00e9t\u00e9.txt"), QFileDevice::WriteOwner));
        QVERIFY(QFile::setPermissions(base + QStringLiteral("locked"), QFileDevice::WriteOwner));
        QCOMPARE(::mkfifo(QFile::encodeName(base + QStringLiteral("pipe")).constData(), 0600), 0);
        QVERIFY(makeSocketFile(base + QStringLiteral("socket")));
        const bool withDevice = geteuid() == 0;
        if (withDevice) {
            // The null device's numbers: a device file that does nothing when opened.
            QCOMPARE(::mknod(QFile::encodeName(base + QStringLiteral("device")).constData(), S_IFCHR | 0600,
                         makedev(1, 3)),
                0);
        }

        const ClientRun run = runClientUnprivileged(arguments({ "--logdebug" }), { local() });
        QVERIFY(QFile::setPermissions(base + QStringLiteral("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString output = QString::fromUtf8(run.out + run.err);
        QVERIFY2(crashReport(run).isEmpty(), qPrintable(run.transcript()));
        QVERIFY2(run.exitCode == 1, qPrintable(run.transcript()));
        QCOMPARE(readFile(serverFiles(), folder + QStringLiteral("ok.txt")), QByteArray("ok"));
        const QStringList notUp { "secret \u00e9t\u00e9.txt", "locked/inside.txt", "pipe", "socket", "device" };
        for (const QString &name : notUp) {
            QVERIFY2(!QFile::exists(serverFiles() + u'/' + folder + name), qPrintable(name));
        }
        // Each entry's item ends with the reason, in the system's words or the client's own.
        const auto reasonOf = [&output](const QString &name) {
            const QRegularExpression item(QStringLiteral("propagation of \"[^\"\n]*%1\" by [^\n]* error: \"([^\"\n]*)\"")
                                              .arg(QRegularExpression::escape(name)));
            return item.match(output).captured(1);
        };
        QCOMPARE(reasonOf(QStringLiteral("secret \u00e9t\u00e9.txt")), QStringLiteral("Permission denied"));
        QCOMPARE(reasonOf(QStringLiteral("locked")), QStringLiteral("Directory not accessible on client, permission denied"));
        for (const QString &name : { QStringLiteral("pipe"), QStringLiteral("socket"), QStringLiteral("device") }) {
            if (name != QLatin1String("device") || withDevice) {
                QCOMPARE(reasonOf(name), QStringLiteral("Not a regular file: pipes, sockets and devices are not synced."));
            }
        }
        QVERIFY2(!output.contains(QStringLiteral("WindowsError")), qPrintable(run.transcript()));
    }
};

QTEST_GUILESS_MAIN(TestLocalInput)
#include "tst_localinput.moc"
