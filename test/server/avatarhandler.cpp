/*
 * Draws the avatars on request instead of storing pictures. handle() reads user and size from
 * either of two path forms, takes a colour from a hash of the name and has solidPng() build the
 * image, which appendChunk() assembles piece by piece. The same user and size always give the same
 * picture.
 */
#include "avatarhandler.h"

#include "serverstate.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <zlib.h>

namespace TDC::TestServer {

namespace {
const QStringList avatarPrefix { QStringLiteral("remote.php"), QStringLiteral("dav"), QStringLiteral("avatars") };
// The web form: "index.php/avatar/<user>/<size>", as notifications name a caller's picture.
const QStringList webAvatarPrefix { QStringLiteral("index.php"), QStringLiteral("avatar") };
// Bounds the memory for one request: at 512 the raw image takes 512 rows of 1537 bytes.
constexpr int maximumSize = 512;

// Writes one PNG chunk: length, type, data, checksum. The length counts the data alone while the
// checksum covers type and data, and both numbers are big-endian.
void appendChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    const QByteArray typeAndData = QByteArray(type, 4) + data;
    png += QByteArray(4, '\0');
    qToBigEndian<quint32>(data.size(), png.data() + png.size() - 4);
    png += typeAndData;
    const auto crc = crc32(0, reinterpret_cast<const Bytef *>(typeAndData.constData()), typeAndData.size());
    png += QByteArray(4, '\0');
    qToBigEndian<quint32>(crc, png.data() + png.size() - 4);
}
} // namespace

bool AvatarHandler::accepts(const HttpRequest &request) const
{
    return request.hasPrefix(avatarPrefix) || request.hasPrefix(webAvatarPrefix);
}

bool AvatarHandler::isPublic(const HttpRequest &request) const
{
    // Only the web form is open; the same picture under the DAV path still needs a login.
    return request.hasPrefix(webAvatarPrefix);
}

HttpResponse AvatarHandler::handle(HttpRequest &request)
{
    const bool web = request.hasPrefix(webAvatarPrefix);
    // The web form has four segments, the DAV form five, which also makes the at() calls below
    // valid.
    if (request.method != "GET" || request.segments.size() != (web ? 4 : 5)) {
        return HttpResponse::empty(404);
    }
    const QString user = request.segments.at(web ? 2 : 3);
    const QString sizeText = request.segments.at(web ? 3 : 4);
    bool isNumber = false;
    // Without ".png" a DAV size leaves isNumber false and so ends as a 404; "64.png" gives 64.
    const int size = web ? sizeText.toInt(&isNumber)
                         : sizeText.endsWith(QLatin1String(".png")) ? sizeText.chopped(4).toInt(&isNumber) : 0;
    if (!_state.user(user) || !isNumber || size < 1 || size > maximumSize) {
        return HttpResponse::empty(404);
    }
    const QByteArray hash = QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha1);
    // The casts to quint8 matter where char is signed: a byte above 127 would otherwise spread its
    // sign bits over the other channels.
    const quint32 rgb = (quint8(hash[0]) << 16) | (quint8(hash[1]) << 8) | quint8(hash[2]);
    return HttpResponse::withBody(200, solidPng(size, rgb), "image/png");
}

QByteArray AvatarHandler::solidPng(int size, quint32 rgb)
{
    // Width, height and the two bytes below are set; the remaining three stay 0, meaning standard
    // compression and filtering and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(size, header.data());
    qToBigEndian<quint32>(size, header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 2; // true colour, no alpha

    QByteArray row(1 + 3 * size, '\0'); // filter type 0, then the pixels
    for (int x = 0; x < size; ++x) {
        row[1 + 3 * x] = char(rgb >> 16);
        row[2 + 3 * x] = char(rgb >> 8);
        row[3 + 3 * x] = char(rgb);
    }
    // All rows are alike, so one is built and repeated. For size 2 that is 7 bytes, twice.
    const QByteArray pixels = row.repeated(size);
    // compressBound() gives the largest possible result; compress() then sets compressedSize to
    // the real length, and the buffer is cut to it.
    uLongf compressedSize = compressBound(pixels.size());
    QByteArray compressed(int(compressedSize), '\0');
    compress(reinterpret_cast<Bytef *>(compressed.data()), &compressedSize,
             reinterpret_cast<const Bytef *>(pixels.constData()), pixels.size());
    compressed.truncate(int(compressedSize));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace TDC::TestServer
