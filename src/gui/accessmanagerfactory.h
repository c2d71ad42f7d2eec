#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace TDC {

// Gives the tray's QML engine the program's own access manager, so that every image or
// resource the QML fetches over the network goes out as the program's requests do and is kept
// in the per-user disk cache.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace TDC
