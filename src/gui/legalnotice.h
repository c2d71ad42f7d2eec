#pragma once

#include <QDialog>

#include <memory>

namespace TDC {

// The legal notice: the rights statements, the licence and the build's about details, with
// links coloured for the light or dark palette that open in the browser.
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    struct Ui;

    explicit LegalNotice(QWidget *parent = nullptr);
    ~LegalNotice() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    std::unique_ptr<Ui> _ui;
};

} // namespace TDC
