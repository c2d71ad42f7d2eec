/*
 * Runs pairs of SingleInstance objects under one name in one process, the first as the running
 * program and the second as a later start. Both live in the test thread, so sends go through a
 * worker thread while the test thread keeps handling events for the receiver. Each test uses a
 * name of its own, so its lock and socket do not meet those of another test.
 */
#include "guitestsupport.h"
#include "singleinstance.h"
#include "testutils.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>

using namespace TDC;

class TestSingleInstance : public QObject
{
    Q_OBJECT

    // Sends from another thread, as a second process would, while this one serves.
    static bool sendFromAnotherThread(SingleInstance &sender, const QByteArray &message, int timeoutMs = 5000)
    {
        // The lambda captures by reference, which holds because this function does not return
        // before the future has finished.
        auto future = QtConcurrent::run([&] { return sender.sendMessage(message, timeoutMs); });
        // Waiting in result() at once would keep this thread from handling events, so the receiver
        // could not react while the sender waits.
        while (!future.isFinished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return future.result();
    }

private slots:
    void initTestCase() { Test::isolateGuiUserFolders(); }

    void testFirstIsPrimaryAndReceivesMessages()
    {
        SingleInstance first(QStringLiteral("tdc-first"));
        // Order decides the roles: the first object built under a name is primary, the second
        // finds it taken.
        SingleInstance second(QStringLiteral("tdc-first"));
        QVERIFY(first.isPrimaryInstance());
        QVERIFY(!second.isPrimaryInstance());
        QCOMPARE(first.runtimeFolder(), qEnvironmentVariable("XDG_RUNTIME_DIR"));

        QSignalSpy received(&first, &SingleInstance::messageReceived);
        const QByteArray message = "MSG_PARSEOPTIONS:/usr/bin/program|--logwindow|";
        QVERIFY(sendFromAnotherThread(second, message));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toByteArray(), message);
        QVERIFY2(!first.sendMessage("x"), "the primary instance has no one to send to");
    }

    // A sender that asks waits for the answer, given whenever the first instance has it; a
    // sender gone before the answer, or one that only delivered, leaves nothing behind.
    void testRequestWaitsForTheAnswer()
    {
        SingleInstance first(QStringLiteral("tdc-answer"));
        SingleInstance second(QStringLiteral("tdc-answer"));
        QList<quint64> ids;
        connect(&first, &SingleInstance::messageReceived, this, [&](const QByteArray &message, quint64 id) {
            ids.append(id);
            if (message == "late") {
                // With first as context object the timer cannot fire after it is destroyed; id is
                // copied, as the handler has returned by then.
                QTimer::singleShot(200, &first, [&first, id] { first.answer(id, "Übersicht 日本語 🎉"); });
            } else if (message == "now") {
                first.answer(id, QByteArray());
            }
        });
        const auto ask = [&](const QByteArray &message, int answerTimeoutMs) {
            auto future = QtConcurrent::run([&] { return second.request(message, answerTimeoutMs); });
            while (!future.isFinished()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            return future.result();
        };
        QCOMPARE(ask("late", 5000), std::optional<QByteArray>(QByteArray("Übersicht 日本語 🎉")));
        // An empty answer differs from none: here the optional holds an empty array, while "never"
        // gives nullopt after 300 ms.
        QCOMPARE(ask("now", 5000), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(ask("never", 300), std::nullopt);
        // The last id belongs to "never", whose sender has given up, the first to "late", already
        // answered. Neither call may disturb the exchange that follows.
        first.answer(ids.last(), "too late");
        first.answer(ids.first(), "twice");
        // sendMessage does not wait for an answer, yet the handler schedules one. This is the
        // fourth id, after late, now and never; the wait of 300 ms outlasts the 200 ms timer.
        QVERIFY(sendFromAnotherThread(second, "late"));
        QCOMPARE(ids.size(), 4);
        QTest::qWait(300); // the late answer finds its sender gone
    }

    void testSendingFailsWhenNoOneListens()
    {
        auto first = std::make_unique<SingleInstance>(QStringLiteral("tdc-gone"));
        SingleInstance second(QStringLiteral("tdc-gone"));
        QVERIFY(!second.isPrimaryInstance());
        // second had to be built while first held the name, or it would be primary itself.
        first.reset();
        QVERIFY(!sendFromAnotherThread(second, "MSG_SHOWMAINDIALOG", 500));
    }

    void testOversizedMessageIsNotAcknowledged()
    {
        SingleInstance first(QStringLiteral("tdc-big"));
        SingleInstance second(QStringLiteral("tdc-big"));
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        // One byte over the limit is the smallest size that must fail; no signal means it is not
        // delivered cut short either.
        QVERIFY(!sendFromAnotherThread(second, QByteArray(SingleInstance::MaximumMessageSize + 1, 'x'), 500));
        QCOMPARE(received.size(), 0);
    }

    // A crashed instance leaves its lock and socket file behind; the next start takes over.
    void testLeftoversOfADeadInstanceAreTakenOver()
    {
        QProcess dead;
        dead.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(dead.waitForStarted());
        // Read while the process runs, since processId() gives 0 once it has ended.
        const auto deadId = dead.processId();
        dead.kill();
        QVERIFY(dead.waitForFinished());
        const auto folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QFile lock(folder + QStringLiteral("/tdc-stale.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The id names an ended process on this very host, which is what makes the lock stale.
        lock.write(QByteArray::number(deadId) + "\ntst_singleinstance\n" + QSysInfo::machineHostName().toUtf8() + '\n');
        lock.close();
        QFile socket(folder + QStringLiteral("/tdc-stale.socket"));
        QVERIFY(socket.open(QIODevice::WriteOnly));
        socket.close();

        SingleInstance first(QStringLiteral("tdc-stale"));
        QVERIFY(first.isPrimaryInstance());
        SingleInstance second(QStringLiteral("tdc-stale"));
        QSignalSpy received(&first, &SingleInstance::messageReceived);
        // Being primary is not enough: a delivered message shows that the socket's path was taken
        // over too.
        QVERIFY(sendFromAnotherThread(second, "MSG_SHOWMAINDIALOG"));
        QTRY_COMPARE(received.size(), 1);
    }

    // A runtime folder others may enter is not used for the lock and the socket.
    void testRuntimeFolderOthersMayEnterIsAvoided()
    {
        QTemporaryDir open;
        QVERIFY(QFile::setPermissions(open.path(), QFile::Permissions(0x7777)));
        // Set before the instance is built, so that it meets the open folder when it chooses.
        Test::EnvironmentGuard runtime("XDG_RUNTIME_DIR", open.path().toLocal8Bit());
        SingleInstance instance(QStringLiteral("tdc-open"));
        QVERIFY(instance.isPrimaryInstance());
        QVERIFY(instance.runtimeFolder() != open.path());
        QVERIFY(!QFile::exists(open.path() + QStringLiteral("/tdc-open.lock")));
        const auto permissions = QFileInfo(instance.runtimeFolder()).permissions();
        QCOMPARE(permissions & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther), QFile::Permissions());
    }
};

// The tests need an event loop but no window system.
QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
