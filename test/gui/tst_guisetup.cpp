#include "account.h"
#include "accountmanager.h"
#include "application.h"
#include "guisetup.h"
#include "guitestsupport.h"
#include "httptestcredentials.h"
#include "logcapture.h"
#include "systray.h"
#include "theme.h"
#include "tray/accountstatusmodel.h"
#include "varentatheme.h"

#include <QAbstractItemModelTester>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>


using namespace TDC;

// The program's set-up pieces that need no application object of the program: styles, fonts,
// languages, the theme relay, the status window and its model.
class TestGuiSetup : public QObject
{
    Q_OBJECT

    static void collectButtons(QQuickItem *item, QList<QQuickItem *> *buttons)
    {
        for (auto *child : item->childItems()) {
            if (child->isVisible() && child->inherits("QQuickAbstractButton")) {
                buttons->append(child);
            }
            collectButtons(child, buttons);
        }
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        GuiSetup::setUpQuickControlsStyle();
    }

    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".?"))); }

    void testQuickControlsStyle_data()
    {
        QTest::addColumn<int>("system");
        QTest::addColumn<bool>("windows11");
        QTest::addColumn<QString>("style");
        QTest::newRow("windows 10") << int(QOperatingSystemVersion::Windows) << false << "Universal";
        QTest::newRow("windows 11") << int(QOperatingSystemVersion::Windows) << true << "Fusion";
        QTest::newRow("this platform") << int(QOperatingSystemVersion::Unknown) << true << "Fusion";
        QTest::newRow("this platform, older look") << int(QOperatingSystemVersion::Unknown) << false << "Fusion";
    }

    void testQuickControlsStyle()
    {
        QFETCH(int, system);
        QFETCH(bool, windows11);
        QFETCH(QString, style);
        QCOMPARE(GuiSetup::quickControlsStyle(QOperatingSystemVersion::OSType(system), windows11), style);
        QCOMPARE(GuiSetup::widgetStyleName(windows11, QOperatingSystemVersion::OSType(system)), QStringLiteral("Fusion"));
    }

    void testControlsComeUpInFusion()
    {
        QCOMPARE(QQuickStyle::name(), QStringLiteral("Fusion"));
        QQmlEngine engine;
        GuiSetup::setUpEngine(&engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick.Controls; Button {}", QUrl());
        std::unique_ptr<QObject> button(component.create());
        QVERIFY2(button, qPrintable(component.errorString()));
        // Fusion draws a button's background with its own panel type
        const auto *background = button->property("background").value<QObject *>();
        QVERIFY(background);
        QVERIFY2(QString::fromLatin1(background->metaObject()->className()).contains(QLatin1String("ButtonPanel")),
                 background->metaObject()->className());
    }

    void testQmlImportPathIsBesideTheProgram()
    {
        QCOMPARE(GuiSetup::qmlImportPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    }

    void testBundledFontsRegister()
    {
        Test::LogCapture log;
        GuiSetup::registerFonts();
        QVERIFY(!log.hasWarning(QStringLiteral("Failed to register bundled font")));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Open Sans")));
    }

    void testUiLanguage_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("code");
        QTest::newRow("territory seen first") << QStringList{"de_AT", "de"} << "en_GB";
        QTest::newRow("supported territory") << QStringList{"de_DE", "de"} << "de";
        QTest::newRow("bare english") << QStringList{"en"} << "en_US";
        QTest::newRow("unsupported english") << QStringList{"en_AU"} << "en_GB";
        QTest::newRow("canadian french") << QStringList{"fr_CA"} << "fr_CA";
        QTest::newRow("second choice") << QStringList{"pt_BR", "it_IT"} << "it";
        QTest::newRow("nothing") << QStringList{} << "en_GB";
    }

    void testUiLanguage()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, code);
        Test::LogCapture log;
        QCOMPARE(varentaUiLanguage(languages), code);
    }

    void testThemeInstancesRelayDarkMode()
    {
        VarentaTheme first;
        VarentaTheme second;
        QSignalSpy firstChanged(&first, &BaseTheme::themeColorsChanged);
        QSignalSpy secondChanged(&second, &BaseTheme::themeColorsChanged);
        emit Theme::instance()->darkModeChanged();
        QCOMPARE(firstChanged.size(), 1);
        QCOMPARE(secondChanged.size(), 1);
    }

    void testAccountStatusModel()
    {
        auto *manager = AccountManager::instance();
        AccountStatusModel model(manager);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy countChanged(&model, &AccountStatusModel::countChanged);
        auto account = Account::create();
        account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("alice"), QStringLiteral("pw")));
        account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
        Test::LogCapture log;
        auto *state = manager->addAccount(account);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(countChanged.size(), 1);
        const auto row = model.index(0);
        QCOMPARE(row.data(AccountStatusModel::AccountNameRole).toString(), account->displayName());
        QCOMPARE(row.data(AccountStatusModel::StateTextRole).toString(), QStringLiteral("Disconnected"));
        QCOMPARE(row.data(AccountStatusModel::ConnectionErrorsRole).toString(), QString());
        manager->deleteAccount(state);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(countChanged.size(), 2);
    }

    // The status window loads without a single engine warning, with the program's engine
    // set-up, with and without accounts.
    void testStatusWindowLoadsClean_data()
    {
        QTest::addColumn<int>("accounts");
        QTest::newRow("status-no-account") << 0;
        QTest::newRow("status-two-accounts") << 2;
    }

    void testStatusWindowLoadsClean()
    {
        QFETCH(int, accounts);
        Test::LogCapture log;
        auto *manager = AccountManager::instance();
        for (int i = 0; i < accounts; ++i) {
            auto account = Account::create();
            account->setCredentials(new Test::HttpTestCredentials(QStringLiteral("user%1").arg(i), QStringLiteral("pw")));
            account->setUrl(QUrl(QStringLiteral("https://cloud%1.example").arg(i)));
            manager->addAccount(account);
        }
        QQmlApplicationEngine engine;
        QStringList warnings;
        connect(&engine, &QQmlEngine::warnings, this, [&warnings](const QList<QQmlError> &errors) {
            for (const auto &error : errors) {
                warnings << error.toString();
            }
        });
        GuiSetup::setUpEngine(&engine);
        AccountStatusModel model(manager);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/com/kelbrook/solvanekesh/desktopclient/tray/StatusWindow.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{QStringLiteral("accountModel"), QVariant::fromValue(&model)}, {QStringLiteral("title"), Theme::instance()->appNameGUI()}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            QVERIFY(window->grabWindow().save(dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png")));
        }
        QList<QQuickItem *> buttons;
        collectButtons(window->contentItem(), &buttons);
        for (auto *button : buttons) {
            QVERIFY(!button->property("text").toString().isEmpty()
                    || !QQmlProperty(button, QStringLiteral("Accessible.name"), qmlContext(button)).read().toString().isEmpty());
        }
        QCOMPARE(warnings, QStringList());
        QVERIFY(window->width() >= window->contentItem()->childrenRect().width());
        while (!manager->accounts().isEmpty()) {
            manager->deleteAccount(manager->accounts().constFirst().data());
        }
    }
};

QTEST_MAIN(TestGuiSetup)
#include "tst_guisetup.moc"
