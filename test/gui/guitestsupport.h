#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QColor;
class QImage;
class QPointF;
class QRect;
class QQmlEngine;
class QQuickItem;
class QQuickView;
class QQuickWindow;
class QWidget;

namespace TDC::Test {

// Private HOME, XDG folders and runtime folder for this process, so that neither the real
// configuration nor another test's running instance is met.
void isolateGuiUserFolders();

// The GUI program of this build, for tests that run it as a child process.
QString programPath();

// Installs the English catalogue of this build as the program loads it at start-up (English
// falls back to it); false when it cannot be loaded.
bool installEnglishCatalogue();

// Where the usage events of a test's application or program go: the discard port on loopback,
// where nothing listens. Every configuration a GUI test writes names it, so that no test ever
// posts to the public collection host.
inline const QString unusedCollectorHost = QStringLiteral("127.0.0.1:9");
// The general section of such a configuration, followed by lines of that section (each ending
// in a line break).
QByteArray generalSettings(const QByteArray &lines = {});

// Stores secret in the session's keychain as the program's web-flow credentials of the account
// with that id read it.
bool storeAppPassword(const QUrl &url, const QString &user, const QString &id, const QByteArray &secret);

// Appends every warning of the engine to warnings, as long as receiver lives (tests fail on any).
void collectQmlWarnings(QQmlEngine *engine, QObject *receiver, QStringList *warnings);

// Presses the button with text on the next modal message box, once it is open; its whole text
// (informative text included) lands in boxText when given.
void pressOnNextMessageBox(const QString &buttonText, QString *boxText = nullptr);

// Hands the next modal widget to answer, once one is open, until answer returns true (it
// answered); answer closes the widget itself.
void answerNextModalWidget(const std::function<bool(QWidget *)> &answer);

// The visible top-level window with that title, or null.
QWidget *visibleWindow(const QString &title);

// Clicks owner's button whose text, without its mnemonic "&", is text; false when none is.
bool clickButton(const QWidget &owner, const QString &text);

// The texts of owner's labels, one a line.
QString labelTexts(const QWidget &owner);

// The child of owner with that object name; a missing one ends the run, naming it.
template <typename T>
T *child(const QObject &owner, const char *name)
{
    auto *found = owner.findChild<T *>(QLatin1String(name));
    if (!found) {
        qFatal("no child named %s", name);
    }
    return found;
}

// The items below item (at any depth) for which wanted is true, in tree order.
void collectItems(QQuickItem *item, const std::function<bool(QQuickItem *)> &wanted, QList<QQuickItem *> *found);
// The visible items below root with that object name.
QList<QQuickItem *> visibleNamed(QQuickItem *root, const QString &name);
// Whether item is made from the QML type of that name (a type of a QML file, "OpacityMask").
bool isQmlType(const QObject *item, const QString &typeName);
// The item that a property holding an item (an effect's "source") refers to.
QQuickItem *itemProperty(const QObject *owner, const char *name);
// Whether window's scene graph draws shader effects (masks, blur, shadows): the software
// renderer of the offscreen platform does not.
bool drawsEffects(QQuickWindow *window);
// The colour that shot, a grab of item's window, shows at point of item.
QColor shownColor(const QImage &shot, const QQuickItem *item, QPointF point);

// The contrast ratio of two colours (their alpha ignored) by relative luminance: 1 for the same
// luminance, 21 for black on white. Text reads from 4.5 on, icons and outlines from 3.
double contrastRatio(const QColor &first, const QColor &second);
// The highest contrast ratio of a pixel of image within rect against background: how well the
// text or icon drawn there stands out.
double highestContrast(const QImage &image, const QRect &rect, const QColor &background);
// How well an icon the program hands to QML stands out when drawn 24 pixels square on background:
// highestContrast of its pixels laid over it. "image://svgimage-custom-color/…" is drawn by the
// program's recolouring provider, any other address is read as it is ("qrc:", files).
double iconContrast(const QUrl &icon, const QColor &background);
// The same for an icon image a widget draws.
double iconContrast(const QImage &icon, const QColor &background);

// Closes a view without leaving textures behind: the scene graph deletes the textures of released
// images only at the end of its next frame, so the root goes first, the image cache is emptied and
// one more frame is drawn before the window itself is deleted.
struct QuickViewDeleter
{
    void operator()(QQuickView *view) const;
};
using QuickViewPtr = std::unique_ptr<QQuickView, QuickViewDeleter>;

// The same for an application window made from a QML file: the whole window goes, then the images
// its items left in the cache (Systray::releaseCachedImages).
struct QuickWindowDeleter
{
    void operator()(QQuickWindow *window) const;
};
using QuickWindowPtr = std::unique_ptr<QQuickWindow, QuickWindowDeleter>;

// Switches the desktop between dark and light through the application palette, as a desktop
// colour-scheme switch does; Theme reports darkModeChanged.
void setDarkMode(bool dark);

} // namespace TDC::Test
