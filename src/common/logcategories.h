#pragma once

#include "vorelexport.h"

#include <QLoggingCategory>

// The lower library's logging categories. Each is created with info as its lowest
// enabled level; "cirrane.log.permanent" has every level and feeds the
// permanent-delete log. Units of the sync library and the programs declare their
// own categories beside their code.
namespace TDC {
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcDb)              // "cirrane.sync.database"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSql)             // "cirrane.sync.database.sql"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcFileSystem)      // "cirrane.sync.filesystem"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcChecksums)       // "cirrane.sync.checksums"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcChecksumCalculator) // "cirrane.common.checksumcalculator"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcVioLocal)        // "cirrane.sync.vorel.vio_local"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcUtility)         // "cirrane.sync.utility"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPlugin)          // "plugins"
VOREL_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcPermanentLog)    // "cirrane.log.permanent"
} // namespace TDC
