#pragma once

#include "vorelexport.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace TDC::Platform::InstallerLauncher {

// Installers of the client are signed Windows programs. This platform runs none of them: a
// start is logged and recorded, and answers "not started"; an installer is never taken as
// signed. Tests switch both answers to reach the paths that follow a start or a check.

struct Launch
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
    bool operator==(const Launch &other) const = default;
};

// Starts program detached with arguments in workingDirectory (empty: the current one) and
// answers whether it started.
VOREL_EXPORT bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory);

// Whether the platform accepts the installer at path as signed by its publisher.
VOREL_EXPORT bool verifyInstaller(const QString &path);

// What startDetached was asked since the last clear, in order.
VOREL_EXPORT QList<Launch> launches();
VOREL_EXPORT void clearLaunches();

// The answers of startDetached and verifyInstaller; both false until switched.
VOREL_EXPORT void setStartAnswer(bool started);
VOREL_EXPORT void setVerifyAnswer(bool verified);

} // namespace TDC::Platform::InstallerLauncher
