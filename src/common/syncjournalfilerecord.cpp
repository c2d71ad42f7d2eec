/*
 * Derives values from a journal record and compares records. changeTimeToRecord makes the stamp
 * that changeTimeSettles later holds against a file's current change time.
 */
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
    // The scan stops at the first non-digit: "00123abc" gives "00123", and an id starting with a
    // letter gives an empty result.
    const auto firstNonDigit = std::find_if(_fileId.cbegin(), _fileId.cend(),
                                            [](char c) { return c < '0' || c > '9'; });
    return _fileId.left(firstNonDigit - _fileId.cbegin());
}

std::chrono::nanoseconds SyncJournalFileRecord::unsettledWindow = std::chrono::seconds(2);

qint64 SyncJournalFileRecord::changeTimeToRecord(qint64 modtimeNs, qint64 ctimeNs, qint64 examinedAt)
{
    // Stored as unknown, such a time later lets changeTimeSettles accept any file.
    if (ctimeNs <= 0) {
        return unknownChangeTime;
    }
    const qint64 latest = std::max(modtimeNs, ctimeNs);
    // With a 2 s window and examinedAt at 10 s, a latest time of 8 s is still unsettled, while 7 s
    // keeps ctimeNs.
    return latest >= examinedAt - unsettledWindow.count() ? unsettledChangeTime : ctimeNs;
}

bool SyncJournalFileRecord::changeTimeSettles(qint64 localChangeTime) const
{
    if (_localChangeTime == unknownChangeTime) {
        return true; // a record of an older version: its size and time are all it has
    }
    return _localChangeTime != unsettledChangeTime && _localChangeTime == localChangeTime;
}

bool operator==(const SyncJournalFileRecord &lhs, const SyncJournalFileRecord &rhs)
{
    return lhs._path == rhs._path && lhs._inode == rhs._inode && lhs._modtime == rhs._modtime
        && lhs._type == rhs._type && lhs._etag == rhs._etag && lhs._fileId == rhs._fileId
        && lhs._fileSize == rhs._fileSize && lhs._remotePerm == rhs._remotePerm
        && lhs._ignoredChildrenRemote == rhs._ignoredChildrenRemote && lhs._checksumHeader == rhs._checksumHeader;
}

} // namespace TDC
