#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

namespace VfsShellExtensions::Protocol {

// The JSON protocol between the program and the file manager's thumbnail and custom-state
// handlers: one request and one reply per connection, each a compact JSON object that carries
// the protocol version.
VOREL_EXPORT QString serverName(const QString &applicationName);
VOREL_EXPORT QString defaultServerName();

// The compact JSON of message (keys sorted) with "version" set to this protocol's version.
VOREL_EXPORT QByteArray makeMessage(const QVariantMap &message);

// Whether a received message speaks this protocol's version; a warning when not.
VOREL_EXPORT bool validateProtocolVersion(const QVariantMap &message);

inline const QString ThumbnailProviderRequestKey = QStringLiteral("thumbnailProviderRequest");
inline const QString ThumbnailProviderRequestFilePathKey = QStringLiteral("filePath");
inline const QString ThumbnailProviderRequestFileSizeKey = QStringLiteral("fileSize");
inline const QString ThumbnailProviderResponseKey = QStringLiteral("thumbnailData");
inline const QString CustomStateProviderRequestKey = QStringLiteral("customStateProviderRequest");
inline const QString CustomStateDataKey = QStringLiteral("customStateData");
inline const QString CustomStateStatesKey = QStringLiteral("states");
inline const QString FilePathKey = QStringLiteral("filePath");
inline const QString Version = QStringLiteral("2.0");
inline const QString VersionKey = QStringLiteral("version");

} // namespace VfsShellExtensions::Protocol
