/*
 * Starts programs as child processes for the console tests, waits for them within a time limit and
 * gathers exit code and output into a ClientRun. The public run functions all end in the
 * file-local run(); they differ in the program, the environment and the user the child gets.
 * Beside them stand the helpers those tests share: deterministic bytes, name rows for data-driven
 * tests, a filtered folder tree and a loopback port that refuses connections.
 */
#include "consoleclient.h"

#include "testutils.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace TDC::Test {

QString ClientRun::transcript() const
{
    // Keeps the last 8000 bytes of each channel, where the cause of a failure usually stands. Both
    // texts go into one arg() call, so a "%3" printed by the program is not taken for a place
    // marker.
    return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(exitCode)
        .arg(QString::fromUtf8(out.right(8000)), QString::fromUtf8(err.right(8000)));
}

QString ClientRun::crashReport() const
{
    static const QRegularExpression report(
        QStringLiteral("(AddressSanitizer|UndefinedBehaviorSanitizer|ThreadSanitizer|LeakSanitizer)[^\n]*"));
    // err is searched before out, so a report on standard error wins when both hold one. Without a
    // match captured(0) is an empty string.
    return report.match(QString::fromUtf8(err + out)).captured(0);
}

QString clientPath()
{
    return QDir(qEnvironmentVariable("TDC_BIN_DIR")).filePath(QStringLiteral("varenta_solvane_keshcmd"));
}

QMap<QString, QByteArray> syncedTree(const QString &root)
{
    QMap<QString, QByteArray> tree = treeContents(root);
    // Compares the start of the key alone: ".sync_x" goes, "a/.sync_x" stays.
    tree.removeIf([](const auto &entry) { return entry.key().startsWith(QLatin1String(".sync_")); });
    return tree;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // The size itself is the seed, so two files of equal size get equal content; a test that needs
    // different content must ask for different sizes.
    QRandomGenerator generator { quint32(size) };
    for (char &byte : data) {
        byte = char(generator.generate() & 0xff);
    }
    return data;
}

void addNameRows(const char *variant, const std::function<void(QTestData &)> &more)
{
    // The two "été" rows look alike but differ in code points: U+00E9 in one, "e" followed by
    // U+0301 in the other.
    const std::pair<const char *, QString> names[] = {
        { "plain", QString() },
        { "\u00dcbersicht", QStringLiteral("\u00dcbersicht") },
        { "\u65e5\u672c\u8a9e", QStringLiteral("\u65e5\u672c\u8a9e") },
        { "\u00e9t\u00e9 composed", QStringLiteral("\u00e9t\u00e9") },
        { "\u00e9t\u00e9 decomposed", QStringLiteral("e\u0301te\u0301") },
        { "\U0001F389", QStringLiteral("\U0001F389") },
    };
    for (const auto &[label, name] : names) {
        QTestData &row = variant ? QTest::addRow("%s, %s", variant, label) : QTest::newRow(label);
        row << name;
        // The name is already in the row, so more must stream the remaining columns in the order
        // the test declared them.
        if (more) {
            more(row);
        }
    }
}

ClientRun runClient(const QStringList &arguments, const QMap<QString, QByteArray> &environment, int timeoutMs)
{
    return runProgram(clientPath(), arguments, environment, timeoutMs);
}

namespace {

    constexpr uid_t unprivilegedId = 65534;

    bool giveToUnprivilegedUser(const QString &path)
    {
        // lchown() changes a symbolic link itself and not its target, so a link in the tree cannot
        // give away a file outside it. The iterator below yields what lies under path but not
        // path, hence this separate call. On a failure the entries already changed stay changed.
        if (::lchown(QFile::encodeName(path).constData(), unprivilegedId, unprivilegedId) != 0) {
            return false;
        }
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            if (::lchown(QFile::encodeName(it.next()).constData(), unprivilegedId, unprivilegedId) != 0) {
                return false;
            }
        }
        return true;
    }

    ClientRun run(QProcess &process, const QString &program, const QStringList &arguments,
                  const QMap<QString, QByteArray> &environment, int timeoutMs)
    {
        process.setProcessEnvironment(environmentWith(environment));
        process.start(program, arguments);
        // Gives the child end of file on standard input, so that a prompt cannot block it until
        // the timeout.
        process.closeWriteChannel();
        ClientRun run;
        // Also false when the program could not be started. exitCode then keeps its -1, as it does
        // after a crash.
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            // Waits for the killed child to be gone, so that the output read below is complete and
            // the QProcess is not destroyed while it runs.
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.exitCode = process.exitCode();
        }
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

} // namespace

ClientRun runClientUnprivileged(const QStringList &arguments, const QStringList &ownedPaths,
                                const QMap<QString, QByteArray> &environment)
{
    // Without root the user cannot be changed, and ownedPaths is left as it is.
    if (geteuid() != 0) {
        return runClient(arguments, environment);
    }
    // Lives until this function returns, which is after the child has ended.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tdc-unprivileged-home-XXXXXX"));
    for (const QString &path : ownedPaths + QStringList{home.path()}) {
        if (!giveToUnprivilegedUser(path)) {
            qWarning() << "could not give" << path << "to the unprivileged user";
            return {};
        }
    }
    QMap<QString, QByteArray> childEnvironment = environment;
    for (const auto &[name, below] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/.config"},
                                      {"XDG_DATA_HOME", "/.local/share"}, {"XDG_CACHE_HOME", "/.cache"},
                                      {"XDG_STATE_HOME", "/.local/state"}}) {
        // Replaces a value the caller gave for the same name: with the home /tmp/h,
        // XDG_CONFIG_HOME becomes /tmp/h/.config.
        childEnvironment.insert(QString::fromLatin1(name), home.path().toLocal8Bit() + below);
    }
    QProcess process;
    // Runs in the child between fork and exec. A failed step ends the child there, so the client
    // never starts with root's rights.
    process.setChildProcessModifier([] {
        // Groups first: once the user is no longer root, they cannot change.
        if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 || ::setuid(unprivilegedId) != 0) {
            ::_exit(127);
        }
        // A changed user makes the process undumpable, and the leak checker then cannot stop
        // its threads at exit.
        ::prctl(PR_SET_DUMPABLE, 1);
    });
    return run(process, clientPath(), arguments, childEnvironment, 300000);
}

ClientRun runProgram(const QString &program, const QStringList &arguments, const QMap<QString, QByteArray> &environment,
                     int timeoutMs)
{
    QProcess process;
    return run(process, program, arguments, environment, timeoutMs);
}

quint16 closedPort()
{
    // Bound for the whole test but never listening: a connection is refused, and no other
    // program can take the port meanwhile, as it could one that was probed and let go.
    static const quint16 port = [] {
        // The descriptor is never closed, which keeps the port taken until the process ends;
        // SOCK_CLOEXEC keeps it out of the programs the tests start.
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // sin_port is still 0 here, so the kernel picks a free port at bind(), and getsockname()
        // then writes the chosen one into address.
        if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            qFatal("no loopback port could be reserved: %s", strerror(errno));
        }
        return ntohs(address.sin_port);
    }();
    return port;
}

} // namespace TDC::Test
