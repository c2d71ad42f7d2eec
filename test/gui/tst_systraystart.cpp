#include "guitestsupport.h"
#include "systray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTest>

using namespace TDC;

namespace {

// A desktop panel's StatusNotifier watcher that answers whether it hosts items only when the
// test lets it: a panel busy with a call to the program answers so late.
class SlowWatcher : public QDBusVirtualObject
{
public:
    QList<QDBusMessage> pending;

    void answer(const QDBusConnection &connection, bool hosts)
    {
        for (const QDBusMessage &question : std::as_const(pending)) {
            connection.send(question.createReply(QVariant::fromValue(QDBusVariant(hosts))));
        }
        pending.clear();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        if (message.member() != QLatin1String("Get")) {
            return false;
        }
        pending.append(message);
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

// The desktop's notification service, which records the titles it was asked to show.
class Notifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList titles;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &title, const QString &, const QStringList &,
                const QVariantMap &, int)
    {
        titles.append(title);
        return uint(titles.size());
    }
};

// Counts the windows shown while it lives.
class ShowCounter : public QObject
{
public:
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QWindow *>(watched)) {
            ++shown;
        }
        return false;
    }
};

} // namespace

// The tray at the program's start, on a session bus of the test's own: nothing waits for the
// desktop's panel, and no window shows before the user opens one.
class TestSystrayStart : public QObject
{
    Q_OBJECT

    QDBusConnection _desktop = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
    SlowWatcher _watcher;
    Notifications _notifications;

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        QVERIFY2(_desktop.isConnected(), qPrintable(_desktop.lastError().message()));
        QVERIFY(_desktop.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        QVERIFY(_desktop.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &_watcher));
        QVERIFY(_desktop.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(_desktop.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &_notifications,
                                        QDBusConnection::ExportAllSlots));
    }

    void cleanupTestCase() { Systray::instance()->releaseWindow(); }

    // The tray is made at once while the panel does not answer; once it answers that it hosts
    // StatusNotifier items, messages go to the desktop's notification service.
    void testStartWaitsForNoPanel()
    {
        QElapsedTimer made;
        made.start();
        Systray *tray = Systray::instance();
        QVERIFY2(made.elapsed() < 5000, qPrintable(QStringLiteral("the tray took %1 ms").arg(made.elapsed())));
        QTRY_COMPARE(_watcher.pending.size(), 1);

        _watcher.answer(_desktop, true);
        QTest::qWait(0);
        QTRY_VERIFY(([tray, this] {
            tray->showMessage(QStringLiteral("\u00dcbersicht \U0001F389"), QStringLiteral("été"));
            QCoreApplication::processEvents();
            return !_notifications.titles.isEmpty();
        }()));
        QCOMPARE(_notifications.titles.first(), QStringLiteral("\u00dcbersicht \U0001F389"));
    }

    // Whether the desktop has a tray, which decides how the tray window shows, is told by the
    // bus without a question to the panel: a panel busy with a call to the program would answer
    // only after the bus's 25 s timeout, and the program would stand still meanwhile.
    void testTrayWithoutAskingThePanel()
    {
        const qsizetype asked = _watcher.pending.size();
        QElapsedTimer told;
        told.start();
        QVERIFY(!Systray::instance()->useNormalWindow());
        QVERIFY2(told.elapsed() < 5000, qPrintable(QStringLiteral("told after %1 ms").arg(told.elapsed())));
        QCOMPARE(_watcher.pending.size(), asked);
    }

    // The tray window is made hidden: nothing shows until the user opens it.
    void testTrayWindowMadeHidden()
    {
        ShowCounter counter;
        Systray::instance()->create();
        QTest::qWait(50);
        QCOMPARE(counter.shown, 0);
        const auto windows = QGuiApplication::topLevelWindows();
        for (const QWindow *window : windows) {
            QVERIFY2(!window->isVisible(), qPrintable(window->title()));
        }
        Systray::instance()->showWindow();
        QTRY_COMPARE(counter.shown, 1);
        Systray::instance()->hideWindow();
    }
};

QTEST_MAIN(TestSystrayStart)
#include "tst_systraystart.moc"
