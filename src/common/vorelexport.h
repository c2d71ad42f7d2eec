/*
 * Exports the marked symbols while the library itself is built and imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(VOREL_BUILD_LIBRARY)
#define VOREL_EXPORT Q_DECL_EXPORT
#else
#define VOREL_EXPORT Q_DECL_IMPORT
#endif
