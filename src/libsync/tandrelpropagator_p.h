#pragma once

#include "tandrelsynclib.h"

#include "syncfileitem.h"

#include <QByteArray>
#include <QNetworkReply>

namespace TDC {

// The item status of a failed transfer request, from the reply's network error,
// its HTTP status and its body. A locked file (423) sets *anotherSyncNeeded when
// that pointer is given.
TANDREL_SYNC_EXPORT SyncFileItem::Status classifyError(QNetworkReply::NetworkError nerror, int httpCode,
                                                       bool *anotherSyncNeeded = nullptr,
                                                       const QByteArray &errorBody = QByteArray());

// The file's ETag from a reply: "TD-ETag" when present, else "ETag", normalised.
TANDREL_SYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

} // namespace TDC
