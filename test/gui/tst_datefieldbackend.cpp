// The date field's backend under the locale and time zone that ctest sets for the process
// (en_US east of UTC, and de_DE west of it).
#include "datefieldbackend.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using TDC::Quick::DateFieldBackend;

// Checks how the backend converts between dates, text and milliseconds, when it calls a date
// valid, and which signals it sends in which order. Each test makes a backend of its own, so no
// date or bound carries over to the next. The expected texts depend on the system locale's name,
// and the tests that hold for certain locales only skip themselves elsewhere. The signal test
// alone uses the members: it connects the backend's signals to record(), which appends their names
// to the list that _order points to.
class TestDateFieldBackend : public QObject
{
    Q_OBJECT

    QString localeName() const { return QLocale::system().name(); }

private slots:
    void testFormats()
    {
        DateFieldBackend backend;
        const QMap<QString, QPair<QString, QString>> expected{
            {QStringLiteral("en_US"), {QStringLiteral("M/d/yyyy"), QStringLiteral("MM/d/yyyy")}},
            {QStringLiteral("de_DE"), {QStringLiteral("dd.MM.yyyy"), QStringLiteral("dd.MM.yyyy")}},
        };
        // For another locale value() would give two empty strings, and the comparisons would fail
        // because of the environment, not the backend.
        if (!expected.contains(localeName())) {
            QSKIP("run with LC_ALL=en_US.UTF-8 or de_DE.UTF-8");
        }
        QCOMPARE(backend.dateFormat(), expected.value(localeName()).first);
        QCOMPARE(backend.leadingZeroDateFormat(), expected.value(localeName()).second);
        QCOMPARE(backend.date(), QDate::currentDate());
    }

    void testTextRoundTrip()
    {
        DateFieldBackend backend;
        backend.setDate(QDate(2025, 3, 4));
        const QString text = localeName() == QLatin1String("de_DE") ? QStringLiteral("04.03.2025") : QStringLiteral("3/4/2025");
        QCOMPARE(backend.dateString(), text);
        // A different date in between makes sure that the last checks see the parsed text, not the
        // date set above.
        backend.setDate(QDate(2000, 1, 1));
        backend.setDateString(text);
        QCOMPARE(backend.date(), QDate(2025, 3, 4));
        QVERIFY(backend.validDate());
    }

    void testLeadingZeroTextAndGarbage()
    {
        if (localeName() != QLatin1String("en_US")) {
            QSKIP("the leading-zero format differs from the date format under en_US only");
        }
        DateFieldBackend backend;
        // Only MM/d/yyyy reads a two-digit month with d/M's single-digit day.
        backend.setDateString(QStringLiteral("03/4/2025"));
        QCOMPARE(backend.date(), QDate(2025, 3, 4));
        // The spy starts after the readable text, so it counts only the step from a valid date to
        // none.
        QSignalSpy valid(&backend, &DateFieldBackend::validDateChanged);
        backend.setDateString(QStringLiteral("next tuesday"));
        QVERIFY(!backend.date().isValid());
        QVERIFY(!backend.validDate());
        QCOMPARE(valid.size(), 1);
    }

    void testSignalOrder()
    {
        DateFieldBackend backend;
        QStringList order;
        for (const char *signal : {"dateChanged", "dateMsecsChanged", "dateStringChanged", "validDateChanged",
                                   "minimumDateChanged", "minimumDateMsecsChanged", "maximumDateChanged",
                                   "maximumDateMsecsChanged"}) {
            const QString name = QString::fromLatin1(signal);
            // indexOfSignal() wants the signature, so "dateChanged" is looked up as
            // "dateChanged()". A signal that the backend lacks gives -1 and fails the test here.
            const int index = backend.metaObject()->indexOfSignal((name + QStringLiteral("()")).toLatin1());
            QVERIFY(index >= 0);
            // Connecting by meta-method lets one slot serve all eight signals. The index stored in
            // _names is the one that senderSignalIndex() reports in record().
            connect(&backend, backend.metaObject()->method(index), this, metaObject()->method(metaObject()->indexOfSlot("record()")));
            _names.insert(index, name);
        }
        _order = &order;
        backend.setDate(QDate(2030, 1, 2));
        // Setting the same date again must send nothing: the list below holds the four signals
        // once.
        backend.setDate(QDate(2030, 1, 2));
        QCOMPARE(order, QStringList({"dateChanged", "dateMsecsChanged", "dateStringChanged", "validDateChanged"}));
        order.clear();
        backend.setMinimumDate(QDate(2029, 1, 1));
        backend.setMaximumDate(QDate(2031, 1, 1));
        // validDateChanged follows each new bound although 2 January 2030 lies within both, so it
        // asks listeners to read validDate again and does not mean that the value flipped.
        QCOMPARE(order, QStringList({"minimumDateChanged", "minimumDateMsecsChanged", "validDateChanged",
                                     "maximumDateChanged", "maximumDateMsecsChanged", "validDateChanged"}));
        _order = nullptr;
    }

    void testBounds()
    {
        DateFieldBackend backend;
        backend.setDate(QDate(2025, 3, 4));
        // The upper bound is inclusive: 4 March passes with a maximum of 4 March, 5 March does
        // not.
        backend.setMaximumDate(QDate(2025, 3, 4));
        QVERIFY(backend.validDate());
        backend.setDate(QDate(2025, 3, 5));
        QVERIFY(!backend.validDate());
        backend.setMaximumDate({});
        // A lower bound on the epoch's day is no bound; the next day is.
        backend.setDate(QDate(1960, 1, 1));
        backend.setMinimumDate(QDate(1970, 1, 1));
        QVERIFY(backend.validDate());
        backend.setMinimumDate(QDate(1970, 1, 2));
        QVERIFY(!backend.validDate());
    }

    void testMillisecondsByZone()
    {
        DateFieldBackend backend;
        // 23:30 UTC is the next or the same local day depending on the zone; the date is the UTC one.
        const QDateTime lateUtc(QDate(2025, 3, 4), QTime(23, 30), QTimeZone::utc());
        backend.setDateMsecs(lateUtc.toMSecsSinceEpoch());
        QCOMPARE(backend.date(), QDate(2025, 3, 4));
        // The time of day is dropped: 23:30 goes in and midnight UTC comes back, 84600000 ms less.
        QCOMPARE(backend.dateMsecs(), QDateTime(QDate(2025, 3, 4), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());
        // The bounds take the local day of the instant.
        backend.setMaximumDateMsecs(lateUtc.toMSecsSinceEpoch());
        // One hour east of UTC the instant is already 00:30 on 5 March, so the bound is 5 March
        // there; west of UTC it stays 4 March.
        QCOMPARE(backend.maximumDate(), lateUtc.toLocalTime().date());
        backend.setMinimumDateMsecs(lateUtc.toMSecsSinceEpoch());
        QCOMPARE(backend.minimumDate(), lateUtc.toLocalTime().date());
    }

public slots:
    // Qt Test runs private slots as tests, so this slot is public to stay out of the run. Sender
    // and receiver share a thread, so it is called during the emission and the names keep the
    // order of the signals.
    void record()
    {
        if (_order) {
            *_order << _names.value(senderSignalIndex());
        }
    }

private:
    QHash<int, QString> _names;
    // Points to a list local to testSignalOrder(); while it is null, record() drops what it
    // receives.
    QStringList *_order = nullptr;
};

QTEST_MAIN(TestDateFieldBackend)
#include "tst_datefieldbackend.moc"
