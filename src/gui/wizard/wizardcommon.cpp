/*
 * Holds the helpers that wizard pages share: theme-dependent label styling, brand media, the
 * spinner, button rows, title markup and the check of a local sync folder. They keep no state of
 * their own; what they return or apply comes from their arguments, the Theme singleton and the
 * system's standard paths. Some belong together: newSpinner makes the indicator and layout that
 * setSpinnerRunning switches, and styleConsentButtonRow finishes a row from newConsentButtonRow.
 */
#include "wizardcommon.h"

#include "buttonstyle.h"
#include "qprogressindicator.h"
#include "theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStandardPaths>

namespace TDC {

Q_LOGGING_CATEGORY(lcWizard, "cirrane.gui.wizard", QtInfoMsg)

namespace {
    // A pale red box in light mode, a deep red one in dark mode; the text reads on either (a
    // contrast of 4.5 at least).
    void applyErrorLabelStyle(QLabel *errorLabel)
    {
        errorLabel->setStyleSheet(Theme::instance()->darkMode()
                                      ? QStringLiteral("border: 1px solid #7a3b42; border-radius: 5px; padding: 3px;"
                                                       "background-color: #3a2024; color: #f2b8b5;")
                                      : QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                                       "background-color: #f2dede; color: #9b3a38;"));
    }
} // namespace

void initErrorLabel(QLabel *errorLabel)
{
    applyErrorLabelStyle(errorLabel);
    // The label is the connection's context, so the connection ends with the label and the
    // captured pointer is not used after that. Each call adds a connection, so one call per label
    // is enough.
    QObject::connect(Theme::instance(), &Theme::darkModeChanged, errorLabel, [errorLabel] { applyErrorLabelStyle(errorLabel); });
    errorLabel->setWordWrap(true);
    QSizePolicy policy = errorLabel->sizePolicy();
    // The hidden label keeps its place, so the page does not jump when an error appears.
    policy.setRetainSizeWhenHidden(true);
    errorLabel->setSizePolicy(policy);
    errorLabel->setVisible(false);
}

// Colours the widget for the current mode only. Nothing here follows a later change of the theme,
// so the caller has to call it again then.
void applyHintLabelColor(QWidget *widget)
{
    QPalette palette = widget->palette();
    const QColor hint(Theme::instance()->darkMode() ? QStringLiteral("#A8B4C6") : QStringLiteral("#97A3B4"));
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(hint, Qt::SolidPattern));
    widget->setPalette(palette);
}

// A picture takes precedence over text. If the value holds neither, the label is left as it was,
// including its visibility, so a caller that reuses a label must hide it first, as
// showSetupCustomMedia does.
void showCustomMedia(const QVariant &value, QLabel *label)
{
    if (!label) {
        return;
    }
    const auto pixmap = value.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        label->setVisible(true);
        return;
    }
    const auto text = value.toString();
    if (!text.isEmpty()) {
        label->setText(text);
        label->setTextFormat(Qt::RichText);
        // Links in the text open outside the application instead of only emitting a signal.
        label->setOpenExternalLinks(true);
        label->setVisible(true);
    }
}

void showSetupCustomMedia(QLabel *top, QLabel *bottom)
{
    top->hide();
    bottom->hide();
    const auto *theme = Theme::instance();
    const QVariant topMedia = theme->customMedia(Theme::tDSetupTop);
    if (!topMedia.isNull()) {
        showCustomMedia(topMedia, top);
    }
    // Needs no null check, since an empty value leaves the label hidden.
    showCustomMedia(theme->customMedia(Theme::tDSetupBottom), bottom);
}

// The layout may be null, the indicator may not. A layout that is switched off stops arranging its
// items until the spinner runs again.
void setSpinnerRunning(QProgressIndicator *indicator, QLayout *layout, bool running)
{
    if (layout) {
        layout->setEnabled(running);
    }
    indicator->setVisible(running);
    if (running) {
        indicator->startAnimation();
    } else {
        indicator->stopAnimation();
    }
}

QLabel *newStatusLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("statusLabel"));
    label->setAlignment(Qt::AlignCenter);
    label->setMargin(0);
    return label;
}

// The layout is handed back without a parent, so the caller must add it to another layout or set
// it on a widget. The indicator keeps its space while hidden, so starting it does not shift its
// neighbours.
QProgressIndicator *newSpinner(QWidget *parent, QHBoxLayout **progressLayout)
{
    *progressLayout = new QHBoxLayout;
    (*progressLayout)->setObjectName(QStringLiteral("progressLayout"));
    auto *indicator = new QProgressIndicator(parent);
    auto policy = indicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    indicator->setSizePolicy(policy);
    (*progressLayout)->addWidget(indicator);
    return indicator;
}

// The row has no parent until the caller adds it to a layout. The order of the two calls decides
// that the secondary button comes first.
QHBoxLayout *newConsentButtonRow(QPushButton *secondary, QPushButton *primary)
{
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("buttonLayout"));
    row->addWidget(secondary);
    row->addWidget(primary);
    return row;
}

void styleConsentButtonRow(QHBoxLayout *row, QPushButton *secondary, QPushButton *primary)
{
    row->setAlignment(Qt::AlignCenter);
    row->setSpacing(16);
    secondary->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    primary->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    primary->setProperty("buttonStyle", QVariant::fromValue(ButtonStyleName::Primary));
}

QString wizardTitleMarkup()
{
    // arg() applies to the first literal only, before the two are joined. The "%1" in the second
    // literal survives for the caller to fill with the title; joining first would put the colour
    // in both places.
    return QStringLiteral("<font color=\"%1\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

QString wizardSubTitleMarkup()
{
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

namespace {
    QStringList pathComponents(const QString &path)
    {
        // Empty parts are dropped, so doubled or trailing separators make no difference:
        // "/home/ann//x/" gives home, ann, x.
        return QDir::toNativeSeparators(path).split(QDir::separator(), Qt::SkipEmptyParts);
    }
} // namespace

// Refuses a path that equals, contains or lies within the folder two levels above the
// application's data. Both are compared component by component up to the shorter one, and the
// first difference means they are apart. If /home/ann/.local/share is guarded, /home/ann/Cloud
// differs at the third component and is allowed, while /home/ann matches in all of its two and is
// refused.
bool localSyncPathAllowed(const QString &path)
{
    // absolutePath() also resolves the "..", which would otherwise be compared as components.
    const QString protectedFolder
        = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/../.."))
              .absolutePath();
    const QStringList guarded = pathComponents(protectedFolder);
    const QStringList wanted = pathComponents(path);
    const auto common = std::min(guarded.size(), wanted.size());
    // An empty path has no components, so the loop does not run and the path is refused.
    for (qsizetype i = 0; i < common; ++i) {
        if (guarded.at(i) != wanted.at(i)) {
            return true;
        }
    }
    return false;
}

QString forbiddenLocalSyncPathText(const QString &path)
{
    // The context is named by hand because a free function has no tr() of its own; translations
    // are looked up under "QObject".
    return QCoreApplication::translate(
        "QObject", "The directory %1 cannot be part of your sync directory. Please choose another folder.")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace TDC
