#include "consoledevice.h"

#include <QDir>

namespace TDC::Test {

ConsoleDevice::ConsoleDevice(const QUrl &url, const QString &user, const QByteArray &password)
    : _url(url)
    , _user(user)
    , _password(password)
    , _folder(std::make_unique<TemporaryTree>())
    , _home(std::make_unique<TemporaryTree>())
{
}

QProcessEnvironment ConsoleDevice::environment() const
{
    const QString home = _home->path();
    const QMap<QString, QByteArray> changes {
        { QStringLiteral("HOME"), QFile::encodeName(home) },
        { QStringLiteral("XDG_CONFIG_HOME"), QFile::encodeName(home + QStringLiteral("/.config")) },
        { QStringLiteral("XDG_DATA_HOME"), QFile::encodeName(home + QStringLiteral("/.local/share")) },
        { QStringLiteral("XDG_CACHE_HOME"), QFile::encodeName(home + QStringLiteral("/.cache")) },
        { QStringLiteral("XDG_STATE_HOME"), QFile::encodeName(home + QStringLiteral("/.local/state")) },
        { QStringLiteral("TANDREL_UPLOAD_CONFLICT_FILES"), "1" },
        { QStringLiteral("TANDREL_TEST_CASE_PRESERVING"), QByteArray() },
    };
    return environmentWith(changes);
}

QStringList ConsoleDevice::arguments(bool debugLog) const
{
    QStringList arguments { "--non-interactive", "-u", _user, "-p", QString::fromUtf8(_password) };
    if (debugLog) {
        arguments << QStringLiteral("--logdebug");
    }
    return arguments << folder() << _url.toString();
}

bool ConsoleDevice::start(QProcess &process, bool debugLog) const
{
    process.setProcessEnvironment(environment());
    process.start(clientPath(), arguments(debugLog));
    process.closeWriteChannel();
    return process.waitForStarted();
}

ClientRun ConsoleDevice::sync(bool debugLog) const
{
    QProcess process;
    ClientRun run;
    if (!start(process, debugLog)) {
        run.err = process.errorString().toUtf8();
        return run;
    }
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace TDC::Test
