#include "consoleclient.h"

#include "testutils.h"

#include <QDir>
#include <QProcess>
#include <QTcpServer>

namespace TDC::Test {

QString ClientRun::transcript() const
{
    return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(exitCode)
        .arg(QString::fromUtf8(out.right(8000)), QString::fromUtf8(err.right(8000)));
}

QString clientPath()
{
    return QDir(qEnvironmentVariable("TDC_BIN_DIR")).filePath(QStringLiteral("varenta_solvane_keshcmd"));
}

ClientRun runClient(const QStringList &arguments, const QMap<QString, QByteArray> &environment, int timeoutMs)
{
    return runProgram(clientPath(), arguments, environment, timeoutMs);
}

ClientRun runProgram(const QString &program, const QStringList &arguments, const QMap<QString, QByteArray> &environment,
                     int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environmentWith(environment));
    process.start(program, arguments);
    process.closeWriteChannel();
    ClientRun run;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace TDC::Test
