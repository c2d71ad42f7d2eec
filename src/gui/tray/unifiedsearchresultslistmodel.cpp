#include "unifiedsearchresultslistmodel.h"

#include "account.h"
#include "folder.h"
#include "folderman.h"
#include "guiutility.h"
#include "networkjobs.h"
#include "syncfolderpath.h"
#include "theme.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrlQuery>

namespace TDC {

Q_LOGGING_CATEGORY(lcUnifiedSearch, "cirrane.gui.unifiedsearch", QtInfoMsg)

namespace {
const QString providersPath = QStringLiteral("ocs/v2.php/search/providers");
// The provider of the chat's messages in the current conversation: it needs a conversation.
const QString currentConversationProvider = QStringLiteral("tolvi-message-current");
constexpr int minimumPageSize = 5;

QString themeFolder(bool dark)
{
    return dark ? QStringLiteral(":/client/theme/white/") : QStringLiteral(":/client/theme/black/");
}

struct KeywordIcon
{
    QStringList keywords;
    QString file;
};

QString iconForKeyword(const QString &name, bool dark, const QList<KeywordIcon> &table)
{
    for (const auto &row : table) {
        for (const auto &keyword : row.keywords) {
            if (name.contains(keyword, Qt::CaseInsensitive)) {
                return themeFolder(dark) + row.file;
            }
        }
    }
    return themeFolder(dark) + QStringLiteral("change.svg");
}

// A server-relative address ("/..." or "\...") made absolute on the server; pieces are the
// parts of the text around "?".
QString serverRelativeUrl(const QStringList &pieces, const QUrl &serverUrl)
{
    QUrl url = serverUrl;
    url.setPath(pieces.value(0), QUrl::DecodedMode);
    QString result = url.toString();
    if (pieces.size() >= 2) {
        result += QLatin1Char('?') + pieces.at(1);
    }
    return result;
}

bool isServerRelative(const QString &text)
{
    return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\'));
}

bool hasDotSegment(const QString &path)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    return segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral(".."));
}
} // namespace

UnifiedSearchResultsListModel::UnifiedSearchResultsListModel(AccountState *accountState, QObject *parent)
    : QAbstractListModel(parent)
    , _accountState(accountState)
{
}

int UnifiedSearchResultsListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_results.size());
}

QVariant UnifiedSearchResultsListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const SearchResultRecord &row = _results.at(index.row());
    switch (role) {
    case ProviderNameRole:
        return row.providerName;
    case ProviderIdRole:
        return row.providerId;
    case DarkImagePlaceholderRole:
        return placeholderIconForProvider(row.providerId, true);
    case LightImagePlaceholderRole:
        return placeholderIconForProvider(row.providerId, false);
    case DarkIconsRole:
        return row.darkIcons;
    case LightIconsRole:
        return row.lightIcons;
    case DarkIconsIsThumbnailRole:
        return row.darkIconsIsThumbnail;
    case LightIconsIsThumbnailRole:
        return row.lightIconsIsThumbnail;
    case TitleRole:
        return row.title;
    case SublineRole:
        return row.subline;
    case ResourceUrlRole:
        return row.resourceUrl;
    case RoundedRole:
        return row.isRounded;
    case TypeRole:
        return int(row.type);
    case TypeAsStringRole:
        return QString::fromLatin1(unifiedSearchResultTypeAsString(quint8(row.type)));
    }
    return {};
}

QHash<int, QByteArray> UnifiedSearchResultsListModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles.insert(ProviderNameRole, "providerName");
    roles.insert(ProviderIdRole, "providerId");
    roles.insert(DarkIconsRole, "darkIcons");
    roles.insert(LightIconsRole, "lightIcons");
    roles.insert(DarkIconsIsThumbnailRole, "darkIconsIsThumbnail");
    roles.insert(LightIconsIsThumbnailRole, "lightIconsIsThumbnail");
    roles.insert(DarkImagePlaceholderRole, "darkImagePlaceholder");
    roles.insert(LightImagePlaceholderRole, "lightImagePlaceholder");
    roles.insert(TitleRole, "resultTitle");
    roles.insert(SublineRole, "subline");
    roles.insert(ResourceUrlRole, "resourceUrlRole");
    roles.insert(TypeRole, "type");
    roles.insert(TypeAsStringRole, "typeAsString");
    roles.insert(RoundedRole, "isRounded");
    return roles;
}

AccountPtr UnifiedSearchResultsListModel::account() const
{
    return _accountState ? _accountState->account() : AccountPtr();
}

QUrl UnifiedSearchResultsListModel::serverUrl() const
{
    const AccountPtr current = account();
    return current ? current->url() : QUrl();
}

void UnifiedSearchResultsListModel::appendError(const QString &text)
{
    _errorString += text + QLatin1Char('\n');
    emit errorStringChanged();
}

// Typing and the term

void UnifiedSearchResultsListModel::setSearchTerm(const QString &term)
{
    if (term == _searchTerm) {
        return;
    }
    _searchTerm = term;
    emit searchTermChanged();
    if (!_errorString.isEmpty()) {
        _errorString.clear();
        emit errorStringChanged();
    }
    dropSearchJobs();
    clearCurrentFetchMoreInProgressProviderId();
    disconnect(&_termEditTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    if (_termEditTimer.isActive()) {
        _termEditTimer.stop();
        _waitingForSearchTermEditEnd = false;
        emit waitingForSearchTermEditEndChanged();
    }
    if (!term.isEmpty()) {
        _termEditTimer.setInterval(_termEditInterval);
        connect(&_termEditTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
        _termEditTimer.start();
        _waitingForSearchTermEditEnd = true;
        emit waitingForSearchTermEditEndChanged();
    }
    removeAllRows();
}

void UnifiedSearchResultsListModel::slotSearchTermEditingFinished()
{
    _waitingForSearchTermEditEnd = false;
    emit waitingForSearchTermEditEndChanged();
    disconnect(&_termEditTimer, &QTimer::timeout, this, &UnifiedSearchResultsListModel::slotSearchTermEditingFinished);
    _termEditTimer.stop();
    const AccountPtr current = account();
    if (!current) {
        qCCritical(lcUnifiedSearch) << "Account state is invalid. Could not start search!";
        return;
    }
    if (!_providers.isEmpty()) {
        searchAllProviders();
        return;
    }
    auto *job = new JsonApiJob(current, providersPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &UnifiedSearchResultsListModel::slotFetchProvidersFinished);
    job->start();
}

void UnifiedSearchResultsListModel::dropSearchJobs()
{
    if (_searchJobConnections.isEmpty()) {
        return;
    }
    for (const auto &connection : std::as_const(_searchJobConnections)) {
        disconnect(connection);
    }
    _searchJobConnections.clear();
    emit isSearchInProgressChanged();
}

void UnifiedSearchResultsListModel::clearCurrentFetchMoreInProgressProviderId()
{
    if (!_currentFetchMoreInProgressProviderId.isEmpty()) {
        _currentFetchMoreInProgressProviderId.clear();
        emit currentFetchMoreInProgressProviderIdChanged();
    }
}

void UnifiedSearchResultsListModel::removeAllRows()
{
    if (_results.isEmpty()) {
        return;
    }
    beginResetModel();
    _results.clear();
    endResetModel();
}

// Providers and their answers

void UnifiedSearchResultsListModel::slotFetchProvidersFinished(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << "Failed to fetch providers.";
        appendError(tr("Failed to fetch providers."));
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Failed to fetch search providers for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Failed to fetch search providers for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonArray providers = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    for (const auto &value : providers) {
        const QVariantMap item = value.toObject().toVariantMap();
        SearchProviderRecord provider;
        provider.id = item.value(QStringLiteral("id")).toString();
        provider.name = item.value(QStringLiteral("name")).toString();
        if (provider.name.isEmpty() || provider.id == currentConversationProvider) {
            continue;
        }
        provider.order = item.value(QStringLiteral("order")).toInt();
        _providers.insert(provider.id, provider);
    }
    if (!_providers.isEmpty()) {
        searchAllProviders();
    }
}

void UnifiedSearchResultsListModel::searchAllProviders()
{
    dropSearchJobs();
    if (!account()) {
        return;
    }
    removeAllRows();
    for (const auto &provider : std::as_const(_providers)) {
        searchProvider(provider.id, 0);
    }
}

void UnifiedSearchResultsListModel::searchProvider(const QString &providerId, qint32 cursor)
{
    const AccountPtr current = account();
    if (!current) {
        return;
    }
    // The id comes from the server: one path segment, never a step out of the search API.
    if (providerId.isEmpty() || providerId == QLatin1String(".") || providerId == QLatin1String("..")) {
        qCWarning(lcUnifiedSearch) << "Not searching the provider with the id" << providerId;
        return;
    }
    const QString path = providersPath + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(providerId))
        + QStringLiteral("/search");
    auto *job = new JsonApiJob(current, path, this);
    job->setPathPercentEncoded(true);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("term"), _searchTerm);
    const bool nextPage = cursor > 0;
    if (nextPage) {
        query.addQueryItem(QStringLiteral("cursor"), QString::number(cursor));
    }
    job->addQueryParams(query);
    job->setProperty("providerId", providerId);
    job->setProperty("appendResults", nextPage);
    const bool wasIdle = _searchJobConnections.isEmpty();
    disconnect(_searchJobConnections.value(providerId));
    _searchJobConnections.insert(providerId, connect(job, &JsonApiJob::jsonReceived, this,
                                                     &UnifiedSearchResultsListModel::slotSearchForProviderFinished));
    if (wasIdle) {
        emit isSearchInProgressChanged();
    }
    job->start();
}

void UnifiedSearchResultsListModel::slotSearchForProviderFinished(const QJsonDocument &json, int statusCode)
{
    const auto *job = qobject_cast<JsonApiJob *>(sender());
    if (!job) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("Search has failed for '%2'.").arg(_searchTerm);
        appendError(tr("Search has failed for '%2'.").arg(_searchTerm));
        return;
    }
    const QString providerId = job->property("providerId").toString();
    if (providerId.isEmpty()) {
        return;
    }
    _searchJobConnections.remove(providerId);
    if (_searchJobConnections.isEmpty()) {
        emit isSearchInProgressChanged();
    }
    if (providerId == _currentFetchMoreInProgressProviderId) {
        clearCurrentFetchMoreInProgressProviderId();
    }
    if (statusCode != 200) {
        qCCritical(lcUnifiedSearch) << QStringLiteral("%1: Search has failed for '%2'. Error: %3")
                                           .arg(statusCode)
                                           .arg(_searchTerm, job->errorString());
        appendError(tr("Search has failed for '%1'. Error: %2").arg(_searchTerm, job->errorString()));
        return;
    }
    const QJsonObject data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    if (!data.isEmpty()) {
        readProviderResults(data, providerId, job->property("appendResults").toBool());
    }
}

void UnifiedSearchResultsListModel::readProviderResults(const QJsonObject &data, const QString &providerId, bool nextPage)
{
    const qint32 cursor = data.value(QStringLiteral("cursor")).toInt();
    const QJsonArray entries = data.value(QStringLiteral("entries")).toArray();
    SearchProviderRecord &provider = _providers[providerId];
    if (provider.id.isEmpty() && nextPage) {
        _providers.remove(providerId);
        return;
    }
    if (entries.isEmpty()) {
        provider.isPaginated = false;
        if (nextPage) {
            removeFetchMoreRow(providerId);
        }
        return;
    }
    provider.isPaginated = data.value(QStringLiteral("isPaginated")).toBool();
    provider.cursor = cursor;
    if (provider.pageSize == -1) {
        provider.pageSize = cursor;
    }
    if ((provider.pageSize != -1 && entries.size() < provider.pageSize) || entries.size() < minimumPageSize) {
        provider.isPaginated = false;
    }
    QList<SearchResultRecord> rows;
    for (const auto &value : entries) {
        const QJsonObject entry = value.toObject();
        if (!entry.isEmpty()) {
            rows.append(resultFromEntry(entry, provider));
        }
    }
    const SearchProviderRecord record = provider;
    if (nextPage) {
        appendProviderPage(rows, record);
    } else {
        placeProviderResults(rows, record);
    }
}

SearchResultRecord UnifiedSearchResultsListModel::resultFromEntry(const QJsonObject &entry, const SearchProviderRecord &provider) const
{
    SearchResultRecord row;
    row.providerId = provider.id;
    row.providerName = provider.name;
    row.order = provider.order;
    row.isRounded = entry.value(QStringLiteral("rounded")).toBool();
    row.title = entry.value(QStringLiteral("title")).toString();
    row.subline = entry.value(QStringLiteral("subline")).toString();
    const QUrl server = serverUrl();
    const QUrl resource(entry.value(QStringLiteral("resourceUrl")).toString());
    if (resource.isRelative()) {
        // The query stays the row's query: opening a file result reads "dir" and "scrollto".
        row.resourceUrl = server;
        if (!server.isEmpty()) {
            row.resourceUrl.setPath(resource.path());
            row.resourceUrl.setQuery(resource.query(QUrl::FullyEncoded), QUrl::StrictMode);
        }
    } else {
        row.resourceUrl = resource;
    }
    const QString thumbnail = entry.value(QStringLiteral("thumbnailUrl")).toString();
    const QString icon = entry.value(QStringLiteral("icon")).toString();
    std::tie(row.darkIcons, row.darkIconsIsThumbnail) = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, server, true);
    std::tie(row.lightIcons, row.lightIconsIsThumbnail) = iconsFromThumbnailAndFallbackIcon(thumbnail, icon, server, false);
    return row;
}

void UnifiedSearchResultsListModel::placeProviderResults(QList<SearchResultRecord> rows, const SearchProviderRecord &provider)
{
    if (provider.cursor > 0 && provider.isPaginated) {
        SearchResultRecord trigger;
        trigger.providerId = provider.id;
        trigger.providerName = provider.name;
        trigger.order = provider.order;
        trigger.type = SearchResultRecord::FetchMoreTrigger;
        rows.append(trigger);
    }
    if (rows.isEmpty()) {
        return;
    }
    const auto placedAfter = [&provider](const SearchResultRecord &row) {
        return row.order > provider.order || (row.order == provider.order && row.providerName > provider.name);
    };
    const auto at = std::find_if(_results.cbegin(), _results.cend(), placedAfter);
    const int first = int(at - _results.cbegin());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (int i = 0; i < rows.size(); ++i) {
        _results.insert(first + i, rows.at(i));
    }
    endInsertRows();
}

void UnifiedSearchResultsListModel::appendProviderPage(const QList<SearchResultRecord> &rows, const SearchProviderRecord &provider)
{
    if (rows.isEmpty()) {
        return;
    }
    int last = int(_results.size()) - 1;
    while (last >= 0
           && !(_results.at(last).providerId == provider.id && _results.at(last).type == SearchResultRecord::Default)) {
        --last;
    }
    if (last < 0) {
        return;
    }
    const int first = last + 1;
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (int i = 0; i < rows.size(); ++i) {
        _results.insert(first + i, rows.at(i));
    }
    endInsertRows();
    if (!provider.isPaginated) {
        removeFetchMoreRow(provider.id);
    }
}

void UnifiedSearchResultsListModel::removeFetchMoreRow(const QString &providerId)
{
    for (int row = int(_results.size()) - 1; row >= 0; --row) {
        const SearchResultRecord &record = _results.at(row);
        if (record.providerId == providerId && record.type == SearchResultRecord::FetchMoreTrigger) {
            beginRemoveRows({}, row, row);
            _results.removeAt(row);
            endRemoveRows();
            return;
        }
    }
}

void UnifiedSearchResultsListModel::fetchMoreTriggerClicked(const QString &providerId)
{
    if (isSearchInProgress() || !_currentFetchMoreInProgressProviderId.isEmpty()) {
        return;
    }
    const auto found = _providers.constFind(providerId);
    if (found == _providers.cend() || found->id != providerId || !found->isPaginated) {
        return;
    }
    _currentFetchMoreInProgressProviderId = providerId;
    emit currentFetchMoreInProgressProviderIdChanged();
    searchProvider(providerId, found->cursor);
}

// Icons

QPair<QString, bool> UnifiedSearchResultsListModel::iconsFromThumbnailAndFallbackIcon(const QString &thumbnail,
                                                                                        const QString &icon,
                                                                                        const QUrl &serverUrl, bool dark)
{
    if (thumbnail.isEmpty() && icon.isEmpty()) {
        return {QString(), false};
    }
    if (serverUrl.isEmpty()) {
        return {thumbnail + QLatin1Char(';') + icon, false};
    }
    const QString absoluteThumbnail = absoluteThumbnailUrl(thumbnail, serverUrl);
    const QString absoluteFallback = absoluteFallbackIconUrl(icon, serverUrl, dark);
    qCDebug(lcUnifiedSearch) << "SEARCH" << absoluteThumbnail << absoluteFallback;
    if (absoluteThumbnail.isEmpty() && !absoluteFallback.isEmpty()) {
        return {absoluteFallback, false};
    }
    if (!absoluteThumbnail.isEmpty() && absoluteFallback.isEmpty()) {
        return {absoluteThumbnail, true};
    }
    return {absoluteThumbnail + QLatin1Char(';') + absoluteFallback, true};
}

QString UnifiedSearchResultsListModel::absoluteThumbnailUrl(const QString &text, const QUrl &serverUrl)
{
    if (!isServerRelative(text)) {
        return text;
    }
    return serverRelativeUrl(text.split(QLatin1Char('?'), Qt::SkipEmptyParts), serverUrl);
}

QString UnifiedSearchResultsListModel::absoluteFallbackIconUrl(const QString &text, const QUrl &serverUrl, bool dark)
{
    if (isServerRelative(text)) {
        return serverRelativeUrl(text.split(QLatin1Char('?'), Qt::KeepEmptyParts), serverUrl);
    }
    if (!text.isEmpty()) {
        const QString local = localIconForName(text, dark);
        if (!local.isEmpty()) {
            return local;
        }
    }
    return text;
}

QString UnifiedSearchResultsListModel::localIconForName(const QString &name, bool dark)
{
    const QUrl url(name);
    if (url.isValid() && !url.scheme().isEmpty()) {
        return name;
    }
    if (name.startsWith(QLatin1String("icon-"))) {
        const QString piece = name.split(QLatin1Char('-')).value(1);
        const QString themed = themeFolder(dark) + piece + QStringLiteral(".svg");
        if (QFileInfo::exists(themed)) {
            return themed;
        }
        const QString plain = QStringLiteral(":/client/theme/") + piece + QStringLiteral(".svg");
        if (QFileInfo::exists(plain)) {
            return plain;
        }
        return localIconForKeyword(name, dark);
    }
    return themeFolder(dark) + QStringLiteral("change.svg");
}

QString UnifiedSearchResultsListModel::localIconForKeyword(const QString &name, bool dark)
{
    static const QList<KeywordIcon> table {
        {{QStringLiteral("message"), QStringLiteral("tolvi")}, QStringLiteral("wizard-tolvi.svg")},
        {{QStringLiteral("folder")}, QStringLiteral("folder.svg")},
        {{QStringLiteral("karvo")}, QStringLiteral("karvo.svg")},
        {{QStringLiteral("contacts")}, QStringLiteral("wizard-groupware.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
    };
    return iconForKeyword(name, dark, table);
}

QString UnifiedSearchResultsListModel::placeholderIconForProvider(const QString &providerId, bool dark)
{
    static const QList<KeywordIcon> table {
        {{QStringLiteral("message"), QStringLiteral("tolvi")}, QStringLiteral("wizard-tolvi.svg")},
        {{QStringLiteral("file")}, QStringLiteral("edit.svg")},
        {{QStringLiteral("karvo")}, QStringLiteral("karvo.svg")},
        {{QStringLiteral("calendar")}, QStringLiteral("calendar.svg")},
        {{QStringLiteral("mail")}, QStringLiteral("email.svg")},
        {{QStringLiteral("comment")}, QStringLiteral("comment.svg")},
    };
    return iconForKeyword(providerId, dark, table);
}

// Opening a result

void UnifiedSearchResultsListModel::resultClicked(const QString &providerId, const QUrl &resourceUrl) const
{
    const QUrlQuery query(resourceUrl);
    const QString dir = query.queryItemValue(QStringLiteral("dir"), QUrl::FullyDecoded);
    const QString scrollTo = query.queryItemValue(QStringLiteral("scrollto"), QUrl::FullyDecoded);
    if (!providerId.contains(QLatin1String("file"), Qt::CaseInsensitive) || dir.isEmpty() || scrollTo.isEmpty()) {
        Utility::openBrowser(resourceUrl);
        return;
    }
    if (!account()) {
        return;
    }
    const QString localFolder = localFolderForResult(dir, scrollTo);
    if (localFolder.isEmpty()) {
        Utility::openBrowser(resourceUrl);
        return;
    }
    qCInfo(lcUnifiedSearch) << "Opening file:" << localFolder;
    QDesktopServices::openUrl(QUrl::fromLocalFile(localFolder));
}

QString UnifiedSearchResultsListModel::localFolderForResult(const QString &dir, const QString &scrollTo) const
{
    // The server names the place: no step out of the folder it names, and only a folder of
    // the account's sync folders is handed to the desktop (a file would be opened, or run).
    if (hasDotSegment(dir) || hasDotSegment(scrollTo)) {
        qCWarning(lcUnifiedSearch) << "Not opening a search result with a relative step in" << dir << scrollTo;
        return {};
    }
    const QString joined = dir + QLatin1Char('/') + scrollTo;
    const QString parent = joined.left(joined.lastIndexOf(QLatin1Char('/')));
    const AccountPtr current = account();
    const auto *folderMan = FolderMan::instance();
    if (!folderMan) {
        return {};
    }
    for (const QString &candidate : folderMan->localFilesForServerPath(parent, current)) {
        if (QFileInfo(candidate).isDir() && isInAccountSyncFolder(candidate, current)) {
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return {};
}

} // namespace TDC
