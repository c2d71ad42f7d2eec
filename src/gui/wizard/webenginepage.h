#pragma once

#include <QWebEnginePage>

namespace TDC {

// The page of the embedded login: once the view loaded an https address, links to any scheme
// but "https" and the login callback "cr" are refused with a warning; links that ask for a new
// window go to the system browser.
class WebEnginePage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit WebEnginePage(QWebEngineProfile *profile, QObject *parent = nullptr);

    void setHttpsOnly(bool httpsOnly) { _httpsOnly = httpsOnly; }
    bool httpsOnly() const { return _httpsOnly; }

protected:
    QWebEnginePage *createWindow(QWebEnginePage::WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame) override;

private:
    void slotCertificateError(const QWebEngineCertificateError &error);

    bool _httpsOnly = false;
};

} // namespace TDC
