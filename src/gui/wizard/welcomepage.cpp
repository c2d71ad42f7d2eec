/*
 * Lays out the slide show above the login button and wires them up. The constructor builds all
 * widgets once, while the picture is added in initializePage, when the wizard enters the page. A
 * click on the button sets the next page and then advances the wizard, which learns its target
 * through nextId.
 */
#include "welcomepage.h"

#include "buttonstyle.h"
#include "slideshow.h"
#include "tandrelwizard.h"
#include "theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace TDC {

namespace {
    // The icon comes from the parent's style, so the parent must not be null. It also owns the
    // button.
    QPushButton *arrowButton(const char *name, QStyle::StandardPixmap arrow, QWidget *parent)
    {
        auto *button = new QPushButton(parent);
        button->setObjectName(QLatin1String(name));
        button->setFlat(true);
        button->setMaximumWidth(40);
        button->setIcon(parent->style()->standardIcon(arrow));
        return button;
    }

    // The width is fixed; the 20 is only a lower bound for the height, so the item never limits
    // how tall its row becomes.
    QSpacerItem *horizontalSpace(int width)
    {
        return new QSpacerItem(width, 20, QSizePolicy::Fixed, QSizePolicy::Minimum);
    }

    // The counterpart for columns: the height is fixed and the width may grow.
    QSpacerItem *verticalSpace(int height)
    {
        return new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    }
} // namespace

WelcomePage::WelcomePage(TandrelWizard *wizard)
    : QWizardPage()
    , _wizard(wizard)
    , _nextPage(TandrelWizard::ServerAddressPageId)
{
    // At this size the outer spacers leave 626 - 2 * 118 = 390 pixels for the column, and the
    // inner ones 390 - 2 * 40 = 310 for the button. The vertical spacers take 90 + 90 + 80 + 48 =
    // 308 of the 450, so the slides and the button share at most 142.
    resize(626, 450);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *mainLayout = new QHBoxLayout(this);
    mainLayout->addItem(horizontalSpace(118));
    auto *column = new QVBoxLayout;
    column->addItem(verticalSpace(90));
    auto *slideRow = new QHBoxLayout;
    _prevButton = arrowButton("slideShowPrevButton", QStyle::SP_ArrowLeft, this);
    _slideShow = new SlideShow(this);
    _slideShow->setObjectName(QStringLiteral("slideShow"));
    // Starts from the slide show's own font, so the family stays and only size and weight change.
    QFont font = _slideShow->font();
    font.setPointSize(12);
    font.setBold(true);
    _slideShow->setFont(font);
    _nextButton = arrowButton("slideShowNextButton", QStyle::SP_ArrowRight, this);
    slideRow->addWidget(_prevButton);
    slideRow->addWidget(_slideShow);
    slideRow->addWidget(_nextButton);
    column->addLayout(slideRow);
    column->addItem(verticalSpace(90));
    auto *loginRow = new QHBoxLayout;
    loginRow->addItem(horizontalSpace(40));
    auto *loginColumn = new QVBoxLayout;
    loginColumn->addItem(verticalSpace(80));
    _loginButton = new QPushButton(tr("Log in"), this);
    _loginButton->setObjectName(QStringLiteral("loginButton"));
    _loginButton->setAutoDefault(true);
    _loginButton->setDefault(true);
    loginColumn->addWidget(_loginButton);
    loginColumn->addItem(verticalSpace(48));
    loginRow->addLayout(loginColumn);
    loginRow->addItem(horizontalSpace(40));
    column->addLayout(loginRow);
    mainLayout->addLayout(column);
    mainLayout->addItem(horizontalSpace(118));

    // The arrows are hidden but fully connected below, so showing them is all it takes to make
    // them work.
    _prevButton->hide();
    _nextButton->hide();
    connect(_slideShow, &SlideShow::clicked, _slideShow, &SlideShow::stopShow);
    connect(_nextButton, &QPushButton::clicked, _slideShow, &SlideShow::nextSlide);
    connect(_prevButton, &QPushButton::clicked, _slideShow, &SlideShow::prevSlide);
    _loginButton->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
    connect(_loginButton, &QPushButton::clicked, this, [this] {
        // Must be set before next(), because the wizard asks nextId() during that call.
        _nextPage = TandrelWizard::ServerAddressPageId;
        _wizard->next();
    });
}

void WelcomePage::initializePage()
{
    _wizard->adjustWizardSize();
    // With no margins, the spacers alone determine the border around the contents.
    layout()->setContentsMargins(0, 0, 0, 0);
    _slideShow->appendSlide(
        QPixmap(Theme::hidpiFileName(QStringLiteral(":/client/theme/colored/VARENTA_logo_w_suffix_frontend.png"), this)),
        tr("Keep your data secure and under your control"));
}

void WelcomePage::focusLoginButton()
{
    // A dialog has one default button at a time and another may have taken the role since the
    // constructor ran, so it is claimed again together with the focus.
    _loginButton->setDefault(true);
    _loginButton->setFocus();
}

} // namespace TDC
