#include "tokenslots.h"

#include "clientsideencryption.h"

#include <QLoggingCategory>

#include <libp11.h>

namespace TDC {

QList<PKCS11_slot_st *> initializedTokenSlots(PKCS11_ctx_st *context, PKCS11_slot_st *slotArray, unsigned int count,
                                              const QLoggingCategory &category)
{
    QList<PKCS11_slot_st *> result;
    PKCS11_SLOT *slot = nullptr;
    for (unsigned int pass = 0; pass < count; ++pass) {
        slot = PKCS11_find_next_token(context, slotArray, count, slot);
        if (!slot || !slot->token) {
            break;
        }
        if (!slot->token->initialized) {
            qCDebug(category) << "Slot token is not initialized:" << slot->description;
            continue;
        }
        EncryptionHelper::logTokenSlot(category, slot);
        result.append(slot);
    }
    return result;
}

} // namespace TDC
