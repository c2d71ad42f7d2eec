/*
 * Declares the QML type behind a date field, whose date and bounds can each be read and written as
 * a QDate or as milliseconds, and the date also as text. These are views of the same three stored
 * dates, so writing one form changes the others and their signals are sent together. validDate has
 * no setter, as it follows from the date and the bounds.
 */
#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace TDC::Quick {

// The value of a date field: a date, its text in the user's short date format (with a
// four-digit year) and its milliseconds, and whether it lies within optional bounds.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qint64 dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qint64 minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qint64 maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    explicit DateFieldBackend(QObject *parent = nullptr);

    QDate date() const { return _date; }
    qint64 dateMsecs() const;
    QString dateString() const;
    QDate minimumDate() const { return _minimumDate; }
    qint64 minimumDateMsecs() const;
    QDate maximumDate() const { return _maximumDate; }
    qint64 maximumDateMsecs() const;
    bool validDate() const;

    // The formats the text is written and read in.
    QString dateFormat() const { return _dateFormat; }
    QString leadingZeroDateFormat() const { return _leadingZeroDateFormat; }

public slots:
    void setDate(const QDate &date);
    void setDateMsecs(qint64 dateMsecs);
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qint64 minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qint64 maximumDateMsecs);

signals:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    // Sent after a change of the date or of a bound, even when the answer stays the same.
    void validDateChanged();

private:
    // The one place that changes _date after construction. A setter that bypassed it would leave
    // bindings on the text or milliseconds stale.
    void storeDate(const QDate &date);
    // The bound must be _minimumDate or _maximumDate, and the two signals must belong to that same
    // bound, since they are emitted as given.
    void storeBound(QDate *bound, const QDate &value, void (DateFieldBackend::*dateSignal)(),
                    void (DateFieldBackend::*msecsSignal)());

    // Today by the local clock, so a new field is valid until a bound excludes it.
    QDate _date = QDate::currentDate();
    // A default QDate is invalid, which validDate() takes as no limit on that side.
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    // Differs from _dateFormat only where that has a single-letter month.
    QString _leadingZeroDateFormat;
};

} // namespace TDC::Quick
