/*
 * Checks the status value of a file: the word it gives for the socket API, its comparison, and its
 * passage through a queued signal. A status combines a tag with a shared flag, and both count for
 * the word and for equality. The small sender and receiver classes exist only for the signal test.
 */
#include "syncfilestatus.h"

#include <QSignalSpy>
#include <QTest>

using namespace TDC;

namespace {
class StatusSender : public QObject
{
    Q_OBJECT
signals:
    // The type is written with its namespace because moc records parameter types as they are
    // spelled, and the tests expect the metatype to be named TDC::SyncFileStatus.
    void statusChanged(const TDC::SyncFileStatus &status);
};

class StatusReceiver : public QObject
{
    Q_OBJECT
public:
    SyncFileStatus received;
public slots:
    void slotStatusChanged(const TDC::SyncFileStatus &status) { received = status; }
};
} // namespace

class TestSyncFileStatus : public QObject
{
    Q_OBJECT

private slots:
    void socketApiWords_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("sharedWord");

        // The shared flag adds "+SWM" to each word except NOP, which stays as it is.
        QTest::newRow("none") << int(SyncFileStatus::TagNone) << "NOP" << "NOP";
        QTest::newRow("syncing") << int(SyncFileStatus::TagSyncing) << "SYNC" << "SYNC+SWM";
        QTest::newRow("warning") << int(SyncFileStatus::TagWarning) << "IGNORE" << "IGNORE+SWM";
        QTest::newRow("up to date") << int(SyncFileStatus::TagUpToDate) << "OK" << "OK+SWM";
        QTest::newRow("error") << int(SyncFileStatus::TagError) << "ERROR" << "ERROR+SWM";
        QTest::newRow("excluded") << int(SyncFileStatus::TagExcluded) << "IGNORE" << "IGNORE+SWM";
    }
    void socketApiWords()
    {
        QFETCH(int, tag);
        QFETCH(QString, word);
        QFETCH(QString, sharedWord);

        SyncFileStatus status{SyncFileStatus::SyncFileStatusTag(tag)};
        QCOMPARE(status.toSocketAPIString(), word);
        status.setShared(true);
        QCOMPARE(status.toSocketAPIString(), sharedWord);
    }

    void equalityAndSet()
    {
        SyncFileStatus status;
        QCOMPARE(status, SyncFileStatus(SyncFileStatus::TagNone));
        status.setShared(true);
        QVERIFY(status != SyncFileStatus(SyncFileStatus::TagNone));

        // set() replaces only the tag. The shared flag set earlier survives both calls, hence
        // "OK+SWM".
        status.set(SyncFileStatus::TagSyncing);
        status.set(SyncFileStatus::TagUpToDate);
        QVERIFY(status.shared());
        QCOMPARE(status.tag(), SyncFileStatus::TagUpToDate);
        QCOMPARE(status.toSocketAPIString(), QStringLiteral("OK+SWM"));

        // Both tags give the word IGNORE, but the values remain different.
        QVERIFY(SyncFileStatus(SyncFileStatus::TagWarning) != SyncFileStatus(SyncFileStatus::TagExcluded));
    }

    void travelsThroughQueuedConnection()
    {
        QCOMPARE(QMetaType::fromType<SyncFileStatus>().name(), "TDC::SyncFileStatus");
        QVERIFY(QMetaType::fromType<SyncFileStatus>().isEqualityComparable());

        StatusSender sender;
        StatusReceiver receiver;
        connect(&sender, &StatusSender::statusChanged, &receiver, &StatusReceiver::slotStatusChanged,
                Qt::QueuedConnection);
        QSignalSpy spy(&sender, &StatusSender::statusChanged);

        SyncFileStatus status(SyncFileStatus::TagError);
        status.setShared(true);
        // A queued connection copies the argument and delivers it from the event loop, so the
        // receiver still holds its default value right after the emit. QTRY_COMPARE runs the loop
        // until the copy arrives.
        emit sender.statusChanged(status);
        QCOMPARE(receiver.received, SyncFileStatus());
        QTRY_COMPARE(receiver.received, status);
        QCOMPARE(spy.at(0).at(0).value<SyncFileStatus>(), status);
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatus)
#include "tst_syncfilestatus.moc"
