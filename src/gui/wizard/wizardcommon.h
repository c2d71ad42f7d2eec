#pragma once

#include <QLoggingCategory>
#include <QString>

class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QVariant;
class QWidget;

namespace TDC {

class QProgressIndicator;

Q_DECLARE_LOGGING_CATEGORY(lcWizard)

// Styles label as a wizard error label (word wrap, keeps its room while hidden) and hides it.
void initErrorLabel(QLabel *errorLabel);
// Gives widget's text the muted colour of wizard hints, by the current dark mode.
void applyHintLabelColor(QWidget *widget);
// Shows the theme's custom media (a picture, else rich text) on label; an empty value leaves
// the label as it is.
void showCustomMedia(const QVariant &value, QLabel *label);
// Hides top and bottom, then shows the theme's top and bottom custom media on them.
void showSetupCustomMedia(QLabel *top, QLabel *bottom);
// Starts or stops indicator, showing it only while it runs; layout (may be null) is enabled with it.
void setSpinnerRunning(QProgressIndicator *indicator, QLayout *layout, bool running);
// The status line of the pages that wait for a browser: centred, without margin, named "statusLabel".
QLabel *newStatusLabel(QWidget *parent);
// A spinner that keeps its place when hidden, alone in a new layout named "progressLayout".
QProgressIndicator *newSpinner(QWidget *parent, QHBoxLayout **progressLayout);
// The button row of the consent pages, named "buttonLayout": the secondary button, then the primary one.
QHBoxLayout *newConsentButtonRow(QPushButton *secondary, QPushButton *primary);
// Their look: centred with 16 pixels between them, each as wide as its text, the second one Primary.
void styleConsentButtonRow(QHBoxLayout *row, QPushButton *secondary, QPushButton *primary);
// Header markups in the theme's title colour, each with one "%1" left for the text.
QString wizardTitleMarkup();
QString wizardSubTitleMarkup();

// False when path and the folder two levels above the program's data folder lie one inside the
// other (or are the same), and for an empty path: a sync folder must not hold the program's data.
bool localSyncPathAllowed(const QString &path);
// The message for a path that localSyncPathAllowed refuses.
QString forbiddenLocalSyncPathText(const QString &path);

} // namespace TDC
