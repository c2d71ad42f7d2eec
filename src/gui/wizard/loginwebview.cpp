#include "loginwebview.h"

#include "installlayout.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QVBoxLayout>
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

    // The page where the web engine is missing: it tells the user instead of staying blank.
    class UnavailableLoginWebView : public LoginWebView
    {
    public:
        explicit UnavailableLoginWebView(QWidget *parent)
            : LoginWebView(parent)
        {
            auto *label = new QLabel(tr("The login page cannot be shown: the web engine it needs could not be loaded. "
                                        "Please reinstall the program."),
                this);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignCenter);
            auto *layout = new QVBoxLayout(this);
            layout->addWidget(label);
        }

        void setUrl(const QUrl &) override { }
    };
} // namespace

LoginWebView *LoginWebView::create(QWidget *parent)
{
    // In the program's own library folder (beside it in the build tree); never looked up in the
    // library path.
    return createFrom(InstallLayout::ofRunningProgram().privateLibrary(QStringLiteral("libvarenta_solvane_keshwebview.so")),
                      parent);
}

LoginWebView *LoginWebView::createFrom(const QString &libraryFile, QWidget *parent)
{
    using Create = LoginWebView *(*)(QWidget *);
    makeGlobalShareContext();
    // The library stays loaded when this object goes: its pages may outlive it.
    QLibrary library(libraryFile);
    const auto create = reinterpret_cast<Create>(library.resolve("tdcCreateLoginWebView"));
    if (!create) {
        qCWarning(lcLoginWebView) << "The web login cannot be shown:" << library.errorString();
        return new UnavailableLoginWebView(parent);
    }
    return create(parent);
}

} // namespace TDC
