#pragma once

#include <QWebEngineUrlRequestInterceptor>

namespace TDC {

// Marks the embedded login's own loads (those no document started) as requests of the API, so
// that the server answers them as it answers its clients.
class WebViewPageUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};

} // namespace TDC
