/*
 * Checks the application style by painting into transparent images and reading single pixels back,
 * and by asking the button style objects and painters directly. A button's look comes from its
 * "buttonStyle" property or its object name, the colours from the look and the current mode, and
 * the choice among them from the state flags in the style option. Most tests build that option by
 * hand, so hover, pressed, focus and disabled need no real mouse or window. initTestCase installs
 * the style that the later tests fetch from QApplication, and the desktop mode is shared by the
 * whole process, so tests that depend on colours set it first.
 */
#include "buttonstyle.h"
#include "guitestsupport.h"
#include "linkbutton.h"
#include "velsnackbar.h"
#include "velstyle.h"
#include "windowwait.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMetaEnum>
#include <QGridLayout>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>

using namespace TDC;

namespace {
// A new QImage holds undefined memory, so it is cleared before painting. A second empty image of
// the same size also serves as the expected result where nothing may be drawn.
QImage transparentImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// initFrom copies rectangle, palette and state from the widget, but not button data such as text
// or icon; callers add those themselves. The removed flags are applied last and win over the extra
// ones. Passing State_Enabled as removed gives a disabled look while the widget itself stays
// enabled.
QStyleOptionButton buttonOption(const QWidget &widget, QStyle::State extra = {}, QStyle::State removed = {})
{
    QStyleOptionButton option;
    option.initFrom(&widget);
    option.state = (option.state | extra) & ~removed;
    return option;
}

QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Colours read back from translucent pixels are off by rounding.
bool near(const QColor &actual, const QString &expected)
{
    // Alpha is not compared here. Example for the tolerance: a red of 15 at alpha 128 is stored
    // premultiplied as 8 (15 * 128 / 255 = 7.5) and comes back as 16.
    const QColor wanted(expected);
    return qAbs(actual.red() - wanted.red()) <= 2 && qAbs(actual.green() - wanted.green()) <= 2
        && qAbs(actual.blue() - wanted.blue()) <= 2;
}
} // namespace

// The application style over Fusion: the three push-button looks, the check box, the pill button
// and the sizes, checked on painted pixels.
class TestVelStyle : public QObject
{
    Q_OBJECT

    QStyle *style() const { return QApplication::style(); }

    // The bevel of the button drawn in the given state, read beside its left edge.
    QColor bevelFill(const QPushButton &button, QStyle::State extra = {}, QStyle::State removed = {})
    {
        // Only the bevel is drawn, so no label can cover the pixel. Six pixels in from the left,
        // at half height, the point is past the border and away from the rounded corners, which
        // leaves the plain fill.
        auto image = transparentImage(button.size());
        QPainter painter(&image);
        const auto option = buttonOption(button, extra, removed);
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, &button);
        painter.end();
        return pixel(image, 6, button.height() / 2);
    }

private slots:
    void initTestCase()
    {
        Test::isolateGuiUserFolders();
        // QApplication takes ownership of the style. It has to be installed before the tests run,
        // since style() and the widgets' size hints go through it.
        QApplication::setStyle(new velStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    }

    // How a look is chosen: a valid "buttonStyle" property wins, otherwise the object name
    // qt_wizard_finish gives Primary, and anything else gives Secondary. The remaining rows cover
    // property values that are not of the enumeration's own type.
    void testLookOfWidget_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QVariant>("property");
        QTest::addColumn<ButtonStyleName>("look");
        QTest::addColumn<QString>("lightFill"); // the style object chosen, by its normal fill
        QTest::newRow("plain") << "okButton" << QVariant() << ButtonStyleName::Secondary << "#FFFFFF";
        QTest::newRow("wizard finish") << "qt_wizard_finish" << QVariant() << ButtonStyleName::Primary << "#0F6CBD";
        QTest::newRow("finish set secondary") << "qt_wizard_finish" << QVariant::fromValue(ButtonStyleName::Secondary)
                                              << ButtonStyleName::Secondary << "#FFFFFF";
        QTest::newRow("name is case-sensitive") << "QT_WIZARD_FINISH" << QVariant() << ButtonStyleName::Secondary << "#FFFFFF";
        QTest::newRow("more options") << "" << QVariant::fromValue(ButtonStyleName::MoreOptions)
                                      << ButtonStyleName::MoreOptions << "#FFFFFF";
        // An integer is taken as the enumeration's value, and 0 is Primary.
        QTest::newRow("number") << "" << QVariant(0) << ButtonStyleName::Primary << "#0F6CBD";
        // A number without an enumerator is passed on as it is by buttonStyleNameFor, so
        // buttonStyleFor has to cope with it; the expected fill shows that it still returns a
        // usable style.
        QTest::newRow("outside the enumeration") << "" << QVariant(7) << ButtonStyleName(7) << "#FFFFFF";
        // The string is converted through the enumeration's meta-object, so it has to be the exact
        // key.
        QTest::newRow("key name") << "" << QVariant(QStringLiteral("MoreOptions")) << ButtonStyleName::MoreOptions
                                  << "#FFFFFF";
        // A point cannot become the enumeration. QVariant then yields the zero value, which is
        // Primary and not the Secondary that a missing property would give.
        QTest::newRow("no conversion") << "" << QVariant(QPointF(1, 2)) << ButtonStyleName::Primary << "#0F6CBD";
    }

    void testLookOfWidget()
    {
        QFETCH(QString, objectName);
        QFETCH(QVariant, property);
        QFETCH(ButtonStyleName, look);
        QFETCH(QString, lightFill);
        Test::setDarkMode(false);
        QPushButton button(QStringLiteral("Go"));
        button.setObjectName(objectName);
        // Setting an invalid QVariant leaves the button without the property, so the rows with
        // QVariant() test the choice by object name alone.
        button.setProperty("buttonStyle", property);
        QCOMPARE(buttonStyleNameFor(&button), look);
        QCOMPARE(buttonStyleFor(&button).backgroundColor(), lightFill);
        // fromName finds registered types only. An unregistered enumeration would give an invalid
        // meta type here and fail the comparison.
        QCOMPARE(QMetaType::fromName("TDC::ButtonStyleName"), QMetaType::fromType<ButtonStyleName>());
        button.resize(100, 40);
        // The same fill is checked once more on the painted button, so a style that picks the
        // right object but paints with another one fails too. name() returns lower case and the
        // table is in upper case, hence toUpper().
        QCOMPARE(bevelFill(button).name(QColor::HexRgb).toUpper(), lightFill);
    }

    // Each list has fill and border pairs for normal, hover, pressed, disabled and focus, then the
    // text colours for disabled and normal, then the icon colours for normal and hover. The order
    // has to match the list built in testLookColours. In all six rows the focus fill equals the
    // normal fill, which testLabelReadsOnItsFill relies on.
    void testLookColours_data()
    {
        QTest::addColumn<ButtonStyleName>("look");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QStringList>("colors");
        QTest::newRow("primary dark") << ButtonStyleName::Primary << true
            << QStringList{"#3D6BB0", "#3D6BB0", "#4B7CC4", "#4B7CC4", "#2A4D82", "#2A4D82", "#33363C", "#33363C",
                           "#3D6BB0", "#FFFFFF", "#5A5D63", "#FFFFFF", "#FFFFFF", "#FFFFFF"};
        QTest::newRow("primary light") << ButtonStyleName::Primary << false
            << QStringList{"#0F6CBD", "#0F6CBD", "#115EA3", "#115EA3", "#0C3B5E", "#0C3B5E", "#F0F0F0", "#F0F0F0",
                           "#0F6CBD", "#000000", "#BDBDBD", "#FFFFFF", "#FFFFFF", "#FFFFFF"};
        QTest::newRow("secondary dark") << ButtonStyleName::Secondary << true
            << QStringList{"#2A2E35", "#3D6BB0", "#343841", "#3D6BB0", "#3D424D", "#3D6BB0", "#33363C", "#33363C",
                           "#2A2E35", "#FFFFFF", "#5A5D63", "#D6E4F5", "#FFFFFF", "#FFFFFF"};
        QTest::newRow("secondary light") << ButtonStyleName::Secondary << false
            << QStringList{"#FFFFFF", "#D1D1D1", "#F5F5F5", "#D1D1D1", "#E0E0E0", "#D1D1D1", "#F0F0F0", "#F0F0F0",
                           "#FFFFFF", "#000000", "#BDBDBD", "#000000", "#FFFFFF", "#FFFFFF"};
        // Only the more-options look has an icon colour that changes under the mouse, from a blue
        // to white; testPillIconTint checks that on painted pixels.
        QTest::newRow("more options dark") << ButtonStyleName::MoreOptions << true
            << QStringList{"#1E2126", "#1E2126", "#2A62A8", "#2A62A8", "#123B85", "#123B85", "#33363C", "#33363C",
                           "#1E2126", "#FFFFFF", "#5A5D63", "#D6E4F5", "#5FA8E0", "#FFFFFF"};
        QTest::newRow("more options light") << ButtonStyleName::MoreOptions << false
            << QStringList{"#FFFFFF", "#FFFFFF", "#1474C4", "#1474C4", "#0B2A63", "#0B2A63", "#F0F0F0", "#F0F0F0",
                           "#FFFFFF", "#000000", "#BDBDBD", "#000000", "#003D8F", "#FFFFFF"};
    }

    void testLookColours()
    {
        QFETCH(ButtonStyleName, look);
        QFETCH(bool, dark);
        QFETCH(QStringList, colors);
        Test::setDarkMode(dark);
        // A plain QObject is enough, because the lookup needs only the property and no widget.
        QObject widget;
        widget.setProperty("buttonStyle", QVariant::fromValue(look));
        const auto &style = buttonStyleFor(&widget);
        const QStringList actual{style.backgroundColor(), style.borderColor(), style.hoverBackgroundColor(),
                                 style.hoverBorderColor(), style.pressedBackgroundColor(), style.pressedBorderColor(),
                                 style.disabledBackgroundColor(), style.disabledBorderColor(),
                                 style.focusBackgroundColor(), style.focusBorderColor(), style.disabledTextColor(),
                                 style.textColor(), style.iconColor(), style.hoverIconColor()};
        // Comparing whole lists makes a failure report the index of the first wrong colour, which
        // leads back to the position in the table.
        QCOMPARE(actual, colors);
    }

    // Each look's label painted on a real button at rest and focused, in both modes: the label
    // reads on the fill, and the focus shows by the outline alone, the fill staying the mode's.
    void testLabelReadsOnItsFill_data()
    {
        QTest::addColumn<ButtonStyleName>("look");
        QTest::addColumn<bool>("dark");
        // The enumeration's own keys name the rows, for example "Primary dark", so a failure tells
        // look and mode.
        const auto names = QMetaEnum::fromType<ButtonStyleName>();
        for (const bool dark : {false, true}) {
            for (const auto look : {ButtonStyleName::Primary, ButtonStyleName::Secondary, ButtonStyleName::MoreOptions}) {
                QTest::addRow("%s %s", names.valueToKey(int(look)), dark ? "dark" : "light") << look << dark;
            }
        }
    }

    void testLabelReadsOnItsFill()
    {
        QFETCH(ButtonStyleName, look);
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        QPushButton button(QStringLiteral("Normal"));
        button.setProperty("buttonStyle", QVariant::fromValue(look));
        // A button that was never laid out has a default size that says nothing about its text.
        // The size hint gives the label the room it would have in a dialog.
        button.resize(button.sizeHint());
        QColor normalFill;
        // The pass without focus runs first and stores its fill; an invalid QColor marks that
        // nothing is stored yet. The focused pass is then compared with it.
        for (const auto focus : {QStyle::State(), QStyle::State(QStyle::State_HasFocus)}) {
            auto image = transparentImage(button.size());
            QPainter painter(&image);
            auto option = buttonOption(button, focus);
            // initFrom leaves the text empty, and without it there would be no label to measure.
            option.text = button.text();
            style()->drawControl(QStyle::CE_PushButton, &option, &painter, &button);
            painter.end();
            const auto fill = pixel(image, 6, button.height() / 2);
            if (!normalFill.isValid()) {
                normalFill = fill;
            }
            QCOMPARE(fill.name(), normalFill.name());
            // Eight pixels at the sides and four at top and bottom are cut off, so a button of 100
            // by 40 is searched in its inner 84 by 32. Otherwise the focus outline, which
            // contrasts strongly with the fill, could pass for readable text.
            const auto contrast = Test::highestContrast(image, image.rect().adjusted(8, 4, -8, -4), fill);
            QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
        }
    }

    // Several flags can be set at once, and the rows fix which one wins: disabled before pressed,
    // pressed before hover, hover before focus. For example, Sunken with MouseOver gives the
    // pressed #0c3b5e and not the hover colour #115ea3. A button focused under the mouse therefore
    // shows no outline of its own.
    void testStateColours_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("pen");
        QTest::addColumn<QString>("brush");
        const int enabled = QStyle::State_Enabled;
        QTest::newRow("disabled under the mouse") << int(QStyle::State_MouseOver) << "#f0f0f0" << "#f0f0f0";
        QTest::newRow("pressed under the mouse") << (enabled | QStyle::State_Sunken | QStyle::State_MouseOver) << "#0c3b5e" << "#0c3b5e";
        QTest::newRow("focused under the mouse") << (enabled | QStyle::State_HasFocus | QStyle::State_MouseOver) << "#115ea3" << "#115ea3";
        // Focus alone changes just the pen, to a black outline; the brush stays that of the normal
        // state.
        QTest::newRow("focused") << (enabled | QStyle::State_HasFocus) << "#000000" << "#0f6cbd";
        QTest::newRow("normal") << enabled << "#0f6cbd" << "#0f6cbd";
    }

    void testStateColours()
    {
        QFETCH(int, state);
        QFETCH(QString, pen);
        QFETCH(QString, brush);
        Test::setDarkMode(false);
        QPushButton button;
        button.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        QStyleOption option;
        // The state is read from the option. The button passed along is enabled in every row, yet
        // the first row has to give the disabled colours.
        option.state = QStyle::State(state);
        auto image = transparentImage({10, 10});
        QPainter painter(&image);
        applyStateColors(&option, &painter, &button);
        QCOMPARE(painter.pen().color().name(), pen);
        QCOMPARE(painter.pen().widthF(), 1.0);
        QCOMPARE(painter.pen().style(), Qt::SolidLine);
        QCOMPARE(painter.brush().color().name(), brush);
        QCOMPARE(painter.brush().style(), Qt::SolidPattern);
    }

    // One button is painted in both modes without being polished again or restyled in between, so
    // the colours have to be looked up at each paint. A style that kept them from the first paint
    // would fail at the dark comparisons. The button has no property and gets the Secondary look.
    void testBevelFollowsDarkModeAtNextPaint()
    {
        QPushButton button(QStringLiteral("Cancel"));
        button.resize(100, 40);
        Test::setDarkMode(false);
        QCOMPARE(bevelFill(button).name(), "#ffffff");
        QCOMPARE(bevelFill(button, {}, QStyle::State_Enabled).name(), "#f0f0f0");
        Test::setDarkMode(true);
        QCOMPARE(bevelFill(button).name(), "#2a2e35");
        QCOMPARE(bevelFill(button, {}, QStyle::State_Enabled).name(), "#33363c");
    }

    void testLabelColourAndFont()
    {
        Test::setDarkMode(false);
        QPushButton button(QStringLiteral("OK"));
        button.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        PushButtonPainter painter;
        auto option = buttonOption(button, QStyle::State_MouseOver);
        // The colour is handed over through the option's palette, from which the label is drawn
        // later.
        painter.setLabelColor(&option, &button);
        QCOMPARE(option.palette.color(QPalette::Inactive, QPalette::ButtonText).name(), "#ffffff");
        option = buttonOption(button, {}, QStyle::State_Enabled);
        painter.setLabelColor(&option, &button);
        // The disabled grey is read from the Active group, so setLabelColor may not write it to
        // the Disabled group alone.
        QCOMPARE(option.palette.color(QPalette::Active, QPalette::ButtonText).name(), "#bdbdbd");
        QFont font(QStringLiteral("Serif"));
        font.setItalic(true);
        // Weight and pixel size are replaced while other traits of the font, such as italics, have
        // to survive.
        painter.setLabelFont(&font);
        QCOMPARE(font.weight(), QFont::DemiBold);
        QCOMPARE(font.pixelSize(), 16);
        QVERIFY(font.italic());
    }

    // "short" falls below the minimum width, "empty" has no text to measure, "long" goes past the
    // minimum, and "mnemonic" contains an ampersand that must not add to the width.
    void testPushButtonSize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("short") << "OK";
        QTest::newRow("empty") << "";
        QTest::newRow("long") << "Choose a different folder to synchronise";
        QTest::newRow("mnemonic") << "&Open the folder in the file manager";
    }

    void testPushButtonSize()
    {
        QFETCH(QString, text);
        QPushButton button(text);
        // The label is drawn semi-bold at 16 pixels whatever font the button has, as
        // testLabelColourAndFont shows. The hint has to be measured in that same font, or long
        // labels would be cut off.
        auto font = button.font();
        font.setWeight(QFont::DemiBold);
        font.setPixelSize(16);
        // QPushButton measures "XXXX" when it has no text, and TextShowMnemonic leaves the
        // ampersand out of the width.
        const auto measured = QFontMetrics(font).size(Qt::TextShowMnemonic, text.isEmpty() ? QStringLiteral("XXXX") : text);
        const auto hint = button.sizeHint();
        // The style adds 34 pixels in both directions. Width then has a lower limit of 80, height
        // an upper limit of 40.
        QCOMPARE(hint.width(), qMax(80, measured.width() + 34));
        QCOMPARE(hint.height(), qMin(40, measured.height() + 34));
        QVERIFY(hint.height() <= 40);
        if (text == QStringLiteral("OK")) {
            QCOMPARE(hint.width(), 80);
        }
        PushButtonPainter painter;
        QCOMPARE(painter.sizeFromContents(nullptr, {100, 5}, nullptr, 16), QSize(134, 39));
        QCOMPARE(painter.sizeFromContents(nullptr, {30, 21}, nullptr, 16), QSize(80, 40));
    }

    void testMetricsAndHints()
    {
        QCOMPARE(style()->pixelMetric(QStyle::PM_ButtonMargin), 16);
        // With both shifts at zero the label stays in place while the button is pressed.
        QCOMPARE(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal), 0);
        QCOMPARE(style()->pixelMetric(QStyle::PM_ButtonShiftVertical), 0);
        QCOMPARE(style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Save);
        // QDialogButtonBox asks this hint when it creates its standard buttons, so a 0 leaves them
        // without icons.
        for (auto *button : box.buttons()) {
            QVERIFY(button->icon().isNull());
        }
        QPushButton button(QStringLiteral("Go"));
        // WA_Hover makes Qt repaint a widget when the mouse enters or leaves it; without it the
        // hover colours would not appear in time. The style sets it while polishing, which
        // normally happens at the first show and is forced here by ensurePolished().
        QVERIFY(!button.testAttribute(Qt::WA_Hover));
        button.ensurePolished();
        QVERIFY(button.testAttribute(Qt::WA_Hover));
        QCheckBox box2;
        box2.ensurePolished();
        QVERIFY(box2.testAttribute(Qt::WA_Hover));
    }

    void testFocusShowsNoFrame()
    {
        auto image = transparentImage({40, 40});
        QPainter painter(&image);
        QStyleOptionFocusRect option;
        option.rect = image.rect();
        // State_KeyboardFocusChange is missing on purpose: focus that did not come from the
        // keyboard draws nothing. testKeyboardFocusShowsRing adds that flag and expects the ring.
        option.state = QStyle::State_HasFocus | QStyle::State_Enabled;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
        painter.end();
        QCOMPARE(image, transparentImage({40, 40}));
    }

    // Focus reached by keyboard shows a ring that stands out 3:1 on what it is drawn on: the
    // window, or the fill the caller names (a selected row's highlight), light and dark.
    void testKeyboardFocusShowsRing_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("onHighlight");
        QTest::newRow("light window") << false << false;
        QTest::newRow("light selected row") << false << true;
        QTest::newRow("dark window") << true << false;
        QTest::newRow("dark selected row") << true << true;
    }

    void testKeyboardFocusShowsRing()
    {
        QFETCH(bool, dark);
        QFETCH(bool, onHighlight);
        Test::setDarkMode(dark);
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard restores
        // light mode on that way out as well.
        const auto restore = qScopeGuard([] { Test::setDarkMode(false); });
        QStyleOptionFocusRect option;
        // Read after the mode is set, so that window and highlight colours belong to the mode
        // under test.
        option.palette = QApplication::palette();
        option.rect = QRect(0, 0, 40, 24);
        option.state = QStyle::State_HasFocus | QStyle::State_Enabled | QStyle::State_KeyboardFocusChange;
        const QColor background = option.palette.color(onHighlight ? QPalette::Highlight : QPalette::Window);
        if (onHighlight) {
            // Without this the option's background colour stays invalid, and the ring has to stand
            // out from the window colour instead.
            option.backgroundColor = background;
        }
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(background);
        QPainter painter(&image);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
        painter.end();
        // all round: on each edge, inside the rectangle
        for (const QRect &edge : {QRect(10, 0, 20, 3), QRect(10, 21, 20, 3), QRect(0, 8, 3, 8), QRect(37, 8, 3, 8)}) {
            // Each strip is three pixels deep and keeps clear of the corners. In the rectangle of
            // 40 by 24 the bottom strip covers y 21 to 23 and the right one x 37 to 39. A ring
            // drawn outside the rectangle, or missing on one side, leaves its strip in the
            // background colour with a contrast of 1.
            const double contrast = Test::highestContrast(image, edge, background);
            QVERIFY2(contrast >= 3, qPrintable(QStringLiteral("%1,%2: %3").arg(edge.x()).arg(edge.y()).arg(contrast)));
        }
        QCOMPARE(image.pixelColor(20, 12), background); // a ring, not a fill
    }

    // The elements the style draws itself, including its own pill element beyond Qt's range.
    void testOwnElementsNeedAButtonOption_data()
    {
        QTest::addColumn<int>("element");
        QTest::newRow("push button") << int(QStyle::CE_PushButton);
        QTest::newRow("bevel") << int(QStyle::CE_PushButtonBevel);
        QTest::newRow("label") << int(QStyle::CE_PushButtonLabel);
        QTest::newRow("pill") << int(velStyle::CE_PillButton);
    }

    void testOwnElementsNeedAButtonOption()
    {
        QFETCH(int, element);
        auto image = transparentImage({40, 40});
        QPainter painter(&image);
        // This is the base type, not QStyleOptionButton. The style has to notice the difference
        // and draw nothing, since reading text or icon from it would go past the object's members.
        // No widget is passed either.
        QStyleOption option;
        option.rect = image.rect();
        option.state = QStyle::State_Enabled;
        style()->drawControl(QStyle::ControlElement(element), &option, &painter);
        painter.end();
        QCOMPARE(image, transparentImage({40, 40}));
    }

    // Each row reads one point of a 20 by 20 box: (10, 10) is the middle, (0, 10) the left border,
    // (3, 3) the fill near a corner. The point (9, 14) lies on the tick but off the dash, and (8,
    // 10) on the dash but off the tick.
    void testCheckBox_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("alpha");
        const int enabled = QStyle::State_Enabled;
        QTest::newRow("unchecked light") << (enabled | QStyle::State_Off) << false << QPoint(10, 10) << "#ffffff" << 255;
        QTest::newRow("unchecked dark") << (enabled | QStyle::State_Off) << true << QPoint(10, 10) << "#1e2126" << 255;
        QTest::newRow("unchecked border") << (enabled | QStyle::State_Off) << false << QPoint(0, 10) << "#d1d1d1" << 255;
        QTest::newRow("checked fill") << (enabled | QStyle::State_On) << false << QPoint(3, 3) << "#0f6cbd" << 255;
        QTest::newRow("checked fill dark") << (enabled | QStyle::State_On) << true << QPoint(3, 3) << "#3d6bb0" << 255;
        QTest::newRow("checked tick") << (enabled | QStyle::State_On) << false << QPoint(9, 14) << "#ffffff" << 255;
        // Tick and dash are told apart by reading both points in both states: the mark's own point
        // is white, the other one shows the fill.
        QTest::newRow("checked no dash") << (enabled | QStyle::State_On) << false << QPoint(8, 10) << "#0f6cbd" << 255;
        QTest::newRow("partly dash") << (enabled | QStyle::State_NoChange) << false << QPoint(8, 10) << "#ffffff" << 255;
        QTest::newRow("partly no tick") << (enabled | QStyle::State_NoChange) << false << QPoint(9, 14) << "#0f6cbd" << 255;
        // Without State_Enabled the box keeps its colours and is painted at half opacity, 128 of
        // 255.
        QTest::newRow("disabled") << int(QStyle::State_On) << false << QPoint(3, 3) << "#0f6cbd" << 128;
    }

    void testCheckBox()
    {
        QFETCH(int, state);
        QFETCH(bool, dark);
        QFETCH(QPoint, point);
        QFETCH(QString, color);
        QFETCH(int, alpha);
        Test::setDarkMode(dark);
        auto image = transparentImage({20, 20});
        QPainter painter(&image);
        QStyleOption option; // any option type: the indicator reads rectangle and state only
        option.rect = image.rect();
        option.state = QStyle::State(state);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
        painter.end();
        // The image stores premultiplied colours. Converting to plain ARGB32 gives back the colour
        // itself, so a half-transparent fill can be compared with the same name as an opaque one,
        // within the rounding that near() allows.
        const auto actual = QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(point));
        QVERIFY2(near(actual, color), qPrintable(actual.name()));
        QVERIFY2(qAbs(actual.alpha() - alpha) <= 1, qPrintable(QString::number(actual.alpha())));
    }

    // An even and an odd height: both have to end up with a radius of 12, since 25 / 2 is 12 in
    // whole numbers.
    void testPillRadius_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("24") << 24;
        QTest::newRow("25") << 25;
    }

    void testPillRadius()
    {
        QFETCH(int, height);
        Test::setDarkMode(false);
        QPushButton button;
        button.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
        // The geometry behind the first check: the middle of pixel (2, 2) is about 13.4 from the
        // centre (12, 12) of a corner arc with radius 12, so it lies outside. With radius 4 it
        // would be about 2.1 from (4, 4) and filled.
        button.resize(60, height);
        auto image = transparentImage(button.size());
        QPainter painter(&image);
        auto option = buttonOption(button);
        style()->drawControl(velStyle::CE_PillButton, &option, &painter, &button);
        painter.end();
        // Radius 12: the corner region stays clear where radius 4 would be filled.
        QCOMPARE(image.pixelColor(2, 2).alpha(), 0);
        QCOMPARE(image.pixelColor(12, height / 2).name(), "#0f6cbd");
        // Just under the top edge, where the corner arc has ended: the fill has to reach this
        // high, so a smaller shape in the middle would not pass.
        QCOMPARE(image.pixelColor(12, 1).name(), "#0f6cbd");
    }

    // The more-options pill's icon in each state and mode: tinted, and on an enabled button
    // standing out from the fill (icons read from a contrast of 3).
    void testPillIconTint_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("iconColor");
        QTest::addColumn<QString>("fill");
        // Hover always comes together with State_Enabled, because a disabled button ignores the
        // mouse. A state of 0 is the disabled one.
        const int hovered = QStyle::State_Enabled | QStyle::State_MouseOver;
        QTest::newRow("normal") << false << int(QStyle::State_Enabled) << "#003d8f" << "#ffffff";
        QTest::newRow("hover") << false << hovered << "#ffffff" << "#1474c4";
        QTest::newRow("disabled") << false << 0 << "#bdbdbd" << "#f0f0f0";
        QTest::newRow("dark normal") << true << int(QStyle::State_Enabled) << "#5fa8e0" << "#1e2126";
        QTest::newRow("dark hover") << true << hovered << "#ffffff" << "#2a62a8";
        QTest::newRow("dark disabled") << true << 0 << "#5a5d63" << "#33363c";
    }

    void testPillIconTint()
    {
        QFETCH(bool, dark);
        QFETCH(int, state);
        QFETCH(QString, iconColor);
        QFETCH(QString, fill);
        // The tint check returns early for disabled rows and a failed check returns too; the guard
        // restores light mode in each case.
        const auto light = qScopeGuard([] { Test::setDarkMode(false); });
        Test::setDarkMode(dark);
        QPushButton button;
        button.setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::MoreOptions));
        button.resize(32, 32);
        // The two sizes have different colours, neither of them an expected one, so a missing tint
        // shows up as red or green.
        QPixmap small(16, 16);
        small.fill(Qt::red);
        QPixmap large(32, 32);
        large.fill(Qt::green);
        QIcon icon;
        icon.addPixmap(small);
        icon.addPixmap(large);
        auto option = buttonOption(button);
        // Replaces everything initFrom read from the button, so the row alone decides the state.
        option.state = QStyle::State(state);
        option.icon = icon;
        option.iconSize = {16, 16};

        // A copy is tinted so that option keeps the untouched icon; the drawing further down then
        // has to do its own tinting.
        auto tinted = option;
        PillButtonPainter().tintIcon(&tinted, &button);
        // Only the largest pixmap is kept and tinted, although the requested icon size is 16 by
        // 16. Smaller sizes are scaled down from it.
        QCOMPARE(tinted.icon.availableSizes(), QList<QSize>{QSize(32, 32)});
        QCOMPARE(tinted.icon.pixmap(32, 32).toImage().pixelColor(16, 16).name(), iconColor);
        if (!(option.state & QStyle::State_Enabled)) {
            return; // Qt greys a disabled icon further when it draws the label
        }

        auto image = transparentImage(button.size());
        QPainter painter(&image);
        style()->drawControl(velStyle::CE_PillButton, &option, &painter, &button);
        painter.end();
        // The 16 by 16 icon sits in the middle of the 32 by 32 button, so (16, 16) is inside it,
        // while (16, 2) lies above it and shows the bare fill.
        QCOMPARE(image.pixelColor(16, 16).name(), iconColor);
        QCOMPARE(image.pixelColor(16, 2).name(), fill);
        const auto contrast = Test::contrastRatio(image.pixelColor(16, 16), image.pixelColor(16, 2));
        QVERIFY2(contrast >= 3, qPrintable(QString::number(contrast)));
    }

    void testTintedPixmapKeepsAlpha()
    {
        QPixmap source(4, 4);
        source.fill(Qt::transparent);
        {
            // The left half gets a half-transparent red and the right half stays clear. The inner
            // block ends the painter before the pixmap is read.
            QPainter painter(&source);
            painter.fillRect(0, 0, 2, 4, QColor(255, 0, 0, 128));
        }
        const auto tinted = PillButtonPainter().tintedPixmap(source, QColor("#003D8F")).toImage();
        // The tint replaces the colour and keeps each pixel's alpha, so soft edges of an icon
        // survive and clear areas do not turn into a solid block.
        QCOMPARE(tinted.pixelColor(0, 0).alpha(), 128);
        QCOMPARE(tinted.pixelColor(3, 0).alpha(), 0);
        QVERIFY(near(tinted.pixelColor(0, 0), QStringLiteral("#003D8F")));
        // A null pixmap comes back null, so a button without an icon gets no tinted square.
        QVERIFY(PillButtonPainter().tintedPixmap(QPixmap(), Qt::red).isNull());
    }

    // The brand widgets side by side, saved for review when a screenshot folder is given.
    void testGalleryScreenshot_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("gallery-light") << false;
        QTest::newRow("gallery-dark") << true;
    }

    // Builds one dialog with the looks in rows and the states in columns, followed by check boxes,
    // the three bars and a link. It is a test even without a folder: the window has to appear and
    // the focus has to arrive.
    void testGalleryScreenshot()
    {
        QFETCH(bool, dark);
        Test::setDarkMode(dark);
        QDialog dialog;
        dialog.setStyleSheet(dark ? QStringLiteral("QDialog { background: #1E2126; }") : QStringLiteral("QDialog { background: #FFFFFF; }"));
        auto *grid = new QGridLayout(&dialog);
        const QList<ButtonStyleName> looks{ButtonStyleName::Primary, ButtonStyleName::Secondary, ButtonStyleName::MoreOptions};
        QPushButton *focused = nullptr;
        for (int row = 0; row < looks.size(); ++row) {
            for (int column = 0; column < 3; ++column) {
                auto *button = new QPushButton(QStringList{"Normal", "Disabled", "Focused"}[column]);
                button->setProperty("buttonStyle", QVariant::fromValue(looks[row]));
                button->setEnabled(column != 1);
                grid->addWidget(button, row, column);
                // Only one widget can have the focus, so of the three buttons labelled "Focused"
                // just the Primary one will show it.
                if (column == 2 && row == 0) {
                    focused = button;
                }
            }
        }
        // The fourth box repeats Checked because it is the disabled one.
        const QList<Qt::CheckState> states{Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked, Qt::Checked};
        for (int column = 0; column < states.size(); ++column) {
            auto *box = new QCheckBox(QStringLiteral("Check"));
            box->setTristate(true);
            box->setCheckState(states[column]);
            box->setEnabled(column != 3);
            grid->addWidget(box, 3, column);
        }
        const auto message = QStringLiteral("The folder could not be synchronised because the server refused the "
                                            "connection; check the address and try again.");
        auto *error = new velSnackBar;
        error->setError(message);
        auto *warning = new velSnackBar;
        warning->setWarning(message);
        auto *success = new velSnackBar;
        success->setSuccess(QStringLiteral("Saved."));
        // The bars span all four columns, so the long message has the full width to wrap in.
        grid->addWidget(error, 4, 0, 1, 4);
        grid->addWidget(warning, 5, 0, 1, 4);
        grid->addWidget(success, 6, 0, 1, 4);
        auto *link = new LinkButton;
        link->setText(QStringLiteral("Legal notice"));
        grid->addWidget(link, 7, 0, 1, 2);
        // The width is fixed, so both pictures have the same one; the height follows from the
        // contents.
        dialog.resize(560, dialog.sizeHint().height());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, Test::windowWaitMs));
        // Focus arrives only in an active window and possibly some events later. The check is
        // therefore repeated while events are processed, and the picture is taken afterwards.
        focused->setFocus();
        QTRY_VERIFY(focused->hasFocus());
        // An unset variable reads as an empty string, and nothing is written then.
        if (const auto dir = qEnvironmentVariable("TDC_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // The row's name becomes the file name, for example gallery-dark.png. save() returns
            // false when the file cannot be written, such as when the folder does not exist, and
            // that fails the test.
            QVERIFY(dialog.grab().save(dir + u'/' + QString::fromLatin1(QTest::currentDataTag()) + u".png"));
        }
    }
};

// Supplies main() with the QApplication that initTestCase needs for setStyle().
QTEST_MAIN(TestVelStyle)
#include "tst_velstyle.moc"
