#pragma once

#include <QLabel>
#include <QUrl>

namespace TDC {

// A label that looks like a link under the mouse and opens its URL (when valid) on a click.
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

    void setUrl(const QUrl &url) { _url = url; }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void setUnderlined(bool underlined);

    QUrl _url;
};

} // namespace TDC
