// Times ComputeChecksum for every checksum type on one large file of random bytes
// and compares it with a reference tool on the same file: md5sum, sha1sum,
// sha256sum, "openssl dgst -sha3-256" and a plain zlib adler32 loop.
//
// Usage: bench_checksums [size in MiB, default 256]

#include "checksums.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <limits>

using namespace TDC;

namespace {
constexpr int rounds = 3;
// Largest accepted ratio of our time to the baseline's, itself included.
constexpr double target = 1.2;

struct Timed
{
    // Starts at the largest double so that the first measured run replaces it.
    double ms = std::numeric_limits<double>::max();
    QByteArray checksum;
};

// The best of `rounds` runs; the checksum of the last run.
Timed bestOf(const std::function<QByteArray()> &run)
{
    Timed best;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        best.checksum = run();
        // Dividing nanoseconds by 1e6 keeps fractions of a millisecond. The minimum drops runs
        // that other load on the machine slowed down.
        best.ms = qMin(best.ms, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

// The time bestOf takes around this call includes starting the process. A tool that cannot be
// started or exits with an error ends the benchmark.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    }
    // "<hex>  file" (coreutils) or "SHA3-256(file)= <hex>" (openssl).
    const QByteArray output = process.readAllStandardOutput().trimmed();
    // In "SHA3-256(file)= ab12" the text after "= " is kept, giving ab12; "ab12  file" has no "= "
    // and is cut at its first space.
    const auto equals = output.lastIndexOf("= ");
    return equals >= 0 ? output.mid(equals + 2) : output.left(output.indexOf(' '));
}

QByteArray zlibAdler32(const QString &path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0) {
        qFatal("cannot open %s", qPrintable(path));
    }
    QByteArray buffer(500 * 1024, Qt::Uninitialized);
    // With a null buffer zlib returns the checksum's starting value, which the loop then carries
    // from block to block.
    uLong adler = adler32(0L, Z_NULL, 0);
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
        adler = adler32(adler, reinterpret_cast<const Bytef *>(buffer.constData()), static_cast<uInt>(got));
    }
    close(fd);
    // Hexadecimal without leading zeros: 0x00620062 becomes "620062". The form matters because
    // report compares the checksum texts byte for byte.
    return QByteArray::number(quint32(adler), 16);
}

// Turns the signal-based interface into a blocking call: the handler stores the checksum and ends
// the local event loop. It captures locals by reference, which works because the function stays in
// exec() until done arrives.
QByteArray computeInPool(const QString &path, const QByteArray &type)
{
    ComputeChecksum compute;
    compute.setChecksumType(type);
    QByteArray result;
    QEventLoop loop;
    // Connected before start() so that the result cannot be missed.
    QObject::connect(&compute, &ComputeChecksum::done, &loop, [&](const QByteArray &, const QByteArray &checksum) {
        result = checksum;
        loop.quit();
    });
    compute.start(path);
    loop.exec();
    return result;
}

bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    // The counter advances by whole blocks, so the last write is cut to what remains: 20 MiB is
    // written as 8, 8 and 4 MiB. Each pass refills the block, so the file does not repeat one
    // pattern.
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 part = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), part) != part) {
            return false;
        }
    }
    return true;
}

// Reads the file once and drops the data, so that the first timed run does not pay for disk access
// the later ones are spared.
void warmPageCache(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.read(8 * 1024 * 1024).isEmpty()) {
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    printf("warning: built with AddressSanitizer; the figures are not meaningful\n");
#endif
    // Text that is not a number converts to 0, which the check below rejects along with negative
    // sizes.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("random.bin"));
    if (!dir.isValid() || mib <= 0 || !writeRandomFile(path, mib * 1024 * 1024)) {
        qFatal("cannot write the test file");
    }
    warmPageCache(path);
    printf("file: %lld MiB of random bytes, best of %d runs\n\n", mib, rounds);
    printf("%-22s %10s %10s %7s  %s\n", "type", "ours ms", "base ms", "ratio", "baseline");

    struct Case
    {
        QByteArray type;
        QString baseline;
        std::function<QByteArray()> reference;
    };
    // The lambdas hold path by reference and run only when bestOf calls them, so path has to
    // outlive this list.
    const QList<Case> cases{
        {"MD5", "md5sum", [&] { return runTool("md5sum", {path}); }},
        {"SHA1", "sha1sum", [&] { return runTool("sha1sum", {path}); }},
        {"SHA256", "sha256sum", [&] { return runTool("sha256sum", {path}); }},
        {"SHA3-256", "openssl dgst -sha3-256", [&] { return runTool("openssl", {"dgst", "-sha3-256", path}); }},
        {"Adler32", "zlib adler32 loop", [&] { return zlibAdler32(path); }},
    };

    bool allWithinTarget = true;
    // Adds one case to the overall verdict, which can only turn from true to false. 250 ms against
    // 200 ms is a ratio of 1.25 and misses the target; differing checksums miss it however fast
    // the run was.
    const auto report = [&](const QByteArray &label, const Timed &ours, const QString &baseline, const Timed &base) {
        const double ratio = ours.ms / base.ms;
        const bool sameChecksum = ours.checksum == base.checksum;
        allWithinTarget = allWithinTarget && ratio <= target && sameChecksum;
        printf("%-22s %10.1f %10.1f %6.2fx  %s%s%s\n", label.constData(), ours.ms, base.ms, ratio,
               qPrintable(baseline), ratio <= target ? "" : "  (above target)",
               sameChecksum ? "" : "  (CHECKSUMS DIFFER)");
    };

    for (const Case &c : cases) {
        const Timed base = bestOf(c.reference);
        const Timed ours = bestOf([&] { return ComputeChecksum::computeNow(path, c.type); });
        report(c.type, ours, c.baseline, base);
        // SHA1 is also timed once through the asynchronous path, including its setup and event
        // loop. This single run is set against the baseline's best of three and counts towards the
        // verdict too.
        if (c.type == "SHA1") {
            Timed pooled;
            QElapsedTimer timer;
            timer.start();
            pooled.checksum = computeInPool(path, c.type);
            pooled.ms = timer.nsecsElapsed() / 1e6;
            report("SHA1 (thread pool, 1x)", pooled, c.baseline, base);
        }
    }
    printf("\ntarget: within %.1fx of the baseline: %s\n", target, allWithinTarget ? "met" : "NOT met");
    // A missed target shows only in the printed text; the exit status stays 0.
    return 0;
}
