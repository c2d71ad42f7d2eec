// The tray window opened from a real tray icon on a virtual X display, with trayer as the
// system tray once at the top and once at the bottom of the screen: the window lies right
// beside the icon, on the panel's side, off the panel and inside the screen. Screenshots of the
// whole screen land in TDC_SCREENSHOT_DIR for review; any engine warning fails.
#include "folderfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "systray.h"
#include "windowwait.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

using namespace TDC;

namespace {
// The gap the window keeps from the panel, a few pixels.
constexpr int nearGap = 12;
} // namespace

class TestTrayPlacement : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    QStringList _warnings;

    static void saveShot(const QString &name)
    {
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QTest::qWait(300); // the X server has drawn the frame before the screen is taken
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + u'/' + name + QStringLiteral(".png")));
        }
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            QSKIP("The tray icon needs an X display with a system tray");
        }
        _folderMan = Test::setUpFolderProcess();
        _folderMan->setSyncEnabled(false);
        Test::collectQmlWarnings(Systray::instance()->engine(), this, &_warnings);
        Systray::instance()->create();
        QVERIFY(Systray::instance()->window());
    }

    void cleanup()
    {
        const QStringList warnings = std::exchange(_warnings, {});
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void cleanupTestCase()
    {
        Systray::instance()->releaseWindow();
        _folderMan.reset();
    }

    void windowAtTheIcon_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::newRow("top panel") << QStringLiteral("top");
        QTest::newRow("bottom panel") << QStringLiteral("bottom");
    }

    void windowAtTheIcon()
    {
        QFETCH(QString, edge);
        QProcess trayer;
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), edge, QStringLiteral("--align"), QStringLiteral("right"),
                      QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--widthtype"),
                      QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200"),
                      QStringLiteral("--transparent"), QStringLiteral("false")});
        QVERIFY2(trayer.waitForStarted(), "trayer could not be started");
        auto stopTrayer = qScopeGuard([&trayer] {
            trayer.terminate();
            trayer.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);

        auto *tray = Systray::instance();
        QVERIFY(!tray->useNormalWindow());
        tray->show();
        auto hideIcon = qScopeGuard([tray] { tray->hide(); });
        // trayer's panel: 200 by 24 pixels in the screen's corner; the icon is in it once trayer
        // has embedded it and the icon's window knows its place.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const bool top = edge == QLatin1String("top");
        const QRect panel(screen.right() - 199, top ? 0 : screen.bottom() - 23, 200, 24);
        QTRY_VERIFY_WITH_TIMEOUT(panel.contains(tray->geometry()), 15000);
        const QRect icon = tray->geometry();

        tray->showWindow();
        QQuickWindow *window = tray->window();
        QVERIFY(QTest::qWaitForWindowExposed(window, Test::windowWaitMs));
        // Closed in the row before while it had the focus, the window hears of that loss of
        // focus only now; it stays open for it.
        QTest::qWait(600);
        QVERIFY2(tray->isOpen() && window->isVisible(), "the window closed itself right after it was opened");
        const QRect placed = window->geometry();
        saveShot(QStringLiteral("tray-window-%1-panel").arg(edge));
        tray->hideWindow();

        const QByteArray where = QStringLiteral("icon %1,%2 %3x%4, window %5,%6 %7x%8")
                                     .arg(icon.x()).arg(icon.y()).arg(icon.width()).arg(icon.height())
                                     .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())
                                     .toUtf8();
        QVERIFY2(window->screen()->availableGeometry().contains(placed), where.constData());
        QVERIFY2(!placed.intersects(panel), where.constData());
        // On the panel's side, a few pixels from it, and across the icon's column.
        const int gap = top ? placed.top() - panel.bottom() : panel.top() - placed.bottom();
        QVERIFY2(gap > 0 && gap <= nearGap, where.constData());
        QVERIFY2(placed.left() <= icon.center().x() && icon.center().x() <= placed.right(), where.constData());
    }
};

QTEST_MAIN(TestTrayPlacement)
#include "trayplacement.moc"
