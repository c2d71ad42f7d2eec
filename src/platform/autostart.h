#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QString>

namespace TDC::Platform::Autostart {

// The start-up entry of a program: an XDG autostart desktop file named after the program,
// "<name>.desktop", in the user's autostart folder ($XDG_CONFIG_HOME/autostart) or, for the
// whole machine, in the autostart folder of a system configuration folder
// ($XDG_CONFIG_DIRS/autostart).

VOREL_EXPORT QString userEntryPath(const QString &name);
VOREL_EXPORT bool hasUserEntry(const QString &name);
VOREL_EXPORT bool hasSystemEntry(const QString &name);

// The contents of an entry that starts executable with the program's icon: its Exec line holds
// the path quoted and escaped as the desktop entry format asks, so that spaces, quotes, "$", "%"
// or a backslash in the path can neither split it into arguments nor expand into anything else.
VOREL_EXPORT QByteArray entryContents(const QString &displayName, const QString &executable);

// Writes (atomically) or removes the user's entry; false when that failed.
VOREL_EXPORT bool writeUserEntry(const QString &name, const QString &displayName, const QString &executable);
VOREL_EXPORT bool removeUserEntry(const QString &name);

} // namespace TDC::Platform::Autostart
