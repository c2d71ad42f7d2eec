#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace TDC::Test {

// While it lives, the desktop's URL handler of the schemes ("http", "https" and "mailto" unless
// told otherwise): it records the URLs the program hands to the desktop, so nothing is launched.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    explicit UrlRecorder(const QStringList &schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                                        QStringLiteral("mailto")});
    ~UrlRecorder() override;

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }

private:
    QStringList _schemes;
};

} // namespace TDC::Test
