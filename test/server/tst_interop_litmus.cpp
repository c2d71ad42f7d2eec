// Interop: the litmus WebDAV suite (basic, copymove, props) against the program.
#include "programrunner.h"
#include "testutils.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace TDC::TestServer;

// The program runs as a separate process on a temporary root, and litmus is pointed at alice's DAV
// folder with her credentials. A missing litmus fails the test rather than skipping it.
class TestInteropLitmus : public QObject
{
    Q_OBJECT

private slots:
    void suitesPass()
    {
        const QString litmus = QStandardPaths::findExecutable(QStringLiteral("litmus"));
        if (litmus.isEmpty()) {
            QFAIL("litmus is not installed; scripts/install-deps.sh installs it");
        }
        TDC::Test::TemporaryTree root;
        ProgramRunner program;
        QVERIFY2(program.start({ QStringLiteral("--root"), root.filePath(QStringLiteral("data")),
                     QStringLiteral("--user"), QStringLiteral("alice:secret") }),
            qPrintable(program.firstLines()));

        QProcess run;
        run.setWorkingDirectory(root.path()); // litmus writes its debug log there
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // litmus reads the suites to run from TESTS; the names must match those in the loop below.
        environment.insert(QStringLiteral("TESTS"), QStringLiteral("basic copymove props"));
        run.setProcessEnvironment(environment);
        // Both channels end up in one text, which the summaries are searched in and failures
        // print.
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(litmus,
            { program.url().toString() + QStringLiteral("/remote.php/dav/files/alice/"), QStringLiteral("alice"),
                QStringLiteral("secret") });
        QVERIFY(run.waitForFinished(300000));
        const QString output = QString::fromLocal8Bit(run.readAll());
        // A crash can leave an exit code of 0, so the exit status is checked too.
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(output));
        for (const char *suite : { "basic", "copymove", "props" }) {
            const QRegularExpression summary(
                QStringLiteral("summary for `%1': of (\\d+) tests run: (\\d+) passed, 0 failed")
                    .arg(QLatin1String(suite)));
            const auto match = summary.match(output);
            // The two captured counts must agree: "of 16 tests run: 16 passed, 0 failed" matches,
            // while 15 passed of 16 does not. A suite that never ran has no summary and fails as
            // well.
            QVERIFY2(match.hasMatch() && match.captured(1) == match.captured(2), qPrintable(output));
        }
    }
};

QTEST_GUILESS_MAIN(TestInteropLitmus)
#include "tst_interop_litmus.moc"
