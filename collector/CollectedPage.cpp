#include "collector/CollectedPage.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Strings.h"
#include "collector/ActiveContent.h"
#include "editor/LinkUrl.h"
#include "exchange/ClipboardHtml.h"
#include "exchange/PageResources.h"
#include "mail/HtmlTree.h"
#include "platform/Database.h"
#include "store/Content.h"
#include "store/Nodes.h"

namespace zel {

namespace {

// One picture fetched before the transaction, stored inside it.
struct Fetched {
    QString url, token, fileName, path;
    bool ready = false, temporary = false;
};

// Fetches the page's pictures before anything is written: the pass runs once to learn the addresses,
// the transfers run side by side, and the second pass puts a placeholder for each picture that arrived.
class Fetcher {
public:
    static constexpr int kParallel = 6;

    explicit Fetcher(const DownloadOptions& options) : options_(options) {
        token_ = QString::number(QRandomGenerator::global()->generate64(), 16) +
                 QString::number(QRandomGenerator::global()->generate64(), 16);
    }
    ~Fetcher() {
        for (const Fetched& f : fetched_)
            if (f.temporary) QFile::remove(f.path);
    }

    // First pass: the addresses the pass may capture, in page order.
    QString note(const QString& url) {
        Fetched f;
        f.url = url;
        f.token = QStringLiteral("pending-%1-%2").arg(token_).arg(fetched_.size());
        fetched_.push_back(f);
        return {};
    }

    void fetchAll() {
        std::atomic<size_t> next{0};
        std::mutex lock;
        auto work = [&] {
            for (size_t i = next++; i < fetched_.size(); i = next++) {
                if (failed_) return;
                Fetched& f = fetched_[i];
                if (ReferenceScheme(f.url) == QStringLiteral("file")) {
                    // Only what MayCapture allowed reaches here: a file beside or below a local page.
                    f.path = QUrl(f.url).toLocalFile();
                    f.ready = true;
                    continue;
                }
                const QString temp = NextDownloadTempPath();
                if (temp.isEmpty()) {
                    fail(lock, QStringLiteral("no temporary file for %1").arg(f.url));
                    return;
                }
                f.path = temp;
                f.temporary = true;
                const DownloadResult r = DownloadToFile(f.url, temp, options_);
                if (r.ok) {
                    f.ready = true;
                } else if (r.status == 200 || (options_.cancel && options_.cancel->load())) {
                    // A picture the server does not have keeps its address; one that broke off in the
                    // middle of its transfer fails the page.
                    fail(lock, r.error.isEmpty() ? f.url : r.error);
                    return;
                }
            }
        };
        std::vector<std::thread> threads;
        const size_t n = std::min<size_t>(kParallel, fetched_.size());
        for (size_t k = 1; k < n; ++k)
            threads.emplace_back(work);
        if (n) work();
        for (std::thread& t : threads)
            t.join();
    }

    // Second pass: the placeholder for an address that arrived, under the name the pass gives it.
    QString placeholder(const QString& url, const QString& fileName) {
        for (Fetched& f : fetched_)
            if (f.url == url && f.ready) {
                f.fileName = fileName;
                return f.token;
            }
        return {};
    }

    bool broken() const { return failed_; }
    QString error() const { return error_; }
    const std::vector<Fetched>& fetched() const { return fetched_; }
    qint64 maxBytes() const { return options_.maxBytes; }

private:
    void fail(std::mutex& lock, const QString& error) {
        std::lock_guard<std::mutex> guard(lock);
        if (!failed_.exchange(true)) error_ = error;
    }
    DownloadOptions options_;
    QString token_;
    std::vector<Fetched> fetched_;
    std::atomic<bool> failed_{false};
    QString error_;
};

bool readBounded(const QString& path, qint64 maxBytes, QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > maxBytes) return false;
    data = f.read(maxBytes + 1);
    return f.error() == QFileDevice::NoError && data.size() <= maxBytes;
}

// The inner HTML of the body of a page written by RemoveActiveContent, which writes the body's start
// and end tags, between those two tags as they stand.
QString bodyInner(const QString& html) {
    const HtmlTree tree(html.toUtf8());
    const GumboNode* root = tree.root();
    if (!root) return {};
    const QByteArray& src = tree.source();
    const GumboVector& children = root->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* n = static_cast<const GumboNode*>(children.data[i]);
        if (n->type != GUMBO_NODE_ELEMENT || n->v.element.tag != GUMBO_TAG_BODY) continue;
        const GumboElement& e = n->v.element;
        const size_t from = e.start_pos.offset + e.original_tag.length;
        const size_t to = e.original_end_tag.length ? e.end_pos.offset : size_t(src.size());
        if (!e.original_tag.length || from > to || to > size_t(src.size())) return {};
        return QString::fromUtf8(src.mid(qsizetype(from), qsizetype(to - from)));
    }
    return {};
}

} // namespace

CollectedPageResult StoreCollectedPage(Database& db, const CollectedPage& page, const QString& parentId,
                                       const DownloadOptions& options) {
    CollectedPageResult result;
    const QString clean = RemoveActiveContent(page.html);
    if (clean.isEmpty()) {
        result.error = QStringLiteral("the page could not be read");
        return result;
    }
    // Every transfer ends before the transaction begins: the knowledge base is never held while a
    // server takes its time.
    Fetcher fetcher(options);
    ResourcePass scan;
    scan.base = page.url;
    scan.capture = true;
    scan.fetch = [&fetcher](const QString& url, const QString&) { return fetcher.note(url); };
    RewritePageResources(clean, scan);
    fetcher.fetchAll();
    ResourcePass pass;
    pass.base = page.url;
    pass.capture = true;
    pass.fetch = [&fetcher](const QString& url, const QString& name) { return fetcher.placeholder(url, name); };
    const QString rewritten = RewritePageResources(clean, pass);
    if (fetcher.broken()) {
        result.error = fetcher.error();
        return result;
    }
    const QString parent = parentId.trimmed().isEmpty() ? QStringLiteral("0") : parentId.trimmed();
    const QString title = page.title.trimmed().isEmpty() ? GetString(41159) : page.title.trimmed();
    QString nodeId;
    const bool ok = runTransaction(db, [&] {
        nodeId.clear();
        if (!LockSiblingNames(db, parent)) return false;
        QString caption = title;
        for (int tries = 0; IsSiblingCaptionTaken(db, parent, QStringLiteral("0"), caption); ++tries) {
            // Random first, as the names were always made; counted once random ones keep clashing.
            const int n = tries < 50 ? int(QRandomGenerator::global()->bounded(10000)) : 10000 + tries;
            caption = title + u'_' + QString::number(n);
        }
        // The parent's flag before the node: adding a node holds the parent's row shared.
        if (parent != QStringLiteral("0") &&
            !db.exec(
                QStringLiteral("update info set haschild='Y' where id=:id and (haschild is null or haschild<>'Y')"),
                {{QStringLiteral(":id"), parent.toLongLong()}}))
            return false;
        Tinfoproperty p;
        p.caption = caption;
        p.content = QStringLiteral("<html><body></body></html>");
        p.sortNumber = MaxSortNumber(db, parent) + 1;
        nodeId = InsertNode(db, p, parent, SiblingCheck::RefuseClash);
        if (nodeId.isEmpty()) return false;
        QString html = rewritten;
        for (const Fetched& f : fetcher.fetched()) {
            if (!f.ready || f.fileName.isEmpty()) continue;
            QByteArray data;
            if (!readBounded(f.path, fetcher.maxBytes(), data)) {
                db.setError(QStringLiteral("cannot read %1").arg(f.fileName));
                return false;
            }
            const QString id = InsertNewAttachment(db, data, nodeId, f.fileName);
            if (id.isEmpty()) return false;
            html.replace(QString::fromUtf16(kCidPrefix) + f.token, QString::fromUtf16(kCidPrefix) + id);
        }
        return WriteDocumentText(db, nodeId, html);
    });
    if (!ok) {
        result.error = db.lastError().isEmpty() ? QStringLiteral("the page could not be stored") : db.lastError();
        return result;
    }
    result.nodeId = nodeId;
    return result;
}

QString CollectedPasteHtml(const CollectedPage& page) {
    ResourcePass pass;
    pass.base = page.url;
    return RewritePageResources(bodyInner(RemoveActiveContent(page.html)), pass);
}

} // namespace zel
