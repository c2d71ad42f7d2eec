/*
 * Checks how the bandwidth manager shares upload and download limits among the transfers
 * registered with it. The tests set a limit on the propagator, call switchingTimerExpired() so
 * that the manager takes it over, and then call absoluteLimitTimerExpired() to hand out one round
 * of quota. Both timer slots are called directly, so nearly all tests run without waiting.
 * Changing a limit without the switch has no effect yet, which is why the order of these calls
 * matters.
 */
#include "account.h"
#include "bandwidthmanager.h"
#include "journalfixture.h"
#include "propagatedownload.h"
#include "propagateupload.h"
#include "tandrelpropagator.h"
#include "testutils.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace TDC;

namespace {

struct Fixture
{
    Fixture()
        : journal(journals.openJournal())
        , propagator(Account::create(), QStringLiteral("/sync"), QStringLiteral("/"), journal.get(), blackList)
    {
    }

    // An open device with data left to send.
    std::unique_ptr<UploadDevice> device()
    {
        auto result = std::make_unique<UploadDevice>(QStringLiteral("/sync/f"), 0, 1000000, &manager());
        result->open(QIODevice::ReadOnly);
        return result;
    }

    BandwidthManager &manager() { return propagator._bandwidthManager; }

    // The members are declared in the order they are needed: the propagator receives the journal
    // and the blacklist, so it is built last and destroyed first.
    Test::JournalFixture journals;
    std::unique_ptr<SyncJournalDb> journal;
    QSet<QString> blackList;
    TandrelPropagator propagator;
};

} // namespace

class TestBandwidthManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Test::isolateUserFolders(); }

    void uploadQuotaIsSplitEvenly()
    {
        Fixture fixture;
        fixture.propagator._uploadLimit = 100000;
        fixture.manager().switchingTimerExpired();
        std::vector<std::unique_ptr<UploadDevice>> devices;
        for (int i = 0; i < 3; ++i) {
            devices.push_back(fixture.device());
            // The device was made after the switch and is limited from the start, so a new
            // transfer does not have to wait for the next switch.
            QVERIFY(devices.back()->isBandwidthLimited());
            QVERIFY(!devices.back()->isChoked());
            QCOMPARE(devices.back()->bandwidthQuota(), 0); // nothing until the next tick
        }
        fixture.manager().absoluteLimitTimerExpired();
        for (const auto &device : devices) {
            // 100000 / 3 is 33333 in whole numbers; the remainder of 1 is not given to anyone.
            QCOMPARE(device->bandwidthQuota(), 33333);
        }

        // A destroyed device leaves the list: the others share the limit.
        devices.pop_back();
        fixture.manager().absoluteLimitTimerExpired();
        // 100000 / 2 is 50000. Quota left from the last round is replaced: adding to it would give
        // 83333.
        QCOMPARE(devices.front()->bandwidthQuota(), 50000);
    }

    void downloadQuotaIsSplitEvenly()
    {
        Fixture fixture;
        fixture.propagator._downloadLimit = 90000;
        fixture.manager().switchingTimerExpired();
        GETFileJob first(fixture.propagator.account(), QStringLiteral("a"), nullptr, {}, {}, 0);
        GETFileJob second(fixture.propagator.account(), QStringLiteral("b"), nullptr, {}, {}, 0);
        // Download jobs are registered by hand here, while the upload devices get the manager in
        // their constructor. The jobs are never started; only their limit and quota are looked at.
        fixture.manager().registerDownloadJob(&first);
        fixture.manager().registerDownloadJob(&second);
        QVERIFY(first.isBandwidthLimited());
        fixture.manager().absoluteLimitTimerExpired();
        QCOMPARE(first.bandwidthQuota(), 45000);
        QCOMPARE(second.bandwidthQuota(), 45000);

        fixture.manager().unregisterDownloadJob(&second);
        fixture.manager().unregisterDownloadJob(&second); // twice is harmless
        fixture.manager().absoluteLimitTimerExpired();
        // The whole limit goes to the remaining job, and its unused 45000 from before is not
        // added.
        QCOMPARE(first.bandwidthQuota(), 90000);
    }

    // Zero and negative values both mean that there is no limit. The quota then stays at 0, which
    // does no harm because the device is not marked as limited.
    void noLimitHandsOutNothing_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
    }

    void noLimitHandsOutNothing()
    {
        QFETCH(int, limit);
        Fixture fixture;
        fixture.propagator._uploadLimit = limit;
        fixture.manager().switchingTimerExpired();
        auto device = fixture.device();
        QVERIFY(!device->isBandwidthLimited());
        fixture.manager().absoluteLimitTimerExpired();
        QCOMPARE(device->bandwidthQuota(), 0);
    }

    void limitsSetAfterConstructionApplyOnTheFirstTurn()
    {
        Fixture fixture;
        fixture.propagator._uploadLimit = 50000;
        fixture.propagator._downloadLimit = 70000;
        // The constructor only queues the first switch, so limits set right after it are still
        // picked up in the first turn of the event loop.
        QCOMPARE(fixture.manager().currentUploadLimit(), 0);
        QCoreApplication::processEvents(); // the queued switch
        QCOMPARE(fixture.manager().currentUploadLimit(), 50000);
        QCOMPARE(fixture.manager().currentDownloadLimit(), 70000);
    }

    void switchingLimitsReleasesAndLimitsTransfers()
    {
        Fixture fixture;
        fixture.propagator._uploadLimit = 50000;
        fixture.manager().switchingTimerExpired();
        auto device = fixture.device();
        // Stands for a device that was stopped while limited. Lifting the limit has to clear this
        // state and also emit readyRead, or its reader would have no reason to try again.
        device->setChoked(true);
        QSignalSpy readyRead(device.get(), &QIODevice::readyRead);

        fixture.propagator._uploadLimit = 0;
        fixture.manager().switchingTimerExpired();
        QVERIFY(!device->isBandwidthLimited());
        QVERIFY(!device->isChoked());
        QVERIFY(readyRead.wait(1000)); // asked to read again

        fixture.propagator._uploadLimit = 50000;
        fixture.manager().switchingTimerExpired();
        QVERIFY(device->isBandwidthLimited());
    }

    void finishedDeviceIgnoresQuota()
    {
        Fixture fixture;
        fixture.propagator._uploadLimit = 1000;
        fixture.manager().switchingTimerExpired();
        // Position and size are both 0, so there is nothing left to read and a share would be
        // wasted on it.
        UploadDevice device(QStringLiteral("/sync/f"), 0, 0, &fixture.manager()); // nothing to send
        device.open(QIODevice::ReadOnly);
        fixture.manager().absoluteLimitTimerExpired();
        QCOMPARE(device.bandwidthQuota(), 0);
    }

    // The device was given a pointer to the manager, which goes away with the fixture. Its
    // destructor runs afterwards and must not use that pointer to sign off.
    void deviceOutlivingItsManager()
    {
        auto fixture = std::make_unique<Fixture>();
        auto device = fixture->device();
        fixture.reset();
        device.reset(); // must not touch the manager
    }
};

QTEST_GUILESS_MAIN(TestBandwidthManager)
#include "tst_bandwidthmanager.moc"
