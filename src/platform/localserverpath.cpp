/*
 * Finds or makes a folder that only the current user may enter, builds socket paths in it and
 * checks who is at the other end of a socket. Folders pass isPrivateFolder before they are
 * accepted, and an empty string means that none qualified.
 */
#include "localserverpath.h"

#include "version.h"

#include <QDir>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TDC::Platform {

namespace {
    bool isPrivateFolder(const QString &path)
    {
        // lstat examines a link itself, so a link is refused even if its target is private. Mode
        // 0700 passes, 0750 does not.
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
    }
} // namespace

QString userRuntimeFolder(const QString &fallbackName)
{
    const auto runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) {
        return runtime;
    }
    // Made private from the start; one that exists must already be private and ours.
    const QString fallback = QDir::tempPath() + QStringLiteral("/%1-runtime-%2").arg(fallbackName).arg(::geteuid());
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    // The result of mkdir is not needed: EEXIST is normal from the second run on, and this check
    // decides either way.
    return isPrivateFolder(fallback) ? fallback : QString();
}

QString userLocalServerPath(const QString &name)
{
    const QString folder = userRuntimeFolder(QStringLiteral(APPLICATION_SHORTNAME));
    return folder.isEmpty() ? QString() : folder + u'/' + name;
}

bool makeOwnerOnlyFolder(const QString &path)
{
    if (!QDir().mkpath(path)) {
        return false;
    }
    // An existing folder is narrowed to 0700 too.
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) && isPrivateFolder(path);
}

bool peerIsSameUser(qintptr socketDescriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
        && credentials.uid == ::geteuid();
}

} // namespace TDC::Platform
