#pragma once

#include <QLabel>

namespace TDC {

// A label that looks and acts like a hyperlink: underlined in the link colour of the desktop's
// light or dark scheme, a pointing hand, and clicked on a left press. It opens nothing itself.
class LinkButton : public QLabel
{
    Q_OBJECT
public:
    explicit LinkButton(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    bool _busy = false;
};

} // namespace TDC
