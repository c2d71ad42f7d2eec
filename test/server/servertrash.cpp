#include "servertrash.h"

#include "serverstate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace TDC::TestServer {

namespace {

// The most bytes one file name may have on the file systems the server stores its data on.
constexpr qsizetype maxNameBytes = 255;

// The longest start of the UTF-8 name that has at most maxBytes bytes and ends between two
// characters.
QByteArray utf8Start(const QByteArray &name, qsizetype maxBytes)
{
    if (name.size() <= maxBytes) {
        return name;
    }
    qsizetype end = maxBytes;
    while (end > 0 && (uchar(name.at(end)) & 0xC0) == 0x80) {
        --end;
    }
    return name.left(end);
}

} // namespace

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
    const QByteArray name = QFile::encodeName(QFileInfo(localPath).fileName());
    const QByteArray stamp = ".d" + QByteArray::number(QDateTime::currentSecsSinceEpoch());
    QByteArray target;
    for (int n = 0; target.isEmpty() || QFileInfo::exists(QFile::decodeName(target)); ++n) {
        const QByteArray suffix = n == 0 ? stamp : stamp + '-' + QByteArray::number(n);
        target = QFile::encodeName(folder) + '/' + utf8Start(name, maxNameBytes - suffix.size()) + suffix;
    }
    return std::rename(QFile::encodeName(localPath).constData(), target.constData()) == 0;
}

} // namespace TDC::TestServer
