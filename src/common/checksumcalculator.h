#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QFile>

#include <memory>
#include <mutex>

struct evp_md_ctx_st;

namespace TDC {

// One checksum computation over one file, read in chunks of at most 512000 bytes, or over
// bytes handed in as they come (addData, then result). Single use: the file is opened by
// calculate() and closed at its end. The digests run on OpenSSL's EVP interface, whose
// SHA-256 is far faster than Qt's.
class VOREL_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5 = 0,
        SHA1 = 1,
        SHA256 = 2,
        SHA3_256 = 3,
        Adler32 = 4,
    };

    // The type name is matched without regard to case ("ADLER32" and "sha1" are
    // computable); any other name leaves the calculator unable to compute.
    ChecksumCalculator(const QString &filePath, const QByteArray &checksumType);
    // Over bytes handed in with addData; no file.
    explicit ChecksumCalculator(const QByteArray &checksumType);
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    // The checksum as lower-case hex; a null byte array when nothing could be computed.
    QByteArray calculate();

    // Whether the type is computable.
    bool isValid() const { return _isInitialized; }
    // The next bytes of the content; false when the digest failed.
    bool addData(const QByteArray &data) { return addChunk(data, data.size()); }
    // The checksum of the bytes added, as lower-case hex; call once, after the last addData.
    QByteArray result();

private:
    static AlgorithmType algorithmTypeFromName(const QByteArray &checksumType);
    void initChecksumAlgorithm();
    bool addChunk(const QByteArray &chunk, qint64 size);

    struct DigestDeleter
    {
        void operator()(evp_md_ctx_st *context) const;
    };

    std::unique_ptr<QFile> _device;
    std::unique_ptr<evp_md_ctx_st, DigestDeleter> _digest;
    quint32 _adlerHash = 0;
    bool _isInitialized = false;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    std::mutex _deviceMutex;
};

} // namespace TDC
