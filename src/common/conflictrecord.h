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
    // ETag of the server's version that took the base's place when the copy was made: the
    // version the copy conflicts with, which the base keeps through a rename on the server.
    // Empty when not known (records of older journals, copies made by another device).
    QByteArray _downloadedEtag;
};

} // namespace TDC

Q_DECLARE_METATYPE(TDC::ConflictRecord)
