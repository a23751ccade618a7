// Attachment panel and clipboard figures:
//  - filling the attachment panel (list rows, type names and icons, painted once) with 1,000 attachments of one node,
//    on SQLite, and on PostgreSQL with --server HOST:PORT [--user U];
//  - resolving the references of a 1 MB fragment with 200 pictures (the dropped-fragment pass);
//  - the file chooser's list filled from a folder of 10,000 files (read, typed, rows made, painted once).
// Usage: accessory_bench [--rounds N] [--server HOST:PORT] [--user U]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchGui.h"
#include "BenchSupport.h"
#include "editor/ui/TAccessoryPanel.h"
#include "exchange/FileChoice.h"
#include "exchange/PageResources.h"
#include "exchange/ui/TFrmOpenPiceture.h"
#include "platform/Database.h"
#include "store/Content.h"
#include "store/Nodes.h"

using namespace zel;

namespace {

struct Stats {
    double min, median, max;
};
// Takes the vector by value, so sorting leaves the caller's list alone. The median is the element
// at size / 2, the upper middle one for an even count: with 10 rounds it is the sixth smallest,
// index 5. The vector must not be empty, since front() and back() need an element; main keeps
// rounds at 1 or more.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// The label is left-aligned in 52 columns so that the lines of all figures put their numbers in
// the same columns.
void print(const char* what, const Stats& s) {
    std::printf("%-52s min %8.1f ms  median %8.1f ms  max %8.1f ms\n", what, s.min, s.median, s.max);
}

// Each call adds a new node under the root "0" and gives it 1,000 attachments. It then times the
// panel's fill of that node, up to one paint, in every round.
void panelFigures(Database& db, int rounds, const char* label) {
    Tinfoproperty rec;
    rec.caption = QStringLiteral("Files");
    const QString node = InsertNode(db, rec, QStringLiteral("0"));
    // The eight extensions are taken by i % 8, so each type name and icon occurs 125 times among
    // the 1,000 rows.
    static const char* const kExt[] = {".txt", ".png", ".gif", ".pdf", ".html", ".zip", ".jpg", ".odt"};
    {
        Transaction tx(db);
        // The size is 100 + (i * 37 % 5000) bytes, between 100 and 5,099: i = 200 gives 7400 %
        // 5000 = 2400, so 2,500 bytes, named "file 200.txt".
        for (int i = 0; i < 1000; ++i)
            InsertNewAttachment(db, QByteArray(100 + i * 37 % 5000, 'x'), node,
                                QStringLiteral("file %1%2").arg(i).arg(QString::fromLatin1(kExt[i % 8])));
        tx.commit();
    }
    // The panel is shown and its events handled before the first round, so the window's first
    // layout and paint are not counted in round 1.
    TAccessoryPanel panel;
    panel.resize(900, 300);
    panel.setDatabase(&db);
    panel.show();
    QApplication::processEvents();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        panel.fill(node);
        // Up to the list painted once.
        panel.list()->viewport()->repaint();
        QApplication::processEvents();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // Only the last round's rows are checked. A wrong count is printed, but the figures are
    // reported anyway.
    if (panel.list()->topLevelItemCount() != 1000)
        std::printf("unexpected row count %d\n", panel.list()->topLevelItemCount());
    print(label, stats(times));
}

// Creates 10,000 files in a temporary folder. It times the folder reading on its own first, then
// the chooser dialog filling its list from that folder.
void chooserFigures(int rounds) {
    QTemporaryDir dir;
    // The ninth entry is empty, so i % 9 leaves one file in nine without an extension: i = 8 gives
    // "file 8".
    static const char* const kExt[] = {".txt", ".png", ".gif", ".pdf", ".html", ".zip", ".jpg", ".odt", ""};
    for (int i = 0; i < 10000; ++i) {
        QFile f(dir.filePath(QStringLiteral("file %1%2").arg(i).arg(QString::fromLatin1(kExt[i % 9]))));
        // If any file cannot be created, the function returns without printing any figure.
        if (!f.open(QIODevice::WriteOnly)) return;
        // The contents are i % 700 bytes of 'x', so the sizes run from 0 to 699 and "file 0.txt"
        // is empty.
        f.write(QByteArray(i % 700, 'x'));
    }
    {
        // The reading alone (any thread could do it): entries, types and times.
        std::vector<double> read;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            const qsizetype n = ListFolder(dir.path(), QStringLiteral("*.*")).size();
            read.push_back(double(t.nsecsElapsed()) / 1e6);
            if (n != 10000) std::printf("unexpected entry count %lld\n", qlonglong(n));
        }
        print("folder of 10,000 files read (ListFolder)", stats(read));
    }
    TFrmOpenPiceture d;
    d.setKnowledgeBaseBranch(false);
    d.setStartFolder(QDir::tempPath());
    d.resize(900, 500);
    d.start();
    d.show();
    QApplication::processEvents();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        // Each round first moves the dialog to the system temporary folder outside the timing. The
        // timed locate of the bench folder is then a real change of folder in every round.
        d.locate(QDir::tempPath());
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        d.locate(dir.path());
        // repaint() paints the rows at once, so the painting falls inside the timed span.
        d.list()->viewport()->repaint();
        QApplication::processEvents();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    if (d.list()->topLevelItemCount() != 10000) std::printf("unexpected row count %d\n", d.list()->topLevelItemCount());
    print("chooser list filled with 10,000 files", stats(times));
}

void fragmentFigures(int rounds) {
    // About 1 MB of markup: paragraphs of text with relative pictures and links among them.
    QString html;
    const QString words = QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod ");
    int pictures = 0;
    // The words string has 70 characters, so one paragraph adds about 40 × 70 = 2,800 characters
    // plus its tags. The loop ends near 370 paragraphs, once the size reaches 1,048,576 UTF-16
    // units.
    while (html.size() < 1024 * 1024) {
        html += QStringLiteral("<p class=\"t\">");
        for (int k = 0; k < 40; ++k)
            html += words;
        // The link number is the picture counter, which stops at 200. Every paragraph after the
        // 200th links to page200.html.
        html += QStringLiteral("<a href=\"../page%1.html\">link</a>").arg(pictures);
        // The counter grows only when a picture is added, so there are exactly 200 pictures, pic0
        // to pic199, in the first 200 paragraphs.
        if (pictures < 200) html += QStringLiteral("<img src=\"images/pic%1.png\" width=\"40\">").arg(pictures++);
        html += QStringLiteral("</p>\n");
    }
    std::vector<double> times;
    qsizetype outSize = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // The relative "../" links and "images/" sources give the pass something to resolve
        // against the page address given as the second argument.
        const QString out = DroppedFragment(html, QStringLiteral("https://example.org/dir/sub/page.html"));
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        // Only the last round's result size is kept, for the printout.
        outSize = out.size();
    }
    std::printf("fragment: %lld characters, %d pictures, result %lld characters\n", qlonglong(html.size()), pictures,
                qlonglong(outSize));
    print("resolve 1 MB fragment with 200 pictures", stats(times));
}

} // namespace

int main(int argc, char** argv) {
    bench::PrepareWebEngineBench();
    QApplication app(argc, argv);
    const bench::BenchArgs args(app.arguments());
    // The round count is at least 1, so stats() never gets an empty vector.
    const int rounds = std::max(1, args.number("--rounds", 10));

    fragmentFigures(rounds);
    chooserFigures(rounds);

    QTemporaryDir tmp;
    Database db;
    // Without the SQLite knowledge base the program ends with 1, after the fragment and chooser
    // figures have been printed.
    if (!bench::CreateBenchKnowledgeBase(db, tmp.path() + QStringLiteral("/bench.skm"))) return 1;
    panelFigures(db, rounds, "panel filled with 1,000 attachments (SQLite)");

    const QString server = args.option("--server");
    // The PostgreSQL pass runs only with --server, and the user defaults to "postgres".
    if (!server.isEmpty())
        bench::WithServerKnowledgeBase(
            server, args.option("--user", QStringLiteral("postgres")), "zel_accbench",
            [&](Database& pg) { panelFigures(pg, rounds, "panel filled with 1,000 attachments (PostgreSQL)"); });
    return 0;
}
