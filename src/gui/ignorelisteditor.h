#pragma once

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QDialogButtonBox;

namespace TDC {

class IgnoreListTableWidget;

// The "Ignored Files Editor": the user's exclude list below the built-in journal patterns, and
// whether sync folders take hidden files along. Nothing is stored until OK.
class IgnoreListEditor : public QDialog
{
    Q_OBJECT
public:
    explicit IgnoreListEditor(QWidget *parent = nullptr);

private slots:
    void slotRestoreDefaults(QAbstractButton *button);

private:
    void setupForm();
    void addBuiltInPatternRows();

    QCheckBox *_syncHiddenFilesCheckBox;
    IgnoreListTableWidget *_ignoreTableWidget;
    QDialogButtonBox *_buttonBox;
    QString _readOnlyTooltip;
};

} // namespace TDC
