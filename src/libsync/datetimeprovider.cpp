/*
 * Answers time queries from the system clock through virtual methods that a subclass can override.
 */
#include "datetimeprovider.h"

namespace TDC {

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

} // namespace TDC
