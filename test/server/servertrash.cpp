#include "servertrash.h"

#include "serverstate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace TDC::TestServer {

QString trashFolder(const ServerState &state, const QString &user)
{
    return state.dataRoot() + QStringLiteral("/.cirrane/trash/") + user;
}

bool moveToTrash(const ServerState &state, const QString &user, const QString &localPath)
{
    const QString folder = trashFolder(state, user);
    if (!QDir().mkpath(folder)) {
        return false;
    }
    const QString base = folder + QLatin1Char('/') + QFileInfo(localPath).fileName() + QStringLiteral(".d")
        + QString::number(QDateTime::currentSecsSinceEpoch());
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n) {
        target = base + QLatin1Char('-') + QString::number(n);
    }
    return std::rename(QFile::encodeName(localPath).constData(), QFile::encodeName(target).constData()) == 0;
}

} // namespace TDC::TestServer
