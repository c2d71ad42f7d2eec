#include "checksumcalculator.h"

#include "checksumconsts.h"
#include "logcategories.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace TDC {

namespace {
    constexpr qint64 bufSize = 500 * 1024;

    const EVP_MD *digestAlgorithm(ChecksumCalculator::AlgorithmType type)
    {
        switch (type) {
        case ChecksumCalculator::AlgorithmType::MD5:
            return EVP_md5();
        case ChecksumCalculator::AlgorithmType::SHA1:
            return EVP_sha1();
        case ChecksumCalculator::AlgorithmType::SHA256:
            return EVP_sha256();
        default:
            return EVP_sha3_256();
        }
    }
} // namespace

ChecksumCalculator::AlgorithmType ChecksumCalculator::algorithmTypeFromName(const QByteArray &checksumType)
{
    const struct {
        const char *name;
        AlgorithmType type;
    } names[] = {
        {ChecksumTypes::md5, AlgorithmType::MD5},
        {ChecksumTypes::sha1, AlgorithmType::SHA1},
        {ChecksumTypes::sha256, AlgorithmType::SHA256},
        {ChecksumTypes::sha3_256, AlgorithmType::SHA3_256},
        {ChecksumTypes::adler32, AlgorithmType::Adler32},
    };
    for (const auto &entry : names) {
        if (checksumType.compare(entry.name, Qt::CaseInsensitive) == 0) {
            return entry.type;
        }
    }
    return AlgorithmType::Undefined;
}

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumType)
    : _device(std::make_unique<QFile>(filePath))
    , _algorithmType(algorithmTypeFromName(checksumType))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::ChecksumCalculator(const QByteArray &checksumType)
    : _algorithmType(algorithmTypeFromName(checksumType))
{
    initChecksumAlgorithm();
}

void ChecksumCalculator::DigestDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

ChecksumCalculator::~ChecksumCalculator()
{
    const std::lock_guard locker(_deviceMutex);
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    switch (_algorithmType) {
    case AlgorithmType::Undefined:
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    case AlgorithmType::Adler32:
        _adlerHash = adler32(0L, Z_NULL, 0);
        break;
    default:
        _digest.reset(EVP_MD_CTX_new());
        if (!_digest || !EVP_DigestInit_ex(_digest.get(), digestAlgorithm(_algorithmType), nullptr)) {
            qCWarning(lcChecksumCalculator) << "Could not initialise the digest of type" << int(_algorithmType);
            return;
        }
        break;
    }
    _isInitialized = true;
}

QByteArray ChecksumCalculator::calculate()
{
    if (!_isInitialized || !_device) {
        return {};
    }

    {
        const std::lock_guard locker(_deviceMutex);
        if (_device->isOpen()) {
            qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
        } else if (!_device->open(QIODevice::ReadOnly)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _device->fileName()
                                            << "for reading to compute a checksum" << _device->errorString();
            return {};
        }
    }

    for (;;) {
        const std::lock_guard locker(_deviceMutex);
        if (!_device->isOpen() || _device->atEnd()) {
            break;
        }
        const qint64 toRead = qMin(_device->bytesAvailable(), bufSize);
        if (toRead <= 0) {
            break;
        }
        QByteArray buf(toRead, Qt::Uninitialized);
        const qint64 sizeRead = _device->read(buf.data(), toRead);
        if (sizeRead <= 0 || !addChunk(buf, sizeRead)) {
            break;
        }
    }

    const std::lock_guard locker(_deviceMutex);
    if (!_device->isOpen()) {
        return {};
    }
    const QByteArray checksum = result();
    _device->close();
    return checksum;
}

QByteArray ChecksumCalculator::result()
{
    if (_algorithmType == AlgorithmType::Adler32) {
        return QByteArray::number(_adlerHash, 16);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_DigestFinal_ex(_digest.get(), digest, &length)) {
        qCWarning(lcChecksumCalculator) << "Could not finish the digest of type" << int(_algorithmType);
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest), length).toHex();
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    switch (_algorithmType) {
    case AlgorithmType::Undefined:
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    case AlgorithmType::Adler32:
        _adlerHash = adler32(_adlerHash, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<uInt>(size));
        return true;
    default:
        return EVP_DigestUpdate(_digest.get(), chunk.constData(), static_cast<size_t>(size)) == 1;
    }
}

} // namespace TDC
