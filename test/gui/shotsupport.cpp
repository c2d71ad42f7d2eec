#include "shotsupport.h"
#include "windowwait.h"

#include <QApplication>
#include <QProcess>
#include <QRect>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace TDC::Test::Shots {

namespace {
    QString &outFolder()
    {
        static QString folder;
        return folder;
    }

    std::atomic<const char *> currentStep = "start-up";
    std::atomic<int> stepNumber = 0;
} // namespace

void setOutFolder(const QString &folder)
{
    outFolder() = folder;
}

void startWatchdog()
{
    const int limit = qEnvironmentVariableIntValue("TDC_SHOTS_STEP_LIMIT");
    std::thread([seconds = limit > 0 ? limit : 120] {
        for (;;) {
            const int seen = stepNumber;
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            if (stepNumber == seen) {
                // What the screen shows then, for the review of the failure.
                const QByteArray shot = outFolder().toLocal8Bit() + "/failure.png";
                const QByteArray command = "timeout 5 import -window root '" + shot + "'";
                std::system(command.constData());
                std::fprintf(stderr, "FAIL: the step \"%s\" still runs after %d s (screen in %s)\n",
                             currentStep.load(), seconds, shot.constData());
                std::_Exit(1);
            }
        }
    }).detach();
}

void step(const char *name)
{
    currentStep = name;
    ++stepNumber;
}

void fail(const QString &what)
{
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(what));
    // Straight out: the test server's threads and the windows are still up, and their
    // destructors must not get a chance to hold the failure up.
    std::_Exit(1);
}

void check(bool condition, const QString &what)
{
    if (!condition) {
        fail(what);
    }
}

void run(const QString &program, const QStringList &arguments)
{
    // What was sent to the window system, for the log of a run that fails later.
    std::fprintf(stderr, "run: %s %s\n", qPrintable(program), qPrintable(arguments.join(u' ')));
    if (QProcess::execute(program, arguments) != 0) {
        fail(program + u' ' + arguments.join(u' ') + QStringLiteral(" failed"));
    }
}

void moveMouseTo(const QPoint &globalPoint, bool andClick)
{
    QStringList arguments{QStringLiteral("mousemove"), QString::number(globalPoint.x()),
                          QString::number(globalPoint.y())};
    if (andClick) {
        arguments << QStringLiteral("click") << QStringLiteral("1");
    }
    run(QStringLiteral("xdotool"), arguments);
}

void click(QWidget *widget, QRect rect)
{
    if (rect.isNull()) {
        rect = widget->rect();
    }
    moveMouseTo(widget->mapToGlobal(rect.center()), true);
}

void hover(QWidget *widget, const QRect &rect)
{
    // A pointer already on the spot moves nowhere and the window sees no motion: a hover sent
    // again after a lost one passes one pixel beside it first.
    const QPoint target = widget->mapToGlobal(rect.center());
    moveMouseTo(target - QPoint(1, 0), false);
    moveMouseTo(target, false);
}

void keys(const QStringList &arguments)
{
    run(QStringLiteral("xdotool"), arguments);
}

void waitFor(const std::function<bool()> &condition, const QString &what, int timeout)
{
    check(QTest::qWaitFor(condition, timeout), QStringLiteral("timed out waiting for ") + what);
}

void whenReady(const std::function<bool()> &condition, const std::function<void()> &action)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, condition, action] {
        if (condition()) {
            timer->stop();
            timer->deleteLater();
            action();
        }
    });
    timer->start();
}

void repeatUntil(QObject *context, const std::function<bool()> &condition, const std::function<void()> &action)
{
    action();
    auto *timer = new QTimer(context);
    timer->setInterval(2000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, condition, action] {
        if (condition()) {
            timer->stop();
            timer->deleteLater();
        } else {
            action();
        }
    });
    timer->start();
}

void screenshot(const QString &name)
{
    QTest::qWait(400); // let the window system draw what Qt painted
    run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), outFolder() + u'/' + name});
    std::printf("screenshot %s\n", qPrintable(name));
    std::fflush(stdout);
}

void showAt(QWidget *window, int x, int y)
{
    window->move(x, y);
    window->show();
    window->raise();
    window->activateWindow();
    check(QTest::qWaitForWindowExposed(window, Test::windowWaitMs), QStringLiteral("a window was not shown"));
}

} // namespace TDC::Test::Shots
