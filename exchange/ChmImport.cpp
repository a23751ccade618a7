/*
 * Imports a compiled help file into the node tree. A helper process unpacks it into a temporary
 * work folder. The first contents (.hhc) file is turned into a flat list of entries, each holding
 * the index of its parent entry. ChmRun then creates one node per entry and, in a second pass,
 * fills each node with its page: pages are read and parsed on a thread pool a few entries ahead,
 * links to other imported pages are rewritten to relative paths built from encoded captions, and
 * pictures become attachments of the first page that stores them. All database writes happen on
 * the calling thread, in contents order, in batched transactions; a batch that fails to commit
 * reports its entries as failures.
 */
#include "exchange/ChmImport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <fcntl.h>
#include <gumbo.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "exchange/ClipboardHtml.h"
#include "mail/HtmlTree.h"
#include "mail/MailCharset.h"
#include "platform/CodePage.h"
#include "platform/Database.h"
#include "platform/RegularFile.h"
#include "platform/TempFolder.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Users.h"

namespace zel {

namespace {

// Used together with isDigit in tagName, so a tag name may hold any Unicode letter or digit.
bool isLetter(QChar c) {
    return c.isLetter();
}

// The tag's name when it opens (closing false) or closes (closing true) an element; empty otherwise.
QString tagName(const QString& tag, bool* closing) {
    *closing = false;
    // Index 0 is taken to be the '<'. For "</UL>" this gives closing true and "ul"; for
    // "<!DOCTYPE" the '!' is no letter, so the name is empty.
    qsizetype at = 1;
    if (at < tag.size() && tag[at] == u'/') {
        *closing = true;
        ++at;
    }
    const qsizetype start = at;
    while (at < tag.size() && (isLetter(tag[at]) || tag[at].isDigit()))
        ++at;
    return tag.mid(start, at - start).toLower();
}

// Turns the tag stream into entries. parent_ is the entry that owns the current list's entries (-1
// for the top level). last_ is the newest entry since the last list boundary, and closed_ is the
// owner of the list just closed (-2 means none for both). stack_ holds the owners of the enclosing
// lists.
class HhcReader {
public:
    explicit HhcReader(HhcContents& out) : out_(out) {}

    void tag(const QString& tag) {
        bool closing = false;
        const QString name = tagName(tag, &closing);
        if (name == u"ul") {
            closing ? endList() : startList();
        } else if (name == u"object") {
            if (!closing) {
                // Opening an object forgets the previous caption and target; a closing object with
                // none open is ignored.
                inside_ = true;
                caption_.clear();
                local_.clear();
            } else if (inside_) {
                inside_ = false;
                finishEntry();
            }
        } else if (name == u"param" && !closing && inside_) {
            // Keys are compared in lower case. When several params set the caption, the later one
            // wins.
            const QString key = HhcAttribute(tag, QStringLiteral("name")).toLower();
            const QString value = HhcAttribute(tag, QStringLiteral("value"));
            if (key == u"name")
                caption_ = DecodeCharacterReferences(value);
            else if (key == u"zel_unicodename")
                caption_ = DecodeHeaderWords(value.toUtf8());
            else if (key == u"local")
                local_ = DecodeCharacterReferences(value);
        }
    }

private:
    void startList() {
        // Lists deeper than kMaxHhcDepth are only counted, so their closing tags are swallowed
        // later. Entries inside them stay with the deepest accepted owner.
        if (int(stack_.size()) >= kMaxHhcDepth) {
            ++ignored_;
            out_.tooDeep = true;
            return;
        }
        // Saved before parent_ changes, so endList can restore the enclosing owner. Example:
        // <ul>A<ul>B</ul><ul>C</ul></ul>. A gets parent -1, and the inner list sees last_ 0, so B
        // gets parent 0. Closing it sets closed_ 0, and the next list, with no entry between, puts
        // C under 0 as well.
        stack_.push_back(parent_);
        // An entry made since the last list boundary takes the list's entries; a list that follows a
        // closed one with no entry between goes on at the closed list's level.
        if (last_ >= 0 && last_ != parent_)
            parent_ = last_;
        else if (last_ == -2 && closed_ != -2)
            parent_ = closed_;
        // Only an entry made after this boundary can become the owner of a nested list.
        last_ = -2;
        closed_ = -2;
    }

    void endList() {
        // Closing tags of ignored lists are consumed before any accepted level is popped.
        if (ignored_ > 0) {
            --ignored_;
            return;
        }
        // A stray </ul> with no list open changes nothing.
        if (stack_.empty()) return;
        closed_ = parent_;
        parent_ = stack_.back();
        stack_.pop_back();
        last_ = -2;
    }

    void finishEntry() {
        // CRLF becomes one space first, so it does not turn into two.
        QString caption = caption_;
        caption.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        for (QChar& c : caption)
            if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
        caption = caption.trimmed();
        // An entry with an empty caption is dropped and does not become last_, so a list nested
        // right after it goes to the previous entry since the boundary, if there is one.
        if (caption.isEmpty()) return;
        out_.entries.push_back({caption, local_.trimmed(), parent_});
        // The new entry's index becomes the owner for a list that opens next.
        last_ = int(out_.entries.size()) - 1;
        closed_ = -2;
    }

    HhcContents& out_;
    std::vector<int> stack_;
    int parent_ = -1, last_ = -2, closed_ = -2, ignored_ = 0;
    bool inside_ = false;
    QString caption_, local_;
};

} // namespace

// Finds the attribute case-insensitively, matching only whole names that are preceded by
// whitespace and followed by optional spaces and '='. The value is cut from the original text, so
// its case is kept.
QString HhcAttribute(const QString& tag, const QString& name) {
    QString text = tag;
    // After this step, all whitespace is plain spaces, so the scans below only need to look for '
    // '.
    for (QChar& c : text)
        if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
    const QString lower = text.toLower();
    const QString wanted = name.toLower();
    qsizetype from = 0;
    while (true) {
        const qsizetype at = lower.indexOf(wanted, from);
        if (at < 0) return {};
        from = at + wanted.size();
        // Skips a match inside a longer word: when searching "name", the text "filename=" is
        // passed over because an 'e' comes before the match.
        if (at == 0 || !lower[at - 1].isSpace()) continue;
        qsizetype p = from;
        // A name that goes on with a letter, digit, '_' or '-' is a different attribute.
        if (p < lower.size() && (lower[p].isLetterOrNumber() || lower[p] == u'_' || lower[p] == u'-')) continue;
        while (p < text.size() && text[p] == u' ')
            ++p;
        // A match with no '=' after it, such as the word inside another value, lets the search go
        // on further along.
        if (p >= text.size() || text[p] != u'=') continue;
        ++p;
        while (p < text.size() && text[p] == u' ')
            ++p;
        // An '=' at the end gives an empty value; an attribute that is never found gives a null
        // string.
        if (p >= text.size()) return QStringLiteral("");
        if (text[p] == u'"' || text[p] == u'\'') {
            const qsizetype end = text.indexOf(text[p], p + 1);
            // With no closing quote, the value runs up to the last character. For `value="abc>`
            // this gives "abc".
            return end < 0 ? text.mid(p + 1, text.size() - p - 2) : text.mid(p + 1, end - p - 1);
        }
        qsizetype end = p;
        while (end < text.size() && text[end] != u' ' && text[end] != u'>')
            ++end;
        QString value = text.mid(p, end - p);
        // For `<param value=a/>`, end stops at the final '>', so "a/" loses its '/'.
        if (end >= text.size() - 1 && value.endsWith(u'/') && text.endsWith(u'>')) value.chop(1);
        return value;
    }
}

// Text without '&' is returned as it is. Otherwise the text is parsed as the title of a <p>, and
// the first <p> found depth-first supplies the decoded value. If there is no title, the original
// text is kept.
QString DecodeCharacterReferences(const QString& text) {
    if (!text.contains(u'&')) return text;
    // The HTML parser knows every named reference: the text goes through it as an attribute value.
    QString escaped = text;
    // Escaping the quotes keeps the text from ending the attribute value early.
    escaped.replace(u'"', QStringLiteral("&quot;"));
    const QByteArray html = "<p title=\"" + escaped.toUtf8() + "\">";
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
    QString result = text;
    // An explicit stack walks the tree without recursion.
    std::vector<const GumboNode*> stack{out->root};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type != GUMBO_NODE_ELEMENT) continue;
        if (n->v.element.tag == GUMBO_TAG_P) {
            if (const GumboAttribute* a = gumbo_get_attribute(&n->v.element.attributes, "title"))
                result = QString::fromUtf8(a->value);
            // The search stops at the first <p>, whether or not it has a title.
            break;
        }
        for (unsigned i = 0; i < n->v.element.children.length; ++i)
            stack.push_back(static_cast<const GumboNode*>(n->v.element.children.data[i]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, out);
    return result;
}

// Bytes that decodeDocumentBytes cannot decode fall back to the system code page. Only the text
// from each '<' to the next '>' is handed to the reader; text between tags is ignored.
HhcContents ParseHhc(const QByteArray& bytes, const std::atomic<bool>* cancel) {
    HhcContents out;
    QString error;
    const auto decoded = decodeDocumentBytes(bytes, {}, &error);
    const QString text = decoded ? *decoded : fromSystemCodePage(bytes);
    HhcReader reader(out);
    qsizetype at = 0;
    int tokens = 0;
    while (at < text.size()) {
        // Checks for a cancel every 256 tokens. It then returns the entries read so far, marked as
        // cancelled.
        if (cancel && (++tokens & 255) == 0 && cancel->load()) {
            out.cancelled = true;
            return out;
        }
        const qsizetype open = text.indexOf(u'<', at);
        if (open < 0) break;
        qsizetype close = text.indexOf(u'>', open + 1);
        // An unclosed '<' takes the rest of the text as its tag.
        if (close < 0) close = text.size() - 1;
        // Comments are no tags, whatever they hold.
        if (text.mid(open, 4) == u"<!--") {
            const qsizetype end = text.indexOf(QStringLiteral("-->"), open + 4);
            at = end < 0 ? text.size() : end + 3;
            continue;
        }
        // simplified collapses whitespace runs inside the tag into single spaces before the reader
        // sees it.
        const QString tag = text.mid(open, close - open + 1).simplified();
        reader.tag(tag);
        at = close + 1;
        bool closing = false;
        // Skips a script's body so that a '<' inside it makes no tags. Scanning resumes at the
        // "</script", so the closing tag itself is read.
        if (tagName(tag, &closing) == u"script" && !closing) {
            const qsizetype end = text.indexOf(QStringLiteral("</script"), at, Qt::CaseInsensitive);
            at = end < 0 ? text.size() : end;
        }
    }
    return out;
}

// Each character is mapped on its own, so an existing '%' is encoded once and never decoded: "50%
// #1" becomes "50%25%20%231".
QString EncodeLinkPathPart(const QString& caption) {
    QString out;
    out.reserve(caption.size());
    for (const QChar c : caption) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'#')
            out += QStringLiteral("%23");
        else if (c == u' ')
            out += QStringLiteral("%20");
        else
            out += c;
    }
    return out;
}

// --- Unpacking -----------------------------------------------------------------------------------

QString ChmHelperPath() {
    // The environment variable overrides the search. Otherwise the first executable of the two
    // candidate paths is used. When neither is executable, the first path is returned anyway, and
    // starting it then fails in UnpackChm.
    const QByteArray env = qgetenv("ZEL_CHM_EXTRACT");
    if (!env.isEmpty()) return QFile::decodeName(env);
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + QStringLiteral("/zel-chm-extract"), dir + QStringLiteral("/../lib/zel/zel-chm-extract")})
        if (QFileInfo(candidate).isExecutable()) return QDir::cleanPath(candidate);
    return dir + QStringLiteral("/zel-chm-extract");
}

// Runs the helper with the limits as arguments and polls every 100 ms for a cancel or the overall
// timeout.
ChmUnpackResult UnpackChm(const QString& file, const QString& folder, const ChmLimits& limits,
                          const std::atomic<bool>* cancel, const QString& helper) {
    ChmUnpackResult r;
    QProcess p;
    p.setProgram(helper);
    p.setArguments({QStringLiteral("--max-bytes"), QString::number(limits.maxBytes), QStringLiteral("--max-entries"),
                    QString::number(limits.maxEntries), QStringLiteral("--cpu-seconds"),
                    QString::number(limits.cpuSeconds), QStringLiteral("--memory-mb"), QString::number(limits.memoryMb),
                    QStringLiteral("--"), file, folder});
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    // If the helper has not started within 10 seconds, the result is "cannot run".
    if (!p.waitForStarted(10000)) {
        r.error = QStringLiteral("cannot run %1").arg(helper);
        return r;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray err;
    while (!p.waitForFinished(100)) {
        // Each read keeps at most 1 MiB of error output; the rest of that read is dropped.
        err += p.readAllStandardError().left(1 << 20);
        if (cancel && cancel->load()) {
            // Kills the helper and waits up to 5 seconds for it to end before reporting.
            p.kill();
            p.waitForFinished(5000);
            r.cancelled = true;
            return r;
        }
        if (clock.elapsed() > limits.timeoutMs) {
            p.kill();
            p.waitForFinished(5000);
            r.error = QStringLiteral("unpacking took too long");
            return r;
        }
    }
    err += p.readAllStandardError().left(1 << 20);
    for (const QByteArray& line : err.split('\n'))
        if (line.startsWith("dropped: ") && r.dropped.size() < 1000) r.dropped << QString::fromUtf8(line.mid(9));
    // An abnormal end is reported whatever the exit code holds.
    if (p.exitStatus() != QProcess::NormalExit) {
        r.error = QStringLiteral("the help file is damaged: unpacking ended abnormally");
        return r;
    }
    switch (p.exitCode()) {
    case 0:
        r.ok = true;
        break;
    case 2:
        r.error = QStringLiteral("the help file cannot be opened");
        break;
    case 3:
        r.error = QStringLiteral("the help file is larger than the import allows");
        break;
    default:
        r.error = QStringLiteral("the help file cannot be unpacked");
        break;
    }
    return r;
}

// --- Import --------------------------------------------------------------------------------------

namespace {

// The error text is dropped; callers only need to know whether the read succeeded.
bool readRegular(const QString& path, qint64 maxBytes, QByteArray& out) {
    QString error;
    return ReadRegularFile(path, maxBytes, out, error);
}

// Only '&' and '"' are escaped, because fill writes every value between double quotes.
QString attributeEscaped(const QString& value) {
    QString v = value;
    v.replace(u'&', QStringLiteral("&amp;"));
    v.replace(u'"', QStringLiteral("&quot;"));
    return v;
}

// Runs one import in two passes over the entries: first all nodes are created, then their pages
// are filled. Both passes write through the shared batch transaction.
class ChmRun {
public:
    ChmRun(Database& db, const QString& work, const ChmImportOptions& o, ChmImportReport& r)
        : db_(db), work_(work), o_(o), r_(r) {}

    // The path of a reference inside the work folder, or empty (and why) when it may not be read.
    QString localPath(const QString& value, const QString& baseDir, QString* why) const {
        // The fragment and query are removed first, so "page.htm#top" resolves to page.htm.
        QString v = value.trimmed();
        const qsizetype hash = v.indexOf(u'#');
        if (hash >= 0) v.truncate(hash);
        const qsizetype q = v.indexOf(u'?');
        if (q >= 0) v.truncate(q);
        if (v.isEmpty()) return {};
        if (v.startsWith(u'/') || v.startsWith(u'\\')) {
            *why = QStringLiteral("an absolute path");
            return {};
        }
        const QString scheme = ReferenceScheme(v);
        // Any scheme leaves the reference alone. Only a one-letter scheme or "file" gets a note;
        // others are left silently.
        if (!scheme.isEmpty()) {
            if (scheme.size() == 1 || scheme == u"file") *why = QStringLiteral("outside the help file");
            return {};
        }
        v.replace(u'\\', u'/');
        v = QUrl::fromPercentEncoding(v.toUtf8());
        // cleanPath resolves "..", so with a base of work/sub, "../../x.htm" lands outside the
        // work folder and is refused by the prefix check.
        const QString path = QDir::cleanPath(baseDir + u'/' + v);
        if (!path.startsWith(work_ + u'/')) {
            *why = QStringLiteral("outside the help file");
            return {};
        }
        return path;
    }

    // Entries only name earlier entries as parents, so ids_ of a parent is already set, or is
    // empty if the parent failed. In that case the child fails too.
    void run(const HhcContents& contents) {
        const int count = int(contents.entries.size());
        ids_.resize(size_t(count));
        names_.resize(size_t(count));
        depth_.resize(size_t(count));
        pages_.resize(size_t(count));
        const QString actor = GetString(40573);
        // Every node starts with the same empty page: compressed once, not per node.
        defaultContent_ = StoredContent(DefaultDocument(false, CurrentUser().background));
        contents_ = &contents;
        QSet<QString> parents;
        for (int i = 0; i < count; ++i) {
            // A non-forced call only commits an old or large batch.
            commitBatch(false);
            if (cancelled()) {
                commitBatch(true);
                return;
            }
            const HhcEntry& e = contents.entries[i];
            if (o_.progress) o_.progress(ChmPhase::Analyse, i, count, e.caption);
            const QString parent = e.parent < 0 ? o_.parentId : ids_[size_t(e.parent)];
            if (parent.isEmpty()) {
                fail(e.caption);
                continue;
            }
            // insert may change the caption when a sibling clashes; lastCaption_ carries the name
            // that was actually used into names_.
            const QString id = openBatch() ? insert(parent, e.caption, actor) : QString();
            if (id.isEmpty()) {
                fail(e.caption);
                continue;
            }
            ids_[size_t(i)] = id;
            batchMade_.push_back(i);
            if (e.parent >= 0) parents.insert(parent);
            names_[size_t(i)] =
                (e.parent < 0 ? QString() : names_[size_t(e.parent)] + u'/') + EncodeLinkPathPart(lastCaption_);
            depth_[size_t(i)] = e.parent < 0 ? 0 : depth_[size_t(e.parent)] + 1;
            r_.nodeIds << id;
            QString why;
            // Contents targets are resolved against the work folder's root.
            const QString page = localPath(e.local, work_, &why);
            if (!why.isEmpty()) r_.notes << QStringLiteral("%1: %2 (%3)").arg(e.caption, e.local, why);
            pages_[size_t(i)] = page;
            // When several entries share a page, links to that page go to the first of them.
            if (!page.isEmpty() && !byPage_.contains(page)) byPage_.insert(page, i);
        }
        // Each parent that got new children has its has-child flag refreshed once, in its own
        // transaction inside the batch.
        if (o_.parentId != u"0") parents.insert(o_.parentId);
        for (const QString& p : std::as_const(parents)) {
            if (!openBatch()) break;
            Transaction tx(db_);
            if (tx.ok() && RefreshHasChild(db_, p)) tx.commit();
        }
        // Forced so that every node is stored before pages refer to them. A failed commit clears
        // the ids, so those entries are not filled.
        commitBatch(true);
        // Pages are read, decoded and parsed on worker threads a few entries ahead; only the writes
        // (and the pictures' first capture) stay on this thread, in contents order.
        QThreadPool pool;
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        // At most this many pages are prepared ahead of the entry being written.
        const int ahead = 4 * pool.maxThreadCount();
        std::deque<QFuture<PreparedPage>> pending;
        int next = 0;
        const auto wanted = [&](int i) { return !ids_[size_t(i)].isEmpty() && !pages_[size_t(i)].isEmpty(); };
        const auto finish = [&] {
            // Workers only read; nothing of theirs may outlive the run. Pages already spliced are stored.
            for (QFuture<PreparedPage>& f : pending)
                f.waitForFinished();
            commitBatch(true);
        };
        for (int i = 0; i < count; ++i) {
            commitBatch(false);
            if (cancelled()) {
                finish();
                return;
            }
            if (o_.progress) o_.progress(ChmPhase::Import, i, count, contents.entries[i].caption);
            // Futures are queued only for wanted entries, in index order, and wanted never changes
            // in this pass. So when entry i is wanted, the front of pending is its page.
            for (next = std::max(next, i); next < count && int(pending.size()) < ahead; ++next)
                if (wanted(next)) pending.push_back(QtConcurrent::run(&pool, [this, next] { return prepare(next); }));
            if (!wanted(i)) continue;
            // Blocks until the worker has prepared this entry's page.
            PreparedPage page = pending.front().result();
            pending.pop_front();
            for (const QString& note : std::as_const(page.notes))
                if (r_.notes.size() < 10000) r_.notes << note;
            QString text;
            // There are three outcomes. A failure is reported. A page with new pictures has
            // already been written. Text-only pages are either empty deferred text, counted as
            // filled, or compressed on the pool and stored later.
            if (!openBatch() || !fill(i, page, &text))
                fail(contents.entries[i].caption);
            else if (text.isEmpty())
                batchFilled_.push_back(i);
            else
                deferred_.push_back({i, QtConcurrent::run(&pool, [t = std::move(text)] { return StoredContent(t); })});
            // Stores finished compressions and blocks while more than ahead are still queued.
            writeDeferred(size_t(ahead));
        }
        finish();
        if (o_.progress) o_.progress(ChmPhase::Import, count, count, {});
    }

private:
    // Nodes and pages are written in short batches (savepoints inside): one commit per batch instead of
    // one per entry. A batch that does not commit lists each of its entries as failed.
    bool openBatch() {
        // Reuses the open batch. A new batch restarts the clock used by commitBatch.
        if (batch_) return true;
        batch_ = std::make_unique<Transaction>(db_);
        if (!batch_->ok()) {
            batch_.reset();
            return false;
        }
        clock_.start();
        return true;
    }

    // Stores the compressed pages that are ready, waiting while more than keep are queued.
    void writeDeferred(size_t keep) {
        // Stores in queue order and stops at the first unfinished compression, unless the queue is
        // longer than keep, in which case it waits for it.
        while (!deferred_.empty() && (deferred_.size() > keep || deferred_.front().stored.isFinished())) {
            const int i = deferred_.front().index;
            const QByteArray stored = deferred_.front().stored.result();
            deferred_.pop_front();
            if (openBatch() && WriteStoredDocument(db_, ids_[size_t(i)], stored))
                batchFilled_.push_back(i);
            else
                fail(contents_->entries[i].caption);
        }
    }

    void commitBatch(bool force) {
        if (!batch_ && deferred_.empty()) return;
        // Without force, a batch commits only after 200 ms or 200 made or filled entries.
        if (!force && batch_ && clock_.elapsed() < 200 && batchMade_.size() + batchFilled_.size() < 200) return;
        // Pages waiting for their compression may point at pictures of this batch: they go in with it.
        writeDeferred(0);
        if (!batch_) return;
        const bool ok = batch_->commit();
        batch_.reset();
        if (ok) {
            // Pictures of this batch become visible to later batches only once their attachments
            // are committed.
            for (auto it = batchCaptured_.cbegin(); it != batchCaptured_.cend(); ++it)
                captured_.insert(it.key(), it.value());
        } else {
            // Nodes of a failed batch are forgotten: they leave the report's node list, and their
            // entries are reported as failed.
            for (int i : batchMade_) {
                r_.nodeIds.removeAll(ids_[size_t(i)]);
                ids_[size_t(i)].clear();
                fail(contents_->entries[i].caption);
            }
            for (int i : batchFilled_)
                fail(contents_->entries[i].caption);
        }
        batchMade_.clear();
        batchFilled_.clear();
        batchCaptured_.clear();
    }

    bool cancelled() {
        // Once set, the cancel sticks for the rest of the run.
        if (o_.cancel && o_.cancel->load()) r_.cancelled = true;
        return r_.cancelled;
    }

    void fail(const QString& caption) {
        QString text = GetString(41350);
        r_.failures << text.replace(QStringLiteral("%s"), caption);
    }

    // Inserts with the shared empty page. On a sibling clash it retries up to 100 times with "_"
    // and a random number from 0 to 9999 added to the caption. Any other error gives an empty id.
    QString insert(const QString& parent, const QString& caption, const QString& actor) {
        Tinfoproperty rec;
        rec.caption = caption;
        rec.actor = actor;
        rec.created = rec.modified = QDateTime::currentDateTime();
        rec.storedContent = defaultContent_;
        const QString clash = GetString(40434);
        // No savepoint of its own: InsertNode has one, and each round trip counts on a server.
        // Below a node this run made nobody else adds: its children are counted here instead of asked
        // for; the target may have other writers and is asked each time.
        const auto own = sortOfOwn_.find(parent);
        // The first child of a node made by this run gets 1, then 2, and so on. Below the target,
        // the highest number in the database plus one is used.
        rec.sortNumber = own != sortOfOwn_.end() ? ++own.value() : MaxSortNumber(db_, parent) + 1;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString id = InsertNode(db_, rec, parent, SiblingCheck::RefuseClash);
            if (!id.isEmpty()) {
                lastCaption_ = rec.caption;
                // A new node starts with no children in the sort count.
                sortOfOwn_.insert(id, 0);
                return id;
            }
            if (db_.lastError() != clash) return {};
            rec.caption = caption + u'_' + QString::number(QRandomGenerator::global()->bounded(10000));
        }
        return {};
    }

    // offset and length cover the attribute's original value text in the source; gumbo's
    // original_value includes any quotes. The whole span is replaced.
    struct Splice {
        qsizetype offset, length;
        QString value;      // written as it stands, or
        QString pictureKey; // the captured picture's attachment reference
    };

    struct PreparedPage {
        bool ok = false;
        QByteArray source;           // the page as UTF-8, as the parser saw it
        std::vector<Splice> splices; // links with their new value; pictures by path
        QStringList notes;
    };

    // Worker thread: reads only the page and this run's tables, which no longer change.
    PreparedPage prepare(int index) const {
        // No cancel check here: the page at hand is stored whole, a cancel ends the run after it.
        PreparedPage p;
        // A page that cannot be read within maxPageBytes, decoded or parsed gives ok false, and
        // fill then reports the entry as failed.
        const QString& page = pages_[size_t(index)];
        QByteArray bytes;
        if (!readRegular(page, o_.maxPageBytes, bytes)) return p;
        QString error;
        const auto text = decodeDocumentBytes(bytes, {}, &error);
        if (!text) return p;
        // The tree's UTF-8 source is the text the offsets refer to.
        const HtmlTree tree(text->toUtf8());
        if (!tree.ok()) return p;
        const QByteArray& src = tree.source();
        const QString pageDir = QFileInfo(page).absolutePath();
        ForEachElement(tree.root(), [&](const GumboElement& e) {
            // Links use href. For other elements, PictureAttribute names the attribute, and null
            // skips the element.
            const char* name = e.tag == GUMBO_TAG_A ? "href" : PictureAttribute(e.tag);
            if (!name) return;
            const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
            if (!a || !a->original_value.data || a->original_value.length == 0) return;
            const char* at = a->original_value.data;
            // Only an attribute whose original text lies inside the source bytes can be replaced
            // by offset.
            if (at < src.constData() || at + a->original_value.length > src.constData() + src.size()) return;
            const QString value = QString::fromUtf8(a->value).trimmed();
            QString why;
            const QString path = localPath(value, pageDir, &why);
            // The note names the page by its path inside the work folder.
            if (!why.isEmpty()) p.notes << QStringLiteral("%1: %2 (%3)").arg(page.mid(work_.size() + 1), value, why);
            if (path.isEmpty()) return;
            Splice s{qsizetype(at - src.constData()), qsizetype(a->original_value.length), {}, {}};
            if (e.tag == GUMBO_TAG_A) {
                const auto target = byPage_.constFind(path);
                if (target == byPage_.constEnd()) return; // a file that is no page stays as written
                const qsizetype hash = value.indexOf(u'#');
                // For a page at depth 2 linking to "Guide/Step%201#x", this gives
                // "../../Guide/Step%201.htm#x".
                s.value = QStringLiteral("../").repeated(depth_[size_t(index)]) + names_[size_t(*target)] +
                          QStringLiteral(".htm") + (hash >= 0 ? value.mid(hash) : QString());
            } else {
                // The picture's new reference is chosen in fill, on the writing thread.
                s.pictureKey = path;
            }
            p.splices.push_back(s);
        });
        p.source = src;
        p.ok = true;
        return p;
    }

    // Writes the page with its new pictures in one transaction. A page that brings no new picture
    // writes nothing here: its spliced text comes back in deferred, to be compressed on a worker and
    // stored by writeDeferred.
    bool fill(int index, PreparedPage& prepared, QString* deferred) {
        if (!prepared.ok) return false;
        const QByteArray& src = prepared.source;
        std::vector<Splice> splices;
        splices.reserve(prepared.splices.size());
        QHash<QString, QByteArray> pictures; // new ones of this page: path -> bytes
        for (Splice& s : prepared.splices) {
            const QString& path = s.pictureKey;
            // A picture is read only if it is not already stored in a committed batch, the current
            // batch or this page. A picture that cannot be read loses its splice, so the page
            // keeps the original attribute.
            if (!path.isEmpty() && !captured_.contains(path) && !batchCaptured_.contains(path) &&
                !pictures.contains(path)) {
                // Only a regular file inside the work folder, reached without links.
                const QString real = QFileInfo(path).canonicalFilePath();
                QByteArray data;
                if (real.isEmpty() || !real.startsWith(workReal_ + u'/') || !readRegular(real, o_.maxPageBytes, data))
                    continue;
                pictures.insert(path, data);
            }
            splices.push_back(std::move(s));
        }
        // Without new pictures, no transaction is opened here; the text goes back to run for
        // deferred storage.
        const bool later = pictures.isEmpty();
        std::optional<Transaction> tx;
        if (!later) {
            tx.emplace(db_);
            if (!tx->ok()) return false;
        }
        QHash<QString, QString> stored;
        QSet<QString> names;
        for (auto it = pictures.cbegin(); it != pictures.cend(); ++it) {
            // File names are cut to 120 characters and made safe. Names repeated within the page,
            // compared case-folded, get " (2)", " (3)" and so on before the extension.
            QString fileName = SafeAttachmentFileName(QFileInfo(it.key()).fileName().left(120));
            const qsizetype dot = fileName.lastIndexOf(u'.');
            const QString stem = dot > 0 ? fileName.left(dot) : fileName, ext = dot > 0 ? fileName.mid(dot) : QString();
            for (int n = 2; names.contains(fileName.toCaseFolded()); ++n)
                fileName = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
            names.insert(fileName.toCaseFolded());
            const QString id = InsertNewAttachment(db_, it.value(), ids_[size_t(index)], fileName);
            // Returning here without commit discards this page's attachments.
            if (id.isEmpty()) return false;
            stored.insert(it.key(), QString::fromUtf16(kCidPrefix) + id);
        }
        // Sorted by offset. Any splice that overlaps the previous one is skipped in the loop
        // below.
        std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
        QByteArray out;
        out.reserve(src.size() + 64 * qsizetype(splices.size()));
        qsizetype at = 0;
        for (const Splice& s : splices) {
            if (s.offset < at) continue;
            const QString value =
                s.pictureKey.isEmpty()
                    ? s.value
                    : captured_.value(s.pictureKey, batchCaptured_.value(s.pictureKey, stored.value(s.pictureKey)));
            out.append(src.constData() + at, s.offset - at);
            out += '"' + attributeEscaped(value).toUtf8() + '"';
            at = s.offset + s.length;
        }
        out.append(src.constData() + at, src.size() - at);
        if (later) {
            *deferred = QString::fromUtf8(out);
            return true;
        }
        // The page's pictures are offered to later pages only after its own transaction has
        // committed.
        if (!WriteDocumentText(db_, ids_[size_t(index)], QString::fromUtf8(out)) || !tx->commit()) return false;
        // A picture shared by later pages points at the first page's attachment.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            batchCaptured_.insert(it.key(), it.value());
        return true;
    }

public:
    // Set by ImportChm before run, as the canonical work folder path that fill compares against.
    QString workReal_;

private:
    Database& db_;
    QString work_;
    const ChmImportOptions& o_;
    ChmImportReport& r_;
    // All four vectors are indexed by contents entry. An empty id means the entry failed or was
    // dropped, and an empty page means it has nothing to fill.
    std::vector<QString> ids_, names_, pages_;
    std::vector<int> depth_;
    QHash<QString, int> byPage_;
    QHash<QString, QString> captured_, batchCaptured_;
    std::unique_ptr<Transaction> batch_;
    QElapsedTimer clock_;
    std::vector<int> batchMade_, batchFilled_;
    const HhcContents* contents_ = nullptr;
    QString lastCaption_;
    QByteArray defaultContent_;
    struct DeferredPage {
        int index;
        QFuture<QByteArray> stored;
    };
    std::deque<DeferredPage> deferred_;
    QHash<QString, int> sortOfOwn_; // nodes made by this run: the last sort number given below each
};

} // namespace

// Checks the target node (unless "0"), the file and a work folder, then unpacks, finds and parses
// the contents, and runs the import. Each early return fills only the matching field of the
// report.
ChmImportReport ImportChm(Database& db, const QString& chmFile, const ChmImportOptions& options) {
    ChmImportReport r;
    if (options.parentId != u"0" && GetChildPath(db, options.parentId).isEmpty()) {
        r.error = QStringLiteral("no node %1").arg(options.parentId);
        return r;
    }
    if (!QFileInfo(chmFile).isFile()) {
        r.error = QStringLiteral("no such file: %1").arg(chmFile);
        return r;
    }
    const TempSubfolder folder(QStringLiteral("chm-"));
    if (!folder.isValid()) {
        r.error = QStringLiteral("cannot make a work folder");
        return r;
    }
    const QString& work = folder.path();
    if (options.progress) options.progress(ChmPhase::Decompile, 0, 0, {});
    const ChmUnpackResult unpacked = UnpackChm(chmFile, work, options.limits, options.cancel, options.helper);
    r.dropped = unpacked.dropped;
    if (unpacked.cancelled) {
        r.cancelled = r.cancelledUnpacking = true;
        return r;
    }
    if (!unpacked.ok) {
        r.error = unpacked.error;
        return r;
    }
    // Only the top level of the work folder is searched, and the first name in case-insensitive
    // order is used.
    QStringList hhc = QDir(work).entryList({QStringLiteral("*.hhc")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (hhc.isEmpty()) {
        r.noContents = true;
        return r;
    }
    QByteArray bytes;
    // The contents file is read up to 16 MiB; a larger or unreadable file counts as no contents.
    if (!readRegular(work + u'/' + hhc.first(), 16LL * 1024 * 1024, bytes)) {
        r.noContents = true;
        return r;
    }
    if (options.progress) options.progress(ChmPhase::Analyse, 0, 0, {});
    const HhcContents contents = ParseHhc(bytes, options.cancel);
    if (contents.cancelled) {
        r.cancelled = true;
        return r;
    }
    // A damaged file can unpack into a contents file that names nothing: said, not a silent success.
    if (contents.entries.isEmpty()) {
        r.noContents = true;
        return r;
    }
    ChmRun run(db, work, options, r);
    // The canonical path is needed because fill compares resolved picture paths against it.
    run.workReal_ = QFileInfo(work).canonicalFilePath();
    run.run(contents);
    return r;
}

} // namespace zel
