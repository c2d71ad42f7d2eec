#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace TDC {

// Deletes an item that lies inside an end-to-end encrypted folder.
class TANDREL_SYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT

public:
    using BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted;
};

} // namespace TDC
