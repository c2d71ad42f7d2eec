#include "shotsupport.h"

#include <QApplication>
#include <QProcess>
#include <QRect>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace TDC::Test::Shots {

namespace {
    QString &outFolder()
    {
        static QString folder;
        return folder;
    }
} // namespace

void setOutFolder(const QString &folder)
{
    outFolder() = folder;
}

void fail(const QString &what)
{
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(what));
    std::exit(1);
}

void check(bool condition, const QString &what)
{
    if (!condition) {
        fail(what);
    }
}

void run(const QString &program, const QStringList &arguments)
{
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
    moveMouseTo(widget->mapToGlobal(rect.center()), false);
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
    check(QTest::qWaitForWindowExposed(window), QStringLiteral("a window was not shown"));
}

} // namespace TDC::Test::Shots
