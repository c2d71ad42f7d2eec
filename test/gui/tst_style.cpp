#include "guisetup.h"
#include "guitestsupport.h"
#include "theme.h"
#include "usermodel.h"
#include "varentatheme.h"
#include "windowwait.h"

#include <QGuiApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <memory>


using namespace TDC;

using ThemeValue = std::function<QVariant(const BaseTheme &)>;
Q_DECLARE_METATYPE(ThemeValue)

namespace {

// An engine with the program's set-up that holds the singleton "Style", as "import Style 1.0"
// gives it to every view, and collects every warning the engine reports.
class StyleEngine
{
public:
    StyleEngine()
    {
        GuiSetup::setUpEngine(&_engine);
        QObject::connect(&_engine, &QQmlEngine::warnings, &_engine, [this](const QList<QQmlError> &errors) {
            for (const auto &error : errors) {
                warnings << error.toString();
            }
        });
        QQmlComponent component(&_engine);
        component.setData("import QtQml\nimport Style 1.0\nQtObject { readonly property QtObject style: Style }", QUrl());
        _holder.reset(component.create());
        if (!_holder) {
            warnings << component.errorString();
        }
    }

    QObject *style() const { return _holder ? _holder->property("style").value<QObject *>() : nullptr; }
    QVariant read(const char *name) const { return style()->property(name); }
    QVariant evaluate(const QString &expression)
    {
        QQmlExpression call(_engine.rootContext(), style(), expression);
        return call.evaluate();
    }

    QStringList warnings;

private:
    QQmlEngine _engine;
    std::unique_ptr<QObject> _holder;
};

QColor color(const QVariant &value)
{
    return value.value<QColor>();
}

} // namespace

// The QML style singleton, loaded for real through the program's engine set-up: its values
// against the themes they come from, the dark/light pairs, the current user's colours, the sizes
// that grow with the default font and its helper functions.
class TestStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
    }

    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".?")));
        Test::setDarkMode(false);
        UserModel::instance()->setCurrentUserId(-1);
    }

    void cleanup() { QGuiApplication::setFont(QFont()); }

    void testLoadsWithEveryValueSet()
    {
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        const auto *meta = engine.style()->metaObject();
        QCOMPARE(meta->propertyCount() - meta->propertyOffset(), 237); // with the font metrics object
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const auto value = meta->property(i).read(engine.style());
            QVERIFY2(value.isValid() && !value.isNull(), meta->property(i).name());
        }
        QCOMPARE(engine.warnings, QStringList());
    }

    void testValuesFromTheThemes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<ThemeValue>("expected");
        const auto row = [](const char *name, ThemeValue expected) { QTest::newRow(name) << QByteArray(name) << expected; };
        const auto themeProperty = [](const char *property) {
            return ThemeValue([property](const BaseTheme &theme) { return theme.property(property); });
        };
        for (const auto *name : {"crHeaderTextColor", "crTextColor", "crSecondaryTextColor", "currentUserHeaderTextColor",
                                 "velTrayFontColor"}) {
            row(name, themeProperty("trayFontColor"));
        }
        const QList<std::pair<const char *, const char *>> sameValue{
            {"buttonBackgroundColor", "pillButtonSecondaryColor"},
            {"velIconDarkColor", "iconDarkColor"},
            {"velIconColor", "buttonIconColor"},
            {"velBackgroundColor", "trayBackgroundColor"},
            {"velBorderColor", "trayBorderColor"},
            {"velTrayInputField", "trayInputFieldBorderColor"},
            {"velActionHover", "buttonHoveredColor"},
            {"velActionPressed", "buttonPressedColor"},
            {"velHeaderBannerColor", "headerBannerColor"},
            {"velButtonPressed", "toolButtonPressedColor"},
            {"velAccountMenuHover", "toolButtonHoveredColor"},
            {"velErrorBoxBorder", "trayErrorBorderColor"},
            {"velErrorBoxText", "trayErrorTextColor"},
            {"velPillButtonPrimaryBackgroundColor", "pillButtonPrimaryColor"},
            {"velPillButtonSecondaryBackgroundColor", "pillButtonSecondaryColor"},
            {"velPillButtonBorderColor", "pillButtonBorderColor"},
            {"clipboardBackgroundColor", "clipboardBackgroundColor"},
            {"velHeaderLogoIcon", "velHeaderLogoIcon"},
            {"velHeaderLogoIconThemed", "velHeaderLogoIconThemed"},
            {"velAccountQuit", "quitIcon"},
            {"velAccountPause", "pauseIcon"},
            {"velDarkPlus", "plusIcon"},
            {"velLightPlus", "lightPlusIcon"},
            {"velAccountSettings", "settingsIcon"},
            {"velAccountResume", "resumeIcon"},
            {"velLogout", "logoutIcon"},
            {"velDelete", "deleteIcon"},
            {"velClipboard", "clipboardIcon"},
            {"velLightClipboard", "lightClipboardIcon"},
            {"velClipboardColored", "clipboardIconColored"},
            {"velMoreHover", "moreHoverIcon"},
        };
        for (const auto &[name, property] : sameValue) {
            row(name, themeProperty(property));
        }
        row("velWebsiteIcon", [](const BaseTheme &t) { return t.coloredIcon("vel-website.svg", t.buttonIconColor()); });
        row("velFolderIcon", [](const BaseTheme &t) { return t.coloredIcon("vel-folderIcon.svg", t.buttonIconColor()); });
        row("velCloseColored", [](const BaseTheme &t) { return QString(QStringLiteral("image://svgimage-custom-color/close.svg/") + t.trayFontColor()); });
        for (const auto &[name, file] : QList<std::pair<const char *, const char *>>{
                 {"velMore", "vel-more.svg"}, {"velAvatar", "vel-settingsAvatar.svg"}, {"velChevron", "vel-chevron.svg"},
                 {"velSyncErrorIcon", "vel-syncstate-error.svg"}, {"velErrorBoxIcon", "vel-snackbar-error.svg"},
                 {"velSyncSuccessIcon", "vel-syncstate-success.svg"}, {"velOfflineIcon", "vel-state-offline.svg"}}) {
            row(name, [file](const BaseTheme &t) { return t.coloredIcon(QString::fromLatin1(file), t.iconDarkColor()); });
        }
        row("velActivity", [](const BaseTheme &t) { return t.coloredIcon("vel-activity.svg", t.iconDarkColor()); });
        row("crBlue", [](const BaseTheme &) { return Theme::instance()->wizardHeaderBackgroundColor(); });
        row("darkMode", [](const BaseTheme &) { return Theme::instance()->darkMode(); });
        row("stateOnlineImageSource", [](const BaseTheme &) { return Theme::instance()->stateOnlineImageSource(); });
        row("stateOfflineImageSource", [](const BaseTheme &) { return Theme::instance()->stateOfflineImageSource(); });
    }

    // The singleton is made in light mode and then follows two switches.
    void testValuesFromTheThemes()
    {
        QFETCH(QByteArray, name);
        QFETCH(ThemeValue, expected);
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        const VarentaTheme theme;
        for (const bool dark : {false, true, false}) {
            Test::setDarkMode(dark);
            const auto actual = engine.read(name);
            const auto wanted = expected(theme);
            if (actual.metaType() == QMetaType::fromType<QColor>()) {
                QCOMPARE(color(actual), QColor(wanted.toString()));
            } else {
                QCOMPARE(actual.toString(), wanted.toString());
            }
        }
        QCOMPARE(engine.warnings, QStringList());
    }

    // Icons the tray draws straight on its background (the account's more button, avatar and
    // chevron, the state icons, the error box's icon), in a real view that switches to the other
    // mode after loading: each stands out from the background (icons read from a contrast of 3).
    void testIconsReadOnTheBackground_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            for (const auto *icon : {"velMore", "velAvatar", "velChevron", "velSyncSuccessIcon", "velSyncErrorIcon",
                                     "velOfflineIcon", "velErrorBoxIcon"}) {
                QTest::addRow("%s %s", icon, dark ? "dark" : "light") << QString::fromLatin1(icon) << dark;
            }
        }
    }

    void testIconsReadOnTheBackground()
    {
        QFETCH(QString, icon);
        QFETCH(bool, dark);
        Test::setDarkMode(!dark);
        QStringList warnings;
        Test::QuickViewPtr view(new QQuickView);
        Test::collectQmlWarnings(view->engine(), this, &warnings);
        GuiSetup::setUpEngine(view->engine());
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("IconOnBackground.qml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("import QtQuick\nimport Style 1.0\n"
                                  "Rectangle { width: 32; height: 32; color: Style.velBackgroundColor\n"
                                  "    Image { objectName: \"icon\"; x: 4; y: 4; source: Style.%1\n"
                                  "        sourceSize.width: 24; sourceSize.height: 24 } }\n")
                       .arg(icon)
                       .toUtf8());
        file.close();
        view->setSource(QUrl::fromLocalFile(file.fileName()));
        QVERIFY2(view->rootObject(), qPrintable(warnings.join(u'\n')));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), Test::windowWaitMs));
        Test::setDarkMode(dark);
        QTRY_COMPARE(Theme::instance()->darkMode(), dark);
        auto *image = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("icon"));
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready

        const auto shot = view->grabWindow();
        const auto background = shot.pixelColor(0, 0);
        QCOMPARE(background, color(view->rootObject()->property("color")));
        const auto contrast = Test::highestContrast(shot, shot.rect(), background);
        QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1 on %2").arg(contrast).arg(background.name())));
        QCOMPARE(warnings, QStringList());
    }

    void testDarkLightPairs_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QColor>("dark");
        QTest::addColumn<QColor>("light");
        const QColor darkBackground("#1E2126");
        const QColor lightBackground("#FFFFFF");
        const QColor crBlue("#0077c2");
        QTest::newRow("backgroundColor") << QByteArray("backgroundColor") << darkBackground << lightBackground;
        QTest::newRow("velWhite") << QByteArray("velWhite") << darkBackground << lightBackground;
        QTest::newRow("velHover") << QByteArray("velHover") << QColor("#2D3138") << QColor("#F2F5F8");
        QTest::newRow("velSelectedColor") << QByteArray("velSelectedColor") << QColor("#333844") << QColor("#F4F7FA");
        QTest::newRow("velMenuBorder") << QByteArray("velMenuBorder") << QColor("#5B7699") << QColor("#2E4360");
        QTest::newRow("velSearchFieldContent") << QByteArray("velSearchFieldContent") << QColor("#B7C1CE") << QColor("#97A3B4");
        QTest::newRow("velCheckboxAccentColor") << QByteArray("velCheckboxAccentColor") << QColor("#1474C4") << crBlue;
        QTest::newRow("lightHover") << QByteArray("lightHover") << darkBackground.lighter(200) << lightBackground.darker(105);
        QTest::newRow("darkerHover") << QByteArray("darkerHover") << darkBackground.lighter(235) << lightBackground.darker(125);
        QTest::newRow("menuBorder") << QByteArray("menuBorder") << darkBackground.lighter(250) << lightBackground.darker(150);
        QTest::newRow("adjustedCurrentUserHeaderColor") << QByteArray("adjustedCurrentUserHeaderColor")
                                                        << crBlue.lighter(200) << crBlue.darker(150);
        QTest::newRow("crBlue") << QByteArray("crBlue") << crBlue << crBlue;
        QTest::newRow("velGray") << QByteArray("velGray") << QColor("#465A75") << QColor("#465A75");
        QTest::newRow("positiveColor") << QByteArray("positiveColor") << QColor::fromRgbF(0.38f, 0.74f, 0.38f)
                                       << QColor::fromRgbF(0.38f, 0.74f, 0.38f);
        QTest::newRow("infoBoxBackgroundColor") << QByteArray("infoBoxBackgroundColor")
                                                << QColor::fromRgbF(0, 0.51f, 0.79f, 0.1f)
                                                << QColor::fromRgbF(0, 0.51f, 0.79f, 0.1f);
    }

    void testDarkLightPairs()
    {
        QFETCH(QByteArray, name);
        QFETCH(QColor, dark);
        QFETCH(QColor, light);
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        QCOMPARE(color(engine.read(name)).rgba(), light.rgba());
        Test::setDarkMode(true);
        QCOMPARE(engine.read("darkMode").toBool(), true);
        QCOMPARE(color(engine.read(name)).rgba(), dark.rgba());
        QCOMPARE(engine.warnings, QStringList());
    }

    void testAccentColoursFollowTheCurrentUser()
    {
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        const QColor crBlue("#0077c2");
        QCOMPARE(color(engine.read("accentColor")), crBlue);
        QCOMPARE(color(engine.read("currentUserHeaderColor")), crBlue);

        // A real account as the current user; its colour differs from the brand blue, so the
        // values show the switch.
        const AccountPtr account = Account::create();
        UserModel::instance()->addUser(AccountStatePtr(new AccountState(account)), true);
        QVERIFY(account->accentColor() != crBlue);
        QCOMPARE(color(engine.read("accentColor")), account->accentColor());
        QCOMPARE(color(engine.read("currentUserHeaderColor")), account->headerColor());
        QCOMPARE(color(engine.read("adjustedCurrentUserHeaderColor")), account->headerColor().darker(150));

        UserModel::instance()->setCurrentUserId(-1);
        QCOMPARE(color(engine.read("accentColor")), crBlue);
        QCOMPARE(engine.warnings, QStringList());
    }

    void testSizesGrowWithTheDefaultFont_data()
    {
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<double>("ten");
        QTest::newRow("16 px") << 16 << 11.6;
        QTest::newRow("50 px") << 50 << 15.0;
        QTest::newRow("99 px") << 99 << 19.9;
        QTest::newRow("100 px") << 100 << 20.0;
        QTest::newRow("150 px") << 150 << 20.0;
    }

    void testSizesGrowWithTheDefaultFont()
    {
        QFETCH(int, pixelSize);
        QFETCH(double, ten);
        QFont font;
        font.setPixelSize(pixelSize);
        QGuiApplication::setFont(font);
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        QCOMPARE(engine.read("pixelSize").toInt(), pixelSize);
        QCOMPARE(engine.read("topLinePixelSize").toInt(), pixelSize);
        QCOMPARE(engine.read("subLinePixelSize").toInt(), pixelSize - 2);
        QCOMPARE(engine.evaluate(QStringLiteral("variableSize(10)")).toDouble(), ten);
        QCOMPARE(engine.read("trayWindowWidth").toDouble(), 40 * ten);
        const auto header = engine.read("trayWindowHeaderHeight").toDouble();
        QCOMPARE(header, 5 * ten);
        QCOMPARE(engine.read("accountAvatarSize").toDouble(), header - 16);
        QCOMPARE(engine.read("unifiedSearchResultIconWidth").toDouble(), (header - 16) * 0.8);
        QCOMPARE(engine.warnings, QStringList());
    }

    void testColourFunctions_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("opaque from a string") << "colorWithoutTransparency('#80112233')" << QColor("#112233");
        QTest::newRow("opaque from a colour") << "colorWithoutTransparency(infoBoxBackgroundColor)"
                                              << QColor::fromRgbF(0, 0.51f, 0.79f);
        QTest::newRow("tinted from a colour") << "tintedFill(velErrorBoxBorder, 0.25)" << QColor::fromRgbF(0.96078f, 0.04706f, 0, 0.25f);
        QTest::newRow("tinted from a string") << "tintedFill('#FF0000', 0.5)" << QColor::fromRgbF(1, 0, 0, 0.5f);
    }

    void testColourFunctions()
    {
        QFETCH(QString, expression);
        QFETCH(QColor, expected);
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        const auto actual = color(engine.evaluate(expression));
        QVERIFY2(qAbs(actual.redF() - expected.redF()) < 0.005 && qAbs(actual.greenF() - expected.greenF()) < 0.005
                     && qAbs(actual.blueF() - expected.blueF()) < 0.005 && qAbs(actual.alphaF() - expected.alphaF()) < 0.005,
                 qPrintable(actual.name(QColor::HexArgb)));
        QCOMPARE(engine.warnings, QStringList());
    }

    void testViewsMayChangeSizesButNotColours_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("writable");
        for (const auto *name : {"trayWindowWidth", "velCornerRadius", "smallSpacing", "topLinePixelSize",
                                 "velOpenSansRegular", "velFontBoldWeight", "hoverEffectsEnabled"}) {
            QTest::newRow(name) << QByteArray(name) << true;
        }
        for (const auto *name : {"pixelSize", "darkMode", "crBlue", "velTrayFontColor", "accentColor", "velMore",
                                 "stateOnlineImageSource"}) {
            QTest::newRow(name) << QByteArray(name) << false;
        }
    }

    void testViewsMayChangeSizesButNotColours()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, writable);
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        QCOMPARE(QQmlProperty(engine.style(), QString::fromLatin1(name)).isWritable(), writable);
        QCOMPARE(engine.warnings, QStringList());
    }

    void testDependentSizesFollowAWrite()
    {
        StyleEngine engine;
        QVERIFY2(engine.style(), qPrintable(engine.warnings.join(u'\n')));
        QCOMPARE(engine.read("velFontBoldWeight").toInt(), 400);
        QCOMPARE(engine.read("velFontNormalWeight").toInt(), 400);
        QCOMPARE(engine.read("velAccountMenuWidth").toInt(), 248);
        QVERIFY(engine.style()->setProperty("velFontBoldWeight", 600));
        QVERIFY(engine.style()->setProperty("velAccountButtonWidth", 300));
        QCOMPARE(engine.read("velFontNormalWeight").toInt(), 600);
        QCOMPARE(engine.read("velAccountMenuWidth").toInt(), 292);
        QCOMPARE(engine.warnings, QStringList());
    }
};

QTEST_MAIN(TestStyle)
#include "tst_style.moc"
