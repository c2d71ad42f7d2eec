/*
 * Runs the server program as a child process and takes the first line it prints as the base URL.
 * start() fills the lines and the URL that the accessors return. stop() does nothing without a
 * running process, so the destructor may follow an explicit stop().
 */
#include "programrunner.h"

#include <QDir>

namespace TDC::TestServer {

ProgramRunner::~ProgramRunner()
{
    stop();
}

QString ProgramRunner::programPath()
{
    return QDir(qEnvironmentVariable("TDC_BIN_DIR")).filePath(QStringLiteral("cirrane_test_server"));
}

bool ProgramRunner::start(const QStringList &arguments)
{
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start(programPath(), arguments);
    if (!_process.waitForStarted(30000)) {
        return false;
    }
    // Waits for a whole line, as output can arrive in pieces; the 30 seconds apply to each wait,
    // not to the sum. On failure the output so far is kept, so firstLines() can show why.
    while (!_process.canReadLine()) {
        if (_process.state() != QProcess::Running || !_process.waitForReadyRead(30000)) {
            _lines.append(QString::fromLocal8Bit(_process.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
            return false;
        }
    }
    _lines.append(QString::fromLocal8Bit(_process.readLine()).trimmed());
    while (_process.canReadLine()) {
        _lines.append(QString::fromLocal8Bit(_process.readLine()).trimmed());
    }
    _url = QUrl(_lines.first());
    // QUrl accepts almost any text as a relative URL, so only the host check rejects an ordinary
    // message.
    return _url.isValid() && !_url.host().isEmpty();
}

void ProgramRunner::stop()
{
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(10000)) {
            _process.kill();
            _process.waitForFinished(10000);
        }
    }
}

} // namespace TDC::TestServer
