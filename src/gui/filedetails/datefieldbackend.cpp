/*
 * Keeps the date, text, milliseconds and bounds of a date field in step. The date and the bounds
 * are stored as QDate, and the text and milliseconds are computed from them on each read. The date
 * setters end in storeDate() and the bound setters in storeBound(); both ignore an equal value and
 * otherwise emit the signals of the properties that depend on it. A date outside the bounds is
 * stored all the same, and validDate() reports it.
 */
#include "datefieldbackend.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace TDC::Quick {

namespace {
    // Midnight in UTC gives a day the same number in every time zone: the second day of the epoch
    // is 86400000 everywhere.
    qint64 startOfDayUtcMsecs(const QDate &date)
    {
        return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
    }

    // The bounds are taken as local days, unlike the date itself.
    QDate localDate(qint64 msecs)
    {
        // At UTC+2, local midnight is 22:00 UTC of the day before, so reading such a bound as UTC
        // would give the wrong day.
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).date();
    }

    // A bound on or before the epoch counts as no bound.
    bool isEffectiveBound(const QDate &bound)
    {
        // A bound set from 0 milliseconds therefore has no effect: it lands on the epoch's first
        // day or, west of UTC, on the day before, and neither is above 0.
        return bound.isValid() && startOfDayUtcMsecs(bound) > 0;
    }
} // namespace

DateFieldBackend::DateFieldBackend(QObject *parent)
    : QObject(parent)
{
    _dateFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    // The lookarounds accept exactly two y's: "dd/MM/yy" becomes "dd/MM/yyyy", while a four-digit
    // year is left alone. With two digits the century would be lost when the text is read back.
    const QRegularExpressionMatch twoYears = QRegularExpression(QStringLiteral("(?<!y)y{2}(?!y)")).match(_dateFormat);
    if (twoYears.hasMatch()) {
        _dateFormat.replace(twoYears.capturedStart(), twoYears.capturedLength(), QStringLiteral("yyyy"));
    }
    // Copied after the year is widened, so both formats have four year digits. "d/M/yyyy" gives
    // "d/MM/yyyy"; a format that already has "MM" stays as it is.
    _leadingZeroDateFormat = _dateFormat;
    const QRegularExpressionMatch oneMonth =
        QRegularExpression(QStringLiteral("(?<!M)M{1}(?!M)")).match(_leadingZeroDateFormat);
    if (oneMonth.hasMatch()) {
        _leadingZeroDateFormat.replace(oneMonth.capturedStart(), oneMonth.capturedLength(), QStringLiteral("MM"));
    }
}

qint64 DateFieldBackend::dateMsecs() const
{
    return startOfDayUtcMsecs(_date);
}

QString DateFieldBackend::dateString() const
{
    return QLocale::system().toString(_date, _dateFormat);
}

qint64 DateFieldBackend::minimumDateMsecs() const
{
    return startOfDayUtcMsecs(_minimumDate);
}

qint64 DateFieldBackend::maximumDateMsecs() const
{
    return startOfDayUtcMsecs(_maximumDate);
}

// Both bounds are inclusive: a date equal to either one is valid.
bool DateFieldBackend::validDate() const
{
    return _date.isValid() && !(isEffectiveBound(_minimumDate) && _date < _minimumDate)
        && !(isEffectiveBound(_maximumDate) && _date > _maximumDate);
}

void DateFieldBackend::storeDate(const QDate &date)
{
    if (_date == date) {
        return;
    }
    _date = date;
    emit dateChanged();
    emit dateMsecsChanged();
    emit dateStringChanged();
    emit validDateChanged();
}

void DateFieldBackend::setDate(const QDate &date)
{
    storeDate(date);
}

void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    if (dateMsecs == this->dateMsecs()) {
        return;
    }
    // The time of day is dropped: 90000000 falls on the epoch's second day and reads back as
    // 86400000.
    storeDate(QDateTime::fromMSecsSinceEpoch(dateMsecs, QTimeZone::utc()).date());
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    const QLocale locale = QLocale::system();
    QDate date = locale.toDate(dateString, _dateFormat);
    if (!date.isValid()) {
        date = locale.toDate(dateString, _leadingZeroDateFormat);
    }
    // Text that neither format can read stores an invalid date, which turns validDate() false
    // instead of keeping the old date.
    storeDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    storeBound(&_minimumDate, minimumDate, &DateFieldBackend::minimumDateChanged,
               &DateFieldBackend::minimumDateMsecsChanged);
}

void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    // Writing back the value just read must not reach localDate(): west of UTC, midnight UTC is
    // still the evening before, and the bound would slip by a day.
    if (minimumDateMsecs != this->minimumDateMsecs()) {
        setMinimumDate(localDate(minimumDateMsecs));
    }
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    storeBound(&_maximumDate, maximumDate, &DateFieldBackend::maximumDateChanged,
               &DateFieldBackend::maximumDateMsecsChanged);
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (maximumDateMsecs != this->maximumDateMsecs()) {
        setMaximumDate(localDate(maximumDateMsecs));
    }
}

// The new bound is in place before the first signal, so handlers already read it.
void DateFieldBackend::storeBound(QDate *bound, const QDate &value, void (DateFieldBackend::*dateSignal)(),
                                  void (DateFieldBackend::*msecsSignal)())
{
    if (*bound == value) {
        return;
    }
    *bound = value;
    emit(this->*dateSignal)();
    emit(this->*msecsSignal)();
    emit validDateChanged();
}

} // namespace TDC::Quick
