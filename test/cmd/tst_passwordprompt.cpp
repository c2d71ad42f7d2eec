// The password prompt on a real terminal (a pseudo-terminal that the test holds):
// nothing typed is shown, and echo is on again however the prompt ends.

#include "consoleclient.h"
#include "testutils.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace TDC::Test;

namespace {

const QByteArray prompt = "Password for account with username alice: ";

// A pseudo-terminal: the test writes and reads at the master side, the client gets
// the slave side as standard input and output.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        _master = posix_openpt(O_RDWR | O_NOCTTY);
        if (_master >= 0 && grantpt(_master) == 0 && unlockpt(_master) == 0) {
            _slavePath = QString::fromLocal8Bit(ptsname(_master));
            _slave = open(ptsname(_master), O_RDWR | O_NOCTTY);
        }
    }
    ~PseudoTerminal()
    {
        if (_slave >= 0) {
            close(_slave);
        }
        if (_master >= 0) {
            close(_master);
        }
    }

    bool isValid() const { return _slave >= 0; }
    QString slavePath() const { return _slavePath; }

    bool echoes() const
    {
        termios settings = {};
        return tcgetattr(_slave, &settings) == 0 && (settings.c_lflag & ECHO);
    }

    void write(const QByteArray &data) { QVERIFY(::write(_master, data.constData(), data.size()) == data.size()); }

    // Reads what the client wrote until it contains text or the time is up.
    bool readUntil(const QByteArray &text, int timeoutMs = 60000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!_output.contains(text) && !deadline.hasExpired()) {
            pollfd fd{_master, POLLIN, 0};
            if (poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t count = read(_master, buffer, sizeof buffer);
                if (count > 0) {
                    _output.append(buffer, count);
                }
            }
        }
        return _output.contains(text);
    }

    QByteArray output() const { return _output; }

private:
    int _master = -1;
    int _slave = -1;
    QString _slavePath;
    QByteArray _output;
};

} // namespace

class TestPasswordPrompt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateUserFolders(); }

    void testPrompt_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("typed") << 0;
        QTest::newRow("Ctrl-C") << SIGINT;
        QTest::newRow("terminated") << SIGTERM;
        QTest::newRow("hang-up") << SIGHUP;
    }

    void testPrompt()
    {
        QFETCH(int, signal);
        PseudoTerminal terminal;
        QVERIFY(terminal.isValid());
        QVERIFY(terminal.echoes());

        TemporaryTree folder;
        QProcess client;
        client.setStandardInputFile(terminal.slavePath());
        client.setStandardOutputFile(terminal.slavePath());
        client.start(clientPath(),
                     {"-u", "alice", folder.path(), QStringLiteral("http://127.0.0.1:%1").arg(closedPort())});
        QVERIFY(client.waitForStarted());

        QVERIFY2(terminal.readUntil(prompt), terminal.output().constData());
        QVERIFY(!terminal.echoes());

        if (signal == 0) {
            terminal.write("typed-secret\n");
            // The answer continues on the prompt's line: no echo, no line break.
            QVERIFY2(terminal.readUntil(prompt + "Error connecting to server for status"), terminal.output().constData());
            QVERIFY(client.waitForFinished(60000));
            QCOMPARE(client.exitCode(), 1);
            QVERIFY(!terminal.output().contains("typed-secret"));
        } else {
            ::kill(pid_t(client.processId()), signal);
            QVERIFY(client.waitForFinished(60000));
            QCOMPARE(client.exitStatus(), QProcess::CrashExit);
        }
        QVERIFY(terminal.echoes());
    }
};

QTEST_GUILESS_MAIN(TestPasswordPrompt)
#include "tst_passwordprompt.moc"
