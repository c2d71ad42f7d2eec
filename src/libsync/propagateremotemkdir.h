#pragma once

#include "tandrelpropagator.h"

namespace TDC {

// Creates a folder on the server. Comes with its own change; until then the job
// fails its item.
class TANDREL_SYNC_EXPORT PropagateRemoteMkdir : public PropagateItemJob
{
    Q_OBJECT

public:
    using PropagateItemJob::PropagateItemJob;

    // A file of the same name on the server is deleted first.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }
    bool deleteExisting() const { return _deleteExisting; }

    bool isLikelyFinishedQuickly() override { return true; }

public slots:
    void start() override;

private:
    bool _deleteExisting = false;
};

} // namespace TDC
