#include "gzip.h"

#include <zlib.h>

#include <array>

namespace TDC::Gzip {

namespace {
    // zlib's largest window, with the gzip wrapper instead of the zlib one.
    constexpr int gzipWindowBits = 15 + 16;
    constexpr int chunkSize = 16384;

    void setInput(z_stream &stream, const QByteArray &data)
    {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        stream.avail_in = uInt(data.size());
    }

    // Runs step until it reports the end of the stream; every output chunk goes to result.
    template <typename Step>
    Optional<QByteArray> drain(z_stream &stream, Step step)
    {
        QByteArray result;
        std::array<Bytef, chunkSize> buffer;
        int status = Z_OK;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            status = step();
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                return {};
            }
            const auto produced = qsizetype(buffer.size() - stream.avail_out);
            if (status == Z_BUF_ERROR && produced == 0) {
                return {}; // no progress: the input ended inside the stream
            }
            result.append(reinterpret_cast<const char *>(buffer.data()), produced);
        } while (status != Z_STREAM_END);
        return result;
    }
} // namespace

Optional<QByteArray> compress(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    setInput(stream, data);
    auto result = drain(stream, [&stream] { return deflate(&stream, Z_FINISH); });
    deflateEnd(&stream);
    return result;
}

Optional<QByteArray> decompress(const QByteArray &data)
{
    z_stream stream{};
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK) {
        return {};
    }
    setInput(stream, data);
    auto result = drain(stream, [&stream] { return inflate(&stream, Z_NO_FLUSH); });
    inflateEnd(&stream);
    return result;
}

} // namespace TDC::Gzip
