#pragma once

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>

namespace TDC {

// Runs the automatic update checks: one shortly after start, then one per configured interval,
// each only when the configuration allows checks. It relays the updater's notification and
// restart request, so the application connects them without knowing the updater.
class UpdaterScheduler : public QObject
{
    Q_OBJECT
public:
    // The first check follows after firstCheckDelay.
    explicit UpdaterScheduler(QObject *parent = nullptr, std::chrono::milliseconds firstCheckDelay = std::chrono::seconds(3));

    // The interval of the repeating check timer.
    std::chrono::milliseconds checkInterval() const;

signals:
    void updaterAnnouncement(const QString &title, const QString &msg, const QUrl &webUrl);
    void requestRestart();

private slots:
    void slotTimerFired();

private:
    // The configured interval, cut to what the timer holds.
    static std::chrono::milliseconds configuredInterval();

    QTimer _updateCheckTimer;
};

} // namespace TDC
