#pragma once

#include <QObject>
#include <QUrl>

namespace TDC {

// Opens server files for local editing from "varenta://open" links. Not built yet: a request
// is logged and refused.
class EditLocallyManager : public QObject
{
    Q_OBJECT
public:
    static EditLocallyManager *instance();

public slots:
    void handleRequest(const QUrl &url);

private:
    explicit EditLocallyManager(QObject *parent = nullptr);
};

} // namespace TDC
