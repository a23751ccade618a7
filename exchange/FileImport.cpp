/*
 * Imports files and folders into the node tree as documents. addPath and addScanned turn the
 * inputs into one flat list of jobs (folders, files and skipped entries) in depth-first order,
 * each child pointing back to its folder's job by index. run() first converts word files in one
 * go, then reads and prepares file contents on a thread pool a bounded window ahead, while the
 * calling thread stores the jobs strictly in list order inside batch transactions that are
 * committed by count or by age. Local pictures named by pages become attachments, reused across
 * the run by real path once their batch is committed. ReimportIntoNode writes one page or text
 * file back into an existing node, reusing the attachments an export wrote.
 */
#include "exchange/FileImport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/Strings.h"
#include "editor/LinkUrl.h"
#include "exchange/ClipboardHtml.h"
#include "exchange/PageResources.h"
#include "mail/HtmlTree.h"
#include "mail/TMimeDecorder.h"
#include "platform/CodePage.h"
#include "platform/Database.h"
#include "platform/RegularFile.h"
#include "platform/TempFolder.h"
#include "store/Content.h"
#include "store/Nodes.h"

namespace zel {

namespace {

// The parent id used when the options name none. maybeCommit never refreshes it, and it is passed
// as the attachment folder to IsAttachmentNameTaken.
const QString kTop = QStringLiteral("0");

// Each CR and LF becomes one blank, so a caption stays on one line: "a\r\nb" gives "a  b" with two
// blanks.
QString lineBreaksAsBlanks(QString text) {
    for (QChar& c : text)
        if (c == u'\r' || c == u'\n') c = u' ';
    return text;
}

// The appended slash keeps a sibling with a longer name out: "/data/abc" is not inside "/data/ab".
// A root of "/" holds every path.
bool inside(const QString& real, const QString& root) {
    return real == root || real.startsWith(root == QStringLiteral("/") ? root : root + u'/');
}

// ok is false when the stat call failed, and mode is 0 then.
struct StatInfo {
    bool ok = false;
    mode_t mode = 0;
};

// follow picks stat over lstat. Every call here passes false, so a link is described by its own
// entry, not by its target.
StatInfo statOf(const QString& path, bool follow) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    const int rc = follow ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    return {rc == 0, rc == 0 ? st.st_mode : mode_t(0)};
}

// --- Scan ----------------------------------------------------------------------------------------

class Scanner {
public:
    // root is the canonical folder that every followed link must stay inside. Results and skipped
    // entries go straight into r.
    Scanner(const QString& root, const ScanOptions& o, ScanResult& r) : root_(root), o_(o), r_(r) {}

    // folder is the path as the user sees it and real is its canonical path. The visited set is
    // keyed by real path, so a link back to an ancestor, or a second link to a folder already
    // scanned, yields nothing. A folder past maxDepth also yields nothing, and the caller drops it
    // because it has no children.
    QList<ScanItem> scan(const QString& folder, const QString& real, int depth) {
        QList<ScanItem> items;
        if (depth > o_.maxDepth || visited_.contains(real)) return items;
        visited_.insert(real);
        // Hidden and system entries are listed too. Hidden folders are dropped below, but hidden
        // files of a wanted type are kept.
        QStringList names =
            QDir(real).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        // Code point order: the same on every machine and file system.
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            // A cancel returns what was gathered so far, and the flag in the result tells the
            // caller.
            if (cancelled()) return items;
            // Every name counts toward maxEntries over the whole scan, unwanted ones included, and
            // it is counted before it is examined.
            if (++entries_ > o_.maxEntries) return items;
            const QString path = folder + u'/' + name;
            const QString inReal = real + u'/' + name;
            if (o_.visiting) o_.visiting(path);
            // lstat describes the entry itself, so a link is recognised as a link here.
            const StatInfo own = statOf(inReal, false);
            if (!own.ok) continue;
            QString target = inReal;
            StatInfo st = own;
            const bool link = S_ISLNK(own.mode);
            const ImportType type = ImportTypeOf(name);
            const bool wanted = o_.types.contains(type);
            // A broken link has an empty canonical path. A link that ends outside root is reported
            // only when its own name has a wanted type; any other such link is dropped silently.
            if (link) {
                target = QFileInfo(inReal).canonicalFilePath();
                if (target.isEmpty() || !inside(target, root_)) {
                    if (wanted) r_.skipped.push_back({path, QStringLiteral("a link that leads out of the folder")});
                    continue;
                }
                // The canonical target contains no links, so lstat on it describes the file or
                // folder itself.
                st = statOf(target, false);
            }
            // A folder item records the canonical target as its real path, and it is kept only
            // when something below it is wanted, so empty branches never reach the import.
            if (S_ISDIR(st.mode)) {
                if (name.startsWith(u'.') || !o_.subfolders) continue;
                ScanItem item{path, target, name, true, scan(path, target, depth + 1)};
                if (!item.children.isEmpty()) items.push_back(std::move(item));
            } else if (wanted) {
                // Devices, pipes and sockets of a wanted type are listed as skipped, never
                // imported.
                if (S_ISREG(st.mode))
                    items.push_back({path, target, name, false, {}});
                else
                    r_.skipped.push_back({path, QStringLiteral("not a regular file")});
            }
        }
        return items;
    }

    // Sets the result's cancelled flag the first time the shared flag is seen set.
    bool cancelled() const {
        if (o_.cancel && o_.cancel->load()) {
            r_.cancelled = true;
            return true;
        }
        return false;
    }

private:
    QString root_;
    const ScanOptions& o_;
    ScanResult& r_;
    QSet<QString> visited_;
    int entries_ = 0;
};

// --- Preparing one file (worker threads) ---------------------------------------------------------

struct Resource {
    // The canonical path of the picture, which also merges references to one file into one
    // attachment.
    QString key; // the real path
    QString fileName;
    QByteArray data;
};

// A byte range in Prepared::source that is replaced as a whole by a quoted reference to the
// attachment made for resources[resource].
struct Splice {
    qsizetype offset = 0, length = 0;
    int resource = 0;
};

// On success exactly one of raw, stored or source carries the content. An error leaves the other
// fields unused.
struct Prepared {
    QString error;
    QByteArray raw;    // a message, for the mail conversion
    QByteArray stored; // final content in the stored form, when nothing is to be captured
    QByteArray source; // UTF-8 page whose splices take attachment references
    std::vector<Splice> splices;
    QList<Resource> resources;
    QStringList notes;
};

// realPath is where the bytes are read from (for a converted word file, the converted page). root
// bounds which local files a page may pull in. message is the reason shown for a Skip job.
struct Job {
    enum Kind { Folder, File, Skip } kind = File;
    QString path, realPath, name, root, message;
    ImportType type = ImportType::None;
    int parentJob = -1; // the folder job this one goes under; -1: the run's parent
    int mergeJob = -1;  // the folder job whose node takes this file's content
};

// As QString::toHtmlEscaped, appended to out: no second copy of a long text.
void appendHtmlEscaped(QString& out, const QString& text) {
    // Copies the unchanged runs between escapable characters in one piece each: "a<b" gives "a",
    // "&lt;", "b". Surrogate pairs pass through untouched, since none of the four characters is a
    // surrogate.
    const auto* d = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        QStringView entity;
        switch (d[i]) {
        case u'<':
            entity = u"&lt;";
            break;
        case u'>':
            entity = u"&gt;";
            break;
        case u'&':
            entity = u"&amp;";
            break;
        case u'"':
            entity = u"&quot;";
            break;
        default:
            continue;
        }
        out.append(QStringView(d + run, i - run));
        out.append(entity);
        run = i + 1;
    }
    out.append(QStringView(d + run, n - run));
}

// Wraps a body in a page that declares UTF-8, matching the form the bodies are built in here.
QString pageAround(const QString& body) {
    return QStringLiteral(
               "<html><head><META http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head><body>") +
           body + QStringLiteral("</body></html>");
}

// A reference of a page to a local file, or why it is left as written (empty key).
struct LocalReference {
    // key and data are set only when the file was read. why is empty when the reference is left
    // alone without a note.
    QString key, fileName, why;
    QByteArray data;
};

// Both slashes and backslashes count as absolute, so UNC and root-relative paths are refused
// before the scheme is looked at.
LocalReference localReference(const QString& value, const QString& fileDir, const QString& root, qint64 maxBytes) {
    LocalReference r;
    if (value.startsWith(QStringLiteral("//")) || value.startsWith(QStringLiteral("\\\\")) || value.startsWith(u'/') ||
        value.startsWith(u'\\')) {
        r.why = QStringLiteral("an absolute path");
        return r;
    }
    const QString scheme = ReferenceScheme(value);
    // A one-letter scheme is a drive letter such as "C:", so it is refused as an absolute path and
    // not taken for an address.
    if (scheme.size() == 1) {
        r.why = QStringLiteral("an absolute path");
        return r;
    }
    if (scheme == QStringLiteral("file")) {
        r.why = QStringLiteral("a file: address");
        return r;
    }
    if (!scheme.isEmpty()) return r; // web, data and link addresses stay silently
    QString rel = value;
    // The earlier of "?" and "#", or -1 when neither occurs: "img/a.png?x=1#t" is cut to
    // "img/a.png".
    const qsizetype cut = [&] {
        const qsizetype q = rel.indexOf(u'?'), h = rel.indexOf(u'#');
        return q < 0 ? h : (h < 0 ? q : std::min(q, h));
    }();
    if (cut >= 0) rel.truncate(cut);
    rel.replace(u'\\', u'/');
    // Decoding happens after the cut, so an encoded "%23" stays part of the name instead of
    // starting a fragment: "a%20b.png" becomes "a b.png".
    rel = QUrl::fromPercentEncoding(rel.toUtf8());
    // A reference that was only a query or a fragment, such as "#top", is left as written without
    // a note.
    if (rel.isEmpty()) return r;
    // The canonical path needs the file to exist and resolves every link, so the inside check
    // below judges where the file really is.
    const QString real = QFileInfo(QDir::cleanPath(fileDir + u'/' + rel)).canonicalFilePath();
    if (real.isEmpty()) {
        r.why = QStringLiteral("not found");
        return r;
    }
    if (!inside(real, root)) {
        r.why = QStringLiteral("outside the import folder");
        return r;
    }
    QString error;
    if (!ReadRegularFile(real, maxBytes, r.data, error)) {
        r.why = error;
        return r;
    }
    r.key = real;
    // The name is cut to 120 characters before it is made safe, which bounds the attachment name
    // even for very long file names.
    r.fileName = SafeAttachmentFileName(QFileInfo(real).fileName().left(120));
    return r;
}

// Every picture reference naming a local file inside the job's root becomes a splice, and a file
// named several times gets one resource with several splices. Without any such file the parsed
// source is stored as it is. Otherwise it is kept as source until the attachment ids are known.
Prepared prepareHtml(const QString& text, const Job& job, qint64 maxBytes) {
    Prepared p;
    const QByteArray utf8 = text.toUtf8();
    // Most pages show no picture: they need no parse, only the flattening every parsed page gets.
    if (!MayNamePicture(utf8)) {
        p.stored = StoredContent(QString::fromUtf8(FlattenDeepHtml(utf8)));
        return p;
    }
    const HtmlTree tree(utf8);
    if (!tree.ok()) {
        p.error = QStringLiteral("the page cannot be parsed");
        return p;
    }
    const QString fileDir = QFileInfo(job.realPath).absolutePath();
    QHash<QString, int> byKey;
    const QByteArray& src = tree.source();
    ForEachPictureReference(
        tree.root(), [&](const GumboElement&, const GumboAttribute& attribute, const QString& value) {
            const GumboAttribute* a = &attribute;
            const char* at = a->original_value.data;
            // Offsets are taken from pointers into the parsed source, so a value that does not lie
            // wholly inside that buffer cannot be spliced and stays as written.
            if (!at || a->original_value.length == 0 || at < src.constData() ||
                at + a->original_value.length > src.constData() + src.size())
                return;
            LocalReference ref = localReference(value, fileDir, job.root, maxBytes);
            if (ref.key.isEmpty()) {
                // Only references refused for a reason are noted; web and data addresses leave no
                // note.
                if (!ref.why.isEmpty()) p.notes << QStringLiteral("%1: %2 (%3)").arg(job.path, value, ref.why);
                return;
            }
            int index = byKey.value(ref.key, -1);
            if (index < 0) {
                index = int(p.resources.size());
                byKey.insert(ref.key, index);
                p.resources.push_back({ref.key, ref.fileName, std::move(ref.data)});
            }
            p.splices.push_back({qsizetype(at - src.constData()), qsizetype(a->original_value.length), index});
        });
    if (p.resources.isEmpty())
        p.stored = StoredContent(QString::fromUtf8(src));
    else
        p.source = src;
    return p;
}

// Reads the file within maxBytes, then shapes it by type: a message keeps its raw bytes, a page or
// text is decoded, a picture becomes a one-picture page, and "other" types store only an empty
// page. Doc jobs reach here only after conversion has turned them into Html.
Prepared prepare(const Job& job, qint64 maxBytes) {
    Prepared p;
    QByteArray bytes;
    if (!ReadRegularFile(job.realPath, maxBytes, bytes, p.error)) return p;
    switch (job.type) {
    case ImportType::Mht:
        p.raw = std::move(bytes);
        return p;
    case ImportType::Html:
    case ImportType::Txt: {
        QString error;
        auto text = decodeDocumentBytes(bytes, {}, &error);
        bytes = QByteArray(); // a file may be tens of megabytes: one form of it at a time
        if (!text) {
            p.error = error;
            return p;
        }
        if (job.type == ImportType::Html) return prepareHtml(*text, job, maxBytes);
        // In <pre> and escaped: "</xmp" or any markup in the text stays text.
        QString page = pageAround(QStringLiteral("<pre>%1</pre>"));
        const qsizetype hole = page.indexOf(QStringLiteral("%1"));
        QString body;
        body.reserve(page.size() + text->size() + text->size() / 8);
        body.append(QStringView(page).left(hole));
        appendHtmlEscaped(body, *text);
        // The decoded text and the template are dropped as soon as they are copied, so only the
        // finished body stays in memory.
        text.reset();
        body.append(QStringView(page).mid(hole + 2));
        page = QString();
        p.stored = StoredContent(body);
        return p;
    }
    case ImportType::Pic: {
        const QByteArray head = "<html><body><P align=center><img src=";
        p.source = head + "\"\"></P></body></html>";
        // The splice covers the two quote marks of the empty src right after head, so the
        // picture's attachment reference takes their place.
        p.splices.push_back({head.size(), 2, 0});
        p.resources.push_back({job.realPath, SafeAttachmentFileName(job.name.left(120)), std::move(bytes)});
        return p;
    }
    case ImportType::Other:
        p.stored = StoredContent(pageAround({}));
        return p;
    default:
        p.error = QStringLiteral("not a type that is imported");
        return p;
    }
}

// Splices are applied in source order, and one that starts inside the previous one's range is
// skipped. ids is indexed by resource, so a splice with resource 1 takes ids[1]. Bytes between
// splices are copied unchanged.
QString withReferences(const Prepared& p, const QStringList& ids) {
    QByteArray out;
    out.reserve(p.source.size() + 64 * qsizetype(p.splices.size()));
    std::vector<Splice> splices = p.splices;
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
    qsizetype at = 0;
    for (const Splice& s : splices) {
        if (s.offset < at) continue;
        out.append(p.source.constData() + at, s.offset - at);
        out += '"' + (QString::fromUtf16(kCidPrefix) + ids.at(s.resource)).toUtf8() + '"';
        at = s.offset + s.length;
    }
    out.append(p.source.constData() + at, p.source.size() - at);
    return QString::fromUtf8(out);
}

// --- The run -------------------------------------------------------------------------------------

class Run {
public:
    // Only references to the options are kept, so they must outlive the run.
    Run(Database& db, const ImportOptions& o) : db_(db), o_(o) {}

    // A folder is scanned with the run's types and subfolder setting. A single file gets its own
    // folder as root, so its page may pull in pictures only from that folder and below. Its type
    // comes from the name as given, even when the given path is a link to a differently named
    // file.
    void addPath(const QString& given) {
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QString real = QFileInfo(path).canonicalFilePath();
        if (real.isEmpty()) {
            skip(given, QStringLiteral("no such file or folder"));
            return;
        }
        const StatInfo st = statOf(real, false);
        if (S_ISDIR(st.mode)) {
            ScanOptions so;
            so.types = o_.types;
            so.subfolders = o_.subfolders;
            so.cancel = o_.cancel;
            addScanned(path, ScanFolder(path, so));
            return;
        }
        const ImportType type = ImportTypeOf(given);
        if (!o_.types.contains(type)) {
            skip(given, QStringLiteral("not a type that is imported"));
            return;
        }
        if (!S_ISREG(st.mode)) {
            skip(given, QStringLiteral("not a regular file"));
            return;
        }
        Job j;
        j.path = given;
        j.realPath = real;
        j.name = QFileInfo(real).fileName();
        j.root = QFileInfo(real).absolutePath();
        j.type = type;
        jobs_.push_back(j);
    }

    // The entries of a scan of the folder path (as ScanFolder made them, perhaps fewer).
    void addScanned(const QString& given, const ScanResult& sr) {
        // The folder's canonical path becomes the root of every job below it, confining picture
        // references to the import folder.
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QString real = QFileInfo(path).canonicalFilePath();
        if (real.isEmpty()) {
            skip(given, QStringLiteral("no such file or folder"));
            return;
        }
        // A skipped entry is listed where its name puts it among the files of its folder.
        QHash<QString, QList<ScanSkip>> skips;
        for (const ScanSkip& s : sr.skipped)
            skips[QFileInfo(s.path).path()].push_back(s);
        addLevel(sr.items, real, -1, path, skips);
        // Those whose folder held nothing else to import.
        for (const QList<ScanSkip>& left : std::as_const(skips))
            for (const ScanSkip& s : left)
                skip(s.path, s.message);
    }

    // Jobs are stored strictly in list order, so a folder's node always exists, or has failed,
    // before the files under it. Up to max(2, four per thread) preparations run ahead: with 4
    // threads, 16 jobs. Folder, skip and unconverted Doc jobs get empty futures so the queue stays
    // aligned with the job index.
    ImportReport run() {
        // Skip rows count as files here, so progress reaches files_ when every row has been
        // written.
        files_ = int(std::count_if(jobs_.begin(), jobs_.end(), [](const Job& j) { return j.kind != Job::Folder; }));
        nodes_.resize(jobs_.size());
        convertWordFiles();
        QThreadPool pool;
        if (o_.workers > 0) pool.setMaxThreadCount(o_.workers);
        const size_t ahead = size_t(std::max(2, pool.maxThreadCount() * 4));
        std::deque<QFuture<Prepared>> pending;
        size_t submitted = 0;
        const qint64 maxBytes = o_.maxFileBytes;
        for (size_t i = 0; i < jobs_.size(); ++i) {
            while (submitted < jobs_.size() && submitted < i + ahead) {
                const Job& j = jobs_[submitted++];
                // The worker holds a reference into jobs_, which is not resized while the run goes
                // on.
                if (j.kind == Job::File && j.type != ImportType::Doc)
                    pending.push_back(QtConcurrent::run(&pool, [&j, maxBytes] { return prepare(j, maxBytes); }));
                else
                    pending.push_back(QFuture<Prepared>());
            }
            // Breaking here leaves the remaining futures queued. They are awaited below because
            // the workers still read jobs_.
            if (cancelled()) break;
            QFuture<Prepared> f = std::move(pending.front());
            pending.pop_front();
            const Job& job = jobs_[i];
            if (o_.progress && job.kind != Job::Folder) o_.progress(done_, files_, job.path);
            if (job.kind == Job::Folder) {
                folder(int(i));
            } else if (job.kind == Job::Skip) {
                row(job.path, false, {}, job.message);
            } else if (job.type == ImportType::Doc) {
                // Word files left as Doc mean that no converter was found. Each gets its own row
                // with the warning text already reported once.
                row(job.path, false, {}, GetString(40547));
            } else {
                // Waits for the worker if it has not finished yet. Notes are collected in job
                // order, whichever worker finished first.
                Prepared p = f.result();
                report_.notes << p.notes;
                file(int(i), p);
            }
            if (job.kind != Job::Folder) ++done_;
            // Called after every job, so a batch closes promptly by count, by age or on cancel.
            maybeCommit(false);
        }
        for (QFuture<Prepared>& f : pending)
            if (f.isValid()) f.waitForFinished();
        maybeCommit(true);
        if (o_.progress) o_.progress(done_, files_, {});
        return report_;
    }

    ImportReport& report() { return report_; }

private:
    // Word and rich-text files become web pages in a private folder, all in one go before the run:
    // the converter takes seconds to start and many files per start. A converted file is then
    // imported as a page whose pictures are the files the converter wrote beside it.
    void convertWordFiles() {
        // All word jobs are converted in one call, and the outputs come back in the order of the
        // inputs: input k is job of[k]. A job that converts becomes an Html job whose root is the
        // output folder, so its page may only pull in files the converter wrote.
        std::vector<size_t> docs;
        for (size_t i = 0; i < jobs_.size(); ++i)
            if (jobs_[i].kind == Job::File && jobs_[i].type == ImportType::Doc) docs.push_back(i);
        if (docs.empty()) return;
        if (!OfficeAvailable(o_.office.program)) {
            // Said once; each file keeps its own line.
            report_.warnings << GetString(40547);
            return;
        }
        words_ = std::make_unique<TempSubfolder>(QStringLiteral("words-"));
        // The canonical path is used because the converted pages later serve as roots for the
        // inside checks, which compare canonical paths.
        const QString folder = words_->isValid() ? QFileInfo(words_->path()).canonicalFilePath() : QString();
        const QString in = folder + QStringLiteral("/in"), out = folder + QStringLiteral("/out");
        if (folder.isEmpty() || !QDir().mkdir(in) || !QDir().mkdir(out)) {
            for (const size_t i : docs)
                failDoc(i, QStringLiteral("no private folder for the conversion"));
            return;
        }
        // Copies under numbered names: the converter never sees the user's path (a name like "-x.doc"),
        // and two "a.doc" of different folders do not meet in its output.
        QStringList inputs;
        std::vector<size_t> of;
        for (const size_t i : docs) {
            QByteArray bytes;
            QString error;
            // Copies are numbered by their place in inputs before the push, keeping only the
            // lowercased suffix: the first copy of "Report.DOC" becomes "in/0.doc".
            const QString copy =
                in + QStringLiteral("/%1.%2").arg(of.size()).arg(QFileInfo(jobs_[i].name).suffix().toLower());
            QFile f(copy);
            if (!ReadRegularFile(jobs_[i].realPath, o_.maxFileBytes, bytes, error)) {
                failDoc(i, error);
                continue;
            }
            // NewOnly makes the open fail on an existing file, and a short write or a failed flush
            // counts as a failure too.
            if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
                failDoc(i, f.errorString());
                continue;
            }
            inputs << copy;
            of.push_back(i);
        }
        OfficeOptions oo = o_.office;
        // The run's cancel flag applies when the office options bring none of their own.
        if (!oo.cancel) oo.cancel = o_.cancel;
        const OfficeResult r = ConvertWithOffice(inputs, out, OfficeTarget::Html, oo);
        for (size_t k = 0; k < of.size(); ++k) {
            Job& j = jobs_[of[k]];
            if (r.outputs.at(qsizetype(k)).isEmpty()) {
                failDoc(of[k], r.cancelled
                                   ? QStringLiteral("cancelled")
                                   : QStringLiteral("the converter made no page of it") +
                                         (r.error.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.error)));
                continue;
            }
            // The converted page loses the word processor's own markup before it is read as a page.
            if (!CleanWordHtmlFile(r.outputs.at(qsizetype(k)))) {
                failDoc(of[k], QStringLiteral("the converted page could not be cleaned"));
                continue;
            }
            j.type = ImportType::Html;
            j.realPath = r.outputs.at(qsizetype(k));
            j.root = out;
        }
    }

    // The job keeps its place in the list, so its failure row appears where the file would have
    // been.
    void failDoc(size_t i, const QString& message) {
        jobs_[i].kind = Job::Skip;
        jobs_[i].message = message;
    }

    // The skip is appended at the current end, so it is reported in list order with the jobs
    // around it.
    void skip(const QString& path, const QString& message) {
        Job j;
        j.kind = Job::Skip;
        j.path = path;
        j.message = message;
        jobs_.push_back(j);
    }

    void addLevel(const QList<ScanItem>& items, const QString& root, int parentJob, const QString& folderPath,
                  QHash<QString, QList<ScanSkip>>& skips) {
        // A file merges into a folder only when the folder comes first in sorted order. With
        // "Notes/", "Notes.htm" and "Notes.txt", Notes.htm fills the folder's node and Notes.txt
        // becomes a node of its own. A file "Notes.htm" next to a folder "notes" sorts first and
        // does not merge.
        QHash<QString, int> folders; // case-folded name -> job, until a file merges into it
        QList<ScanSkip> here = skips.take(folderPath);
        qsizetype nextSkip = 0;
        // Emits this folder's skipped entries whose names sort before name, by the same code point
        // order as the scan. A null name flushes the rest.
        const auto skipsBefore = [&](const QString& name) {
            while (nextSkip < here.size() && (name.isNull() || QFileInfo(here[nextSkip].path).fileName() < name)) {
                skip(here[nextSkip].path, here[nextSkip].message);
                ++nextSkip;
            }
        };
        for (const ScanItem& item : items) {
            skipsBefore(item.name);
            Job j;
            j.path = item.path;
            j.realPath = item.realPath;
            j.name = item.name;
            j.root = root;
            j.parentJob = parentJob;
            if (item.folder) {
                j.kind = Job::Folder;
                // The folder's job comes before its children, so every parentJob index is lower
                // than the index of the jobs under it.
                const int index = int(jobs_.size());
                jobs_.push_back(j);
                folders.insert(item.name.toCaseFolded(), index);
                addLevel(item.children, root, index, item.path, skips);
                continue;
            }
            j.type = ImportTypeOf(item.name);
            // Only the first file by name becomes a same-named folder's page.
            if (j.type != ImportType::Mht) {
                const QString key = ImportCaption(item.name).toCaseFolded();
                j.mergeJob = folders.value(key, -1);
                folders.remove(key);
            }
            jobs_.push_back(j);
        }
        skipsBefore(QString());
    }

    // Once seen, a cancel stays set for the rest of the run.
    bool cancelled() {
        if (o_.cancel && o_.cancel->load()) report_.cancelled = true;
        return report_.cancelled;
    }

    // A top-level job goes under the parent id as the options give it. Other jobs go under their
    // folder's node, which is empty when that folder failed or its batch was not committed.
    QString parentOf(const Job& j) const { return j.parentJob < 0 ? o_.parentId : nodes_[size_t(j.parentJob)]; }

    // Successful rows are remembered for the open batch, so a failed commit can turn them into
    // failures afterwards.
    void row(const QString& path, bool ok, const QString& id, const QString& message) {
        if (ok) batchRows_.push_back(int(report_.rows.size()));
        report_.rows.push_back({path, ok, id, message});
    }

    // One outer transaction spans the batch. The clock starts when it opens, so batchMs measures
    // the batch's age.
    bool openBatch() {
        if (batch_) return true;
        batch_ = std::make_unique<Transaction>(db_);
        if (!batch_->ok()) {
            batch_.reset();
            return false;
        }
        clock_.start();
        return true;
    }

    // The caption, else caption + "_" + a number below 10000 while a sibling has it. The store checks
    // and writes under the parent's sibling lock, so the first try costs no extra lookup.
    QString insert(const QString& parent, const QString& caption, const QByteArray& stored) {
        // Sort numbers are cached per parent for the batch: the first insert reads the maximum and
        // each insert takes the last number plus one. On a caption clash the caption gets a random
        // "_" + number below 10000 and is tried again, up to 100 times. Any other error returns an
        // empty id at once.
        Tinfoproperty rec;
        rec.caption = caption;
        // The sibling lock is held to the batch's end once taken: the numbers go on from the first read.
        auto sort = sortNumbers_.find(parent);
        if (sort == sortNumbers_.end()) sort = sortNumbers_.insert(parent, MaxSortNumber(db_, parent));
        rec.sortNumber = *sort + 1;
        rec.storedContent = stored;
        const QString clash = GetString(40434);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString id = inserter_.insert(rec, parent, SiblingCheck::RefuseClash);
            if (!id.isEmpty()) {
                touched_.insert(parent);
                *sort = rec.sortNumber;
                return id;
            }
            if (db_.lastError() != clash) return {};
            rec.caption = caption + u'_' + QString::number(QRandomGenerator::global()->bounded(10000));
        }
        return {};
    }

    // Makes the folder's node inside its own transaction within the batch. A failure is recorded
    // under the job index for folderError. A success is recorded as a batch folder, so a failed
    // commit can clear it, and as touched, so its has-child flag is refreshed.
    void folder(int index) {
        const Job& job = jobs_[size_t(index)];
        const QString parent = parentOf(job);
        if (parent.isEmpty()) return; // its own folder failed: the files below say so
        // A batch that cannot open leaves no recorded reason, so the files below get the generic
        // message.
        if (!openBatch()) return;
        Transaction tx(db_);
        QString id;
        if (tx.ok()) id = insert(parent, lineBreaksAsBlanks(job.name), {});
        if (id.isEmpty() || !tx.commit()) {
            folderErrors_.insert(index, db_.lastError());
            return;
        }
        nodes_[size_t(index)] = id;
        batchFolders_.insert(index);
        touched_.insert(id);
    }

    // Walks up from the file's folder to the nearest folder with a recorded reason. For a/b/c.htm
    // where a failed, b got no node and no reason, so c reports a's reason. A folder lost with an
    // uncommitted batch has no reason recorded.
    QString folderError(const Job& job) const {
        int at = job.parentJob;
        while (at >= 0 && !folderErrors_.contains(at))
            at = jobs_[size_t(at)].parentJob;
        const QString why = at >= 0 ? folderErrors_.value(at) : QString();
        return QStringLiteral("its folder node could not be made") +
               (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    }

    // Stores one prepared file under its parent: a message is converted; a page without local
    // pictures is inserted or written into the merge node; a page whose pictures were all captured
    // earlier is inserted with references at once. Otherwise the node is made or taken, each new
    // picture is stored as an attachment, and the text with references is written last.
    void file(int index, const Prepared& p) {
        const Job& job = jobs_[size_t(index)];
        if (!p.error.isEmpty()) {
            row(job.path, false, {}, p.error);
            return;
        }
        const QString parent = parentOf(job);
        if (parent.isEmpty()) {
            row(job.path, false, {}, folderError(job));
            return;
        }
        if (!openBatch()) {
            row(job.path, false, {}, db_.lastError());
            return;
        }
        QHash<QString, QString> fileCaptured;
        QString id;
        const QString merge = job.mergeJob >= 0 ? nodes_[size_t(job.mergeJob)] : QString();
        QStringList ids;
        // A picture file is its document's own attachment; pages share what the run captured.
        for (const Resource& r : p.resources)
            ids << (job.type == ImportType::Pic ? QString() : captured_.value(r.key, batchCaptured_.value(r.key)));
        // A picture file's empty id marks it as never known, so it always takes the path that
        // stores it as this node's attachment.
        const bool allKnown = std::none_of(ids.begin(), ids.end(), [](const QString& s) { return s.isEmpty(); });
        // A file that is one new row needs no savepoint of its own: the insert is whole or absent. On a
        // server that saves two round trips per file.
        const bool oneRow = job.type != ImportType::Mht && merge.isEmpty() && allKnown;
        std::optional<Transaction> tx;
        if (!oneRow) tx.emplace(db_);
        // The lambda runs only when the inner transaction opened or none is needed, and the commit
        // runs only when the lambda succeeded.
        const bool ok = (!tx || tx->ok()) && [&] {
            if (job.type == ImportType::Mht) {
                id = ConvertMessage(db_, p.raw, parent, QStringLiteral("E"));
                if (!id.isEmpty()) touched_.insert(parent);
                return !id.isEmpty();
            }
            if (p.resources.isEmpty()) {
                if (!merge.isEmpty()) {
                    id = merge;
                    return WriteDocumentText(db_, id, DecodeStoredContent(p.stored));
                }
                id = insert(parent, ImportCaption(job.name), p.stored);
                return !id.isEmpty();
            }
            if (allKnown && merge.isEmpty()) {
                id = insert(parent, ImportCaption(job.name), StoredContent(withReferences(p, ids)));
                return !id.isEmpty();
            }
            id = merge.isEmpty()
                     ? insert(parent, ImportCaption(job.name), StoredContent(QStringLiteral("<html></html>")))
                     : merge;
            if (id.isEmpty()) return false;
            QSet<QString> names;
            for (qsizetype i = 0; i < p.resources.size(); ++i) {
                if (!ids[i].isEmpty()) continue;
                const Resource& r = p.resources[i];
                QString name = r.fileName;
                const qsizetype dot = name.lastIndexOf(u'.');
                const QString stem = dot > 0 ? name.left(dot) : name, ext = dot > 0 ? name.mid(dot) : QString();
                // Names are kept unique case-insensitively within this file, and for a merge node
                // also against its existing attachments: "a.png" becomes "a (2).png", then "a
                // (3).png". A new node has no attachments, so the store is not asked.
                for (int n = 2; names.contains(name.toCaseFolded()) ||
                                (!merge.isEmpty() && IsAttachmentNameTaken(db_, id, kTop, name));
                     ++n)
                    name = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
                names.insert(name.toCaseFolded());
                ids[i] = InsertNewAttachment(db_, r.data, id, name);
                if (ids[i].isEmpty()) return false;
                fileCaptured.insert(r.key, ids[i]);
            }
            return WriteDocumentText(db_, id, withReferences(p, ids));
        }() && (!tx || tx->commit());
        if (!ok) {
            const QString why = db_.lastError();
            row(job.path, false, {}, why.isEmpty() ? QStringLiteral("cannot store the file") : why);
            return;
        }
        // Pictures stored for this file serve the rest of the run once its batch is committed.
        for (auto it = fileCaptured.cbegin(); it != fileCaptured.cend(); ++it)
            batchCaptured_.insert(it.key(), it.value());
        row(job.path, true, id, {});
    }

    // Commits when asked to finish, on cancel, once the batch holds batchFiles successful rows (at
    // least 1), or once it is older than batchMs. Before the commit, every touched parent has its
    // has-child flag refreshed. A failed commit turns the batch's successful rows into failures
    // and forgets the folder nodes it made.
    void maybeCommit(bool last) {
        if (!batch_) return;
        if (!last && !cancelled() && batchRows_.size() < size_t(std::max(1, o_.batchFiles)) &&
            clock_.elapsed() < o_.batchMs)
            return;
        // False from it means "no live children" as well as a failure; a failure shows at the commit.
        for (const QString& id : touched_)
            if (id != kTop) RefreshHasChild(db_, id);
        const bool ok = batch_->commit();
        batch_.reset();
        touched_.clear();
        // The per-parent sort numbers are valid only while the batch holds its locks, so the next
        // batch reads them again.
        sortNumbers_.clear();
        if (ok) {
            for (auto it = batchCaptured_.cbegin(); it != batchCaptured_.cend(); ++it)
                captured_.insert(it.key(), it.value());
        } else {
            const QString why = db_.lastError();
            for (int r : batchRows_) {
                ImportRow& row = report_.rows[r];
                row.ok = false;
                row.nodeId.clear();
                row.message = QStringLiteral("the batch was not committed: %1").arg(why);
            }
            // Folder nodes made in that batch are gone too.
            for (size_t i = 0; i < nodes_.size(); ++i)
                if (batchFolders_.contains(int(i))) nodes_[i].clear();
        }
        batchCaptured_.clear();
        batchRows_.clear();
        batchFolders_.clear();
    }

    Database& db_;
    const ImportOptions& o_;
    // The converted pages must stay on disk until the workers have read them, so the folder lives
    // as long as the run.
    std::unique_ptr<TempSubfolder> words_; // converted word files, for the run
    std::vector<Job> jobs_;
    // Indexed by job. Only folder jobs get an entry; empty means no node.
    std::vector<QString> nodes_; // folder job -> its node
    QHash<int, QString> folderErrors_;
    // captured_ holds committed attachments. batchCaptured_ holds those of the open batch, which
    // are valid only until its commit.
    QHash<QString, QString> captured_, batchCaptured_; // real path -> attachment id
    std::unique_ptr<Transaction> batch_;
    // Declared after db_, so it is built with the database already bound.
    NodeInserter inserter_{db_}; // a parent's locks once per batch
    std::vector<int> batchRows_;
    QSet<int> batchFolders_;
    // Parents and new folders whose has-child flags are refreshed before the batch commits.
    QSet<QString> touched_;
    QHash<QString, int> sortNumbers_; // parent -> the last sort number given in this batch
    QElapsedTimer clock_;
    ImportReport report_;
    int files_ = 0, done_ = 0;
};

} // namespace

// Only the last extension of the file name part counts, case-insensitively: "x.HTM" is Html, while
// "a.b/README" and names with an unknown extension are None. A name like ".htm" is still typed as
// Html.
ImportType ImportTypeOf(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return ImportType::None;
    const QString ext = name.mid(dot + 1).toLower();
    static const QHash<QString, ImportType> types{
        {QStringLiteral("htm"), ImportType::Html},   {QStringLiteral("html"), ImportType::Html},
        {QStringLiteral("shtml"), ImportType::Html}, {QStringLiteral("eml"), ImportType::Mht},
        {QStringLiteral("mht"), ImportType::Mht},    {QStringLiteral("txt"), ImportType::Txt},
        {QStringLiteral("pas"), ImportType::Txt},    {QStringLiteral("c"), ImportType::Txt},
        {QStringLiteral("cpp"), ImportType::Txt},    {QStringLiteral("h"), ImportType::Txt},
        {QStringLiteral("hpp"), ImportType::Txt},    {QStringLiteral("jpg"), ImportType::Pic},
        {QStringLiteral("bmp"), ImportType::Pic},    {QStringLiteral("gif"), ImportType::Pic},
        {QStringLiteral("jpeg"), ImportType::Pic},   {QStringLiteral("ico"), ImportType::Pic},
        {QStringLiteral("png"), ImportType::Pic},    {QStringLiteral("pdf"), ImportType::Other},
        {QStringLiteral("ppt"), ImportType::Other},  {QStringLiteral("xls"), ImportType::Other},
        {QStringLiteral("jnt"), ImportType::Other},  {QStringLiteral("doc"), ImportType::Doc},
        {QStringLiteral("rtf"), ImportType::Doc},
    };
    return types.value(ext, ImportType::None);
}

// Words are split at commas, trimmed and compared case-insensitively: "html, PIC" gives Html and
// Pic. An unknown word gives an empty set with ok false, and so does a list with no words at all.
// ok must point to a bool.
QSet<ImportType> ParseImportTypes(const QString& list, bool* ok) {
    static const QHash<QString, ImportType> words{
        {QStringLiteral("html"), ImportType::Html}, {QStringLiteral("mht"), ImportType::Mht},
        {QStringLiteral("txt"), ImportType::Txt},   {QStringLiteral("pic"), ImportType::Pic},
        {QStringLiteral("doc"), ImportType::Doc},   {QStringLiteral("other"), ImportType::Other},
    };
    QSet<ImportType> out;
    *ok = true;
    for (const QString& w : list.split(u',', Qt::SkipEmptyParts)) {
        const auto it = words.constFind(w.trimmed().toLower());
        if (it == words.constEnd()) {
            *ok = false;
            return {};
        }
        out.insert(*it);
    }
    if (out.isEmpty()) *ok = false;
    return out;
}

// Word files and "other" types are left out unless asked for.
QSet<ImportType> DefaultImportTypes() {
    return {ImportType::Html, ImportType::Mht, ImportType::Txt, ImportType::Pic};
}

// The last extension is cut unless the dot comes first: "a.b.txt" gives "a.b" and ".htm" stays
// ".htm". If only blanks would remain, as with " .txt", the whole name is the caption.
QString ImportCaption(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    QString caption = dot > 0 ? fileName.left(dot) : fileName;
    if (caption.trimmed().isEmpty()) caption = fileName;
    return lineBreaksAsBlanks(caption);
}

// A folder that does not exist gives an empty result without an error. Items carry the cleaned
// given path for display and canonical paths for reading.
ScanResult ScanFolder(const QString& folder, const ScanOptions& options) {
    ScanResult result;
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty()) return result;
    Scanner scanner(real, options, result);
    result.items = scanner.scan(QDir::cleanPath(folder), real, 0);
    return result;
}

namespace {
// The parent exists and is not in the recycle bin, else the report says why.
bool targetUsable(Database& db, const ImportOptions& options, ImportReport& report) {
    // A blank parent means the top, which is always usable. Otherwise every ancestor from
    // GetChildPath and the parent itself must be a live row: for a chain "3/8" and parent 12, all
    // three ids must count once.
    const QString parent = options.parentId.trimmed().isEmpty() ? kTop : options.parentId.trimmed();
    if (parent != kTop) {
        const QString chain = GetChildPath(db, parent);
        if (chain.isEmpty()) {
            report.error = QStringLiteral("no node %1").arg(parent);
            return false;
        }
        QStringList ids = chain.split(u'/', Qt::SkipEmptyParts);
        ids << parent;
        qint64 live = 0;
        for (const QString& id : ids)
            live += db.scalar(QStringLiteral("select count(*) from info where id=:id and (hasdelete is null or "
                                             "(hasdelete<>'Y' and hasdelete<>'D'))"),
                              {{QStringLiteral(":id"), id.toLongLong()}})
                        .toLongLong();
        if (live != ids.size()) {
            report.error = QStringLiteral("node %1 is in the recycle bin").arg(parent);
            return false;
        }
    }
    return true;
}
} // namespace

// The target is checked before any job is made, so an unusable parent writes nothing.
ImportReport ImportPaths(Database& db, const QStringList& paths, const ImportOptions& options) {
    Run run(db, options);
    if (!targetUsable(db, options, run.report())) return run.report();
    for (const QString& path : paths)
        run.addPath(path);
    return run.run();
}

// The scan may be one the user trimmed; entries missing from it are simply not imported.
ImportReport ImportScanned(Database& db, const QString& folder, const ScanResult& scan, const ImportOptions& options) {
    Run run(db, options);
    if (!targetUsable(db, options, run.report())) return run.report();
    run.addScanned(folder, scan);
    return run.run();
}

// Accepts only page and text files. Pictures the export wrote, and that still belong to this node,
// are referred to again; any other picture becomes a new attachment. The page replaces the node's
// text in one transaction, and the added attachments are reported only after it commits.
ReimportResult ReimportIntoNode(Database& db, const QString& path, const QString& nodeId,
                                const QHash<QString, QString>& exported, qint64 maxFileBytes) {
    ReimportResult r;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) {
        r.error = QStringLiteral("no such file");
        return r;
    }
    Job job;
    job.path = path;
    job.realPath = real;
    job.name = QFileInfo(real).fileName();
    job.root = QFileInfo(real).absolutePath();
    job.type = ImportTypeOf(job.name);
    if (job.type != ImportType::Html && job.type != ImportType::Txt) {
        r.error = QStringLiteral("not a type that is imported");
        return r;
    }
    const Prepared p = prepare(job, maxFileBytes);
    r.notes = p.notes;
    if (!p.error.isEmpty()) {
        r.error = p.error;
        return r;
    }
    // The export's files by real path: a later link or rename in the folder cannot point elsewhere.
    QHash<QString, QString> mapped;
    // Export paths that no longer resolve are dropped, so they can match no picture.
    for (auto it = exported.cbegin(); it != exported.cend(); ++it) {
        const QString key = QFileInfo(it.key()).canonicalFilePath();
        if (!key.isEmpty()) mapped.insert(key, it.value());
    }
    Transaction tx(db);
    if (!tx.ok()) {
        r.error = db.lastError();
        return r;
    }
    // A non-numeric id becomes 0 and fails here, before any row is touched.
    const qint64 id = nodeId.trimmed().toLongLong();
    // Two re-imports into one node take their turns: the attachment names below are checked then added.
    if (id <= 0 || !LockNodeRows(db, {id}, true)) {
        r.error = db.lastError();
        return r;
    }
    // Two counts tell a missing node from one in the recycle bin, each with its own message.
    const qint64 rows =
        db.scalar(QStringLiteral("select count(*) from info where id=:id"), {{QStringLiteral(":id"), id}}).toLongLong();
    const qint64 live = db.scalar(QStringLiteral("select count(*) from info where id=:id and (hasdelete is null or "
                                                 "(hasdelete<>'Y' and hasdelete<>'D'))"),
                                  {{QStringLiteral(":id"), id}})
                            .toLongLong();
    if (rows == 0 || live == 0) {
        r.error = rows == 0 ? QStringLiteral("no node %1").arg(nodeId)
                            : QStringLiteral("node %1 is in the recycle bin").arg(nodeId);
        return r;
    }
    const QString node = QString::number(id);
    QString page;
    QStringList stored; // reported once the transaction holds
    QHash<QString, QString> addedFiles;
    if (p.resources.isEmpty()) {
        page = DecodeStoredContent(p.stored);
    } else {
        QStringList ids;
        QSet<QString> names;
        for (const Resource& res : p.resources) {
            const QString known = mapped.value(res.key);
            // An exported id is reused only when it belongs to this very node, so a picture
            // exported from another node is stored again here.
            if (!known.isEmpty() && GetAttachmentNodeId(db, known) == node) {
                ids << known;
                continue;
            }
            QString name = res.fileName;
            const qsizetype dot = name.lastIndexOf(u'.');
            const QString stem = dot > 0 ? name.left(dot) : name, ext = dot > 0 ? name.mid(dot) : QString();
            // The name must be free both among this page's new pictures, compared
            // case-insensitively, and among the node's existing attachments.
            for (int n = 2; names.contains(name.toCaseFolded()) || IsAttachmentNameTaken(db, node, kTop, name); ++n)
                name = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
            names.insert(name.toCaseFolded());
            const QString added = InsertNewAttachment(db, res.data, node, name);
            if (added.isEmpty()) {
                r.error = db.lastError().isEmpty() ? QStringLiteral("cannot store a picture") : db.lastError();
                return r;
            }
            ids << added;
            stored << added;
            addedFiles.insert(res.key, added);
        }
        page = withReferences(p, ids);
    }
    if (!WriteDocumentText(db, node, page) || !tx.commit()) {
        r.error = db.lastError().isEmpty() ? QStringLiteral("cannot store the page") : db.lastError();
        return r;
    }
    r.addedAttachments = stored;
    r.addedFiles = addedFiles;
    r.ok = true;
    return r;
}

} // namespace zel
