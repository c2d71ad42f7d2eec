#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTableWidget;

namespace TDC {

// An editable table of exclude patterns with Add, Remove and Remove all: reads an exclude file
// into rows and writes the editable rows back. A pattern's "#!version" directive lines travel
// with its row, shown in the row's tooltip and written right before it.
class IgnoreListTableWidget : public QWidget
{
    Q_OBJECT
public:
    explicit IgnoreListTableWidget(QWidget *parent = nullptr);

    // Appends the patterns of a file; a file that cannot be read adds nothing.
    void loadPatternFile(const QString &file, bool readOnly);
    int appendPatternRow(const QString &pattern, bool deletable, bool readOnly, const QStringList &directives = {});
    // The tooltip of read-only rows; set it before adding them.
    void setReadOnlyTooltip(const QString &tooltip) { _readOnlyTooltip = tooltip; }

public slots:
    void slotWriteIgnoreFile(const QString &file);
    void slotAddPattern();
    void slotRemoveCurrentItem();
    void slotRemoveAllItems();
    void slotItemSelectionChanged();

private:
    void setupForm();
    void applyStyle();
    QPushButton *addButton(const QString &objectName, const QString &text);
    bool isEditable(int row) const;
    bool hasEditableRow() const;

    QTableWidget *_tableWidget;
    QLabel *_descriptionLabel;
    QPushButton *_addPushButton;
    QPushButton *_removePushButton;
    QPushButton *_removeAllPushButton;
    QString _readOnlyTooltip;
};

} // namespace TDC
