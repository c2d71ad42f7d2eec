/*
 * Exports marked symbols while building the library, otherwise imports them.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(TANDREL_SYNC_BUILD_LIBRARY)
#define TANDREL_SYNC_EXPORT Q_DECL_EXPORT
#else
#define TANDREL_SYNC_EXPORT Q_DECL_IMPORT
#endif
