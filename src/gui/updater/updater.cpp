/*
 * Builds the process-wide updater and the address it asks, and provides the version numbers that
 * updates are compared by. create() takes the address from checkUrl(), which joins the base
 * address with the items of checkQuery(). The test base address is read when checkUrl() runs, so
 * it must be set before the first create() to reach that updater.
 */
#include "updater.h"

#include "configfile.h"
#include "httplogger.h"
#include "nsisupdater.h"
#include "platform/installerlauncher.h"
#include "theme.h"
#include "version.h"

#include <QSysInfo>

#include <cstdio>

namespace TDC {

// The level is info by default, so the debug messages of the updater stay hidden until a logging
// rule enables them.
Q_LOGGING_CATEGORY(lcUpdater, "cirrane.gui.updater", QtInfoMsg)

namespace {
    Updater *theUpdater = nullptr;

    // The platform the server is to offer a release for: the installers' one where they run,
    // else the running one ("linux"), whose release the user installs on their own.
    QString releasePlatform()
    {
        return Platform::InstallerLauncher::runsInstallers() ? QStringLiteral("win32") : QSysInfo::kernelType();
    }

    QString &baseUrlForTesting()
    {
        static QString url;
        return url;
    }

    qint64 combine(int major, int minor, int patch, int build)
    {
        // Each part widened with its sign, shifted and or-ed in without a mask.
        const auto part = [](int value, int shift) { return quint64(qint64(value)) << shift; };
        return qint64(part(major, 56) | part(minor, 48) | part(patch, 40) | part(build, 0));
    }
} // namespace

Updater *Updater::create()
{
    if (theUpdater) {
        return theUpdater;
    }
    const QUrl url = checkUrl();
    qCDebug(lcUpdater) << HttpLogger::urlText(url);
    // Nothing is stored on failure, so a later call tries again. Once built, the updater keeps the
    // address, including the channel, that was current at this moment, until setCheckUrl()
    // replaces it.
    if (url.isEmpty()) {
        qCWarning(lcUpdater) << "Not a valid updater URL, will not do update check";
        return nullptr;
    }
    theUpdater = new NSISUpdater(url);
    return theUpdater;
}

void Updater::setBaseUrlForTesting(const QString &baseUrl)
{
    baseUrlForTesting() = baseUrl;
}

QUrl Updater::checkUrl()
{
    const QString base = baseUrlForTesting().isEmpty() ? Theme::instance()->updateCheckUrl() : baseUrlForTesting();
    QUrl url(base, QUrl::TolerantMode);
    if (!url.isValid() || url.host(QUrl::FullyDecoded) == QLatin1String(".")) {
        return {};
    }
    QUrlQuery query = checkQuery();
    if (Platform::InstallerLauncher::runsInstallers()) {
        query.addQueryItem(QStringLiteral("msi"), QStringLiteral("true"));
    }
    // Replaces a query that the base address may already carry.
    url.setQuery(query);
    return url;
}

QUrlQuery Updater::checkQuery()
{
    const auto *theme = Theme::instance();
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("version"), fullVersion()},
        {QStringLiteral("platform"), releasePlatform()},
        {QStringLiteral("osRelease"), QSysInfo::productType()},
        {QStringLiteral("osVersion"), QSysInfo::productVersion()},
        {QStringLiteral("kernelVersion"), QSysInfo::kernelVersion()},
        {QStringLiteral("oem"), theme->appShortName()},
        {QStringLiteral("buildArch"), QSysInfo::buildCpuArchitecture()},
        {QStringLiteral("currentArch"), QSysInfo::currentCpuArchitecture()},
        {QStringLiteral("versionsuffix"), theme->versionSuffix()},
        {QStringLiteral("channel"), ConfigFile().currentUpdateChannel()},
    });
    return query;
}

QString Updater::fullVersion()
{
    return QStringLiteral(TDC_VERSION "." QT_STRINGIFY(TDC_VERSION_BUILD));
}

qint64 Updater::currentVersionNumber()
{
    return combine(TDC_VERSION_MAJOR, TDC_VERSION_MINOR, TDC_VERSION_PATCH, TDC_VERSION_BUILD);
}

qint64 Updater::versionNumber(const QString &text)
{
    if (text.isEmpty()) {
        return 0;
    }
    int major = 0;
    int minor = 0;
    int patch = 0;
    int build = 0;
    const QByteArray latin1 = text.toLatin1();
    // Reading stops at the first mismatch and the remaining parts keep their 0: "3.12rc1" counts
    // as 3.12.0.0.
    std::sscanf(latin1.constData(), "%d.%d.%d.%d", &major, &minor, &patch, &build);
    return combine(major, minor, patch, build);
}

} // namespace TDC
