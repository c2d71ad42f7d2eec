#pragma once

#include "vfs_suffix.h"

#include <QObject>

namespace TDC {

// The root object of the suffix plug-in.
class SuffixVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsSuffix>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TandrelPluginFactory_iid FILE "vfsmetadata.json")
    Q_INTERFACES(TDC::PluginFactory)
};

} // namespace TDC
