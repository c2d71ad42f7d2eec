// Calls queued to an object of another thread with handedOver: the function runs there with
// what the caller wrote before the call, a call that is dropped destroys what it carries, and
// what the function wrote is seen where it is destroyed.
// The ThreadSanitizer build (scripts/tsan.sh) runs this test too and fails it on a race between
// the caller's writes and the function's reads.
#include "threadhandover.h"

#include <QProcess>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

using namespace TDC;

class TestThreadHandOver : public QObject
{
    Q_OBJECT

private slots:
    // A worker queues many calls to an object of the test's thread, each with data it has
    // just written; every call runs there and reads what the worker wrote.
    void callsRunOnTheReceiversThreadWithTheCallersData()
    {
        QObject receiver;
        QList<int> seen;
        QList<bool> onReceiverThread;
        QThread worker;
        connect(
            &worker, &QThread::started, &worker,
            [&] {
                for (int i = 0; i < 100; ++i) {
                    auto data = std::make_shared<std::vector<int>>(4, i);
                    QMetaObject::invokeMethod(&receiver, handedOver([data, &seen, &onReceiverThread, &receiver] {
                                                  onReceiverThread << (QThread::currentThread() == receiver.thread());
                                                  seen << data->at(2);
                                              }),
                                              Qt::QueuedConnection);
                }
                worker.quit();
            },
            Qt::DirectConnection);
        // No wait for the worker's end first: that would order its writes before the calls.
        worker.start();
        QTRY_COMPARE(seen.size(), 100);
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(seen.at(i), i);
        }
        QVERIFY(!onReceiverThread.contains(false));
        QVERIFY(worker.wait(10000));
    }

    // A call whose receiver goes before it runs is destroyed unrun, with what it carries.
    void droppedCallDestroysWhatItCarries()
    {
        auto carried = std::make_shared<int>(1);
        bool ran = false;
        {
            QThread idle; // never started: nothing runs the receiver's calls
            QObject receiver;
            receiver.moveToThread(&idle);
            QVERIFY(QMetaObject::invokeMethod(&receiver, handedOver([carried, &ran] { ran = true; }),
                                              Qt::QueuedConnection));
            QCOMPARE(carried.use_count(), 2);
        }
        QVERIFY(!ran);
        QCOMPARE(carried.use_count(), 1);
    }

    // What the function wrote where it ran is seen where Qt destroys it: after a blocking call
    // that is the caller's thread, which drops Qt's last reference to the call once it is
    // woken. The function carries the only reference to its data, so the data goes with it.
    void functionDestroyedOnTheCallersThreadAfterItRan()
    {
        QThread worker;
        QObject receiver;
        receiver.moveToThread(&worker);
        worker.start();
        for (int i = 0; i < 20; ++i) {
            auto data = std::make_shared<std::vector<int>>();
            std::weak_ptr<std::vector<int>> watched = data;
            QVERIFY(QMetaObject::invokeMethod(&receiver, handedOver([data = std::move(data), i] { data->assign(64, i); }),
                                              Qt::BlockingQueuedConnection));
            QVERIFY(watched.expired());
        }
        worker.quit();
        QVERIFY(worker.wait(10000));
    }

    // Starting a child process leaves the starting thread's hand-overs as they were: a call it
    // queues afterwards runs with what it wrote before the start.
    void handOverAfterStartingAChildProcess()
    {
        QThread worker;
        QObject receiver;
        receiver.moveToThread(&worker);
        worker.start();
        // Written once the worker runs, so that only the hand-over orders it before the call.
        auto data = std::make_shared<std::vector<int>>(4, 7);
        QProcess child;
        child.start(QStringLiteral("/bin/true"), {});
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        int seen = 0;
        QVERIFY(QMetaObject::invokeMethod(&receiver, handedOver([data, &seen] { seen = data->at(2); }),
                                          Qt::BlockingQueuedConnection));
        QCOMPARE(seen, 7);
        worker.quit();
        QVERIFY(worker.wait(10000));
    }
};

QTEST_GUILESS_MAIN(TestThreadHandOver)
#include "tst_threadhandover.moc"
