#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>

namespace TDC {

// Watches local files that another program held open during a sync and reports each one once,
// at the first check that finds it free (or gone), so that its folder can be synced again.
// The check runs every 20 seconds for the object's whole life.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds checkInterval {20000};

    explicit LockWatcher(QObject *parent = nullptr);

    void addFile(const QString &path);

public slots:
    void checkFiles();

signals:
    void fileUnlocked(const QString &path);

private:
    QSet<QString> _watchedPaths;
    QTimer _timer {this};
};

} // namespace TDC
