#pragma once

#include "tandrelsynclib.h"

#include <QDate>
#include <QDateTime>

namespace TDC {

// The clock of the status chooser; tests put in one of their own.
class TANDREL_SYNC_EXPORT DateTimeProvider
{
public:
    virtual ~DateTimeProvider();
    virtual QDateTime currentDateTime() const;
    virtual QDate currentDate() const;
};

} // namespace TDC
