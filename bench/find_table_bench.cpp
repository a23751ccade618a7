// Find, replace and table figures in a 1 MB document with the real WebEngine offscreen, each measured from
// the program's side (the call into the page included):
//  - the first search (the text index is built) and find next, either direction, among 10,000 matches;
//  - replace all of those 10,000 matches, and the undo steps it left;
//  - inserting a 50 x 20 table, and the row and column commands inside it.
// Replace all and its undo also print the CPU time the program and its engine processes spent on them: on a
// shared, loaded machine the wall time mostly measures the wait for a core.
// Usage: find_table_bench [--rounds N]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchGui.h"
#include "BenchSupport.h"
#include "editor/DocumentState.h"
#include "editor/FindReplace.h"
#include "editor/LinkUrl.h"
#include "editor/TableMarkup.h"
#include "editor/ui/TDocumentPane.h"
#include "editor/ui/TEditCommands.h"
#include "editor/ui/TFindCommands.h"
#include "editor/ui/TTableCommands.h"
#include "platform/Database.h"
#include "shell/ui/TFrmMain.h"
#include "store/Content.h"
#include "store/Nodes.h"

using namespace zel;

namespace {

struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        std::printf("%-34s median %7.1f ms, 95th %7.1f ms, max %7.1f ms (%zu runs)\n", what, ms[ms.size() / 2],
                    ms[ms.size() * 95 / 100], ms.back(), ms.size());
    }
};

// CPU time in ms of a process, its threads and every descendant (the engine's processes are grandchildren).
double TreeCpuMs(const QString& pid) {
    double sum = 0;
    QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(t) + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly)) sum += stat.readAll().split(' ').value(0).toDouble() / 1e6;
        QFile children(tasks.filePath(t) + QStringLiteral("/children"));
        if (children.open(QIODevice::ReadOnly))
            for (const QByteArray& child : children.readAll().split(' '))
                if (!child.trimmed().isEmpty()) sum += TreeCpuMs(QString::fromLatin1(child.trimmed()));
    }
    return sum;
}

double CpuMs() {
    return TreeCpuMs(QString::number(QCoreApplication::applicationPid()));
}

} // namespace

int main(int argc, char** argv) {
    bench::PrepareWebEngineBench();
    QApplication app(argc, argv);
    int rounds = 100;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds") rounds = std::max(1, atoi(argv[i + 1]));

    QTemporaryDir tmp;
    Database db;
    if (!bench::CreateBenchKnowledgeBase(db, tmp.path() + QStringLiteral("/bench.skm"))) return 1;
    Tinfoproperty rec;
    rec.caption = QStringLiteral("Big");
    const QString big = InsertNode(db, rec, QStringLiteral("0"));
    QString html = QStringLiteral("<html><body>");
    int paragraphs = 0;
    // 10,000 paragraphs of about 100 characters, each with one "needle".
    for (; paragraphs < 10000; ++paragraphs)
        html += QStringLiteral("<p>Paragraph %1 with <b>bold</b> text and one needle in it; the quick brown fox jumps "
                               "over.</p>")
                    .arg(paragraphs);
    html += QStringLiteral("</body></html>");
    WriteDocumentText(db, big, html);

    TFrmMain frame;
    auto* pane =
        new TDocumentPane(frame.documentTabs(), frame.viewBrowser(), frame.editPage(), frame.sourcePage(), &frame);
    pane->setDatabase(&db);
    AttachEditCommands(frame, pane, nullptr);
    emit frame.sessionOpened(db, QStringLiteral("bench"));
    QTabWidget* tabs = frame.documentTabs();
    tabs->setParent(nullptr);
    tabs->resize(1280, 900);
    tabs->show();
    int loads = 0;
    QObject::connect(pane, &TDocumentPane::documentLoaded, [&](bool) { ++loads; });
    pane->openNode(big, DocumentUrlForNode(db, big), true);
    QElapsedTimer wait;
    wait.start();
    while (loads == 0 && wait.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    QWebEnginePage* page = pane->editor()->page();
    auto run = [&](const QString& script) { return pane->run(page, script); };
    while (!run(QStringLiteral("!!window.zel && !!zel.find && document.designMode === 'on'")).toBool() &&
           wait.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    auto time = [](const std::function<void()>& f) {
        QElapsedTimer t;
        t.start();
        f();
        return t.nsecsElapsed() / 1e6;
    };
    auto timed = [&](const QString& script, QVariant* result = nullptr) {
        QElapsedTimer t;
        t.start();
        const QVariant v = run(script);
        if (result) *result = v;
        return t.nsecsElapsed() / 1e6;
    };
    std::printf("document: %.2f MB of HTML, %d paragraphs, %d matches\n", html.toUtf8().size() / 1048576.0, paragraphs,
                run(QStringLiteral("(zel.indexText().match(/needle/g)||[]).length")).toInt());

    // Without its index (as after any change) the search builds it first.
    Figures first, down, up;
    for (int i = 0; i < std::min(rounds, 20); ++i) {
        run(QStringLiteral("zel.dropIndex(); getSelection().collapse(document.body, 0); true"));
        first.add(timed(QStringLiteral("zel.find({text:'needle'})")));
    }
    run(QStringLiteral("getSelection().collapse(document.body, 0); true"));
    for (int i = 0; i < rounds; ++i)
        down.add(timed(QStringLiteral("zel.find({text:'needle'})")));
    for (int i = 0; i < rounds; ++i)
        up.add(timed(QStringLiteral("zel.find({text:'needle', up:true})")));
    first.print("first search (index built):");
    down.print("find next, down:");
    up.print("find next, up:");

    run(QStringLiteral("getSelection().collapse(document.body, 0); true"));
    const int depth = run(QStringLiteral("zel.undoDepth()")).toInt();
    QVariant replaced;
    double cpu = CpuMs();
    const double all = timed(QStringLiteral("zel.replaceAll({text:'needle', first:true}, 'pin')"), &replaced);
    cpu = CpuMs() - cpu;
    std::printf("replace all:                        %7.1f ms (CPU %.1f ms) for %d matches, %d undo step(s)\n", all,
                cpu, replaced.toInt(), run(QStringLiteral("zel.undoDepth()")).toInt() - depth);
    cpu = CpuMs();
    const double undo = timed(QStringLiteral("zel.undo()"));
    cpu = CpuMs() - cpu;
    std::printf("undo of replace all:                %7.1f ms (CPU %.1f ms), %d matches back\n", undo, cpu,
                run(QStringLiteral("(zel.indexText().match(/needle/g)||[]).length")).toInt());

    // The same in the source text (the HTML itself: 10,000 matches as well).
    {
        QPlainTextEdit* source = pane->source();
        source->setPlainText(html);
        source->show();
        source->moveCursor(QTextCursor::Start);
        QApplication::processEvents();
        FindRequest r;
        r.text = QStringLiteral("needle");
        r.replacement = QStringLiteral("pin");
        int count = 0;
        cpu = CpuMs();
        const double inSource = time([&] { count = ReplaceAllInSource(source, r); });
        cpu = CpuMs() - cpu;
        std::printf("replace all in the source:          %7.1f ms (CPU %.1f ms) for %d matches\n", inSource, cpu,
                    count);
        // One undo gives every match back and leaves nothing more to undo: the replace all was one step.
        const double back = time([&] { source->undo(); });
        std::printf("undo in the source:                 %7.1f ms, %lld matches back, undo %s\n", back,
                    static_cast<long long>(source->toPlainText().count(QStringLiteral("needle"))),
                    source->document()->isUndoAvailable() ? "still available" : "used up");
        source->clear();
    }

    // A 50 x 20 table after paragraph 5000.
    TableFields f;
    f.rows = 50;
    f.columns = 20;
    const QString table = InsertTableHtml(f);
    run(QStringLiteral("getSelection().collapse(document.body.children[5000].firstChild, 3); true"));
    const int before = run(QStringLiteral("zel.undoDepth()")).toInt();
    QString literal = table;
    literal.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'\'', QStringLiteral("\\'"))
        .replace(u'\n', QStringLiteral("\\n"));
    const double insert = timed(QStringLiteral("zel.insertTable('%1')").arg(literal));
    std::printf("insert a 50 x 20 table:             %7.1f ms, %d undo step(s)\n", insert,
                run(QStringLiteral("zel.undoDepth()")).toInt() - before);

    frame.documentTabs()->setCurrentIndex(TabEdit);
    auto* table_ = frame.findChild<TTableCommands*>();
    Figures rowIns, rowDel, colIns, colDel;
    auto caret = [&](int row, int cell) {
        run(QStringLiteral("(function(){var t=document.querySelector('table');var c=t.rows[%1].cells[%2];"
                           "getSelection().collapse(c,0);return true;})()")
                .arg(row)
                .arg(cell));
    };
    for (int i = 0; i < std::min(rounds, 30); ++i) {
        caret(25, 10);
        rowIns.add(time([&] { table_->insertRow(); }));
        caret(25, 10);
        rowDel.add(time([&] { table_->deleteRows(); }));
        caret(25, 10);
        colIns.add(time([&] { table_->insertColumn(); }));
        caret(25, 10);
        colDel.add(time([&] { table_->deleteColumns(); }));
    }
    rowIns.print("insert row (50 x 20):");
    rowDel.print("delete rows:");
    colIns.print("insert column:");
    colDel.print("delete columns:");
    std::printf("table after the commands: %s\n",
                qPrintable(run(QStringLiteral("(function(){var t=document.querySelector('table');return t.rows.length+"
                                              "' rows, '+t.rows[0].cells.length+' cells in the first';})()"))
                               .toString()));
    delete tabs;
    return 0;
}
