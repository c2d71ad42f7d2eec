#include "checksums.h"

#include "checksumcalculator.h"
#include "logcategories.h"
#include "threadhandover.h"

#include <QCryptographicHash>
#include <QPromise>
#include <QThreadPool>

namespace TDC {

namespace {
    // Hex digests name the same value whatever the case of their digits and however
    // many leading zeros they carry (Adler-32 values are written without them here,
    // while servers may pad them to eight digits).
    bool sameHexValue(QByteArrayView a, QByteArrayView b)
    {
        const auto withoutLeadingZeros = [](QByteArrayView hex) {
            while (hex.startsWith('0')) {
                hex = hex.sliced(1);
            }
            return hex;
        };
        return withoutLeadingZeros(a).compare(withoutLeadingZeros(b), Qt::CaseInsensitive) == 0;
    }
} // namespace

QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum)
{
    if (checksumType.isEmpty() || checksum.isEmpty()) {
        return {};
    }
    return checksumType + ':' + checksum;
}

bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum)
{
    if (header.isEmpty()) {
        type->clear();
        checksum->clear();
        return true;
    }
    const auto idx = header.indexOf(':');
    if (idx < 0) {
        return false;
    }
    *type = header.left(idx);
    *checksum = header.mid(idx + 1);
    return true;
}

QByteArray parseChecksumHeaderType(const QByteArray &header)
{
    const auto idx = header.indexOf(':');
    if (idx < 0) {
        return {};
    }
    return header.left(idx);
}

QByteArray findBestChecksum(const QByteArray &checksums)
{
    if (checksums.isEmpty()) {
        return {};
    }
    // Upper-casing keeps every byte offset, so positions found here hold in the input.
    const QByteArray upper = checksums.toUpper();
    qsizetype start = -1;
    for (const char *prefix : {"SHA3-256:", "SHA256:", "SHA1:", "MD5:", "ADLER32:"}) {
        start = upper.indexOf(prefix);
        if (start >= 0) {
            break;
        }
    }
    if (start < 0) {
        qCWarning(lcChecksums) << "Failed to parse" << checksums;
        return {};
    }
    // A header ends at the next space or at the "<" of trailing markup, whichever comes first.
    qsizetype end = checksums.size();
    for (const char separator : {' ', '<'}) {
        const auto idx = checksums.indexOf(separator, start);
        if (idx >= 0) {
            end = qMin(end, idx);
        }
    }
    return checksums.mid(start, end - start);
}

bool uploadChecksumEnabled()
{
    static const bool enabled = qEnvironmentVariableIsEmpty("TANDREL_DISABLE_CHECKSUM_UPLOAD");
    return enabled;
}

QByteArray calcSha256(const QByteArray &data)
{
    if (data.isEmpty()) {
        return {};
    }
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum::~ComputeChecksum()
{
    _watcher.waitForFinished();
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcChecksums) << "Computing" << _checksumType << "checksum of" << filePath << "in a thread";
    connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone,
            Qt::UniqueConnection);

    _checksumCalculator = std::make_shared<ChecksumCalculator>(filePath, _checksumType);
    _result = std::make_shared<QByteArray>();
    // The task holds only a weak reference until it runs: a later start that replaces
    // the calculator first makes it report nothing, and one that replaces it while it
    // reads leaves the calculator alive until the read ends.
    std::weak_ptr<ChecksumCalculator> weakCalculator = _checksumCalculator;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _watcher.setFuture(promise->future());
    // The task reaches its thread through the pool's queue, and its result comes back with the
    // future's end: both hand-overs are announced (see threadhandover.h).
    QThreadPool::globalInstance()->start(handedOver([weakCalculator, promise, result = _result] {
        if (const auto calculator = weakCalculator.lock()) {
            *result = calculator->calculate();
        } else {
            qCDebug(lcChecksums)
                << "checksumCalculator instance was destroyed before calculation started, returning empty checksum";
        }
        announceHandOver(result.get());
        promise->finish();
    }));
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

bool checksumComputationsDisabled()
{
    static const bool disabled = !qEnvironmentVariableIsEmpty("TANDREL_DISABLE_CHECKSUM_COMPUTATIONS");
    return disabled;
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    if (checksumComputationsDisabled()) {
        qCWarning(lcChecksums) << "Checksum computation disabled by environment variable";
        return QByteArray("");
    }
    return ChecksumCalculator(filePath, checksumType).calculate();
}

void ComputeChecksum::slotCalculationDone()
{
    acceptHandOver(_result.get());
    const QByteArray checksum = *_result;
    if (checksum.isNull()) {
        emit done(QByteArray(), QByteArray());
    } else {
        emit done(_checksumType, checksum);
    }
}

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum *ValidateChecksumHeader::prepareStart(const QByteArray &checksumHeader)
{
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return nullptr;
    }

    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcChecksums) << "Checksum header malformed:" << checksumHeader;
        emit validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType, _calculatedChecksum,
                              ChecksumHeaderMalformed);
        return nullptr;
    }

    auto calculator = new ComputeChecksum(this);
    calculator->setChecksumType(_expectedChecksumType);
    connect(calculator, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    return calculator;
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    if (auto calculator = prepareStart(checksumHeader)) {
        calculator->start(filePath);
    }
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader,
                                   const QByteArray &knownType, const QByteArray &knownChecksum)
{
    auto *calculator = prepareStart(checksumHeader);
    if (!calculator) {
        return;
    }
    if (!knownType.isEmpty() && knownType.compare(_expectedChecksumType, Qt::CaseInsensitive) == 0) {
        delete calculator;
        slotChecksumCalculated(_expectedChecksumType, knownChecksum);
        return;
    }
    calculator->start(filePath);
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // Servers may announce a type in another spelling ("ADLER32") or write the digest
    // in upper-case hex or with leading zeros; all still describe the same content.
    if (checksumType.isEmpty() || checksumType.compare(_expectedChecksumType, Qt::CaseInsensitive) != 0) {
        emit validationFailed(
            tr("The checksum header contained an unknown checksum type \"%1\"").arg(QString::fromLatin1(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    if (!sameHexValue(checksum, _expectedChecksum)) {
        emit validationFailed(tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                                  .arg(QString::fromUtf8(checksum), QString::fromUtf8(_expectedChecksum)),
                              _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    emit validated(checksumType, checksum);
}

QByteArray VorelChecksumHook::hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *userData)
{
    Q_UNUSED(userData)
    const QByteArray type = parseChecksumHeaderType(otherChecksumHeader);
    if (type.isEmpty()) {
        return {};
    }

    qCInfo(lcChecksums) << "Computing" << type << "checksum of" << path << "in the vorel hook";
    const QByteArray checksum = ComputeChecksum::computeNow(QString::fromUtf8(path), type);
    if (checksum.isNull()) {
        qCWarning(lcChecksums) << "Failed to compute checksum" << type << "for" << path;
        return {};
    }
    return checksum.isEmpty() ? QByteArray("") : makeChecksumHeader(type, checksum);
}

} // namespace TDC
