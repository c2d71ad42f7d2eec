#pragma once

#include "tandrelsynclib.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace TDC {

// The links of the branding whose web addresses are chosen when the build is configured (the
// CMake cache variables TDC_HELP_URL, TDC_LEGAL_NOTICE_URL, TDC_PRIVACY_URL, TDC_OPEN_SOURCE_URL
// and TDC_MORE_INFORMATION_URL). Used on the GUI thread.
class TANDREL_SYNC_EXPORT BrandLinks
{
    Q_GADGET
public:
    enum class Link {
        Help,
        LegalNotice,
        Privacy,
        OpenSource,
        MoreInformation,
    };
    Q_ENUM(Link)

    // The web address of a link (http or https with a host); empty when the build has none,
    // and then the link is not offered.
    static QUrl address(Link link);

    // text as a web address (http or https with a host), else empty: a catalogue's key or any
    // other text is never opened as an address.
    static QUrl webAddress(const QString &text);

    // Replaces the build's address of a link, for tests; no address brings the build's back.
    static void setAddressForTesting(Link link, const std::optional<QString> &address);
};

} // namespace TDC
