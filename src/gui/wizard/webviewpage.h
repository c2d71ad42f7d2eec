#pragma once

#include "abstractcredswizardpage.h"

namespace TDC {

class TandrelWizard;

// The embedded web sign-in. Not built yet: the page says so, cannot be completed and makes no
// credentials.
class WebViewPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit WebViewPage(TandrelWizard *wizard);

    int nextId() const override;
    bool isComplete() const override { return false; }
    AbstractCredentials *createCredentials() const override { return nullptr; }
    // The sign-in is not built: nothing to mark or to poll.
    void setConnected() { }

public slots:
    void slotPollNow() { }

signals:
    void connectToTDUrl(const QString &url);

private:
    TandrelWizard *_wizard;
};

} // namespace TDC
