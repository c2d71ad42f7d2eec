#pragma once

#include <QWebEnginePage>

namespace TDC {

// A page that never shows anything: whatever it is asked to load opens in the system browser.
class ExternalWebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    ExternalWebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;
};

} // namespace TDC
