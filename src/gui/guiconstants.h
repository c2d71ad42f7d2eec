#pragma once

#include <QLatin1StringView>

namespace TDC::GuiConstants {

// The folder of the brand's icons, between a resource prefix and an icon's file name.
inline constexpr QLatin1StringView brandIconFolder("vel/");

// Share ids of the share model's rows that are not shares on the server.
inline constexpr QLatin1StringView internalLinkShareId("__internalLinkShareId__");
inline constexpr QLatin1StringView placeholderLinkShareId("__placeholderLinkShareId__");
inline constexpr QLatin1StringView secureFileDropPlaceholderLinkShareId("__secureFileDropPlaceholderLinkShareId__");

// OCS paths, relative to the account's server URL.
inline constexpr QLatin1StringView sharingApiPath("ocs/v2.php/apps/files_sharing/api/v1/shares");
inline constexpr QLatin1StringView notificationsApiPath("ocs/v2.php/apps/notifications/api/v2/notifications");

// The suffix of a virtual file's placeholder: the program opens one given on its command line.
inline constexpr QLatin1StringView virtualFileSuffix(".VarentaSolvaneKesh_virtual");

// Gap in pixels between a wizard slide's picture and its caption.
inline constexpr int slideSpacing = 45;

// The updater's settings keys and the installer's log file name.
inline constexpr QLatin1StringView updateAvailableKey("Updater/updateAvailable");
inline constexpr QLatin1StringView updateTargetVersionKey("Updater/updateTargetVersion");
inline constexpr QLatin1StringView updateTargetVersionStringKey("Updater/updateTargetVersionString");
inline constexpr QLatin1StringView autoUpdateAttemptedKey("Updater/autoUpdateAttempted");
inline constexpr QLatin1StringView installerLogName("msi.log");

} // namespace TDC::GuiConstants
