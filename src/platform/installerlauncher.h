#pragma once

#include "vorelexport.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace TDC::Platform::InstallerLauncher {

// Installers of the client are signed Windows programs. This platform runs none of them: the
// updater is told so and downloads none; a start is logged and recorded, and answers "not
// started"; an installer is never taken as signed. Tests switch the three answers to reach the
// paths that follow a download, a start or a check.

struct Launch
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool operator==(const Launch &other) const = default;
};

// Whether this platform runs the client's installers at all; an update it cannot run is only
// shown with its web page.
VOREL_EXPORT bool runsInstallers();

// Starts program detached with arguments in workingDirectory (empty: the current one) and
// answers whether it started.
VOREL_EXPORT bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory);

// Whether the platform accepts the installer at path as signed by its publisher.
VOREL_EXPORT bool verifyInstaller(const QString &path);

// What startDetached was asked since the last clear, in order.
VOREL_EXPORT QList<Launch> launches();
VOREL_EXPORT void clearLaunches();

// The answers of runsInstallers, startDetached and verifyInstaller; all false until switched.
VOREL_EXPORT void setRunsInstallersAnswer(bool runs);
VOREL_EXPORT void setStartAnswer(bool started);
VOREL_EXPORT void setVerifyAnswer(bool verified);

} // namespace TDC::Platform::InstallerLauncher
