/*
 * Answers questions about installers from three switchable flags and keeps a list of start
 * requests without launching anything. The queries, the setters and the list share one state
 * behind one mutex, so they can be used from different threads.
 */
#include "installerlauncher.h"

#include <QLoggingCategory>
#include <QMutex>

namespace TDC::Platform::InstallerLauncher {

namespace {
    Q_LOGGING_CATEGORY(lcInstallerLauncher, "cirrane.platform.installerlauncher", QtInfoMsg)

    struct State
    {
        QMutex mutex;
        QList<Launch> launches;
        // With all three false, callers are told that nothing runs, starts or is verified until a
        // setter says otherwise.
        bool runs = false;
        bool started = false;
        bool verified = false;
    };

    State &state()
    {
        static State instance;
        return instance;
    }
} // namespace

bool runsInstallers()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    return s.runs;
}

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    // Logged before locking, so the mutex covers just the append and the answer.
    qCInfo(lcInstallerLauncher) << "Installers run on Windows only; not started:" << program << arguments;
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    // Kept whatever the answer is, so a refused start also shows up in launches.
    s.launches.append({program, arguments, workingDirectory});
    return s.started;
}

bool verifyInstaller(const QString &path)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    qCInfo(lcInstallerLauncher) << "Installer signature" << (s.verified ? "accepted:" : "not verified:") << path;
    // The answer does not depend on path, which only goes into the log.
    return s.verified;
}

QList<Launch> launches()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    return s.launches;
}

void clearLaunches()
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    s.launches.clear();
}

void setRunsInstallersAnswer(bool runs)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    s.runs = runs;
}

void setStartAnswer(bool started)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    s.started = started;
}

void setVerifyAnswer(bool verified)
{
    auto &s = state();
    QMutexLocker locker(&s.mutex);
    s.verified = verified;
}

} // namespace TDC::Platform::InstallerLauncher
