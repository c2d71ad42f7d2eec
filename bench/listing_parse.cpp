// Times the parse of folder listings (LsColXMLParser) against a bare QXmlStreamReader
// readNext loop over the same replies, in the same run:
//   reply: one listing as the test server writes it for a folder of <files> small files
//          (default 50: about 1.3 KB per entry, a 200 and a 404 propstat each), or the
//          reply saved in <file>;
//   byte scan: counting the '<' of the reply, the floor of any parse;
//   baseline: QXmlStreamReader::readNext over the whole reply, nothing else;
//   parse: LsColXMLParser::parse as the listing job calls it (the scanner; QXmlStreamReader
//          for replies outside its form), and the same parse through QXmlStreamReader alone.
// Each figure is the median of <runs> runs of <listings> parses (default 400 x 5, the
// folders of a 20,000-file tree), after one warm-up run.
//
// Usage: bench_listing_parse [listings [runs [files | file]]]

#include "benchstats.h"
#include "davnamespaces.h"
#include "networkjobs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QXmlStreamReader>

#include <algorithm>
#include <functional>

using namespace TDC;

namespace {

QByteArray serverListing(int files)
{
    const QByteArray base = "/remote.php/dav/files/alice/t0/d5/";
    const QByteArray td(davNamespaceTd);
    const QByteArray cr(davNamespaceCr);
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:td=\"" + td
        + "\" xmlns:cr=\"" + cr + "\">\n";
    const QByteArray missing = "<d:quota-available-bytes></d:quota-available-bytes><d:quota-used-bytes></d:quota-used-bytes>"
                               "<td:downloadURL></td:downloadURL><td:dDC></td:dDC>"
                               "<cr:metadata-files-live-photo></cr:metadata-files-live-photo>"
                               "<cr:lock-owner-displayname></cr:lock-owner-displayname><cr:lock-owner></cr:lock-owner>"
                               "<cr:lock-owner-type></cr:lock-owner-type><cr:lock-owner-editor></cr:lock-owner-editor>"
                               "<cr:lock-time></cr:lock-time><cr:lock-timeout></cr:lock-timeout><cr:lock-token></cr:lock-token>";
    for (int i = -1; i < files; ++i) {
        const QByteArray n = QByteArray::number(2300 + i);
        const bool folder = i < 0;
        body += "<d:response><d:href>" + base + (folder ? QByteArray() : "f" + QByteArray::number(i) + ".txt")
            + "</d:href><d:propstat><d:prop><d:resourcetype>" + (folder ? "<d:collection/>" : "")
            + "</d:resourcetype><d:getlastmodified>Tue, 15 Dec 2026 13:48:59 GMT</d:getlastmodified>"
              "<d:getcontentlength>100</d:getcontentlength><d:getetag>&quot;5107473eed0c"
            + n + "&quot;</d:getetag><td:size>100</td:size><td:id>0000" + n + "crtest0001</td:id><td:fileid>" + n
            + "</td:fileid><td:permissions>RGDNVW</td:permissions><td:checksums><td:checksum>"
              "SHA1:a93ee90380e9e88871de4da421b6224db39f"
            + n + "</td:checksum></td:checksums><cr:is-encrypted>0</cr:is-encrypted><cr:share-attributes>[]"
                  "</cr:share-attributes><td:share-types></td:share-types><cr:lock>0</cr:lock><cr:is-mount-root>false"
                  "</cr:is-mount-root></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat><d:propstat><d:prop>"
            + missing + "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>\n";
    }
    return body + "</d:multistatus>\n";
}

// Median seconds of runs runs of work, after one warm-up run.
double medianSeconds(int runs, const std::function<void()> &work)
{
    work();
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(timer.nsecsElapsed() / 1e9);
    }
    return Bench::median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int listings = args.value(1, QStringLiteral("400")).toInt();
    const int runs = std::max(1, args.value(2, QStringLiteral("5")).toInt());
    const QString source = args.value(3, QStringLiteral("50"));
    bool isCount = false;
    const int files = source.toInt(&isCount);
    QByteArray reply;
    if (isCount) {
        reply = serverListing(files);
    } else {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            qCritical("Cannot read %s", qPrintable(source));
            return 1;
        }
        reply = file.readAll();
    }
    // The folder listed: the first href, as the listing job expects it.
    const QString folder =
        QRegularExpression(QStringLiteral("href>([^<]*)<")).match(QString::fromUtf8(reply)).captured(1).chopped(1);

    int entries = 0;
    bool allRead = true;
    const auto parseAll = [&](bool streamReaderOnly) {
        for (int i = 0; i < listings; ++i) {
            LsColXMLParser parser;
            QHash<QString, ExtraFolderInfo> infos;
            QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, [&] { ++entries; });
            allRead = (streamReaderOnly ? parser.parseWithStreamReader(reply, &infos, folder)
                                        : parser.parse(reply, &infos, folder))
                && allRead;
        }
    };

    qint64 markup = 0;
    const double byteScan = medianSeconds(runs, [&] {
        for (int i = 0; i < listings; ++i) {
            markup += std::count(reply.cbegin(), reply.cend(), '<');
        }
    });
    const double baseline = medianSeconds(runs, [&] {
        for (int i = 0; i < listings; ++i) {
            QXmlStreamReader reader(reply);
            while (!reader.atEnd()) {
                reader.readNext();
            }
            allRead = !reader.hasError() && allRead;
        }
    });
    const double streamReader = medianSeconds(runs, [&] { parseAll(true); });
    const double parse = medianSeconds(runs, [&] { parseAll(false); });

    QTextStream out(stdout);
    out << listings << " listings of " << reply.size() << " bytes (" << entries / (2 * (runs + 1)) / std::max(1, listings)
        << " entries each), median of " << runs << " runs\n";
    const auto line = [&](const char *what, double seconds) {
        out << QString::asprintf("  %-44s %7.3f s  %5.0f MB/s  %5.2fx the readNext loop\n", what, seconds,
                                 reply.size() * double(listings) / seconds / 1e6, seconds / baseline);
    };
    line("byte scan (count '<')", byteScan);
    line("QXmlStreamReader readNext loop (baseline)", baseline);
    line("LsColXMLParser through QXmlStreamReader alone", streamReader);
    line("LsColXMLParser::parse", parse);
    if (!allRead || markup == 0) {
        qCritical("A listing failed to parse");
        return 1;
    }
    return 0;
}
