/*
 * Resolves the web address of each branding link. address() takes an override from testAddresses()
 * if there is one, else the text from configuredAddress(), and passes either through webAddress(),
 * so that a caller gets an http or https address with a host or an empty QUrl.
 */
#include "brandlinks.h"

#include "linkaddresses.h"

#include <QMap>

namespace TDC {

namespace {
    QString configuredAddress(BrandLinks::Link link)
    {
        switch (link) {
        case BrandLinks::Link::Help:
            return QStringLiteral(TDC_HELP_URL);
        case BrandLinks::Link::LegalNotice:
            return QStringLiteral(TDC_LEGAL_NOTICE_URL);
        case BrandLinks::Link::Privacy:
            return QStringLiteral(TDC_PRIVACY_URL);
        case BrandLinks::Link::OpenSource:
            return QStringLiteral(TDC_OPEN_SOURCE_URL);
        case BrandLinks::Link::MoreInformation:
            return QStringLiteral(TDC_MORE_INFORMATION_URL);
        }
        return {};
    }

    QMap<BrandLinks::Link, QString> &testAddresses()
    {
        static QMap<BrandLinks::Link, QString> addresses;
        return addresses;
    }
} // namespace

QUrl BrandLinks::address(Link link)
{
    // An override takes the place of the build's address even when it is no web address; the link
    // is then empty instead of falling back.
    const auto tested = testAddresses().constFind(link);
    return webAddress(tested != testAddresses().constEnd() ? *tested : configuredAddress(link));
}

QUrl BrandLinks::webAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return {};
    }
    return url;
}

void BrandLinks::setAddressForTesting(Link link, const std::optional<QString> &address)
{
    if (address) {
        testAddresses().insert(link, *address);
    } else {
        testAddresses().remove(link);
    }
}

} // namespace TDC
