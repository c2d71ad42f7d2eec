#pragma once

#include "vfs_cfapi.h"

#include <QObject>

namespace TDC {

// The root object of the Cloud Files plug-in.
class CfApiVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsCfApi>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TandrelPluginFactory_iid FILE "vfsmetadata.json")
    Q_INTERFACES(TDC::PluginFactory)
};

} // namespace TDC
