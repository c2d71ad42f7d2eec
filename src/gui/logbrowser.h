#pragma once

#include <QDialog>

namespace TDC {

// The small "Log Output" window: switches logging to the temporary log folder on or off and
// opens that folder. It shows no log lines itself.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;

public slots:
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace TDC
