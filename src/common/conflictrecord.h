#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QMetaType>

namespace TDC {

// A conflict or case-clash copy that the sync made, with the identity of the
// file it was made from.
class VOREL_EXPORT ConflictRecord
{
public:
    bool isValid() const { return !_path.isEmpty(); }

    // Path of the copy, UTF-8, relative to the sync folder.
    QByteArray _path;
    // Server file id of the file the copy was made from.
    QByteArray _baseFileId;
    // Modification time of the version the copy was made from; -1 when not set.
    qint64 _baseModtime = -1;
    QByteArray _baseEtag;
    // Path of the base file when the copy was made, UTF-8.
    QByteArray _basePath;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::ConflictRecord)
