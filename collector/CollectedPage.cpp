#include "collector/CollectedPage.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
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
    QString token, fileName, path;
    bool temporary = false;
};

class Fetcher {
public:
    explicit Fetcher(const DownloadOptions& options) : options_(options) {
        token_ = QString::number(QRandomGenerator::global()->generate64(), 16) +
                 QString::number(QRandomGenerator::global()->generate64(), 16);
    }
    ~Fetcher() {
        for (const Fetched& f : fetched_)
            if (f.temporary) QFile::remove(f.path);
    }

    // Returns a placeholder that stands for the attachment until it has an id.
    QString fetch(const QString& url, const QString& fileName) {
        if (broken_) return {};
        const QString scheme = ReferenceScheme(url);
        Fetched f;
        f.fileName = fileName;
        if (scheme == QStringLiteral("file")) {
            // Only what MayCapture allowed reaches here: a file beside or below a local page.
            f.path = QUrl(url).toLocalFile();
        } else {
            const QString temp = NextDownloadTempPath();
            if (temp.isEmpty()) {
                broken_ = true;
                error_ = QStringLiteral("no temporary file for %1").arg(url);
                return {};
            }
            const DownloadResult r = DownloadToFile(url, temp, options_);
            if (!r.ok) {
                QFile::remove(temp);
                // A picture the server does not have keeps its address; one that broke off in the
                // middle of its transfer fails the page.
                if (r.status == 200 || (options_.cancel && options_.cancel->load())) {
                    broken_ = true;
                    error_ = r.error.isEmpty() ? url : r.error;
                }
                return {};
            }
            f.path = temp;
            f.temporary = true;
        }
        f.token = QStringLiteral("pending-%1-%2").arg(token_).arg(fetched_.size());
        fetched_.push_back(f);
        return f.token;
    }

    bool broken() const { return broken_; }
    QString error() const { return error_; }
    const std::vector<Fetched>& fetched() const { return fetched_; }
    qint64 maxBytes() const { return options_.maxBytes; }

private:
    DownloadOptions options_;
    QString token_;
    std::vector<Fetched> fetched_;
    bool broken_ = false;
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
    pass.fetch = [&fetcher](const QString& url, const QString& name) { return fetcher.fetch(url, name); };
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
