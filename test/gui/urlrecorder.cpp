/*
 * Claims the schemes for the open slot, which Qt finds by name, on construction and releases the
 * same ones on destruction.
 */
#include "urlrecorder.h"

#include <QDesktopServices>

namespace TDC::Test {

UrlRecorder::UrlRecorder(const QStringList &schemes)
    : _schemes(schemes)
{
    for (const QString &scheme : _schemes) {
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
}

UrlRecorder::~UrlRecorder()
{
    for (const QString &scheme : std::as_const(_schemes)) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

} // namespace TDC::Test
