#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>
#include <vector>

// Runs the upload case that replaces a server folder by a file in many copies of the
// upload test at once, round after round: on a machine this busy the helper threads'
// results come late, and every copy must still end each of its runs with one finished.
class TestParallelRuns : public QObject
{
    Q_OBJECT

private slots:
    void everyRunEndsUnderLoad()
    {
        const QString program = qEnvironmentVariable("TDC_BIN_DIR") + QStringLiteral("/libsync_tst_uploads");
        QVERIFY2(QFile::exists(program), qPrintable(program));
        const int copies = 12;
        const int rounds = 2;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<QProcess>> processes;
            for (int i = 0; i < copies; ++i) {
                auto process = std::make_unique<QProcess>();
                process->setProcessChannelMode(QProcess::MergedChannels);
                process->start(program, {QStringLiteral("fileReplacesAServerFolder"), QStringLiteral("refusedUpload")});
                processes.push_back(std::move(process));
            }
            QDeadlineTimer deadline(std::chrono::minutes(4));
            for (auto &process : processes) {
                QVERIFY(process->waitForStarted());
                const bool ended = process->waitForFinished(int(qMax<qint64>(1, deadline.remainingTime())));
                const QByteArray output = process->readAll();
                QVERIFY2(ended, qPrintable(QStringLiteral("round %1: a copy did not end\n").arg(round) + output.right(4000)));
                QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                         qPrintable(QStringLiteral("round %1: a copy failed\n").arg(round) + output.right(4000)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestParallelRuns)
#include "tst_parallelruns.moc"
