#include "account.h"
#include "accountserverfixture.h"
#include "brandlinks.h"
#include "buttonstyle.h"
#include "configfile.h"
#include "folderfixture.h"
#include "folderman.h"
#include "guitestsupport.h"
#include "slideshow.h"
#include "tandrelwizard.h"
#include "welcomepage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>

using namespace TDC;

namespace {
QPixmap square(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::blue);
    return pixmap;
}
} // namespace

// The consent pages inside a running wizard (the advanced page after them asks the test
// server), the welcome page and its slide show, offscreen.
class TestOnboardingPages : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderMan> _folderMan;
    Test::AccountServerFixture _fixture;

    // A wizard for alice's account, showing the data-protection page.
    std::unique_ptr<TandrelWizard> wizardOnDataProtection()
    {
        auto wizard = std::make_unique<TandrelWizard>();
        wizard->setAccount(_fixture.account);
        wizard->setStartId(TandrelWizard::DataProtectionPageId);
        wizard->restart();
        wizard->show();
        return wizard;
    }

private slots:
    void initTestCase()
    {
        _folderMan = Test::setUpFolderProcess();
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
    }

    // A new wizard and each entry into the consent page switch consent off.
    void testConsentOffOnEntry()
    {
        ConfigFile().setSendData(true);
        TandrelWizard wizard;
        QVERIFY(!ConfigFile().sendData());
        ConfigFile().setSendData(true);
        auto shown = wizardOnDataProtection();
        QCOMPARE(shown->currentId(), int(TandrelWizard::DataProtectionPageId));
        QVERIFY(!ConfigFile().sendData());
    }

    // The ways through the two pages and the consent each leaves.
    void testConsentChoices_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("consent");
        QTest::addColumn<int>("page");
        QTest::newRow("agree") << QStringList { "agreeButton" } << true << int(TandrelWizard::AdvancedSetupPageId);
        QTest::newRow("settings, save") << QStringList { "settingsButton", "saveButton" } << false
                                        << int(TandrelWizard::AdvancedSetupPageId);
        QTest::newRow("settings, anonymous use, save")
            << QStringList { "settingsButton", "anonymousDataCheckBox", "saveButton" } << true << int(TandrelWizard::AdvancedSetupPageId);
        QTest::newRow("settings, back, agree") << QStringList { "settingsButton", "backButton", "agreeButton" } << true
                                               << int(TandrelWizard::AdvancedSetupPageId);
        QTest::newRow("settings, anonymous use, back")
            << QStringList { "settingsButton", "anonymousDataCheckBox", "backButton" } << false << int(TandrelWizard::DataProtectionPageId);
        QTest::newRow("back clears the box")
            << QStringList { "settingsButton", "anonymousDataCheckBox", "backButton", "settingsButton", "saveButton" } << false
            << int(TandrelWizard::AdvancedSetupPageId);
        QTest::newRow("necessary data stays ticked")
            << QStringList { "settingsButton", "necessaryDataCheckBox", "necessaryDataCheckBox" } << false
            << int(TandrelWizard::DataProtectionSettingsPageId);
    }

    void testConsentChoices()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, consent);
        QFETCH(int, page);
        auto wizard = wizardOnDataProtection();
        for (const QString &step : steps) {
            auto *button = wizard->currentPage()->findChild<QAbstractButton *>(step);
            QVERIFY2(button && button->isVisible() && button->isEnabled(), qPrintable(step));
            button->click();
        }
        QCOMPARE(wizard->currentId(), page);
        QCOMPARE(ConfigFile().sendData(), consent);
        auto *necessary = wizard->page(TandrelWizard::DataProtectionSettingsPageId)->findChild<QCheckBox *>("necessaryDataCheckBox");
        QVERIFY(necessary->isChecked());
    }

    // The privacy policy links to the build's address; without one the words stay plain text,
    // and the catalogue key never becomes a link.
    void testDataProtectionPrivacyLink_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("ending");
        QTest::newRow("web address") << "https://legal.example/privacy?lang=en&view=full"
                                     << "found in our <a href='https://legal.example/privacy?lang=en&amp;view=full'>privacy policy</a>.";
        QTest::newRow("no address") << QString() << "found in our privacy policy.";
        QTest::newRow("the catalogue key") << "Privacy-Link" << "found in our privacy policy.";
    }

    void testDataProtectionPrivacyLink()
    {
        QFETCH(QString, address);
        QFETCH(QString, ending);
        BrandLinks::setAddressForTesting(BrandLinks::Link::Privacy, address);
        auto wizard = wizardOnDataProtection();
        BrandLinks::setAddressForTesting(BrandLinks::Link::Privacy, std::nullopt);
        const QString text = Test::child<QLabel>(*wizard->currentPage(), "descriptionLabel")->text();
        QVERIFY2(text.endsWith(ending), qPrintable(text));
    }

    void testDataProtectionLook()
    {
        auto wizard = wizardOnDataProtection();
        auto *page = wizard->currentPage();
        QCOMPARE(wizard->size(), TandrelWizard::windowSize);
        const auto *description = Test::child<QLabel>(*page, "descriptionLabel");
        QVERIFY(description->text().startsWith(QStringLiteral("This application uses tracking technologies. By clicking on Agree")));
        QVERIFY(description->openExternalLinks());
        QVERIFY(description->styleSheet().contains(QStringLiteral("margin-left: 32; margin-right: 32; margin-bottom: 32;")));
        QVERIFY(!Test::child<QLabel>(*page, "logoLabel")->pixmap().isNull());
        QCOMPARE(Test::child<QPushButton>(*page, "agreeButton")->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        QCOMPARE(page->layout()->contentsMargins(), QMargins(24, 0, 24, 24));

        QTest::mouseClick(Test::child<QPushButton>(*page, "settingsButton"), Qt::LeftButton);
        auto *settings = wizard->currentPage();
        QCOMPARE(wizard->size(), TandrelWizard::windowSize);
        QVERIFY(!Test::child<QCheckBox>(*settings, "anonymousDataCheckBox")->isChecked());
        QVERIFY(Test::child<QCheckBox>(*settings, "necessaryDataCheckBox")->styleSheet().contains(QStringLiteral("600")));
        QVERIFY(Test::child<QLabel>(*settings, "anonymousDataLabel")->styleSheet().contains(QStringLiteral("margin-left: 16; margin-bottom: 48;")));
        QCOMPARE(Test::child<QPushButton>(*settings, "saveButton")->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        QCOMPARE(settings->layout()->contentsMargins(), QMargins(32, 0, 32, 0));
    }

    // Registered as page 0 but never entered; entered, it shows the brand slide and "Log in"
    // leads to the server page.
    void testWelcomePage()
    {
        TandrelWizard wizard;
        wizard.setAccount(_fixture.account);
        QVERIFY(wizard.pageIds().contains(TandrelWizard::WelcomePageId));
        auto *page = qobject_cast<WelcomePage *>(wizard.page(TandrelWizard::WelcomePageId));
        QVERIFY(page);
        QCOMPARE(page->nextId(), int(TandrelWizard::ServerAddressPageId));
        QCOMPARE(page->slideShow()->slideCount(), 0);

        wizard.setStartId(TandrelWizard::WelcomePageId);
        wizard.restart();
        wizard.show();
        QCOMPARE(wizard.size(), TandrelWizard::windowSize);
        QCOMPARE(page->slideShow()->slideCount(), 1);
        QVERIFY(!page->slideShow()->isActive());
        QVERIFY(page->findChild<QPushButton *>("slideShowNextButton")->isHidden());
        QVERIFY(page->findChild<QPushButton *>("slideShowPrevButton")->isHidden());
        auto *login = Test::child<QPushButton>(*page, "loginButton");
        QCOMPARE(login->property("buttonStyle").value<ButtonStyleName>(), ButtonStyleName::Primary);
        QVERIFY(login->isDefault());
        QTest::mouseClick(login, Qt::LeftButton);
        QCOMPARE(wizard.currentId(), int(TandrelWizard::ServerAddressPageId));

        wizard.back();
        QCOMPARE(wizard.currentId(), int(TandrelWizard::WelcomePageId));
        page->initializePage();
        QCOMPARE(page->slideShow()->slideCount(), 2);
        QCOMPARE(page->slideShow()->currentSlide(), 0);
    }

    // Stepping through three slides: wrap-around, direction and the restarted period.
    void testSlideSteps()
    {
        SlideShow show;
        QSignalSpy changed(&show, &SlideShow::currentSlideChanged);
        show.nextSlide();
        show.prevSlide();
        QVERIFY2(changed.isEmpty(), "without slides nothing moves");
        for (int i = 0; i < 3; ++i) {
            show.appendSlide(square(10 + i), QStringLiteral("Slide %1").arg(i));
        }
        show.prevSlide();
        QCOMPARE(show.currentSlide(), 2);
        QVERIFY(show.isReverse());
        QVERIFY(show.isTransitionRunning());
        show.nextSlide();
        QCOMPARE(show.currentSlide(), 0);
        QVERIFY(!show.isReverse());
        show.setCurrentSlide(0);
        QCOMPARE(changed.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!show.isTransitionRunning(), 3000);

        QSignalSpy intervalChanged(&show, &SlideShow::intervalChanged);
        show.setInterval(3500);
        QVERIFY(intervalChanged.isEmpty());
        show.setInterval(100);
        QCOMPARE(intervalChanged.size(), 1);
        show.startShow();
        QVERIFY(show.isActive());
        QVERIFY(changed.wait(3000));
        show.stopShow();
        QCOMPARE(show.currentSlide(), 1);
        show.startShow(5000);
        QCOMPARE(show.interval(), 5000);
        show.reset();
        QVERIFY(!show.isActive());
        QCOMPARE(show.slideCount(), 0);
        QCOMPARE(show.currentSlide(), 1);
    }

    void testSlideClick_data()
    {
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("clicked");
        const int drag = QGuiApplication::styleHints()->startDragDistance();
        QTest::newRow("still") << 0 << true;
        QTest::newRow("just below the drag distance") << drag - 1 << true;
        QTest::newRow("a drag") << drag << false;
    }

    void testSlideClick()
    {
        QFETCH(int, distance);
        QFETCH(bool, clicked);
        SlideShow show;
        show.appendSlide(square(20), QStringLiteral("One"));
        show.resize(200, 200);
        QSignalSpy spy(&show, &SlideShow::clicked);
        QTest::mousePress(&show, Qt::LeftButton, {}, QPoint(50, 50));
        QTest::mouseRelease(&show, Qt::LeftButton, {}, QPoint(50 + distance, 50));
        QCOMPARE(spy.size(), int(clicked));
    }

    void testSlideClickDuringTransition()
    {
        SlideShow show;
        show.appendSlide(square(20), QStringLiteral("One"));
        show.appendSlide(square(20), QStringLiteral("Two"));
        show.nextSlide();
        QSignalSpy spy(&show, &SlideShow::clicked);
        QTest::mouseClick(&show, Qt::LeftButton);
        QVERIFY(spy.isEmpty());
    }

    void testSlideSizeHint()
    {
        SlideShow show;
        QCOMPARE(show.sizeHint(), QSize(-1, 43));
        show.resize(300, 300);
        show.appendSlide(square(120), QStringLiteral("A"));
        show.appendSlide(square(80), QString());
        const QSize caption = show.fontMetrics().boundingRect(show.rect(), Qt::TextWordWrap, QStringLiteral("A")).size();
        QCOMPARE(show.sizeHint(), QSize(120, caption.height() + 120 + 45));
    }

    // Painting shows the slide's picture above its caption, and a transition blends the two.
    void testSlidePainting()
    {
        SlideShow show;
        show.resize(300, 200);
        QPixmap red(40, 40);
        red.fill(Qt::red);
        QPixmap green(40, 40);
        green.fill(Qt::green);
        show.appendSlide(red, QStringLiteral("Red"));
        show.appendSlide(green, QStringLiteral("Green"));
        const QImage still = show.grab().toImage();
        const QRect captionRect = show.style()->itemTextRect(show.fontMetrics(), show.rect(), Qt::AlignBottom | Qt::AlignHCenter | Qt::TextWordWrap, true, QStringLiteral("Red"));
        const QPoint pictureCentre(150, (captionRect.top() - 45) / 2);
        QCOMPARE(QColor(still.pixel(pictureCentre)), QColor(Qt::red));
        show.setCurrentSlide(1);
        QTRY_VERIFY_WITH_TIMEOUT(!show.isTransitionRunning(), 3000);
        QCOMPARE(QColor(show.grab().toImage().pixel(pictureCentre)), QColor(Qt::green));
    }
};

QTEST_MAIN(TestOnboardingPages)
#include "tst_onboardingpages.moc"
