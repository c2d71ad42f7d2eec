#pragma once

#include "abstractcredswizardpage.h"

namespace TDC {

class TandrelWizard;

// The browser sign-in (login flow v2). Not built yet: the page says so, cannot be completed and
// makes no credentials.
class Flow2AuthCredsPage : public AbstractCredentialsWizardPage
{
    Q_OBJECT
public:
    explicit Flow2AuthCredsPage(TandrelWizard *wizard);

    int nextId() const override;
    bool isComplete() const override { return false; }
    AbstractCredentials *createCredentials() const override { return nullptr; }
    // The sign-in is not built: nothing to mark or to poll.
    void setConnected() { }

public slots:
    void slotPollNow() { }
    void slotStyleChanged() { }

signals:
    void connectToTDUrl(const QString &url);

private:
    TandrelWizard *_wizard;
};

} // namespace TDC
