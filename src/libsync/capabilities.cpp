#include "capabilities.h"

#include "configfile.h"

#include <QLoggingCategory>
#include <QVersionNumber>

#include <optional>

namespace TDC {

Q_LOGGING_CATEGORY(lcServerCapabilities, "cirrane.sync.server.capabilities", QtInfoMsg)

namespace {

    // "TANDREL_CHUNKING_NG" read once: "0" or "1" decide, anything else leaves it to the server.
    std::optional<bool> chunkingNgOverride()
    {
        static const std::optional<bool> value = []() -> std::optional<bool> {
            const QByteArray text = qgetenv("TANDREL_CHUNKING_NG");
            if (text == "0") {
                return false;
            }
            if (text == "1") {
                return true;
            }
            return std::nullopt;
        }();
        return value;
    }

    // "TANDREL_UPLOAD_CONFLICT_FILES" read once, as an integer in C notation.
    std::optional<bool> uploadConflictFilesOverride()
    {
        static const std::optional<bool> value = []() -> std::optional<bool> {
            const QByteArray text = qgetenv("TANDREL_UPLOAD_CONFLICT_FILES");
            if (text.isEmpty()) {
                return std::nullopt;
            }
            return text.toLongLong(nullptr, 0) != 0;
        }();
        return value;
    }

    QColor colorFromTheming(const QVariantMap &theming, const QString &key)
    {
        if (!theming.contains(key)) {
            return {};
        }
        return QColor(theming.value(key).toString());
    }

    // A filter that ends in "/" names a whole top-level type ("text/") and matches the
    // names below it only; an empty suffix must not match every type.
    bool filterMatches(const QMimeType &mimeType, const QString &rawFilter)
    {
        const QString name = mimeType.name();
        const QString filter = rawFilter.trimmed();
        const QString suffix = filter.split(QLatin1Char('/')).last();
        bool matches = false;
        if (filter.endsWith(QLatin1Char('/'))) {
            matches = name.startsWith(filter);
        } else {
            matches = filter.isEmpty() || name.contains(filter) || mimeType.inherits(filter) || name.contains(suffix)
                || mimeType.inherits(suffix);
        }
        qCDebug(lcServerCapabilities) << "Context menu for mimeType:" << suffix << filter;
        qCDebug(lcServerCapabilities) << "inherits" << name << filter << matches;
        return matches;
    }

} // namespace

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

QVariant Capabilities::value(const QStringList &keyPath) const
{
    QVariantMap map = _capabilities;
    QVariant result;
    for (const QString &key : keyPath) {
        const auto it = map.constFind(key);
        if (it == map.constEnd()) {
            return {};
        }
        result = *it;
        map = result.toMap();
    }
    return result;
}

bool Capabilities::contains(const QStringList &keyPath) const
{
    const QStringList parents = keyPath.mid(0, keyPath.size() - 1);
    const QVariantMap map = parents.isEmpty() ? _capabilities : value(parents).toMap();
    return map.contains(keyPath.last());
}

bool Capabilities::versionTextEnabled(const QStringList &keyPath) const
{
    return value(keyPath).toByteArray() >= QByteArrayLiteral("1.0");
}

bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

bool Capabilities::shareAPI() const
{
    const QStringList path{QStringLiteral("files_sharing"), QStringLiteral("api_enabled")};
    return contains(path) ? value(path).toBool() : true;
}

int Capabilities::shareDefaultPermissions() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("default_permissions")}).toInt();
}

bool Capabilities::shareEmailPasswordEnabled() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("sharebymail"), QStringLiteral("password"),
                  QStringLiteral("enabled")})
        .toBool();
}

bool Capabilities::shareEmailPasswordEnforced() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("sharebymail"), QStringLiteral("password"),
                  QStringLiteral("enforced")})
        .toBool();
}

bool Capabilities::shareInternalEnforceExpireDate() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_internal"),
                  QStringLiteral("enforced")})
        .toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_internal"),
                  QStringLiteral("days")})
        .toInt();
}

bool Capabilities::sharePublicLink() const
{
    if (!contains({QStringLiteral("files_sharing"), QStringLiteral("public")})) {
        return true;
    }
    return shareAPI()
        && value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("enabled")}).toBool();
}

bool Capabilities::sharePublicLinkAllowUpload() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("upload")}).toBool();
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("password"),
                  QStringLiteral("askForOptionalPassword")})
        .toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date"),
                  QStringLiteral("enforced")})
        .toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("password"),
                  QStringLiteral("enforced")})
        .toBool();
}

int Capabilities::sharePublicLinkExpireDateDays() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date"),
                  QStringLiteral("days")})
        .toInt();
}

bool Capabilities::sharePublicLinkMultiple() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("multiple")}).toBool();
}

bool Capabilities::sharePublicLinkSupportsUploadOnly() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("supports_upload_only")})
        .toBool();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_remote"),
                  QStringLiteral("enforced")})
        .toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("public"), QStringLiteral("expire_date_remote"),
                  QStringLiteral("days")})
        .toInt();
}

bool Capabilities::shareResharing() const
{
    return value({QStringLiteral("files_sharing"), QStringLiteral("resharing")}).toBool();
}

bool Capabilities::groupFoldersAvailable() const
{
    return value({QStringLiteral("groupfolders"), QStringLiteral("hasGroupFolders")}).toBool();
}

bool Capabilities::bulkUpload() const
{
    return versionTextEnabled({QStringLiteral("dav"), QStringLiteral("bulkupload")});
}

bool Capabilities::chunkingNg() const
{
    if (const auto forced = chunkingNgOverride()) {
        return *forced;
    }
    return versionTextEnabled({QStringLiteral("dav"), QStringLiteral("chunking")});
}

bool Capabilities::bigFileChunking() const
{
    return value({ QStringLiteral("files"), QStringLiteral("bigfilechunking") }).toBool();
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return value({QStringLiteral("dav"), QStringLiteral("chunkingParallelUploadDisabled")}).toBool();
}

qint64 Capabilities::maxChunkSize() const
{
    return value({QStringLiteral("files"), QStringLiteral("chunked_upload"), QStringLiteral("max_size")}).toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    return value({QStringLiteral("files"), QStringLiteral("chunked_upload"), QStringLiteral("max_parallel_count")})
        .toInt();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> codes;
    const QVariantList list =
        value({QStringLiteral("dav"), QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads")}).toList();
    for (const QVariant &code : list) {
        codes.append(code.toInt());
    }
    return codes;
}

bool Capabilities::uploadConflictFiles() const
{
    if (const auto forced = uploadConflictFilesOverride()) {
        return *forced;
    }
    return value({QStringLiteral("uploadConflictFiles")}).toBool();
}

bool Capabilities::filesLockAvailable() const
{
    return versionTextEnabled({QStringLiteral("files"), QStringLiteral("locking")});
}

bool Capabilities::filesLockTypeAvailable() const
{
    return versionTextEnabled({QStringLiteral("files"), QStringLiteral("api-feature-lock-type")});
}

bool Capabilities::privateLinkPropertyAvailable() const
{
    return value({QStringLiteral("files"), QStringLiteral("privateLinks")}).toBool();
}

QString Capabilities::invalidFilenameRegex() const
{
    return value({QStringLiteral("dav"), QStringLiteral("invalidFilenameRegex")}).toString();
}

QStringList Capabilities::blacklistedFiles() const
{
    return value({QStringLiteral("files"), QStringLiteral("blacklisted_files")}).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    return value({QStringLiteral("files"), QStringLiteral("forbidden_filenames")}).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return value({QStringLiteral("files"), QStringLiteral("forbidden_filename_basenames")}).toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return value({QStringLiteral("files"), QStringLiteral("forbidden_filename_characters")}).toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return value({QStringLiteral("files"), QStringLiteral("forbidden_filename_extensions")}).toStringList();
}

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> types;
    const QVariantList list = value({QStringLiteral("checksums"), QStringLiteral("supportedTypes")}).toList();
    for (const QVariant &type : list) {
        types.append(type.toByteArray());
    }
    return types;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    if (qEnvironmentVariableIsSet("TANDREL_CONTENT_CHECKSUM_TYPE")) {
        return qgetenv("TANDREL_CONTENT_CHECKSUM_TYPE");
    }
    const QStringList path{QStringLiteral("checksums"), QStringLiteral("preferredUploadType")};
    if (!contains(path)) {
        return QByteArrayLiteral("SHA1");
    }
    return value(path).toString().toUtf8();
}

QByteArray Capabilities::uploadChecksumType() const
{
    const QByteArray preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty()) {
        return preferred;
    }
    const QList<QByteArray> supported = supportedChecksumTypes();
    return supported.isEmpty() ? QByteArray() : supported.first();
}

bool Capabilities::clientSideEncryptionAvailable() const
{
    const QStringList root{QStringLiteral("end-to-end-encryption")};
    if (!contains(root)) {
        return false;
    }
    if (!value({root.first(), QStringLiteral("enabled")}).toBool()) {
        return false;
    }
    const QStringList versionPath{root.first(), QStringLiteral("api-version")};
    const QByteArray version = contains(versionPath) ? value(versionPath).toByteArray() : QByteArrayLiteral("1.0");
    const QList<QByteArray> parts = version.split('.');
    bool ok = false;
    const int major = parts.isEmpty() ? 0 : parts.at(0).toInt(&ok, 10);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled" << version;
        return false;
    }
    const int minor = parts.size() < 2 ? 0 : parts.at(1).toInt(&ok, 10);
    if (parts.size() < 2 || !ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled" << version;
        return false;
    }
    if (major >= 1 && minor >= 0) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << version;
    return false;
}

double Capabilities::clientSideEncryptionVersion() const
{
    const QStringList root{QStringLiteral("end-to-end-encryption")};
    if (!contains(root)) {
        return 1.0;
    }
    if (!value({root.first(), QStringLiteral("enabled")}).toBool()) {
        return 0.0;
    }
    const QStringList versionPath{root.first(), QStringLiteral("api-version")};
    return contains(versionPath) ? value(versionPath).toDouble() : 1.0;
}

PushNotificationTypes Capabilities::availablePushNotifications() const
{
    PushNotificationTypes types = PushNotificationType::None;
    if (!contains({QStringLiteral("pushwire")})) {
        return types;
    }
    const QStringList names = value({QStringLiteral("pushwire"), QStringLiteral("type")}).toStringList();
    if (names.contains(QStringLiteral("files"))) {
        types |= PushNotificationType::Files;
    }
    if (names.contains(QStringLiteral("activities"))) {
        types |= PushNotificationType::Activities;
    }
    if (names.contains(QStringLiteral("notifications"))) {
        types |= PushNotificationType::Notifications;
    }
    return types;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    const QString url =
        value({QStringLiteral("pushwire"), QStringLiteral("endpoints"), QStringLiteral("websocket")}).toString();
    return QUrl(url, QUrl::TolerantMode);
}

bool Capabilities::hasActivities() const
{
    return contains({QStringLiteral("activity")});
}

bool Capabilities::notificationsAvailable() const
{
    return contains({QStringLiteral("notifications"), QStringLiteral("ocs-endpoints")});
}

bool Capabilities::userStatus() const
{
    return value({QStringLiteral("user_status"), QStringLiteral("enabled")}).toBool();
}

bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus() && value({QStringLiteral("user_status"), QStringLiteral("supports_busy")}).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus() && value({QStringLiteral("user_status"), QStringLiteral("supports_emoji")}).toBool();
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    return value({QStringLiteral("security_guard"), QStringLiteral("diagnostics")}).toBool();
}

bool Capabilities::crAssistantEnabled() const
{
    if (!value({QStringLiteral("assistant"), QStringLiteral("enabled")}).toBool()) {
        return false;
    }
    const QString versionText = value({QStringLiteral("assistant"), QStringLiteral("version")}).toString();
    if (QVersionNumber::fromString(versionText) >= QVersionNumber(1, 0, 9)) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "The CR Assistant app only provides a direct link starting at 1.0.9.";
    return false;
}

QString Capabilities::desktopEnterpriseChannel() const
{
    const QStringList path{QStringLiteral("support"), QStringLiteral("desktopEnterpriseChannel")};
    if (!contains(path)) {
        return ConfigFile().defaultUpdateChannel();
    }
    return value(path).toString();
}

bool Capabilities::serverHasValidSubscription() const
{
    return value({QStringLiteral("support"), QStringLiteral("hasValidSubscription")}).toBool();
}

QVariantMap Capabilities::serverThemingMap() const
{
    return value({QStringLiteral("theming")}).toMap();
}

QColor Capabilities::serverColor() const
{
    return colorFromTheming(serverThemingMap(), QStringLiteral("color"));
}

QColor Capabilities::serverTextColor() const
{
    return colorFromTheming(serverThemingMap(), QStringLiteral("color-text"));
}

bool Capabilities::serverHasClientIntegration() const
{
    return !value({QStringLiteral("client_integration")}).toMap().isEmpty();
}

QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &mimeType) const
{
    QVariantList gathered;
    const QVariantMap apps = value({QStringLiteral("client_integration")}).toMap();
    for (const QVariant &app : apps) {
        const QVariantMap appMap = app.toMap();
        const auto menu = appMap.constFind(QStringLiteral("context-menu"));
        if (menu != appMap.constEnd()) {
            gathered.append(menu->toList());
        }
    }
    if (gathered.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return {};
    }

    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << mimeType.name();
    QList<QVariantMap> actions;
    for (const QVariant &element : std::as_const(gathered)) {
        const QVariantMap action = element.toMap();
        const QStringList filters =
            action.value(QStringLiteral("mimetype_filters")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (filters.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << action;
            actions.append(action);
            continue;
        }
        for (const QString &filter : filters) {
            if (filterMatches(mimeType, filter)) {
                qCDebug(lcServerCapabilities) << "Found file action:" << action;
                actions.append(action);
                break;
            }
        }
    }
    return actions;
}

void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    if (directEditor) {
        _directEditors.append(directEditor);
    }
}

DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType)
{
    for (DirectEditor *editor : std::as_const(_directEditors)) {
        if (editor->hasMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType)
{
    for (DirectEditor *editor : std::as_const(_directEditors)) {
        if (editor->hasOptionalMimetype(mimeType)) {
            return editor;
        }
    }
    return nullptr;
}

DirectEditor::DirectEditor(const QString &id, const QString &name, QObject *parent)
    : QObject(parent)
    , _id(id)
    , _name(name)
{
}

void DirectEditor::addMimetype(const QByteArray &mimeType)
{
    _mimeTypes.append(mimeType);
}

void DirectEditor::addOptionalMimetype(const QByteArray &mimeType)
{
    _optionalMimeTypes.append(mimeType);
}

bool DirectEditor::hasMimetype(const QMimeType &mimeType) const
{
    return _mimeTypes.contains(mimeType.name().toLatin1());
}

bool DirectEditor::hasOptionalMimetype(const QMimeType &mimeType) const
{
    return _optionalMimeTypes.contains(mimeType.name().toLatin1());
}

} // namespace TDC
