/*
 * Declares the list model behind a recipient search field, driven by properties that QML sets and
 * by a timer that delays the search. Setting searchString leads to a fetch after the delay, while
 * searchGlobally and fetch act at once. The other setters store their value for the next fetch,
 * except the block list, which also filters the present rows. Results are announced by
 * shareesReady, failures by displayErrorMessage.
 */
#pragma once

#include "sharee.h"

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace TDC {

class AccountState;

// The recipients found for the text typed into the share view's search field. A search starts
// once typing pauses; recipients on the block list are left out, and one extra row offers (or
// titles) a search beyond this server.
class ShareeModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TDC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool shareItemIsFolder READ shareItemIsFolder WRITE setShareItemIsFolder NOTIFY shareItemIsFolderChanged)
    Q_PROPERTY(QString searchString READ searchString WRITE setSearchString NOTIFY searchStringChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(LookupMode lookupMode READ lookupMode WRITE setLookupMode NOTIFY lookupModeChanged)
    Q_PROPERTY(QVariantList shareeBlocklist READ shareeBlocklist WRITE setShareeBlocklist NOTIFY shareeBlocklistChanged)

public:
    enum Roles {
        // Starts above Qt::UserRole to keep clear of Qt's own roles; roleNames maps each value to
        // the name delegates use.
        ShareeRole = Qt::UserRole + 1,
        AutoCompleterStringMatchRole,
        TypeRole,
        IconRole,
    };
    Q_ENUM(Roles)

    enum class LookupMode {
        // Also decides how the placeholder row reads: an offer to search globally, or a title over
        // global results.
        LocalSearch = 0,
        GlobalSearch = 1,
    };
    Q_ENUM(LookupMode)

    explicit ShareeModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    AccountState *accountState() const { return _accountState; }
    bool shareItemIsFolder() const { return _shareItemIsFolder; }
    QString searchString() const { return _searchString; }
    bool fetchOngoing() const { return _fetchOngoing; }
    LookupMode lookupMode() const { return _lookupMode; }
    QVariantList shareeBlocklist() const;
    // The typing delay; shorter in tests of the timer's consumers.
    void setTypingDelay(int milliseconds) { _typingTimer.setInterval(milliseconds); }

signals:
    void accountStateChanged();
    void shareItemIsFolderChanged();
    void searchStringChanged();
    void fetchOngoingChanged();
    void lookupModeChanged();
    void shareeBlocklistChanged();
    // Emitted whenever the rows have been replaced, emptied or filtered, so it does not by itself
    // mean that a search has ended.
    void shareesReady();
    void displayErrorMessage(int code, const QString &message);

public slots:
    void setAccountState(TDC::AccountState *accountState);
    void setShareItemIsFolder(bool shareItemIsFolder);
    void setSearchString(const QString &searchString);
    void setLookupMode(TDC::ShareeModel::LookupMode lookupMode);
    void setShareeBlocklist(const QVariantList &shareeBlocklist);
    void searchGlobally();
    void fetch();

private slots:
    void shareesFetched(const QJsonDocument &reply);
    void insertSearchGloballyItem(const QList<TDC::ShareePtr> &newSharees);
    void filterSharees();
    void slotDarkModeChanged();

private:
    ShareePtr shareeFromJson(const QJsonObject &element) const;
    bool isBlocked(const ShareePtr &sharee) const;
    void setFetchOngoing(bool fetchOngoing);
    void resetRows(const QList<ShareePtr> &rows);

    QTimer _typingTimer;
    // Becomes null when the account state is destroyed, which is why rowCount and fetch test it
    // first.
    QPointer<AccountState> _accountState;
    QString _searchString;
    bool _shareItemIsFolder = false;
    bool _fetchOngoing = false;
    LookupMode _lookupMode = LookupMode::LocalSearch;
    QList<ShareePtr> _sharees;
    // Entries are never null: setShareeBlocklist leaves out those without a recipient, and
    // isBlocked dereferences them unchecked.
    QList<ShareePtr> _shareeBlocklist;
    // Created once in the constructor and shared with _sharees, so changing it changes the row as
    // well.
    ShareePtr _searchGloballyPlaceholder;
};

} // namespace TDC
