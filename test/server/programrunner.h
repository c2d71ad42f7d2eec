#pragma once

#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace TDC::TestServer {

// Runs the cirrane_test_server program (from TDC_BIN_DIR) for end-to-end tests and
// reads the base URL it prints first. The process is stopped on destruction.
class ProgramRunner
{
public:
    ProgramRunner() = default;
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner &) = delete;
    ProgramRunner &operator=(const ProgramRunner &) = delete;

    static QString programPath();

    // Starts the program and waits for its first line; false when it did not come.
    bool start(const QStringList &arguments);
    void stop();

    QUrl url() const { return _url; }
    QString firstLines() const { return _lines.join(QLatin1Char('\n')); }
    QStringList lines() const { return _lines; }
    QProcess &process() { return _process; }

private:
    QProcess _process;
    QUrl _url;
    QStringList _lines;
};

} // namespace TDC::TestServer
