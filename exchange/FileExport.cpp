/*
 * Writes documents of the store as files: HTML pages with their attachments beside them, UTF-16
 * text, pages for a compiled help file, or .doc files from an office converter. An Exporter walks
 * each root's subtree depth first with an explicit stack. It reads nodes ahead in batches and
 * renders them on worker threads, claims a unique name per page and folder, rewrites picture and
 * link addresses to relative paths, and records one row per document. ExportChm and ExportDoc run
 * that walk into a private temporary folder, pass the result to an external tool, check it, and
 * only then copy the finished file out.
 */
#include "exchange/FileExport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "exchange/ClipboardHtml.h"
#include "mail/HtmlTree.h"
#include "mail/TSmtpCli.h"
#include "platform/CodePage.h"
#include "platform/Database.h"
#include "platform/TempFolder.h"
#include "store/Content.h"
#include "store/DocumentUnlocks.h"
#include "store/Nodes.h"
#include "store/Sql.h"

namespace zel {

namespace {

// A folder below the target that is a real folder, made when missing; never a link.
bool ensureFolder(const QString& path) {
    // mkdir failing with EEXIST is accepted; lstat then rejects anything that is not a directory,
    // a link to a directory included.
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat: a link counts as existing even when it leads nowhere, so it reaches the question about
// existing files.
bool existsNoFollow(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Writes bytes to a file that is not a link; with replace an existing regular file is truncated.
bool writeFile(const QString& path, const QByteArray& data, bool replace, QString& error) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link; without replace,
    // O_EXCL makes it fail when anything at all is there.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= replace ? O_TRUNC : O_EXCL;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0644);
    if (fd < 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat st {};
    // Anything opened that is not a regular file is refused before a byte is written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QStringLiteral("not a regular file");
        return false;
    }
    qsizetype at = 0;
    // write may take fewer bytes than asked; the loop goes on from where it stopped and retries a
    // call interrupted by a signal.
    while (at < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + at, size_t(data.size() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = QString::fromLocal8Bit(strerror(errno));
            ::close(fd);
            return false;
        }
        at += n;
    }
    // An error that shows only at close still fails the write.
    if (::close(fd) != 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

// Percent-encodes each part of the relative path but keeps the slashes: from "/e/A", the file
// "/e/A/B c/p.png" gives "B%20c/p.png"; ".." parts stay as they are.
QString encodedRelative(const QString& fromFolder, const QString& file) {
    const QString rel = QDir(fromFolder).relativeFilePath(file);
    QStringList parts = rel.split(u'/');
    for (QString& p : parts)
        p = QString::fromLatin1(QUrl::toPercentEncoding(p));
    return parts.join(u'/');
}

// A document's content as the walk writes it: decoded, and where no database work is left (text, or a
// page without a picture to write) already in its written form.
struct Rendered {
    QString html;
    bool damaged = false;
    std::optional<QByteArray> out;
};

// Runs on a worker thread with only its arguments, decoding the content from the row's bytes. Text
// is finished here; HTML only when no picture may be named. Help pages and damaged content leave
// out empty, so writeDocument does the rest on the walk's thread.
Rendered renderStored(const QString& caption, const QByteArray& stored, ExportFormat format) {
    Rendered r;
    r.html = QString::fromUtf8(DocumentContentFromRow(caption, stored, nullptr, &r.damaged));
    if (r.damaged) return r;
    if (format == ExportFormat::Text) {
        r.out = encodeUtf16LeWithBom(PageText(r.html));
    } else if (format == ExportFormat::Html) {
        // The same flattening the writer gives a page that names no picture.
        const QByteArray utf8 = r.html.toUtf8();
        if (!MayNamePicture(utf8)) r.out = FlattenDeepHtml(utf8);
    }
    // The written form is all the writer needs then; the read-ahead holds less.
    if (r.out) r.html.clear();
    return r;
}

class Exporter {
public:
    Exporter(Database& db, const ExportOptions& o, const QString& dest) : db_(db), o_(o), dest_(dest) {}
    ~Exporter() {
        // Read ahead and not reached (a cancel): the workers hold only their own copies, but end with the run.
        for (auto& [id, r] : ready_)
            if (r.rendered.isValid()) r.rendered.waitForFinished();
    }

    // One entry of the help contents: its level, text, page and whether it has children.
    struct Entry {
        int depth = 0;
        QString caption, file;
        bool children = false;
    };
    const std::vector<Entry>& entries() const { return entries_; }

    // The help pages' files by document address, before any is written: links between them go by file.
    void plan(const QString& id, const QString& folder) {
        // Depth first in the same order and with the same paths node() gives help pages: each page
        // is named by its id, its children go into a folder named by that id. The children of a
        // locked document are not visited here.
        std::vector<std::pair<QString, QString>> stack{{id, folder}};
        while (!stack.empty()) {
            const auto [at, in] = stack.back();
            stack.pop_back();
            if (o_.skip.contains(at)) continue;
            const QString url = DecodeLinkUrl(DocumentUrlForNode(db_, at));
            // Keyed by the decoded, case-folded address, as link() looks it up.
            if (!url.isEmpty()) docFiles_.insert(url.toCaseFolded(), in + u'/' + at + QStringLiteral(".htm"));
            const QStringList kids = IsDocumentLocked(db_, at) ? QStringList() : childIds(at);
            // Pushed last to first, so the first child is taken next.
            for (qsizetype i = kids.size(); i > 0; --i)
                stack.push_back({kids[i - 1], in + u'/' + at});
        }
    }

    void node(const QString& id, const QString& folder) {
        const bool help = o_.format == ExportFormat::HelpPages;
        // Each step pops one node, writes it and pushes its children, so a deep tree costs no
        // recursion; a cancel ends the walk before the next node.
        std::vector<Step> stack{{id, folder, 0}};
        while (!stack.empty()) {
            if (cancelled()) return;
            const Step s = stack.back();
            stack.pop_back();
            if (o_.skip.contains(s.id)) continue;
            prefetch(s, stack);
            const qint64 key = sql::idValue(s.id);
            std::optional<Ready> ready;
            // The read-ahead entry is removed whether or not it has a row; without one, the node
            // is read directly below.
            if (const auto it = ready_.find(key); it != ready_.end()) {
                if (it->second.row) ready = std::move(it->second);
                ready_.erase(it);
            }
            const QString caption = ready ? ready->caption : GetNodeCaption(db_, s.id);
            // Help pages are named by node id, as plan() expects; other formats by the cleaned
            // caption.
            const QString name = help ? s.id : SafeExportName(caption);
            // A password given in this session counts as it does for the single read below.
            const bool locked =
                ready ? !ready->password.isEmpty() && !UnlockedDocuments().contains(key) : IsDocumentLocked(db_, s.id);
            // A protected document that stays locked gets a failed row, and its subtree is skipped
            // because its children are never pushed.
            if (locked && !(o_.unlock && o_.unlock(s.id))) {
                report_.rows.push_back(
                    {s.id, s.folder + u'/' + name, false, QStringLiteral("protected; not unlocked in this session")});
                continue;
            }
            const QString ext = o_.format == ExportFormat::Text ? QStringLiteral(".txt") : QStringLiteral(".htm");
            // Page and folder are claimed from the same stem, so two siblings named "Notes" give
            // "Notes.htm" with folder "Notes" and "Notes (2).htm" with folder "Notes (2)".
            const QString file = claim(s.folder + u'/' + name, ext);
            const QString own = claim(s.folder + u'/' + name, {});
            QStringList kids;
            if (ready && ready->kidsKnown) {
                kids = ready->kids;
            } else {
                kids = childIds(s.id);
            }
            writeDocument(s.id, caption, file, own, ready ? &*ready : nullptr);
            // writeDocument always pushes one row, so back() is this document's; only a written
            // page enters the help contents.
            if (help && report_.rows.back().ok) entries_.push_back({s.depth, caption, file, !kids.isEmpty()});
            if (o_.progress) o_.progress(++done_, caption);
            for (qsizetype i = kids.size(); i > 0; --i)
                stack.push_back({kids[i - 1], own, s.depth + 1});
        }
    }

    // One document as the page file, its resources beside it.
    void single(const QString& id, const QString& file, const DocumentExport& how) {
        // These fields change how writeDocument works and are set only here; the tree walk keeps
        // their defaults.
        flat_ = how.flat;
        html_ = how.html;
        replacePage_ = how.replacePage;
        const QString caption = GetNodeCaption(db_, id);
        if (IsDocumentLocked(db_, id) && !(o_.unlock && o_.unlock(id))) {
            report_.rows.push_back({id, file, false, QStringLiteral("protected; not unlocked in this session")});
            return;
        }
        // The page's own path is taken first, so no attachment can claim it.
        used_.insert(file);
        // Flat: attachments go into the page's folder itself; else into a new folder beside the
        // page named by the caption.
        const QString own = flat_ ? dest_ : claim(dest_ + u'/' + SafeExportName(caption), {});
        writeDocument(id, caption, file, own);
        // The attachment ids with the files written for them.
        report_.attachmentFiles = written_;
        if (o_.progress) o_.progress(++done_, caption);
    }

    ExportReport& report() { return report_; }

private:
    struct Step {
        QString id, folder;
        int depth = 0;
    };

    // A node read ahead of the walk. Without its row (gone meanwhile, or the read failed) the walk
    // reads the node by itself.
    struct Ready {
        bool row = false;
        QString caption, password;
        bool kidsKnown = false, attachmentsKnown = false;
        QStringList kids, attachments;
        QFuture<Rendered> rendered; // not started for a protected document
    };
    // Nodes requested per batch; prefetch() scans at most four times as many stack entries to find
    // them.
    static constexpr qsizetype kPrefetch = 50;

    // Reads the next nodes of the walk a batch at a time (one query each for rows, children and
    // attachments rather than several per node, which on a server cost a round trip each), and
    // decodes and renders their contents on workers while the walk writes the ones before them.
    void prefetch(const Step& s, const std::vector<Step>& stack) {
        // Nothing is read while the current node is already read ahead and at least 50 nodes wait.
        // Else the batch is the current node when missing, then up to 50 unrequested nodes from
        // the top of the stack down, which are walked next; skipped nodes are passed over.
        // Children are pushed only after their parent is written, so they join a later batch.
        const qint64 first = sql::idValue(s.id);
        const bool have = ready_.count(first) > 0;
        if (have && qsizetype(ready_.size()) >= kPrefetch) return;
        QList<qint64> ids;
        if (!have) ids << first;
        for (size_t i = stack.size(), looked = 0; i > 0 && ids.size() < kPrefetch && looked < 4 * kPrefetch;
             --i, ++looked) {
            if (o_.skip.contains(stack[i - 1].id)) continue;
            const qint64 k = sql::idValue(stack[i - 1].id);
            if (!ready_.count(k) && !ids.contains(k)) ids << k;
        }
        if (!ids.isEmpty()) load(ids);
    }

    void load(const QList<qint64>& ids) {
        // Every requested id gets an entry first: one without a row keeps row false, is not asked
        // for again, and node() reads it directly.
        for (const qint64 id : ids)
            ready_[id];
        Params p;
        const QString list = sql::inList(ids, p);
        QList<qint64> found, open;
        {
            Query q(db_, QStringLiteral("select id,caption,d_password,content from info where id in (%1)").arg(list),
                    p);
            while (q.next()) {
                Ready& r = ready_[q.integer(0)];
                r.row = true;
                r.caption = q.value(1).toString();
                // A non-empty password marks the document protected: it is neither rendered nor
                // asked for attachments here.
                r.password = q.text(2).trimmed();
                found << q.integer(0);
                if (!r.password.isEmpty()) continue;
                open << q.integer(0);
                // The worker gets the caption and the content bytes as arguments of its own, so
                // the query moves on at once.
                r.rendered = QtConcurrent::run(renderStored, r.caption, q.value(3).toByteArray(), o_.format);
            }
        }
        if (found.isEmpty()) return;
        // Children are read for protected nodes too: the walk uses them only once the node is open. The
        // attachments of protected documents are read node by node.
        {
            Params kp;
            const QString foundList = sql::inList(found, kp);
            Query q(db_,
                    QStringLiteral("select parentnode,id from info where parentnode in (%1) and ").arg(foundList) +
                        sql::live() + QStringLiteral(" order by sorttype,id"),
                    kp);
            // kidsKnown is set only when the query ran, so a failed query leaves the walk to read
            // children itself; a node without children still has a known, empty list.
            if (q.isActive()) {
                for (const qint64 id : found)
                    ready_[id].kidsKnown = true;
                while (q.next())
                    ready_[q.integer(0)].kids << QString::number(q.integer(1));
            }
        }
        // Text pages write no attachments, so none are read for them.
        if (open.isEmpty() || o_.format == ExportFormat::Text) return;
        // The first query's parameters are cleared and reused for this one.
        p.clear();
        const QString openList = sql::inList(open, p);
        Query q(db_,
                QStringLiteral("select infoid,id from accessories where infoid in (%1) and ").arg(openList) +
                    sql::live() + QStringLiteral(" order by id"),
                p);
        if (!q.isActive()) return;
        for (const qint64 id : open)
            ready_[id].attachmentsKnown = true;
        while (q.next())
            ready_[q.integer(0)].attachments << QString::number(q.integer(1));
    }

    // The children of a node the walk has found open. The store's listing asks for a protected node's
    // password every time, so a document unlocked in this session would come out without its subtree.
    QStringList childIds(const QString& id) {
        QStringList out;
        // Same order as the batch query, so read-ahead and direct reads give the children in the
        // same order.
        Query q(db_,
                QStringLiteral("select id from info where parentnode=:parent and ") + sql::live() +
                    QStringLiteral(" order by sorttype,id"),
                {{QStringLiteral(":parent"), sql::idValue(id)}});
        while (q.next())
            out << QString::number(q.integer(0));
        return out;
    }

    bool cancelled() {
        // Once set, cancellation stays set, also when it came from the answer about an existing
        // file.
        if (o_.cancel && o_.cancel->load()) report_.cancelled = true;
        return report_.cancelled;
    }

    // A name not used yet in this run: stem + ext, else stem + " (2)" + ext and so on.
    QString claim(const QString& stem, const QString& ext) {
        QString path = stem + ext;
        // used_ holds every page, folder and attachment path of the run: "A/x" with ".png" taken
        // twice gives "A/x (2).png".
        for (int n = 2; used_.contains(path); ++n)
            path = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        used_.insert(path);
        return path;
    }

    // Whether a file may be written at path; existing files follow the run's answer.
    bool mayWrite(const QString& path, bool& replace, QString& why) {
        replace = false;
        if (!existsNoFollow(path)) return true;
        // The first existing file decides for the whole run: the ask callback when given, else the
        // preset answer. A Cancel answer stops the walk and, like Refuse, leaves this file alone.
        if (!answered_) {
            answer_ = o_.ask ? o_.ask(path) : o_.existing;
            answered_ = true;
            if (answer_ == ExistingFile::Cancel) report_.cancelled = true;
        }
        switch (answer_) {
        case ExistingFile::Replace:
            replace = true;
            return true;
        case ExistingFile::Skip:
            why = QStringLiteral("exists; skipped");
            return false;
        default:
            why = QStringLiteral("exists; not replaced");
            return false;
        }
    }

    bool ensurePath(const QString& folder) {
        // Makes each folder below dest_ one part at a time, each checked to be a real folder; a
        // folder at or above dest_ needs nothing. With dest_ "/e" and folder "/e/A/B" it makes
        // "/e/A", then "/e/A/B".
        if (folder.size() <= dest_.size()) return true;
        QString at = dest_;
        for (const QString& part : folder.mid(dest_.size() + 1).split(u'/', Qt::SkipEmptyParts)) {
            at += u'/' + part;
            if (!ensureFolder(at)) return false;
        }
        return true;
    }

    // An attachment as a file in the folder beside the page; its path, empty when it is not written.
    QString attachmentFile(const QString& attId, const QString& own) {
        // An attachment referenced by several pages, or listed and also shown, is written once and
        // keeps its first path.
        if (const auto it = written_.constFind(attId); it != written_.constEnd()) return *it;
        QByteArray data;
        AttachmentRead state = AttachmentRead::Found;
        const QString fileName = ReadAttachmentById(db_, data, attId, &state);
        if (fileName.isEmpty()) {
            // A missing attachment is passed over without a word; a protected or damaged one is
            // reported.
            if (state != AttachmentRead::Missing)
                report_.problems << QStringLiteral("attachment %1: %2")
                                        .arg(attId, state == AttachmentRead::Locked ? QStringLiteral("protected")
                                                                                    : QStringLiteral("damaged"));
            return {};
        }
        const QString safe = SafeExportName(fileName);
        const qsizetype dot = safe.lastIndexOf(u'.');
        // Only a dot after the first character splits off an extension: ".profile" keeps its whole
        // name as the stem.
        const QString ext = dot > 0 ? safe.mid(dot) : QString();
        // Flat: named by the attachment's id, so the page's own name never meets a picture's.
        const QString path = claim(own + u'/' + (flat_ ? attId : dot > 0 ? safe.left(dot) : safe), ext);
        QString why;
        bool replace = false;
        // The name is claimed before the folder and the write, so it stays taken even when they
        // fail.
        if (!ensurePath(own)) {
            report_.problems << QStringLiteral("%1: cannot make the folder").arg(own);
            return {};
        }
        if (!mayWrite(path, replace, why) || !writeFile(path, data, replace, why)) {
            report_.problems << QStringLiteral("%1: %2").arg(path, why);
            return {};
        }
        written_.insert(attId, path);
        return path;
    }

    QString attachmentOf(const QString& value) {
        const QString cid = QString::fromUtf16(kCidPrefix);
        if (value.startsWith(cid, Qt::CaseInsensitive)) return value.mid(cid.size());
        const QString doc = QStringLiteral("link://document");
        if (!value.startsWith(doc, Qt::CaseInsensitive)) return {};
        const QString path = DecodeLinkUrl(value).mid(doc.size()).replace(u'\\', u'/');
        const qsizetype slash = path.lastIndexOf(u'/');
        // A slash at position 0 would leave no node path.
        if (slash <= 0) return {};
        const QString nodeId = FindNodeByName(db_, path.left(slash));
        // "0" from FindNodeByName is taken as no such node.
        if (nodeId == QStringLiteral("0")) return {};
        return FindAttachmentId(db_, nodeId, path.mid(slash + 1));
    }

    // A link to another exported document becomes the relative path of its page, fragment kept.
    void link(const GumboElement& e, const QString& pageFolder, AttributeSplices& splices) {
        const GumboAttribute* a = gumbo_get_attribute(&e.attributes, "href");
        if (!a) return;
        QString href = QString::fromUtf8(a->value).trimmed();
        // Only store links are rewritten; other schemes, and links to documents outside this
        // export, stay as they are.
        if (!href.startsWith(QStringLiteral("link:"), Qt::CaseInsensitive)) return;
        QString fragment;
        if (const qsizetype hash = href.indexOf(u'#'); hash >= 0) {
            fragment = href.mid(hash);
            href.truncate(hash);
        }
        const auto it = docFiles_.constFind(DecodeLinkUrl(href).toCaseFolded());
        if (it != docFiles_.constEnd()) splices.replace(a, (encodedRelative(pageFolder, *it) + fragment).toUtf8());
    }

    QByteArray renderPage(const QString& html, const QString& pageFolder, const QString& own) {
        const QByteArray utf8 = html.toUtf8();
        // Most pages show no picture and (outside help pages) have no link to rewrite: no parse, only the
        // flattening a parsed page gets.
        if (!MayNamePicture(utf8) && (o_.format != ExportFormat::HelpPages || !utf8.toLower().contains("href")))
            return FlattenDeepHtml(utf8);
        const HtmlTree tree(utf8);
        // A page that cannot be parsed is written as it stands, without flattening or rewritten
        // addresses.
        if (!tree.ok()) return html.toUtf8();
        // Replacements are collected against the parsed source and applied together by result().
        AttributeSplices splices(tree.source());
        ForEachElement(tree.root(), [&](const GumboElement& e) {
            // In help pages an anchor is handled only as a link.
            if (e.tag == GUMBO_TAG_A && o_.format == ExportFormat::HelpPages) {
                link(e, pageFolder, splices);
                return;
            }
            const char* attr = PictureAttribute(e.tag);
            if (!attr) return;
            const GumboAttribute* a = gumbo_get_attribute(&e.attributes, attr);
            if (!a) return;
            const QString attId = attachmentOf(QString::fromUtf8(a->value).trimmed());
            if (attId.isEmpty()) return;
            const QString file = attachmentFile(attId, own);
            // An attachment that could not be written keeps its original address.
            if (!file.isEmpty()) splices.replace(a, encodedRelative(pageFolder, file).toUtf8());
        });
        return splices.result();
    }

    void writeDocument(const QString& id, const QString& caption, const QString& file, const QString& own,
                       const Ready* ready = nullptr) {
        ExportRow row{id, file, false, {}};
        bool damaged = false;
        std::optional<Rendered> pre;
        // result() waits for the worker if it has not finished yet.
        if (ready && ready->rendered.isValid()) {
            pre = ready->rendered.result();
            damaged = pre->damaged;
        }
        // Content comes from the read-ahead, else from the HTML single() was given, else from the
        // database.
        const QString html = pre     ? pre->html
                             : html_ ? *html_
                                     : QString::fromUtf8(ReadDocumentContent(db_, id, nullptr, &damaged));
        const QString folder = QFileInfo(file).path();
        // With replacePage_ an existing page is replaced without consulting mayWrite.
        bool replace = replacePage_ && existsNoFollow(file);
        // Checks run in order: damaged content, the page's folder, then the existing-file answer;
        // each failure leaves its own message.
        if (damaged) {
            row.message = QStringLiteral("its content is damaged");
        } else if (!ensurePath(folder)) {
            row.message = QStringLiteral("cannot make the folder %1").arg(folder);
        } else if (replace || mayWrite(file, replace, row.message)) {
            QByteArray out;
            if (o_.format != ExportFormat::Text) {
                // Every attachment goes beside the page, referenced or not; flat, only the pictures it shows.
                if (!flat_ && ready && ready->attachmentsKnown) {
                    for (const QString& a : ready->attachments)
                        attachmentFile(a, own);
                } else if (!flat_) {
                    for (const AttachmentItem& a : FillAttachmentList(db_, id))
                        attachmentFile(QString::number(a.id), own);
                }
                // A page the worker finished is used as it is; else it is rendered here, which
                // writes any picture it shows.
                out = pre && pre->out ? *pre->out : renderPage(html, folder, own);
                // The help compiler's indexer fails on a fragment and on a page without a word: each page
                // is a whole document whose title is its caption.
                if (o_.format == ExportFormat::HelpPages) {
                    const QByteArray lower = out.toLower();
                    if (!lower.left(4096).contains("<html")) out = "<html><body>" + out + "</body></html>";
                    if (!out.toLower().contains("<title")) {
                        // The title goes right after the first ">" at or after "<html": a wrapped
                        // "<p>Hi</p>" becomes
                        // "<html><title>…</title><body><p>Hi</p></body></html>".
                        const qsizetype at = out.indexOf('>', out.toLower().indexOf("<html")) + 1;
                        out.insert(at, "<title>" + SafeExportName(caption).toHtmlEscaped().toUtf8() + "</title>");
                    }
                }
                // A page that declares another character set gets the mark that outranks it.
                const QByteArray declared = declaredCharset(out).toLower();
                if (!declared.isEmpty() && declared != "utf-8" && declared != "utf8") out.prepend("\xEF\xBB\xBF");
            } else {
                // Text is UTF-16 little endian with a byte order mark.
                out = pre && pre->out ? *pre->out : encodeUtf16LeWithBom(PageText(html));
            }
            row.ok = writeFile(file, out, replace, row.message);
        }
        // Any failure that set no message gets one naming the caption.
        if (!row.ok && row.message.isEmpty()) row.message = QStringLiteral("cannot write %1").arg(caption);
        report_.rows.push_back(row);
    }

    Database& db_;
    const ExportOptions& o_;
    QString dest_;
    // Every path claimed in this run: pages, their folders and attachments.
    QSet<QString> used_;
    QHash<QString, QString> written_;  // attachment id -> file
    QHash<QString, QString> docFiles_; // document address, case-folded -> its help page
    std::vector<Entry> entries_;
    ExistingFile answer_ = ExistingFile::Refuse;
    bool answered_ = false;
    // Set by single() only; the tree walk keeps them false.
    bool flat_ = false, replacePage_ = false;
    std::optional<QString> html_;
    std::unordered_map<qint64, Ready> ready_; // read ahead, not reached yet
    // Counts documents passed to the progress callback.
    int done_ = 0;
    ExportReport report_;
};

// Tags that start and end on a line of their own in PageText; BR and HR have no content, so they
// give a single break.
bool isBlock(GumboTag t) {
    switch (t) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_HR:
        return true;
    default:
        return false;
    }
}

} // namespace

// Replaces characters with lookalikes or blanks: "a/b:c?" becomes "a-b-c" after trimming, '"'
// becomes "'", and control characters become blanks.
QString SafeExportName(const QString& caption, int maxBytes) {
    QString name;
    for (const QChar c : caption.trimmed()) {
        switch (c.unicode()) {
        case u'"':
            name += u'\'';
            break;
        case u'*':
        case u'?':
            name += u' ';
            break;
        case u'/':
        case u':':
        case u'\\':
            name += u'-';
            break;
        case u'<':
            name += u'(';
            break;
        case u'>':
            name += u')';
            break;
        default:
            name += (c.category() == QChar::Other_Control) ? QChar(u' ') : c;
        }
    }
    name = name.trimmed();
    if (name.isEmpty()) return QStringLiteral("_");
    // A name of only dots ("." or "..") would name the folder itself or its parent; it becomes
    // underscores.
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.'; })) name.fill(u'_');
    // Cut by whole characters (no half surrogate pair) to the byte limit.
    while (name.toUtf8().size() > maxBytes) {
        name.chop(1);
        // Chopping the low half of a pair leaves its high half last; it is dropped too.
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    // Cutting can leave blanks at the end, or only blanks, so the result is trimmed once more.
    return name.trimmed().isEmpty() ? QStringLiteral("_") : name.trimmed();
}

QString PageText(const QString& html) {
    // An explicit stack with a close marker per element: once an element's children are done, a
    // block gets a line break. "<p>a</p><p>b</p>" gives "a\nb": the first P adds no break to empty
    // text, its close adds one, the second opens without another, and the last is trimmed.
    const HtmlTree tree(html.toUtf8());
    // Text that cannot be parsed is returned unchanged, markup included.
    if (!tree.ok()) return html;
    QString out;
    struct Item {
        const GumboNode* node;
        bool close;
    };
    std::vector<Item> stack{{tree.root(), false}};
    while (!stack.empty()) {
        const Item it = stack.back();
        stack.pop_back();
        const GumboNode* n = it.node;
        if (it.close) {
            if (isBlock(n->v.element.tag) && !out.endsWith(u'\n')) out += u'\n';
            continue;
        }
        if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
            out += QString::fromUtf8(n->v.text.text);
            continue;
        }
        if (n->type != GUMBO_NODE_ELEMENT) continue;
        const GumboTag t = n->v.element.tag;
        // These subtrees show no text and are not entered.
        if (t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE || t == GUMBO_TAG_HEAD || t == GUMBO_TAG_TITLE) continue;
        if (isBlock(t) && !out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
        stack.push_back({n, true});
        if (const GumboVector* kids = HtmlChildren(n))
            for (unsigned i = kids->length; i > 0; --i)
                stack.push_back({static_cast<const GumboNode*>(kids->data[i - 1]), false});
    }
    return out.trimmed();
}

ExportReport ExportNodes(Database& db, const QStringList& nodeIds, const QString& dest, const ExportOptions& options) {
    // Canonical, so a link as destination is followed once here and every path below starts from
    // the real folder.
    const QString real = QFileInfo(dest).canonicalFilePath();
    Exporter ex(db, options, real);
    // The Exporter exists before the check, so the error lands in the same report.
    if (real.isEmpty() || !QFileInfo(real).isDir()) {
        ex.report().error = QStringLiteral("no such folder: %1").arg(dest);
        return ex.report();
    }
    for (const QString& id : nodeIds) {
        // Id "0" and a node without a path get a failed row while the other roots still run; a
        // cancel stops the remaining roots.
        if (id.trimmed() == QStringLiteral("0") || GetChildPath(db, id).isEmpty()) {
            ex.report().rows.push_back({id, {}, false, QStringLiteral("no node %1").arg(id)});
            continue;
        }
        ex.node(id, real);
        if (ex.report().cancelled) break;
    }
    return ex.report();
}

ExportReport ExportDocument(Database& db, const QString& nodeId, const QString& file, const DocumentExport& how,
                            const ExportOptions& options) {
    const QFileInfo page(file);
    const QString folder = page.absolutePath();
    struct stat st {};
    // The page's folder must exist; stat follows a link here.
    if (page.fileName().isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ExportReport r;
        r.error = QStringLiteral("%1: not a folder").arg(folder);
        return r;
    }
    ExportOptions o = options;
    // The format is HTML whatever the options say.
    o.format = ExportFormat::Html;
    Exporter e(db, o, folder);
    e.single(nodeId, folder + u'/' + page.fileName(), how);
    return e.report();
}

namespace {

QByteArray helpLines(const QStringList& lines) {
    // Help project files: lines ended with CR LF, the text in the system code page.
    return toSystemCodePage(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

QStringList sitemapHead(bool contents) {
    // Shared start of the contents and the index; only the contents gets the folder-image
    // properties.
    QStringList l{QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">"),
                  QStringLiteral("<HTML>"),
                  QStringLiteral("<HEAD>"),
                  QStringLiteral("<meta name=\"GENERATOR\" content=\"Kavrel\">"),
                  QStringLiteral("<!-- Sitemap 1.0 -->"),
                  QStringLiteral("</HEAD>"),
                  QStringLiteral("<BODY>")};
    if (contents)
        l << QStringLiteral("<OBJECT type=\"text/site properties\">")
          << QStringLiteral("<param name=\"ImageType\" value=\"Folder\">") << QStringLiteral("</OBJECT>");
    l << QStringLiteral("<UL>");
    return l;
}

// Attribute text: the entry's caption cannot end the value or open markup.
QString attributeText(const QString& text) {
    return text.toHtmlEscaped();
}

QStringList sitemapEntry(const QString& caption, const QString& local, int image) {
    // Name goes through the system code page with the rest of the file, while the extra parameter
    // carries the caption's UTF-8 bytes as encoded header words. ImageNumber is written only for a
    // positive image.
    QStringList l{QStringLiteral("<LI> <OBJECT type=\"text/sitemap\">"),
                  QStringLiteral("<param name=\"Name\" value=\"%1\">").arg(attributeText(caption)),
                  QStringLiteral("<param name=\"zel_unicodeName\" value=\"%1\">")
                      .arg(QString::fromLatin1(EncodeHeaderWords(caption.toUtf8(), "utf-8", "b"))),
                  QStringLiteral("<param name=\"Local\" value=\"%1\">").arg(attributeText(local))};
    if (image > 0) l << QStringLiteral("<param name=\"ImageNumber\" value=\"%1\">").arg(image);
    l << QStringLiteral("</OBJECT>");
    return l;
}

bool runTool(const QString& program, const QStringList& args, const QString& folder, int timeoutMs,
             const std::atomic<bool>* cancel, QByteArray* out, QString& error) {
    // Output and errors come as one stream. The tool gets 10 seconds to start; then it is polled
    // every 100 ms and killed and awaited on cancel or once timeoutMs has passed. A non-zero exit
    // or a crash fails with the last 400 characters of its output.
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        error = QStringLiteral("%1 cannot be started: %2").arg(program, p.errorString());
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (!p.waitForFinished(100)) {
        if ((cancel && cancel->load()) || t.elapsed() > timeoutMs) {
            p.kill();
            p.waitForFinished();
            error =
                cancel && cancel->load() ? QStringLiteral("cancelled") : QStringLiteral("%1 timed out").arg(program);
            return false;
        }
    }
    if (out) *out = p.readAll();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = QStringLiteral("%1 failed (exit %2): %3")
                    .arg(program)
                    .arg(p.exitCode())
                    .arg(QString::fromLocal8Bit(out ? *out : p.readAll()).trimmed().right(400));
        return false;
    }
    return true;
}

} // namespace

ChmResult ExportChm(Database& db, const QStringList& nodeIds, const QString& chmPath, const ChmOptions& options) {
    ChmResult result;
    const QFileInfo target(chmPath);
    // Canonical, so the final path names the real file in the real folder.
    const QString targetFolder = target.absoluteDir().canonicalPath();
    if (targetFolder.isEmpty()) {
        result.error = QStringLiteral("no such folder: %1").arg(target.absolutePath());
        return result;
    }
    const QString finalPath = targetFolder + u'/' + target.fileName();
    // Checked before the work and again before the copy, as the file may appear while the compiler
    // runs.
    if (existsNoFollow(finalPath) && !options.overwrite) {
        result.error = QStringLiteral("%1 exists; not replaced").arg(finalPath);
        return result;
    }
    // A private project folder (0700): pages, pictures, the three help files and the compiled file.
    TempSubfolder project(QStringLiteral("help-"));
    if (!project.isValid()) {
        result.error = QStringLiteral("no project folder");
        return result;
    }
    // Canonical, so every page path begins with exactly this prefix and cuts down to a name
    // relative to the project.
    const QString folder = QFileInfo(project.path()).canonicalFilePath();
    ExportOptions o;
    o.format = ExportFormat::HelpPages;
    o.cancel = options.cancel;
    o.skip = options.skip;
    Exporter ex(db, o, folder);
    // Every root is planned before any page is written, so a link to a page written later already
    // has its target.
    for (const QString& id : nodeIds)
        ex.plan(id, folder);
    for (const QString& id : nodeIds) {
        if (id.trimmed() == QStringLiteral("0") || GetChildPath(db, id).isEmpty()) {
            ex.report().rows.push_back({id, {}, false, QStringLiteral("no node %1").arg(id)});
            continue;
        }
        // After a cancel, node() returns at its first step, so the remaining roots go by quickly.
        ex.node(id, folder);
    }
    result.pages = ex.report();
    if (result.pages.cancelled) {
        result.error = QStringLiteral("cancelled");
        return result;
    }
    if (ex.entries().empty()) {
        result.error = QStringLiteral("no document was written");
        return result;
    }

    QStringList contents = sitemapHead(true), index = sitemapHead(false), locals;
    int depth = 0;
    // Nesting follows depth: entries at depths 0, 1, 1, 0 give one "<UL>" before the first depth-1
    // entry and one "</UL>" before the last; lists still open are closed after the loop.
    for (const auto& e : ex.entries()) {
        for (; depth < e.depth; ++depth)
            contents << QStringLiteral("<UL>");
        for (; depth > e.depth; --depth)
            contents << QStringLiteral("</UL>");
        const QString local = e.file.mid(folder.size() + 1);
        locals << local;
        // Entries with children get image 2 in the contents; the index has no images.
        contents << sitemapEntry(e.caption, local, e.children ? 2 : 0);
        index << sitemapEntry(e.caption, local, 0);
    }
    for (; depth > 0; --depth)
        contents << QStringLiteral("</UL>");
    const QStringList end{QStringLiteral("</UL>"), QStringLiteral("</BODY>"), QStringLiteral("</HTML>")};
    contents << end;
    index << end;
    // The window's option flags depend on full-text search and favorites and are written as they
    // stand.
    const QString flags = options.fullText ? (options.favorites ? QStringLiteral("0x23520") : QStringLiteral("0x22520"))
                                           : (options.favorites ? QStringLiteral("0x3120") : QStringLiteral("0x2120"));
    // Without a chosen default topic the first page is shown; locals is not empty, because an
    // empty entries list returned above.
    const QStringList projectLines{
        QStringLiteral("[OPTIONS]"),
        QStringLiteral("Compatibility=1.1 or later"),
        QStringLiteral("Compiled file=kavrel.chm"),
        QStringLiteral("Contents file=kavrel_content.hhc"),
        QStringLiteral("Default Window=search"),
        QStringLiteral("Default topic=") + (options.defaultTopic.isEmpty() ? locals.first() : options.defaultTopic),
        QStringLiteral("Display compile progress=No"),
        QStringLiteral("Full-text search=Yes"),
        QStringLiteral("Index file=kavrel_index.hhk"),
        QStringLiteral("Title=") + options.title,
        QString(),
        QStringLiteral("[WINDOWS]"),
        QStringLiteral("search=,\"kavrel_content.hhc\",\"kavrel_index.hhk\",,,,,,,") + flags +
            QStringLiteral(",,0x300e,,,,,,,,0"),
        QString(),
        QStringLiteral("[FILES]"),
    };
    // Every page and picture written goes into the file by name.
    QStringList written;
    // Listed before the three help files are written, so [FILES] holds only pages and pictures,
    // sorted.
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        written << files.next().mid(folder.size() + 1);
    written.sort();
    QString error;
    // Without replace, writeFile refuses any existing file; the project folder is new.
    if (!writeFile(folder + QStringLiteral("/kavrel_content.hhc"), helpLines(contents), false, error) ||
        !writeFile(folder + QStringLiteral("/kavrel_index.hhk"), helpLines(index), false, error) ||
        !writeFile(folder + QStringLiteral("/kavrel.hhp"),
                   helpLines(projectLines + written + QStringList{QString(), QStringLiteral("[INFOTYPES]")}), false,
                   error)) {
        result.error = error;
        return result;
    }
    if (!runTool(options.compiler, {QStringLiteral("kavrel.hhp")}, folder, options.timeoutMs, options.cancel, nullptr,
                 error)) {
        result.error = error;
        return result;
    }
    // The compiler's exit status proves nothing: the file must be there and list every page.
    const QString made = folder + QStringLiteral("/kavrel.chm");
    QByteArray listing;
    if (!QFileInfo(made).isFile() || !runTool(options.lister, {QStringLiteral("-n"), QStringLiteral("list"), made},
                                              folder, options.timeoutMs, options.cancel, &listing, error)) {
        result.error = error.isEmpty() ? QStringLiteral("the compiler made no file") : error;
        return result;
    }
    const QString listed = QString::fromUtf8(listing);
    // A page counts as present when "/" followed by its relative path appears in the lister's
    // output.
    for (const QString& local : locals)
        if (!listed.contains(u'/' + local)) {
            result.error = QStringLiteral("the compiled file lacks %1").arg(local);
            return result;
        }
    if (existsNoFollow(finalPath) && !options.overwrite) {
        result.error = QStringLiteral("%1 exists; not replaced").arg(finalPath);
        return result;
    }
    QFile data(made);
    // The compiled file is read whole and written with replace only when overwrite is set.
    if (!data.open(QIODevice::ReadOnly) || !writeFile(finalPath, data.readAll(), options.overwrite, error)) {
        result.error = error.isEmpty() ? data.errorString() : error;
        return result;
    }
    result.ok = true;
    return result;
}

namespace {

// The page with its local pictures written into it as data addresses: the converter keeps a referenced
// file as a link, which would point into the project folder once it is gone.
QByteArray pageWithPicturesInside(const QString& page, const QString& root) {
    QFile f(page);
    // An unreadable page gives empty bytes.
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    const HtmlTree tree(bytes);
    if (!tree.ok()) return bytes;
    AttributeSplices splices(tree.source());
    const QString folder = QFileInfo(page).absolutePath();
    QMimeDatabase mime;
    ForEachPictureReference(tree.root(), [&](const GumboElement&, const GumboAttribute& attribute,
                                             const QString& value) {
        const GumboAttribute* a = &attribute;
        // Addresses with a scheme and absolute paths stay; a relative one is percent-decoded and
        // resolved from the page's folder.
        if (!ReferenceScheme(value).isEmpty() || value.startsWith(u'/')) return;
        const QString real =
            QFileInfo(QDir::cleanPath(folder + u'/' + QUrl::fromPercentEncoding(value.toUtf8()))).canonicalFilePath();
        // Only what this export wrote into the project folder.
        if (real.isEmpty() || !real.startsWith(root + u'/')) return;
        QFile pic(real);
        // An unreadable picture, or one over 64 MiB, keeps its address.
        if (!pic.open(QIODevice::ReadOnly) || pic.size() > 64LL * 1024 * 1024) return;
        const QByteArray data = pic.readAll();
        // The MIME type comes from both the name and the bytes.
        splices.replace(a, "data:" + mime.mimeTypeForFileNameAndData(real, data).name().toUtf8() + ";base64," +
                               data.toBase64());
    });
    return splices.result();
}

} // namespace

ExportReport ExportDoc(Database& db, const QStringList& nodeIds, const QString& dest, const ExportOptions& options,
                       const OfficeOptions& office) {
    ExportReport report;
    const QString real = QFileInfo(dest).canonicalFilePath();
    if (real.isEmpty() || !QFileInfo(real).isDir()) {
        report.error = QStringLiteral("no such folder: %1").arg(dest);
        return report;
    }
    // Fails before anything is written when the converter cannot be found.
    if (!OfficeAvailable(office.program)) {
        report.error = GetString(40566);
        return report;
    }
    // The pages, the converter's input and its output stay in a private project folder; nothing of
    // them lands in dest, so no file of the user's is replaced or removed on the way.
    TempSubfolder project(QStringLiteral("word-"));
    if (!project.isValid()) {
        report.error = QStringLiteral("no project folder");
        return report;
    }
    const QString folder = QFileInfo(project.path()).canonicalFilePath();
    const QString pages = folder + QStringLiteral("/pages"), input = folder + QStringLiteral("/in"),
                  output = folder + QStringLiteral("/out");
    for (const QString& f : {pages, input, output})
        if (!ensureFolder(f)) {
            report.error = QStringLiteral("cannot make the folder %1").arg(f);
            return report;
        }
    ExportOptions o;
    o.format = ExportFormat::Html;
    // The pages folder is new and private, so Replace asks no question about pages.
    o.existing = ExistingFile::Replace;
    o.cancel = options.cancel;
    o.progress = options.progress;
    o.unlock = options.unlock;
    o.skip = options.skip;
    const ExportReport made = ExportNodes(db, nodeIds, pages, o);
    report.problems = made.problems;
    report.cancelled = made.cancelled;
    report.error = made.error;
    if (!report.error.isEmpty()) return report;

    // Maps a page under the pages folder to its .doc path under dest: ".../pages/A/B.htm" gives
    // dest + "/A/B.doc"; a row without a page keeps an empty path.
    const auto wordFile = [&](const QString& page) {
        if (page.isEmpty()) return QString();
        QString rel = page.mid(pages.size());
        if (rel.endsWith(QStringLiteral(".htm"))) rel.chop(4);
        return real + rel + QStringLiteral(".doc");
    };
    QStringList inputs;
    QList<qsizetype> rowOf;
    for (const ExportRow& row : made.rows) {
        // Each page row becomes a report row that stays failed until its .doc is copied; rowOf
        // links input number i to that row.
        report.rows.push_back({row.nodeId, wordFile(row.path), false, row.message});
        if (!row.ok) continue;
        // Numbered names: captions may repeat in different folders, the converter names by base name.
        const QString in = input + QStringLiteral("/%1.htm").arg(inputs.size());
        QString error;
        if (!writeFile(in, pageWithPicturesInside(row.path, pages), false, error)) {
            report.rows.back().message = error;
            continue;
        }
        inputs << in;
        rowOf << report.rows.size() - 1;
    }
    if (report.cancelled || inputs.isEmpty()) return report;
    OfficeOptions oo = office;
    if (!oo.cancel) oo.cancel = options.cancel;
    // The converter's outputs are read by input index, one per input.
    const OfficeResult converted = ConvertWithOffice(inputs, output, OfficeTarget::Word97, oo);
    if (converted.cancelled) report.cancelled = true;
    if (!converted.error.isEmpty()) report.problems << converted.error;

    ExistingFile answer = options.existing;
    bool answered = false;
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        ExportRow& row = report.rows[rowOf[i]];
        // Once cancelled, every row left gets "cancelled".
        if (report.cancelled) {
            row.message = QStringLiteral("cancelled");
            continue;
        }
        if (converted.outputs.at(i).isEmpty()) {
            row.message = GetString(40567) + u':' + row.path;
            continue;
        }
        // Folders between dest and the file, made as real folders (never through a link).
        const QStringList parts = row.path.mid(real.size() + 1).split(u'/');
        QString at = real;
        bool folders = true;
        for (qsizetype p = 0; p + 1 < parts.size() && folders; ++p)
            folders = ensureFolder(at += u'/' + parts[p]);
        if (!folders) {
            row.message = QStringLiteral("cannot make the folder %1").arg(at);
            continue;
        }
        bool replace = false;
        // The first existing .doc decides for the rest of the loop; a Cancel answer leaves this
        // file and marks the rows after it cancelled.
        if (existsNoFollow(row.path)) {
            if (!answered) {
                answer = options.ask ? options.ask(row.path) : options.existing;
                answered = true;
                if (answer == ExistingFile::Cancel) report.cancelled = true;
            }
            if (answer != ExistingFile::Replace) {
                row.message = answer == ExistingFile::Skip ? QStringLiteral("exists; skipped")
                                                           : QStringLiteral("exists; not replaced");
                continue;
            }
            replace = true;
        }
        QFile doc(converted.outputs.at(i));
        QString error;
        if (!doc.open(QIODevice::ReadOnly) || !writeFile(row.path, doc.readAll(), replace, error)) {
            row.message = error.isEmpty() ? doc.errorString() : error;
            continue;
        }
        row.ok = true;
        // The page's message, if any, is dropped once the .doc is written.
        row.message.clear();
    }
    return report;
}

} // namespace zel
