// Document pane figures with the real WebEngine offscreen on an SQLite knowledge base:
//  - opening a 1 MB document with 50 pictures (attachments served through the link scheme) until its
//    page and every picture have loaded;
//  - switching between two ordinary documents;
//  - opening a 5 MB text document and bringing it into "Edit", with the longest time the window's
//    thread went without handling its events meanwhile (a 10 ms timer records the largest gap).
// Usage: editor_bench [--rounds N]
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "BenchGui.h"
#include "BenchSupport.h"
#include "editor/LinkUrl.h"
#include "editor/ui/TDocumentPane.h"
#include "platform/Database.h"
#include "store/Catalogue.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Schema.h"

using namespace zel;

namespace {

// The pixel pattern depends only on the seed i, so every run stores the same 50 pictures. Odd i is
// saved as PNG and even i as JPG, matching the file names given in main.
QByteArray picture(int i) {
    QImage img(160, 120, QImage::Format_RGB32);
    QRandomGenerator rng(i);
    // ORing with 0xFF000000 makes the colour fully opaque.
    img.fill(QColor::fromRgb(rng.generate() | 0xFF000000u));
    QPainter p(&img);
    for (int k = 0; k < 40; ++k) {
        p.setPen(QColor::fromRgb(rng.generate() | 0xFF000000u));
        p.drawLine(rng.bounded(160), rng.bounded(120), rng.bounded(160), rng.bounded(120));
    }
    p.end();
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, i % 2 ? "PNG" : "JPG");
    return out;
}

QString addNode(Database& db, const QString& parent, const QString& caption) {
    Tinfoproperty rec;
    rec.caption = caption;
    return InsertNode(db, rec, parent);
}

// The largest gap between two ticks of a 10 ms timer on the calling thread while it runs.
class StallMeter {
public:
    // Each tick stores the time since the previous tick (restart() returns it and starts over) and
    // keeps the largest one.
    StallMeter() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { maxGap_ = std::max(maxGap_, clock_.restart()); });
    }
    // Resets the largest gap and the clock, so each measurement stands alone.
    void start() {
        maxGap_ = 0;
        clock_.start();
        timer_.start();
    }
    // The time since the last tick also counts, so a stall that is still going when stop() is
    // called is measured. A span shorter than one tick is measured in the same way.
    qint64 stop() {
        timer_.stop();
        return std::max(maxGap_, clock_.elapsed());
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 maxGap_ = 0;
};

struct Stats {
    double min, median, max;
};
// Same rule as in the other benches: the median is the upper middle element, and v must not be
// empty.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main(int argc, char** argv) {
    bench::PrepareWebEngineBench();
    QApplication app(argc, argv);
    int rounds = 10;
    // The loop stops one before the end, so argv[i + 1] always exists. A round count below 1
    // becomes 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds") rounds = std::max(1, atoi(argv[i + 1]));

    QTemporaryDir tmp;
    Database db;
    if (!bench::CreateBenchKnowledgeBase(db, tmp.path() + QStringLiteral("/bench.skm"))) return 1;
    const QString folder = addNode(db, QStringLiteral("0"), QStringLiteral("Bench"));
    const QString big = addNode(db, folder, QStringLiteral("Big"));
    const QString a = addNode(db, folder, QStringLiteral("Ordinary A"));
    const QString b = addNode(db, folder, QStringLiteral("Ordinary B"));
    const QString huge = addNode(db, folder, QStringLiteral("Five MB"));

    // 1 MB of text and tables around 50 pictures, each its own attachment.
    QString html = QStringLiteral("<html><head><title>Big</title></head><body>");
    qint64 pictureBytes = 0;
    // Each picture becomes an attachment of the big node. The page refers to it as kCidPrefix plus
    // the attachment id, so the link scheme serves it.
    for (int i = 0; i < 50; ++i) {
        const QByteArray pic = picture(i);
        pictureBytes += pic.size();
        const QString name =
            QStringLiteral("pic%1.%2").arg(i).arg(i % 2 ? QStringLiteral("png") : QStringLiteral("jpg"));
        const QString id = SaveAttachmentFromStream(db, pic, big, name);
        html += QStringLiteral("<h2>Section %1</h2><p><img src=\"%2%3\" width=\"160\" height=\"120\"></p>")
                    .arg(i)
                    .arg(QString::fromUtf16(kCidPrefix), id);
        // Filler is added until the page reaches (i + 1) × 20,000 characters, so section i ends
        // near that mark and 50 sections give about 1,000,000 characters.
        while (html.size() < (i + 1) * 20000)
            html += QStringLiteral("<p>Paragraph with <b>bold</b>, <i>italic</i> and a <a href=\"#s\">link</a>; "
                                   "the quick brown fox jumps over the lazy dog %1.</p>")
                        .arg(html.size());
    }
    html += QStringLiteral("</body></html>");
    WriteDocumentText(db, big, html);
    // The %1 left in the heading is filled with "A" or "B", so the two ordinary documents differ
    // only there.
    const QString ordinary = QStringLiteral("<html><body><h1>%1</h1>") +
                             QStringLiteral("<p>An ordinary note.</p>").repeated(80) + QStringLiteral("</body></html>");
    WriteDocumentText(db, a, ordinary.arg(QStringLiteral("A")));
    WriteDocumentText(db, b, ordinary.arg(QStringLiteral("B")));
    // 5 MB of varied text (UTF-8), as a long imported manual would be.
    QString hugeHtml = QStringLiteral("<html><head><title>Five MB</title></head><body>");
    {
        QRandomGenerator rng(5);
        static const char* const words[] = {"knowledge", "base", "tree", "node",   "document", "picture", "table",
                                            "search",    "mail", "über", "Straße", "naïve",    "東京",    "データ"};
        int n = 0;
        // Stops at 5 × 1,048,576 UTF-16 units. The non-ASCII words make the UTF-8 size, which is
        // what gets printed, larger than that count.
        while (hugeHtml.size() < 5 * 1024 * 1024) {
            hugeHtml += QStringLiteral("<h3>Chapter %1</h3><p>").arg(++n);
            for (int w = 0; w < 120; ++w)
                hugeHtml += QString::fromUtf8(words[rng.bounded(int(std::size(words)))]) + u' ';
            hugeHtml += QStringLiteral("</p>");
        }
    }
    hugeHtml += QStringLiteral("</body></html>");
    WriteDocumentText(db, huge, hugeHtml);

    // The knowledge base's share: the document and its pictures as the handler answers them.
    std::vector<double> storeTimes;
    const QString bigUrl = DocumentUrlForNode(db, big);
    // Always five rounds, whatever --rounds says.
    for (int r = 0; r < 5; ++r) {
        QElapsedTimer t;
        t.start();
        const CurrentLinkDocument cur{bigUrl, big, {}};
        // Asks for the document first, then for each attachment of the big node by its cid link,
        // adding up the answered bytes.
        qint64 bytes = AnswerLinkRequest(db, bigUrl, cur).data.size();
        Query q(db, QStringLiteral("select id from accessories where infoid=:id"),
                {{QStringLiteral(":id"), big.toLongLong()}});
        while (q.next())
            bytes +=
                AnswerLinkRequest(db, QString::fromUtf16(kCidPrefix) + QString::number(q.integer(0)), cur).data.size();
        storeTimes.push_back(t.nsecsElapsed() / 1e6);
        // No bytes at all means the handler answered nothing, and the program ends with 1.
        if (bytes == 0) return 1;
    }

    // Tab index 0 holds the viewer and index 1 the edit page. The huge-document rounds switch
    // between those two indexes.
    QTabWidget tabs;
    auto* viewer = new QWebEngineView(&tabs);
    auto* edit = new QWidget(&tabs);
    auto* source = new QWidget(&tabs);
    tabs.addTab(viewer, QStringLiteral("Normal"));
    tabs.addTab(edit, QStringLiteral("Edit"));
    tabs.addTab(source, QStringLiteral("Source"));
    tabs.addTab(new QWidget(&tabs), QStringLiteral("Filelist"));
    TDocumentPane pane(&tabs, viewer, edit, source);
    pane.setDatabase(&db);
    tabs.resize(1280, 900);
    tabs.show();
    int loads = 0;
    QObject::connect(&pane, &TDocumentPane::documentLoaded, [&](bool) { ++loads; });
    // Counts as loaded only a documentLoaded that arrives after the call. The wait is capped at 60
    // s, and the returned milliseconds include that wait.
    auto openAndWait = [&](const QString& id) {
        const int before = loads;
        QElapsedTimer t;
        t.start();
        pane.openNode(id, DocumentUrlForNode(db, id));
        while (loads == before && t.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return t.nsecsElapsed() / 1e6;
    };

    // The first open also starts the engine, so it is kept apart from the rounds.
    const double first = openAndWait(a); // starts the engine
    std::vector<double> bigTimes, switchTimes;
    for (int r = 0; r < rounds; ++r) {
        // Opening A first makes each timed open of the big document a change from another
        // document.
        openAndWait(a);
        bigTimes.push_back(openAndWait(big));
    }
    // Counts only the pictures that were decoded, those with a natural width above zero.
    const int shown =
        pane.run(viewer->page(), QStringLiteral("Array.from(document.images).filter(i => i.naturalWidth > 0).length"))
            .toInt();
    // Even r opens B and odd r opens A, so the first timed switch goes from the big document to B.
    for (int r = 0; r < rounds * 2; ++r)
        switchTimes.push_back(openAndWait(r % 2 ? a : b));

    // The 5 MB document: open until loaded, then "Edit" until loaded; the window's longest stall in each.
    std::vector<double> hugeTimes, hugeStalls, editTimes, editStalls;
    StallMeter meter;
    // At most five rounds for the 5 MB document.
    const int hugeRounds = std::min(rounds, 5);
    for (int r = 0; r < hugeRounds; ++r) {
        // Each round starts from A on the Normal tab.
        openAndWait(a);
        tabs.setCurrentIndex(0);
        meter.start();
        hugeTimes.push_back(openAndWait(huge));
        hugeStalls.push_back(double(meter.stop()));
        const int before = loads;
        QElapsedTimer t;
        t.start();
        meter.start();
        // Switching to tab 1 starts the Edit load. The wait ends at the next documentLoaded or
        // after 60 s.
        tabs.setCurrentIndex(1);
        while (loads == before && t.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        editTimes.push_back(t.nsecsElapsed() / 1e6);
        editStalls.push_back(double(meter.stop()));
        // Back to the Normal tab, so the next round opens the document there.
        tabs.setCurrentIndex(0);
    }
    // The document counts as shown when the editor's body text is longer than 1,000,000
    // characters.
    const bool hugeShown =
        pane.run(pane.editor()->page(), QStringLiteral("document.body ? document.body.innerText.length : 0")).toInt() >
        1000000;

    // The engine alone: the same page from a plain file, its pictures left out, without the link scheme.
    std::vector<double> fileTimes;
    {
        QString plainHtml = html;
        // Every cid reference becomes an empty data URL, so the engine fetches no picture and uses
        // no link scheme.
        plainHtml.replace(QString::fromUtf16(kCidPrefix), QStringLiteral("data:,"));
        QFile bigFile(tmp.path() + QStringLiteral("/big.html")), smallFile(tmp.path() + QStringLiteral("/small.html"));
        if (!bigFile.open(QIODevice::WriteOnly) || !smallFile.open(QIODevice::WriteOnly)) return 1;
        bigFile.write(plainHtml.toUtf8());
        smallFile.write(ordinary.toUtf8());
        bigFile.close();
        smallFile.close();
        QWebEngineView plain;
        plain.resize(1280, 900);
        plain.show();
        // Even rounds load the small page and odd rounds the big one. Only the big loads are
        // timed, each replacing the small page.
        for (int r = 0; r < 2 * rounds; ++r) {
            bool done = false;
            // done lives for one round only, so the connection is dropped before done goes out of
            // scope.
            const auto c = QObject::connect(&plain, &QWebEngineView::loadFinished, [&](bool) { done = true; });
            QElapsedTimer t;
            t.start();
            plain.load(QUrl::fromLocalFile(r % 2 ? bigFile.fileName() : smallFile.fileName()));
            while (!done && t.elapsed() < 60000)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            QObject::disconnect(c);
            if (r % 2) fileTimes.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    const Stats s3 = stats(fileTimes);
    const Stats s1 = stats(bigTimes), s2 = stats(switchTimes);
    // The stored size is html.size() × 2 bytes, two bytes per UTF-16 unit.
    std::printf("document: %.2f MB of HTML (%lld bytes stored as UTF-16), 50 pictures (%.0f KB), %d of them drawn\n",
                html.toUtf8().size() / 1048576.0, static_cast<long long>(html.size()) * 2, pictureBytes / 1024.0,
                shown);
    const Stats s0 = stats(storeTimes);
    std::printf("store share (document + 50 pictures through the handler's code): median %.0f ms\n", s0.median);
    std::printf("engine start and first document: %.0f ms\n", first);
    std::printf(
        "open 1 MB document with 50 pictures, until loaded: min %.0f ms, median %.0f ms, max %.0f ms (%d rounds)\n",
        s1.min, s1.median, s1.max, rounds);
    std::printf("the engine alone, same page from a file without pictures: min %.0f ms, median %.0f ms\n", s3.min,
                s3.median);
    std::printf("switch between two ordinary documents: min %.0f ms, median %.0f ms, max %.0f ms (%d switches)\n",
                s2.min, s2.median, s2.max, rounds * 2);
    const Stats h1 = stats(hugeTimes), h2 = stats(hugeStalls), h3 = stats(editTimes), h4 = stats(editStalls);
    std::printf("5 MB document (%.2f MB of HTML, %s in the editor):\n", hugeHtml.toUtf8().size() / 1048576.0,
                hugeShown ? "shown" : "NOT shown");
    std::printf("  open until loaded: min %.0f ms, median %.0f ms, max %.0f ms (%d rounds)\n", h1.min, h1.median,
                h1.max, hugeRounds);
    std::printf("  longest stall of the window's thread while opening: min %.0f ms, median %.0f ms, max %.0f ms\n",
                h2.min, h2.median, h2.max);
    std::printf("  \"Edit\" until loaded: min %.0f ms, median %.0f ms, max %.0f ms\n", h3.min, h3.median, h3.max);
    std::printf("  longest stall while \"Edit\" loads: min %.0f ms, median %.0f ms, max %.0f ms\n", h4.min, h4.median,
                h4.max);
    return 0;
}
