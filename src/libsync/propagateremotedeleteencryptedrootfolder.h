#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace TDC {

// Deletes the top folder of an end-to-end encrypted tree, after its nested items.
class TANDREL_SYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT

public:
    using BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted;
};

} // namespace TDC
