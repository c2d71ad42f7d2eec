/*
 * Builds the server name and the versioned JSON messages of the shell extension protocol, and
 * checks the version of received ones.
 */
#include "shellextensionutils.h"

#include "version.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VfsShellExtensions::Protocol {

Q_LOGGING_CATEGORY(lcShellExtensionUtils, "cirrane.gui.shellextensionutils", QtInfoMsg)

QString serverName(const QString &applicationName)
{
    return applicationName + QStringLiteral(":VfsShellExtensionsServer");
}

QString defaultServerName()
{
    return serverName(QStringLiteral(APPLICATION_NAME));
}

QByteArray makeMessage(const QVariantMap &message)
{
    auto withVersion = message;
    // Replaces a version the caller may have put in; the caller's own map is not changed.
    withVersion.insert(VersionKey, Version);
    return QJsonDocument(QJsonObject::fromVariantMap(withVersion)).toJson(QJsonDocument::Compact);
}

bool validateProtocolVersion(const QVariantMap &message)
{
    const auto received = message.value(VersionKey);
    // The type is tested as well, so a number 2.0 or a missing key is refused.
    if (received.typeId() == QMetaType::QString && received.toString() == Version) {
        return true;
    }
    qCWarning(lcShellExtensionUtils) << "Invalid shell extensions IPC protocol: " << received << " vs " << Version;
    return false;
}

} // namespace VfsShellExtensions::Protocol
