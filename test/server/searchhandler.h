#pragma once

#include "handler.h"

namespace TDC::TestServer {

// The unified search: GET ".../search/providers" lists the providers seeded for the user
// ("id", "name" and, where seeded, "order"); GET ".../search/providers/<id>/search" answers
// the provider's entries whose "title" or "subline" holds "term" (ignoring case), from the
// position "cursor" on, one page of the provider's "pageSize" (5 by default), with "cursor"
// the position after the page and "isPaginated" while entries remain (or as the provider
// forces it). An unknown provider answers an OCS 404. The thumbnails the entries name by a
// server-relative "thumbnailUrl" are served at that path as small PNG images.
class SearchHandler : public Handler
{
public:
    using Handler::Handler;

    bool accepts(const HttpRequest &request) const override;
    HttpResponse handle(HttpRequest &request) override;

private:
    HttpResponse providers(const HttpRequest &request) const;
    HttpResponse search(const HttpRequest &request, const QString &providerId) const;
    bool isThumbnail(const HttpRequest &request) const;
};

} // namespace TDC::TestServer
