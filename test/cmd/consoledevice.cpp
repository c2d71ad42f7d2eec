/*
 * Builds the command line and the environment that tie one console client to its own folder and
 * home. start() leaves a running process to the caller, while sync() waits for the end and returns
 * the result; both use the same arguments() and environment().
 */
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

QMap<QString, QByteArray> ConsoleDevice::environment() const
{
    const QString home = _home->path();
    // The folders all lie below the device's own home, so devices share no configuration or
    // journal settings there. The last entry is a null value, which removes that variable from the
    // child instead of setting it.
    return {
        { QStringLiteral("HOME"), QFile::encodeName(home) },
        { QStringLiteral("XDG_CONFIG_HOME"), QFile::encodeName(home + QStringLiteral("/.config")) },
        { QStringLiteral("XDG_DATA_HOME"), QFile::encodeName(home + QStringLiteral("/.local/share")) },
        { QStringLiteral("XDG_CACHE_HOME"), QFile::encodeName(home + QStringLiteral("/.cache")) },
        { QStringLiteral("XDG_STATE_HOME"), QFile::encodeName(home + QStringLiteral("/.local/state")) },
        { QStringLiteral("TANDREL_UPLOAD_CONFLICT_FILES"), "1" },
        { QStringLiteral("TANDREL_TEST_CASE_PRESERVING"), QByteArray() },
    };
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
    process.setProcessEnvironment(environmentWith(environment()));
    process.start(clientPath(), arguments(debugLog));
    // Closes the child's standard input, as runClient() does for a whole run.
    process.closeWriteChannel();
    return process.waitForStarted();
}

ClientRun ConsoleDevice::sync(bool debugLog) const
{
    return runClient(arguments(debugLog), environment());
}

} // namespace TDC::Test
