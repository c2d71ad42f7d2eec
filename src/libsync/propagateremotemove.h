#pragma once

#include "tandrelpropagator.h"

namespace TDC {

// Moves a file or folder on the server. Comes with its own change; until then
// the job fails its item.
class TANDREL_SYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A folder move changes the paths of everything below it.
    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

public slots:
    void start() override;
};

} // namespace TDC
