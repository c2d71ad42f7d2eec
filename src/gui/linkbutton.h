#pragma once

#include <QLabel>

namespace TDC {

// A label that looks and acts like a hyperlink: underlined in the link colour of the desktop's
// light or dark scheme, a pointing hand, and clicked on a left press, or by Space or Enter once
// Tab has reached it, which the style marks. It opens nothing itself.
class LinkButton : public QLabel
{
    Q_OBJECT
public:
    explicit LinkButton(QWidget *parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    bool _busy = false;
};

} // namespace TDC
