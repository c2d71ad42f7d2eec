#pragma once

#include <QWizardPage>

namespace TDC {

class AbstractCredentials;

// A wizard page on which the user signs in; it makes the credentials the account gets.
class AbstractCredentialsWizardPage : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

    // New credentials from what the page holds; the caller owns them. Null when the page has none.
    virtual AbstractCredentials *createCredentials() const = 0;
};

} // namespace TDC
