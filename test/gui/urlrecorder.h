#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace TDC::Test {

// Records the URLs the program hands to the desktop for "http", "https" and "mailto" while
// it lives.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace TDC::Test
