#pragma once

#include "tandrelpropagator.h"

namespace TDC {

// Deletes a file or folder on the server. Comes with its own change; until then
// the job fails its item.
class TANDREL_SYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // Deleting a file is one short request; a folder may take the server a while.
    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

public slots:
    void start() override;
};

} // namespace TDC
