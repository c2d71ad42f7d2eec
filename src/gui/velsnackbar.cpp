/*
 * Builds a strip of caption, message and icon and restyles it for one of three looks. The setters
 * for error, warning and success go through showMessage(), which applies the look and shows the
 * texts, and then send their own signal. Icon and style sheet are both set from applyLook(), which
 * also runs when the style, the palette or the dark mode changes and then uses the look kept in
 * _look. Since setting a style sheet itself causes a style change, _updatingStyleSheet breaks that
 * loop.
 */
#include "velsnackbar.h"

#include "iconutils.h"
#include "theme.h"
#include "varentatheme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScopedValueRollback>
#include <QSpacerItem>

namespace TDC {

namespace {
    // The caption is the untranslated source text, translated at each showMessage(). The colour is
    // a member function rather than a value, so it is asked for anew each time a look is applied.
    struct LookInfo
    {
        const char *caption;
        QString (BaseTheme::*color)() const;
        const char *icon;
    };

    // Indexed by Look, so the rows must keep the order ErrorLook 0, WarningLook 1, SuccessLook 2.
    // The context string in QT_TRANSLATE_NOOP has to match the class name that tr() uses, or the
    // captions would stay untranslated.
    const LookInfo looks[] = {
        {QT_TRANSLATE_NOOP("TDC::velSnackBar", "Error"), &BaseTheme::errorColor, "vel/vel-snackbar-error.svg"},
        {QT_TRANSLATE_NOOP("TDC::velSnackBar", "Warning"), &BaseTheme::warningColor, "vel/vel-snackbar-warning.svg"},
        {QT_TRANSLATE_NOOP("TDC::velSnackBar", "Success"), &BaseTheme::successColor, "vel/vel-snackbar-success.svg"},
    };

    // Made on first use, once the application exists.
    const VarentaTheme &theme()
    {
        static const VarentaTheme theme;
        return theme;
    }
} // namespace

velSnackBar::velSnackBar(QWidget *parent)
    : QFrame(parent)
{
    qRegisterMetaType<velSnackBar *>();
    setObjectName(QStringLiteral("velSnackBar"));
    auto policy = QSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    // A hidden bar gives its space back to the dialog's layout.
    policy.setRetainSizeWhenHidden(false);
    setSizePolicy(policy);
    setContentsMargins(0, 0, 0, 0);

    auto *layout = new QHBoxLayout;
    layout->setObjectName(QStringLiteral("velSnackBarLayout"));
    layout->setContentsMargins(16, 15, 16, 15);
    layout->setSpacing(0);

    _captionLabel.setObjectName(QStringLiteral("velSnackBarCaption"));
    _captionLabel.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    _captionLabel.setText(_caption);

    _messageLabel.setObjectName(QStringLiteral("velSnackBarMessage"));
    _messageLabel.setText(_message);
    _messageLabel.setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    _messageLabel.setWordWrap(true);

    _iconLabel.setObjectName(QStringLiteral("velSnackBarIcon"));
    _iconLabel.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _iconLabel.setFixedSize(24, 24);

    // The labels are members and, once setLayout() runs, also children of the bar. Members are
    // destroyed before the QFrame base, and a destroyed child leaves its parent, so the base finds
    // none of them to delete a second time.
    layout->addWidget(&_captionLabel);
    layout->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layout->addWidget(&_messageLabel);
    layout->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
    layout->addWidget(&_iconLabel);
    setLayout(layout);

    applyLook(ErrorLook);
    // A shown bar's style sheet fixes its palette, so a desktop switching between light and dark
    // sends it no palette change.
    connect(Theme::instance(), &Theme::darkModeChanged, this, [this] { applyLook(_look); });
}

// The look is used as an index without a check, so only Look values may be passed.
void velSnackBar::applyLook(int look)
{
    _look = look;
    const auto &info = looks[look];
    // The icon in the mode's icon colour: its file's dark blue would vanish on a dark strip.
    const auto icon = Ui::IconUtils::createSvgImageWithCustomColor(QString::fromLatin1(info.icon),
                                                                  QColor(theme().iconDarkColor()), nullptr, {});
    _iconLabel.setPixmap(QPixmap::fromImage(icon));
    updateStyleSheet(QColor((theme().*info.color)()));
}

void velSnackBar::updateStyleSheet(const QColor &color)
{
    // setStyleSheet() below sends a StyleChange, and changeEvent() answers with applyLook(), which
    // comes back here; without this test the calls would recurse without end.
    if (_updatingStyleSheet) {
        return;
    }
    const QScopedValueRollback<bool> updating(_updatingStyleSheet, true);
    auto tint = color;
    // A fifth of full opacity: alpha() then gives 51 of 255 for the sheet.
    tint.setAlphaF(0.2);
    const auto text = QColor(theme().fontColor()).name();
    const auto sheet = QStringLiteral("QFrame {border: 1px solid %1; border-radius: 4px;background-color: rgba(%2, %3, %4, %5); "
                                      "color: %6;}QLabel {border: 0px none; padding 0px; background-color: transparent; "
                                      "color: %6;}QLabel#velSnackBarCaption {font-weight: bold;}")
                           .arg(color.name())
                           .arg(tint.red())
                           .arg(tint.green())
                           .arg(tint.blue())
                           .arg(tint.alpha())
                           .arg(text);
    setStyleSheet(sheet);
}

void velSnackBar::showMessage(int look, const QString &message)
{
    applyLook(look);
    _message = message;
    _messageLabel.setText(message);
    setCaption(tr(looks[look].caption));
}

void velSnackBar::setError(const QString &errorMessage)
{
    showMessage(ErrorLook, errorMessage);
    // Sent on each call, a repeated text included, and after message() and caption() hold the new
    // values.
    emit errorChanged(errorMessage);
}

void velSnackBar::setWarning(const QString &warningMessage)
{
    showMessage(WarningLook, warningMessage);
    emit warningChanged(warningMessage);
}

void velSnackBar::setSuccess(const QString &successMessage)
{
    showMessage(SuccessLook, successMessage);
    emit successChanged(successMessage);
}

void velSnackBar::setCaption(const QString &captionText)
{
    if (captionText == _caption) {
        return;
    }
    _caption = captionText;
    _captionLabel.setText(captionText);
    emit captionChanged(captionText);
}

void velSnackBar::setWordWrap(bool on)
{
    _messageLabel.setWordWrap(on);
}

void velSnackBar::clear()
{
    _captionLabel.clear();
    _messageLabel.clear();
}

void velSnackBar::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        applyLook(_look);
        break;
    default:
        break;
    }
    QFrame::changeEvent(event);
}

} // namespace TDC
