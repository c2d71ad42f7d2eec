#include "logcategories.h"

namespace TDC {
Q_LOGGING_CATEGORY(lcDb, "cirrane.sync.database", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSql, "cirrane.sync.database.sql", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFileSystem, "cirrane.sync.filesystem", QtInfoMsg)
Q_LOGGING_CATEGORY(lcChecksums, "cirrane.sync.checksums", QtInfoMsg)
Q_LOGGING_CATEGORY(lcChecksumCalculator, "cirrane.common.checksumcalculator", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVioLocal, "cirrane.sync.vorel.vio_local", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUtility, "cirrane.sync.utility", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlugin, "plugins", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPermanentLog, "cirrane.log.permanent", QtDebugMsg)
} // namespace TDC
