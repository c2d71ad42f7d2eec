#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace TDC {

Q_DECLARE_LOGGING_CATEGORY(lcUnifiedSearch)

// One search provider of the server.
struct SearchProviderRecord
{
    QString id;
    QString name;
    qint32 cursor = -1; // of the latest non-empty answer; asks for the next page
    qint32 pageSize = -1; // the cursor of the first non-empty answer
    bool isPaginated = false;
    qint32 order = std::numeric_limits<qint32>::max();
};

// One row of the search results: an entry, or the fetch-more row of a provider.
struct SearchResultRecord
{
    enum Type : quint8 {
        Default = 0,
        FetchMoreTrigger = 1,
    };

    QString title;
    QString subline;
    QString providerId;
    QString providerName;
    bool isRounded = false;
    qint32 order = std::numeric_limits<qint32>::max();
    QUrl resourceUrl;
    QString darkIcons; // one address, or a thumbnail and a fallback icon joined by ";"
    QString lightIcons;
    bool darkIconsIsThumbnail = false;
    bool lightIconsIsThumbnail = false;
    Type type = Default;
};

// The search field of the tray: searches the account's server through its search providers
// once typing pauses, one block of rows per provider in a fixed order, each with a fetch-more
// row while the provider has further pages; opens a clicked entry.
class UnifiedSearchResultsListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tray user of an account")
    Q_PROPERTY(bool isSearchInProgress READ isSearchInProgress NOTIFY isSearchInProgressChanged)
    Q_PROPERTY(QString currentFetchMoreInProgressProviderId READ currentFetchMoreInProgressProviderId
                   NOTIFY currentFetchMoreInProgressProviderIdChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)
    Q_PROPERTY(QString searchTerm READ searchTerm WRITE setSearchTerm NOTIFY searchTermChanged)
    Q_PROPERTY(bool waitingForSearchTermEditEnd READ waitingForSearchTermEditEnd NOTIFY waitingForSearchTermEditEndChanged)

public:
    enum DataRole {
        ProviderNameRole = Qt::UserRole + 1,
        ProviderIdRole,
        DarkImagePlaceholderRole,
        LightImagePlaceholderRole,
        DarkIconsRole,
        LightIconsRole,
        DarkIconsIsThumbnailRole,
        LightIconsIsThumbnailRole,
        TitleRole,
        SublineRole,
        ResourceUrlRole,
        RoundedRole,
        TypeRole,
        TypeAsStringRole,
    };
    Q_ENUM(DataRole)

    static constexpr int termEditIntervalMs = 800;

    explicit UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isSearchInProgress() const { return !_searchJobConnections.isEmpty(); }
    QString currentFetchMoreInProgressProviderId() const { return _currentFetchMoreInProgressProviderId; }
    QString errorString() const { return _errorString; }
    QString searchTerm() const { return _searchTerm; }
    bool waitingForSearchTermEditEnd() const { return _waitingForSearchTermEditEnd; }

    // How long typing must pause before a search starts; tests shorten it.
    void setTermEditInterval(int msecs) { _termEditInterval = msecs; }

    // The icon text of an entry and whether it begins with a thumbnail address.
    static QPair<QString, bool> iconsFromThumbnailAndFallbackIcon(const QString &thumbnail, const QString &icon,
                                                                  const QUrl &serverUrl, bool dark);
    static QString absoluteThumbnailUrl(const QString &text, const QUrl &serverUrl);
    static QString absoluteFallbackIconUrl(const QString &text, const QUrl &serverUrl, bool dark);
    static QString localIconForName(const QString &name, bool dark);
    static QString localIconForKeyword(const QString &name, bool dark);
    static QString placeholderIconForProvider(const QString &providerId, bool dark);

    Q_INVOKABLE void resultClicked(const QString &providerId, const QUrl &resourceUrl) const;
    Q_INVOKABLE void fetchMoreTriggerClicked(const QString &providerId);

public slots:
    void setSearchTerm(const QString &term);
    void slotSearchTermEditingFinished();
    void slotFetchProvidersFinished(const QJsonDocument &json, int statusCode);
    void slotSearchForProviderFinished(const QJsonDocument &json, int statusCode);

signals:
    void currentFetchMoreInProgressProviderIdChanged();
    void isSearchInProgressChanged();
    void errorStringChanged();
    void searchTermChanged();
    void waitingForSearchTermEditEndChanged();

private:
    AccountPtr account() const;
    QUrl serverUrl() const;
    void appendError(const QString &text);
    void dropSearchJobs();
    void clearCurrentFetchMoreInProgressProviderId();
    void removeAllRows();
    void searchAllProviders();
    void searchProvider(const QString &providerId, qint32 cursor);
    void readProviderResults(const QJsonObject &data, const QString &providerId, bool nextPage);
    SearchResultRecord resultFromEntry(const QJsonObject &entry, const SearchProviderRecord &provider) const;
    void placeProviderResults(QList<SearchResultRecord> rows, const SearchProviderRecord &provider);
    void appendProviderPage(const QList<SearchResultRecord> &rows, const SearchProviderRecord &provider);
    void removeFetchMoreRow(const QString &providerId);
    // A local folder for a file result, when its "dir" lies inside a sync folder of the account.
    QString localFolderForResult(const QString &dir, const QString &scrollTo) const;

    QMap<QString, SearchProviderRecord> _providers;
    QList<SearchResultRecord> _results;
    QString _searchTerm;
    QString _errorString;
    bool _waitingForSearchTermEditEnd = false;
    QString _currentFetchMoreInProgressProviderId;
    QHash<QString, QMetaObject::Connection> _searchJobConnections;
    QTimer _termEditTimer;
    int _termEditInterval = termEditIntervalMs;
    QPointer<AccountState> _accountState;
};

} // namespace TDC
