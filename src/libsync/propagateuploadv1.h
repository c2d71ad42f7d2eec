#pragma once

#include "propagateupload.h"

namespace TDC {

// Uploads one file whole or in chunks of the first chunking protocol.
class TANDREL_SYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT

public:
    using PropagateUploadFileCommon::PropagateUploadFileCommon;
};

} // namespace TDC
