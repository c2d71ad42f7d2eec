/*
 * Declares a read-only list model that turns account states into roles for QML, with a count
 * property that follows rows coming and going.
 */
#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace TDC {

class AccountManager;
class AccountState;

// The accounts with their connection state, as the status window lists them.
class AccountStatusModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tray")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum DataRole {
        // Custom roles start above Qt::UserRole to stay clear of Qt's built-in ones.
        AccountNameRole = Qt::UserRole + 1,
        StateTextRole,
        ConnectionErrorsRole,
    };
    Q_ENUM(DataRole)

    explicit AccountStatusModel(AccountManager *manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    void slotAccountAdded(TDC::AccountState *state);
    void slotAccountRemoved(TDC::AccountState *state);
    void watch(AccountState *state);
    void logRow(const AccountState *state) const;

    AccountManager *_manager;
    // Not owned; the position in this list is the model's row, so once views exist it changes only
    // between the begin and end calls.
    QList<AccountState *> _rows;
};

} // namespace TDC
