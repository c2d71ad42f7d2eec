#pragma once

// What a sync run must do with one item. The values are bits, but an item
// carries exactly one; they are written to the journal and compared across
// the libraries and plug-ins, so they never change.
namespace VorelEnums {

enum SyncInstructions {
    VOREL_INSTRUCTION_NONE = 0, // nothing to do
    VOREL_INSTRUCTION_EVAL = 1 << 0, // still to be evaluated
    VOREL_INSTRUCTION_REMOVE = 1 << 1, // remove the item on the other side
    VOREL_INSTRUCTION_RENAME = 1 << 2, // move the item to its rename target
    VOREL_INSTRUCTION_NEW = 1 << 3, // create the item on the other side
    VOREL_INSTRUCTION_CONFLICT = 1 << 4, // changed on both sides
    VOREL_INSTRUCTION_IGNORE = 1 << 5, // leave the item alone
    VOREL_INSTRUCTION_SYNC = 1 << 6, // copy the changed content across
    VOREL_INSTRUCTION_STAT_ERROR = 1 << 7, // the local entry could not be read
    VOREL_INSTRUCTION_ERROR = 1 << 8, // the item cannot be synced
    VOREL_INSTRUCTION_TYPE_CHANGE = 1 << 9, // a file became a folder or the other way round
    VOREL_INSTRUCTION_UPDATE_METADATA = 1 << 10, // only the journal record changes
    VOREL_INSTRUCTION_EVAL_RENAME = 1 << 11, // possibly a rename, still to be evaluated
    VOREL_INSTRUCTION_CASE_CLASH_CONFLICT = 1 << 12, // name differs from an existing one only in case
    VOREL_INSTRUCTION_UPDATE_VFS_METADATA = 1 << 13, // only the placeholder's metadata changes
    VOREL_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 1 << 14, // only the encrypted folder's metadata changes
};

} // namespace VorelEnums
