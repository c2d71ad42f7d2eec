/*
 * Keeps one row per account state and hands its name, state text and connection errors to QML by
 * role. The constructor copies the manager's present accounts, then its added and removed signals
 * keep the rows in step, while each state's own signal refreshes its row. The rows hold plain
 * pointers, so a row must go before its state is destroyed.
 */
#include "accountstatusmodel.h"

#include "account.h"
#include "accountmanager.h"

#include <QLoggingCategory>

namespace TDC {

Q_LOGGING_CATEGORY(lcAccountStatusModel, "cirrane.gui.systray.accounts", QtInfoMsg)

AccountStatusModel::AccountStatusModel(AccountManager *manager, QObject *parent)
    : QAbstractListModel(parent)
    , _manager(manager)
{
    // No insert signals are needed here, as no view can be attached to the model yet.
    for (const auto &state : manager->accounts()) {
        _rows.append(state.data());
        watch(state.data());
        logRow(state.data());
    }
    connect(manager, &AccountManager::accountAdded, this, &AccountStatusModel::slotAccountAdded);
    connect(manager, &AccountManager::accountRemoved, this, &AccountStatusModel::slotAccountRemoved);
}

void AccountStatusModel::watch(AccountState *state)
{
    connect(state, &AccountState::stateChanged, this, [this, state] {
        // The row is looked up at each change, because removing an earlier account shifts the
        // later ones: row 2 becomes row 1.
        const auto row = _rows.indexOf(state);
        if (row >= 0) {
            emit dataChanged(index(row), index(row));
            logRow(state);
        }
    });
}

void AccountStatusModel::logRow(const AccountState *state) const
{
    qCInfo(lcAccountStatusModel) << "The status window lists" << state->account()->displayName() << "as"
                                 << AccountState::stateString(state->state());
}

void AccountStatusModel::slotAccountAdded(AccountState *state)
{
    beginInsertRows({}, int(_rows.size()), int(_rows.size()));
    _rows.append(state);
    endInsertRows();
    watch(state);
    logRow(state);
    emit countChanged();
}

void AccountStatusModel::slotAccountRemoved(AccountState *state)
{
    const auto row = int(_rows.indexOf(state));
    if (row < 0) {
        return;
    }
    // Ends the connection made by watch(), whose lambda holds this pointer.
    disconnect(state, nullptr, this, nullptr);
    beginRemoveRows({}, row, row);
    _rows.removeAt(row);
    endRemoveRows();
    // Sent after the removal is complete, so that count already reads the new number.
    emit countChanged();
}

int AccountStatusModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: an item has no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant AccountStatusModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const auto *state = _rows.at(index.row());
    switch (role) {
    case AccountNameRole:
        return state->account()->displayName();
    case StateTextRole:
        return AccountState::stateString(state->state());
    case ConnectionErrorsRole:
        return state->connectionErrors().join(u'\n');
    default:
        return {};
    }
}

QHash<int, QByteArray> AccountStatusModel::roleNames() const
{
    return {
        {AccountNameRole, "accountName"},
        {StateTextRole, "stateText"},
        {ConnectionErrorsRole, "connectionErrors"},
    };
}

} // namespace TDC
