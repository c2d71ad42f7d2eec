/*
 * Works on each request of the profile it is installed on, but sets the header only where the
 * initiator is empty.
 */
#include "webviewpageurlrequestinterceptor.h"

#include <QLoggingCategory>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcWizardWebiew)

void WebViewPageUrlRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (!info.initiator().isEmpty()) {
        return;
    }
    info.setHttpHeader("OCS-APIREQUEST", "true");
    qCDebug(lcWizardWebiew) << info.requestMethod() << "add extra header" << "OCS-APIREQUEST";
}

} // namespace TDC
