#pragma once

#include "tandrelsynclib.h"

#include <QObject>

namespace TDC {

// The base of every request to the server.
class TANDREL_SYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    // The request time-out in seconds, process-wide; 0 means 300 s. Read from
    // "TANDREL_TIMEOUT" when the library is loaded; the GUI program sets it from the
    // "timeout" setting while it is still 0.
    static int httpTimeout;
};

} // namespace TDC
