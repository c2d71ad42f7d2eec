#pragma once

#include "tandrelpropagator.h"

#include <deque>

namespace TDC {

// Uploads a batch of small files in one request. Comes with its own change; until
// then it fails its items.
class TANDREL_SYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT

public:
    BulkPropagatorJob(TandrelPropagator *propagator, const std::deque<SyncFileItemPtr> &items);

    const std::deque<SyncFileItemPtr> &items() const { return _items; }

public slots:
    bool scheduleSelfOrChild() override;

private:
    std::deque<SyncFileItemPtr> _items;
};

} // namespace TDC
