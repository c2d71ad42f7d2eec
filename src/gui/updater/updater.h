#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

// Keeps the installed client current: asks the update server whether a newer client exists,
// downloads its installer and runs it. Every version comparison of the updater compares
// version numbers: major << 56 | minor << 48 | patch << 40 | build, as signed 64-bit numbers.
class Updater : public QObject
{
    Q_OBJECT
public:
    // The process-wide updater, built on first use; null when the check address is not valid.
    static Updater *create();

    // The address of the update check with its query; empty when the base address is not valid.
    // Where the platform runs the client's installers the query ends with "msi=true".
    static QUrl checkUrl();
    // The query items that describe this client: its version, the platform whose release it
    // wants ("win32" where installers run, else the running one, "linux"), the system, the
    // architectures and the update channel.
    static QUrlQuery checkQuery();
    // "major.minor.patch.build" of this client.
    static QString fullVersion();
    static qint64 currentVersionNumber();
    // Reads "%d.%d.%d.%d" from the start of text; parts not read count as 0.
    static qint64 versionNumber(const QString &text);

    // For tests only: checks go to this base address instead of the built-in one (an empty
    // text restores the built-in one).
    static void setBaseUrlForTesting(const QString &baseUrl);

    // Starts a check at once.
    virtual void startUpdateCheck() = 0;
    // Starts a check when the state of the update allows one.
    virtual void backgroundCheckForUpdate() = 0;
    // Handles an installer that an earlier run downloaded; true would end the start-up.
    virtual bool handleStartup() = 0;

protected:
    Updater() = default;
};

} // namespace TDC
