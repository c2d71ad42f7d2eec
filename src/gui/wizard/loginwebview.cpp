#include "loginwebview.h"

#include "guisetup.h"

#include <QGuiApplication>
#include <QLibrary>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QtGui/private/qopenglcontext_p.h>

namespace TDC {

Q_LOGGING_CATEGORY(lcLoginWebView, "cirrane.gui.wizard.webview", QtInfoMsg)

namespace {
    // The web engine draws through contexts shared with the application's global OpenGL context
    // and wants it before it loads. Where Qt Quick draws with OpenGL, the application made it at
    // its start (Qt::AA_ShareOpenGLContexts); where Qt Quick draws in software, nothing needed
    // OpenGL before the first login page.
    void makeGlobalShareContext()
    {
        if (qt_gl_global_share_context()) {
            return;
        }
        auto *context = new QOpenGLContext(qApp);
        context->create();
        qt_gl_set_global_share_context(context);
        QObject::connect(context, &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
    }
} // namespace

LoginWebView *LoginWebView::create(QWidget *parent)
{
    using Create = LoginWebView *(*)(QWidget *);
    makeGlobalShareContext();
    // Beside the program, as its other libraries are; never looked up in the library path.
    static QLibrary library(GuiSetup::programDirectory() + QStringLiteral("/libvarenta_solvane_keshwebview.so"));
    const auto create = reinterpret_cast<Create>(library.resolve("tdcCreateLoginWebView"));
    if (!create) {
        qCWarning(lcLoginWebView) << "The web login cannot be shown:" << library.errorString();
        return nullptr;
    }
    return create(parent);
}

} // namespace TDC
