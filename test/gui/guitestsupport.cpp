#include "guitestsupport.h"

#include "creds/keychainscope.h"
#include "programsecrets.h"
#include "abstractcredentials.h"
#include "application.h"
#include "creds/systemkeychainstore.h"
#include "svgimageprovider.h"
#include "systray.h"
#include "testutils.h"
#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QColor>
#include <QEventLoop>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRect>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

namespace {

// On a display, the display's GL driver stays loaded until the process ends. The GL library
// unloads it when the display connection closes, and the driver's own variables go with it: the
// blocks they still point at would look leaked to the leak check at exit, with stacks that point
// into no module. Loading the driver once more, never to be unloaded, keeps those variables.
[[maybe_unused]] const bool glDriverKept = [] {
#ifdef TDC_GL_DRIVER
    if (qEnvironmentVariableIsSet("DISPLAY") && qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("offscreen")) {
        return dlopen(TDC_GL_DRIVER, RTLD_LAZY | RTLD_NODELETE) != nullptr;
    }
#endif
    return false;
}();

} // namespace

namespace TDC::Test {

void isolateGuiUserFolders()
{
    isolateUserFolders();
    static QTemporaryDir runtime(QDir::tempPath() + QStringLiteral("/tdc-runtime-XXXXXX"));
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
}

bool installEnglishCatalogue()
{
    static QTranslator catalogue;
    if (catalogue.isEmpty() && !catalogue.load(QStringLiteral("client_en_GB"), applicationTrPath())) {
        return false;
    }
    return QCoreApplication::installTranslator(&catalogue);
}

void collectItems(QQuickItem *item, const std::function<bool(QQuickItem *)> &wanted, QList<QQuickItem *> *found)
{
    const auto children = item->childItems();
    for (auto *child : children) {
        if (wanted(child)) {
            found->append(child);
        }
        collectItems(child, wanted, found);
    }
}

QList<QQuickItem *> visibleNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collectItems(root, [&name](QQuickItem *item) { return item->objectName() == name && item->isVisible(); }, &found);
    return found;
}

bool isQmlType(const QObject *item, const QString &typeName)
{
    return item && QString::fromLatin1(item->metaObject()->className()).startsWith(typeName + QStringLiteral("_QMLTYPE_"));
}

QQuickItem *itemProperty(const QObject *owner, const char *name)
{
    return qobject_cast<QQuickItem *>(owner->property(name).value<QObject *>());
}

bool drawsEffects(QQuickWindow *window)
{
    return window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software;
}

QColor shownColor(const QImage &shot, const QQuickItem *item, QPointF point)
{
    const QPointF pixel = item->mapToScene(point) * shot.devicePixelRatio();
    return shot.pixelColor(int(pixel.x()), int(pixel.y()));
}

namespace {
    double relativeLuminance(const QColor &color)
    {
        const auto linear = [](float channel) {
            return channel <= 0.03928f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        const auto rgb = color.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    }
} // namespace

double contrastRatio(const QColor &first, const QColor &second)
{
    const double one = relativeLuminance(first);
    const double other = relativeLuminance(second);
    return (std::max(one, other) + 0.05) / (std::min(one, other) + 0.05);
}

double highestContrast(const QImage &image, const QRect &rect, const QColor &background)
{
    double highest = 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            highest = std::max(highest, contrastRatio(image.pixelColor(x, y), background));
        }
    }
    return highest;
}

double iconContrast(const QImage &icon, const QColor &background)
{
    if (icon.isNull()) {
        return 1;
    }
    QImage canvas(icon.size(), QImage::Format_ARGB32);
    canvas.fill(background);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, icon);
    painter.end();
    return highestContrast(canvas, canvas.rect(), background);
}

double iconContrast(const QUrl &icon, const QColor &background)
{
    const QSize size(24, 24);
    // The colour follows a "#", which a URL would take for its fragment: the provider is handed
    // the address as text, as QML hands it.
    const QString recoloured = QStringLiteral("image://svgimage-custom-color/");
    const QString address = icon.toString();
    if (address.startsWith(recoloured)) {
        QSize original;
        return iconContrast(Ui::SvgImageProvider().requestImage(address.mid(recoloured.size()), &original, size), background);
    }
    QImageReader reader(icon.scheme() == QLatin1String("qrc") ? u':' + icon.path() : icon.toLocalFile());
    reader.setScaledSize(size);
    return iconContrast(reader.read(), background);
}

void QuickViewDeleter::operator()(QQuickView *view) const
{
    // Delegates still being created in the window's idle time (a busy machine leaves some
    // for later frames) are finished first: an engine torn down under a running incubation
    // leaves the half-made items and their images behind.
    if (auto *controller = view->engine()->incubationController()) {
        while (controller->incubatingObjectCount() > 0) {
            controller->incubateFor(100);
        }
    }
    view->setSource(QUrl());
    view->releaseResources();
    view->grabWindow();
    delete view;
}

void QuickWindowDeleter::operator()(QQuickWindow *window) const
{
    if (auto *engine = qmlEngine(window); engine && engine->incubationController()) {
        while (engine->incubationController()->incubatingObjectCount() > 0) {
            engine->incubationController()->incubateFor(100);
        }
    }
    // The window goes as a whole: its QML context ends first, so no binding of an item meets a
    // sibling that is gone already, and no popup's item is deleted twice.
    window->releaseResources();
    window->grabWindow();
    delete window;
    Systray::releaseCachedImages();
}

QString programPath()
{
    return qEnvironmentVariable("TDC_BIN_DIR") + QStringLiteral("/varenta_solvane_kesh");
}

QByteArray generalSettings(const QByteArray &lines)
{
    return "[General]\nanalyticsCollectorHost=" + unusedCollectorHost.toLatin1() + '\n' + lines + '\n';
}

bool storeAppPassword(const QUrl &url, const QString &user, const QString &id, const QByteArray &secret)
{
    return storeProgramAppPassword(keychainConfigurationFolder(), url, user, id, secret);
}

void setDarkMode(bool dark)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::Base, dark ? QColor(0x18, 0x18, 0x18) : QColor(0xff, 0xff, 0xff));
    QApplication::setPalette(palette);
}

void answerNextModalWidget(const std::function<bool(QWidget *)> &answer)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto *widget = QApplication::activeModalWidget();
        if (widget && answer(widget)) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

void pressOnNextMessageBox(const QString &buttonText, QString *boxText)
{
    answerNextModalWidget([buttonText, boxText](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box) {
            return false;
        }
        if (boxText) {
            *boxText = box->text();
        }
        for (auto *button : box->buttons()) {
            if (button->text().remove(u'&') == buttonText) {
                button->click();
                return true;
            }
        }
        return false;
    });
}

QWidget *visibleWindow(const QString &title)
{
    const auto widgets = QApplication::topLevelWidgets();
    const auto found = std::find_if(widgets.cbegin(), widgets.cend(),
        [&](const QWidget *widget) { return widget->isVisible() && widget->windowTitle() == title; });
    return found == widgets.cend() ? nullptr : *found;
}

bool clickButton(const QWidget &owner, const QString &text)
{
    const auto buttons = owner.findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            button->click();
            return true;
        }
    }
    return false;
}

QString labelTexts(const QWidget &owner)
{
    QStringList texts;
    const auto labels = owner.findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        texts += label->text();
    }
    return texts.join(QLatin1Char('\n'));
}

void collectQmlWarnings(QQmlEngine *engine, QObject *receiver, QStringList *warnings)
{
    QObject::connect(engine, &QQmlEngine::warnings, receiver, [warnings](const QList<QQmlError> &errors) {
        for (const auto &error : errors) {
            *warnings << error.toString();
        }
    });
}

} // namespace TDC::Test
