#pragma once

#include "vorelexport.h"

#include <QObject>

// Enumerations shared by the lower library, the sync library and the plug-ins.
// Registered with the meta-object system so that log lines show key names.
namespace VorelEnums {
Q_NAMESPACE_EXPORT(VOREL_EXPORT)

// The kind of a synced entry. The values are stored in the journal.
enum ItemType {
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    // A placeholder whose content is not local.
    ItemTypeVirtualFile = 4,
    // A placeholder marked for download.
    ItemTypeVirtualFileDownload = 5,
    // A local file marked to become a placeholder.
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
};
Q_ENUM_NS(ItemType)

} // namespace VorelEnums
