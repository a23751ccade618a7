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
    QString url, fileName, path;
    bool ready = false, temporary = false;
};

// Fetches the page's pictures before anything is written. The one pass over the page puts a numbered
// placeholder for each address it may capture and learns the addresses; the transfers run side by
// side; then each placeholder becomes its attachment, or the address again when nothing arrived.
class Fetcher {
public:
    static constexpr int kParallel = 6;

    explicit Fetcher(const DownloadOptions& options) : options_(options) {
        // Nothing a page holds can look like this by chance.
        prefix_ = QStringLiteral("pending-%1%2-")
                      .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                      .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    }
    ~Fetcher() {
        for (const Fetched& f : fetched_)
            if (f.temporary) QFile::remove(f.path);
    }

    // The pass: an address it may capture, in page order, under the name the pass gives it.
    QString note(const QString& url, const QString& fileName) {
        Fetched f;
        f.url = url;
        f.fileName = fileName;
        fetched_.push_back(f);
        return prefix_ + QString::number(fetched_.size() - 1) + u'-';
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

    // The page with every placeholder replaced in one sweep: by the reference to the picture's
    // attachment (ids[i], for what arrived and was stored), else by the address as the pass writes an
    // attribute. Each placeholder ends in "-", so number 1 is never taken for the start of number 10.
    QString resolve(const QString& html, const std::vector<QString>& ids) const {
        const QString mark = QString::fromUtf16(kCidPrefix) + prefix_;
        QString out;
        out.reserve(html.size());
        qsizetype at = 0;
        for (qsizetype hit = html.indexOf(mark); hit >= 0; hit = html.indexOf(mark, at)) {
            qsizetype end = hit + mark.size();
            while (end < html.size() && html[end].isDigit())
                ++end;
            bool ok = false;
            const qsizetype i = html.mid(hit + mark.size(), end - hit - mark.size()).toLongLong(&ok);
            if (!ok || end >= html.size() || html[end] != u'-' || i < 0 || size_t(i) >= fetched_.size()) {
                out += QStringView(html).mid(at, end - at);
                at = end;
                continue;
            }
            out += QStringView(html).mid(at, hit - at);
            if (size_t(i) < ids.size() && !ids[size_t(i)].isEmpty()) {
                out += QString::fromUtf16(kCidPrefix) + ids[size_t(i)];
            } else {
                QString address = fetched_[size_t(i)].url;
                out += address.replace(u'&', QStringLiteral("&amp;")).replace(u'"', QStringLiteral("&quot;"));
            }
            at = end + 1;
        }
        out += QStringView(html).mid(at);
        return out;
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
    QString prefix_;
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
    ResourcePass pass;
    pass.base = page.url;
    pass.capture = true;
    pass.fetch = [&fetcher](const QString& url, const QString& name) { return fetcher.note(url, name); };
    const QString withPlaceholders = RewritePageResources(clean, pass);
    fetcher.fetchAll();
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
        std::vector<QString> ids(fetcher.fetched().size());
        for (size_t i = 0; i < ids.size(); ++i) {
            const Fetched& f = fetcher.fetched()[i];
            if (!f.ready || f.fileName.isEmpty()) continue;
            QByteArray data;
            if (!readBounded(f.path, fetcher.maxBytes(), data)) {
                db.setError(QStringLiteral("cannot read %1").arg(f.fileName));
                return false;
            }
            ids[i] = InsertNewAttachment(db, data, nodeId, f.fileName);
            if (ids[i].isEmpty()) return false;
        }
        const QString html = fetcher.resolve(withPlaceholders, ids);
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
