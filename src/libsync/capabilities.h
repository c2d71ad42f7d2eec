#pragma once

#include "tandrelsynclib.h"

#include <QByteArray>
#include <QColor>
#include <QFlags>
#include <QList>
#include <QMimeType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace TDC {

class DirectEditor;

enum class PushNotificationType {
    None = 0,
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

// What one server offers: a read-only view of the "capabilities" object of its OCS
// capabilities reply. Every accessor reads the map afresh; a missing or malformed
// value gives the accessor's default. The direct-editing apps are added later, after
// a request of their own; the list does not own them.
class TANDREL_SYNC_EXPORT Capabilities
{
public:
    explicit Capabilities(const QVariantMap &capabilities);

    bool isValid() const;

    // Sharing.
    bool shareAPI() const;
    int shareDefaultPermissions() const;
    bool shareEmailPasswordEnabled() const;
    bool shareEmailPasswordEnforced() const;
    bool shareInternalEnforceExpireDate() const;
    int shareInternalExpireDateDays() const;
    bool sharePublicLink() const;
    bool sharePublicLinkAllowUpload() const;
    bool sharePublicLinkAskOptionalPassword() const;
    bool sharePublicLinkEnforceExpireDate() const;
    bool sharePublicLinkEnforcePassword() const;
    int sharePublicLinkExpireDateDays() const;
    bool sharePublicLinkMultiple() const;
    bool sharePublicLinkSupportsUploadOnly() const;
    bool shareRemoteEnforceExpireDate() const;
    int shareRemoteExpireDateDays() const;
    bool shareResharing() const;
    bool groupFoldersAvailable() const;

    // Files and transfers.
    bool bulkUpload() const;
    bool chunkingNg() const;
    // Whether the server assembles a file from the chunks of the first chunking protocol.
    bool bigFileChunking() const;
    bool chunkingParallelUploadDisabled() const;
    qint64 maxChunkSize() const;
    int maxConcurrentChunkUploads() const;
    QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    bool uploadConflictFiles() const;
    bool filesLockAvailable() const;
    bool filesLockTypeAvailable() const;
    bool privateLinkPropertyAvailable() const;
    QString invalidFilenameRegex() const;
    QStringList blacklistedFiles() const;
    QStringList forbiddenFilenames() const;
    QStringList forbiddenFilenameBasenames() const;
    QStringList forbiddenFilenameCharacters() const;
    QStringList forbiddenFilenameExtensions() const;

    // Checksums.
    QList<QByteArray> supportedChecksumTypes() const;
    QByteArray preferredUploadChecksumType() const;
    QByteArray uploadChecksumType() const;

    // End-to-end encryption.
    bool clientSideEncryptionAvailable() const;
    double clientSideEncryptionVersion() const;

    // Services.
    PushNotificationTypes availablePushNotifications() const;
    QUrl pushNotificationsWebSocketUrl() const;
    bool hasActivities() const;
    bool notificationsAvailable() const;
    bool userStatus() const;
    bool userStatusSupportsBusy() const;
    bool userStatusSupportsEmoji() const;
    bool isClientStatusReportingEnabled() const;
    bool crAssistantEnabled() const;
    // The server's recommended enterprise channel; the configured default channel when
    // the server names none.
    QString desktopEnterpriseChannel() const;
    // Whether the server reports a valid support subscription; false when it says nothing.
    bool serverHasValidSubscription() const;

    // Theming.
    QColor serverColor() const;
    QColor serverTextColor() const;

    // Server-declared file actions and direct editing.
    bool serverHasClientIntegration() const;
    QList<QVariantMap> fileActionsByMimeType(const QMimeType &mimeType) const;
    void addDirectEditor(DirectEditor *directEditor);
    DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType);
    DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType);

private:
    // The value at the key path; invalid when a key is missing at any level.
    QVariant value(const QStringList &keyPath) const;
    bool contains(const QStringList &keyPath) const;
    // The value at the key path compared as text with "1.0".
    bool versionTextEnabled(const QStringList &keyPath) const;
    QVariantMap serverThemingMap() const;

    QVariantMap _capabilities;
    QList<DirectEditor *> _directEditors;
};

// One direct-editing app of the server and the MIME types it opens.
class TANDREL_SYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT

public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    bool hasMimetype(const QMimeType &mimeType) const;
    bool hasOptionalMimetype(const QMimeType &mimeType) const;

    QString id() const { return _id; }
    QString name() const { return _name; }
    QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace TDC
