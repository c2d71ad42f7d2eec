#pragma once

#include "propagateupload.h"

namespace TDC {

// Uploads one large file in chunks of the second chunking protocol.
class TANDREL_SYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;

protected:
    void doStartUpload() override
    {
        abortAndFail(SyncFileItem::NormalError, tr("Uploading in chunks of the second protocol is not available yet"));
    }
};

} // namespace TDC
