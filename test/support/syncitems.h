#pragma once

#include "syncfileitem.h"

namespace TDC::Test {

// An item as discovery hands it to the propagator: its path is also its original path,
// with a fixed modification time and ETag.
inline SyncFileItemPtr makeItem(const QString &path, VorelEnums::SyncInstructions instruction,
                                SyncFileItem::Direction direction = SyncFileItem::Down,
                                VorelEnums::ItemType type = VorelEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_modtime = 1700000000;
    item->_etag = "etag";
    return item;
}

} // namespace TDC::Test
