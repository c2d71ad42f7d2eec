#include "externalwebenginepage.h"

#include "guiutility.h"

namespace TDC {

ExternalWebEnginePage::ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
}

bool ExternalWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType, bool)
{
    Utility::openBrowser(url);
    return false;
}

} // namespace TDC
