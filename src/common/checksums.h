#pragma once

#include "vorelexport.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>

#include <memory>

namespace TDC {

class ChecksumCalculator;

// A checksum header is a type name, one colon and the value ("SHA1:0a4d..."); the
// value may itself hold colons. An empty header means there is no checksum.

// type ":" checksum; empty when either part is empty.
VOREL_EXPORT QByteArray makeChecksumHeader(const QByteArray &checksumType, const QByteArray &checksum);

// Splits a header at its first colon. An empty header clears both outputs and
// succeeds; a header without a colon fails and leaves both outputs untouched.
VOREL_EXPORT bool parseChecksumHeader(const QByteArray &header, QByteArray *type, QByteArray *checksum);

// The part before the first colon; empty when there is none.
VOREL_EXPORT QByteArray parseChecksumHeaderType(const QByteArray &header);

// The best single header of a server list such as "MD5:aa SHA1:bb ADLER32:cc",
// preferring SHA3-256, SHA256, SHA1, MD5 and ADLER32 in this order; empty when the
// list holds none of them. The header keeps the server's spelling.
VOREL_EXPORT QByteArray findBestChecksum(const QByteArray &checksums);

// False when "TANDREL_DISABLE_CHECKSUM_UPLOAD" is set (read once per process).
VOREL_EXPORT bool uploadChecksumEnabled();

// SHA-256 as 64 lower-case hex digits; empty for empty input.
VOREL_EXPORT QByteArray calcSha256(const QByteArray &data);

// Whether "TANDREL_DISABLE_CHECKSUM_COMPUTATIONS" is set: every computation then gives an
// empty checksum. Read once per process.
VOREL_EXPORT bool checksumComputationsDisabled();

// Computes the checksum of a file, either on the global thread pool (start) or
// in the calling thread (computeNow).
class VOREL_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    ~ComputeChecksum() override;

    void setChecksumType(const QByteArray &type) { _checksumType = type; }
    QByteArray checksumType() const { return _checksumType; }

    // Computes asynchronously and emits done; a new start supersedes a running one,
    // so only the latest start reports.
    void start(const QString &filePath);

    // A null result when the file cannot be read or the type is not computable; an
    // empty one when "TANDREL_DISABLE_CHECKSUM_COMPUTATIONS" is set.
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

signals:
    // Empty type and checksum when nothing could be computed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private slots:
    void slotCalculationDone();

private:
    QByteArray _checksumType;
    QFutureWatcher<void> _watcher;
    // Shared with the running task, which keeps it alive while it reads.
    std::shared_ptr<ChecksumCalculator> _checksumCalculator;
    // Where the latest task leaves its checksum: null when nothing could be computed.
    std::shared_ptr<QByteArray> _result;
};

// Checks a file against a checksum header received from the server.
class VOREL_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success = 0,
        ChecksumHeaderMalformed = 1,
        ChecksumTypeUnknown = 2,
        ChecksumMismatch = 3,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    // Emits validated or validationFailed. An empty header validates at once
    // without reading the file. Types compare without regard to case, hex digests also
    // without regard to leading zeros.
    void start(const QString &filePath, const QByteArray &checksumHeader);
    // The same, with the file's checksum of one type already known (computed while the file
    // was written): a header of that type is checked without reading the file.
    void start(const QString &filePath, const QByteArray &checksumHeader, const QByteArray &knownType,
               const QByteArray &knownChecksum);

    QByteArray calculatedChecksumType() const { return _calculatedChecksumType; }
    QByteArray calculatedChecksum() const { return _calculatedChecksum; }

signals:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType,
                          const QByteArray &calculatedChecksum, TDC::ValidateChecksumHeader::FailureReason reason);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    ComputeChecksum *prepareStart(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

// Carrier of the checksum hook of the lower library's exported interface.
class VOREL_EXPORT VorelChecksumHook : public QObject
{
    Q_OBJECT
public:
    // A header of the type of otherChecksumHeader for the file at path (UTF-8): null
    // when otherChecksumHeader has no type or the computation fails, empty (not null)
    // when the computation gave nothing. userData is not used.
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *userData);
};

} // namespace TDC
