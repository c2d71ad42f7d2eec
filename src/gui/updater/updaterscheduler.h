#pragma once

#include <QObject>
#include <QUrl>

namespace TDC {

// Checks for updates periodically. Nothing is checked yet, as there is no updater to ask.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    explicit UpdaterScheduler(QObject *parent = nullptr);

signals:
    void updaterAnnouncement(const QString &title, const QString &message, const QUrl &webUrl);
    void requestRestart();
};

} // namespace TDC
