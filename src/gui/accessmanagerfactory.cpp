/*
 * Creates the access manager under the caller's parent, with a disk cache in the user's cache
 * location that is a child of the manager.
 */
#include "accessmanagerfactory.h"

#include "accessmanager.h"

#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace TDC {

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

} // namespace TDC
