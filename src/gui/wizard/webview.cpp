#include "webview.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcWizardWebiew, "cirrane.gui.wizard.webview", QtInfoMsg)

WebView::WebView(QWidget *parent)
    : QWidget(parent)
{
}

void WebView::setUrl(const QUrl &url)
{
    qCWarning(lcWizardWebiew) << "The embedded login page is not built yet; cannot show"
                              << url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

} // namespace TDC
