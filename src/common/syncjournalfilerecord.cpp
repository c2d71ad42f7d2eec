#include "syncjournalfilerecord.h"

#include "utility.h"

#include <algorithm>

namespace TDC {

QDateTime SyncJournalFileRecord::modDateTime() const
{
    return Utility::qDateTimeFromTime_t(_modtime);
}

QByteArray SyncJournalFileRecord::numericFileId() const
{
    const auto firstNonDigit = std::find_if(_fileId.cbegin(), _fileId.cend(),
                                            [](char c) { return c < '0' || c > '9'; });
    return _fileId.left(firstNonDigit - _fileId.cbegin());
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize && lhs._remotePerm == rhs._remotePerm
        && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace TDC
