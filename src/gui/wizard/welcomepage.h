#pragma once

#include <QWizardPage>

class QPushButton;

namespace TDC {

class SlideShow;
class TandrelWizard;

// The brand picture with its caption in a slide show and a "Log in" button leading to the server
// address page. The wizard registers it as its first page but starts behind it.
class WelcomePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit WelcomePage(TandrelWizard *wizard);

    void initializePage() override;
    int nextId() const override { return _nextPage; }
    // Makes "Log in" the default button and gives it the keyboard focus.
    void focusLoginButton();

    SlideShow *slideShow() const { return _slideShow; }

private:
    TandrelWizard *_wizard;
    int _nextPage;
    SlideShow *_slideShow;
    QPushButton *_prevButton;
    QPushButton *_nextButton;
    QPushButton *_loginButton;
};

} // namespace TDC
