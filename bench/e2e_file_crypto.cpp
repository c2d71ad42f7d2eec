// Times the encryption of whole files, their decryption, and the decryption of a
// download fed in 64 KiB chunks, against a plain EVP AES-128-GCM loop with the same
// 1024-byte blocks over the same data and the same file reads and writes, in the
// same run. Prints each throughput and its ratio to the loop (target: 0.8 or more).
//
// Usage: bench_e2e_file_crypto [size in MiB, default 256]

#include "clientsideencryption.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <functional>
#include <limits>

using namespace TDC;

namespace {
constexpr int rounds = 3;
constexpr double target = 0.8;
constexpr int block = 1024;
constexpr qint64 chunk = 64 * 1024;
const QByteArray key(16, '\x11');
const QByteArray iv(16, '\x22');

struct Pair
{
    double baselineMs = std::numeric_limits<double>::max();
    double ms = std::numeric_limits<double>::max();
};

double timed(const std::function<bool()> &run)
{
    QElapsedTimer timer;
    timer.start();
    if (!run()) {
        qFatal("a run failed");
    }
    return timer.nsecsElapsed() / 1e6;
}

// The best of `rounds` runs of each, taken in turns so that neither side always runs
// after the other has filled the page cache with dirty pages.
Pair bestOf(const std::function<bool()> &baseline, const std::function<bool()> &ours)
{
    Pair best;
    for (int i = 0; i < rounds; ++i) {
        best.baselineMs = qMin(best.baselineMs, timed(baseline));
        best.ms = qMin(best.ms, timed(ours));
    }
    return best;
}

const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// The plain loop: 1024-byte blocks from one file through the cipher into another.
bool plainLoop(bool encrypt, const QString &from, const QString &to)
{
    QFile input(from);
    QFile output(to);
    if (!input.open(QIODevice::ReadOnly) || !output.open(QIODevice::WriteOnly)) {
        return false;
    }
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr);
    EVP_CipherInit_ex(context, nullptr, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0);
    const qint64 end = encrypt ? input.size() : input.size() - 16;
    std::array<char, block> in;
    std::array<unsigned char, block + 15> out;
    int produced = 0;
    while (input.pos() < end) {
        const qint64 read = input.read(in.data(), qMin<qint64>(block, end - input.pos()));
        EVP_CipherUpdate(context, out.data(), &produced, reinterpret_cast<unsigned char *>(in.data()), int(read));
        output.write(reinterpret_cast<const char *>(out.data()), produced);
    }
    QByteArray tag = encrypt ? QByteArray(16, '\0') : input.read(16);
    if (!encrypt) {
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    }
    const bool ok = EVP_CipherFinal_ex(context, out.data(), &produced) == 1;
    if (encrypt) {
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        output.write(tag);
    }
    EVP_CIPHER_CTX_free(context);
    return ok;
}

// The plain loop over a download in memory, one result array per 64 KiB chunk.
bool plainChunks(const QByteArray &stream)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(context, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, 0);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr);
    EVP_CipherInit_ex(context, nullptr, nullptr, bytes(key), bytes(iv), 0);
    const qint64 end = stream.size() - 16;
    std::array<unsigned char, block + 15> out;
    int produced = 0;
    for (qint64 at = 0; at < end;) {
        QByteArray result;
        for (const qint64 chunkEnd = qMin(end, at + chunk); at < chunkEnd; at += block) {
            const int length = int(qMin<qint64>(block, chunkEnd - at));
            EVP_CipherUpdate(context, out.data(), &produced, bytes(stream) + at, length);
            result.append(reinterpret_cast<const char *>(out.data()), produced);
        }
    }
    QByteArray tag = stream.right(16);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_CipherFinal_ex(context, out.data(), &produced) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

// The decryptor fed as a download would feed it: 64 KiB chunks, the tag with the last.
bool streamed(const QByteArray &stream)
{
    EncryptionHelper::StreamingDecryptor decryptor(key, iv, quint64(stream.size()));
    for (qint64 at = 0; at < stream.size(); at += chunk) {
        qint64 length = qMin(chunk, stream.size() - at);
        if (stream.size() - (at + length) < 16) {
            length = stream.size() - at; // the rest, tag included, in one call
        }
        decryptor.chunkDecryption(stream.constData() + at, quint64(length));
        if (at + length == stream.size()) {
            break;
        }
    }
    return decryptor.isFinished();
}

void report(const char *name, qint64 size, const Pair &times)
{
    const double mibPerSecond = double(size) / (1024.0 * 1024.0) / (times.ms / 1000.0);
    const double ratio = times.baselineMs / times.ms;
    printf("%-22s %9.1f MiB/s  %.2f x baseline  %s\n", name, mibPerSecond, ratio, ratio >= target ? "ok" : "SLOW");
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 256) * 1024 * 1024;
    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("plain"));
    const QString sealedPath = dir.filePath(QStringLiteral("sealed"));
    const QString outPath = dir.filePath(QStringLiteral("out"));
    {
        QByteArray data(size, Qt::Uninitialized);
        RAND_bytes(reinterpret_cast<unsigned char *>(data.data()), int(data.size()));
        QFile file(plainPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            qFatal("cannot write %s", qPrintable(plainPath));
        }
    }

    const Pair encrypt = bestOf([&] { return plainLoop(true, plainPath, sealedPath); },
                                [&] {
                                    QFile input(plainPath);
                                    QFile output(sealedPath);
                                    QByteArray tag;
                                    return EncryptionHelper::fileEncryption(key, iv, &input, &output, tag);
                                });
    const Pair decrypt = bestOf([&] { return plainLoop(false, sealedPath, outPath); },
                                [&] {
                                    QFile input(sealedPath);
                                    QFile output(outPath);
                                    return EncryptionHelper::fileDecryption(key, iv, &input, &output);
                                });
    QFile sealedFile(sealedPath);
    if (!sealedFile.open(QIODevice::ReadOnly)) {
        qFatal("cannot read %s", qPrintable(sealedPath));
    }
    const QByteArray stream = sealedFile.readAll();
    const Pair chunks = bestOf([&] { return plainChunks(stream); }, [&] { return streamed(stream); });

    printf("%lld MiB, best of %d runs each\n", size / (1024 * 1024), rounds);
    report("fileEncryption", size, encrypt);
    report("fileDecryption", size, decrypt);
    report("StreamingDecryptor", size, chunks);
    return 0;
}
