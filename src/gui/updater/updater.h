#pragma once

#include <QObject>

namespace TDC {

// Checks for, downloads and installs client updates. This platform's packages are updated
// by the system, so there is no update URL and create gives no updater.
class Updater : public QObject
{
    Q_OBJECT
public:
    // The process-wide updater, or null when no update URL is configured.
    static Updater *create();

    // True when a downloaded update is about to be installed and the program must end.
    virtual bool handleStartup() = 0;

protected:
    using QObject::QObject;
};

} // namespace TDC
