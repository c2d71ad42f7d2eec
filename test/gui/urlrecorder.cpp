#include "urlrecorder.h"

#include <QDesktopServices>

namespace TDC::Test {

namespace {
const char *const Schemes[] = {"http", "https", "mailto"};
} // namespace

UrlRecorder::UrlRecorder()
{
    for (const char *scheme : Schemes) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
}

UrlRecorder::~UrlRecorder()
{
    for (const char *scheme : Schemes) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

} // namespace TDC::Test
