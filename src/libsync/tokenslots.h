#pragma once

#include "tandrelsynclib.h"

#include <QList>

class QLoggingCategory;
struct PKCS11_ctx_st;
struct PKCS11_slot_st;

namespace TDC {

// The slots of an enumerated slot array that hold an initialised token, in the token
// library's order; each is logged (debug) in the category. An empty token is left out:
// it has nothing to offer, and the token library waits forever for a session on it.
TANDREL_SYNC_EXPORT QList<PKCS11_slot_st *> initializedTokenSlots(PKCS11_ctx_st *context, PKCS11_slot_st *slotArray,
                                                                  unsigned int count, const QLoggingCategory &category);

} // namespace TDC
