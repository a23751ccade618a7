#include "exchange/FileExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "editor/LinkUrl.h"
#include "mail/HtmlTree.h"
#include "platform/CodePage.h"
#include "platform/Database.h"
#include "store/Content.h"
#include "store/Nodes.h"

namespace zel {

namespace {

// A folder below the target that is a real folder, made when missing; never a link.
bool ensureFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool existsNoFollow(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Writes bytes to a file that is not a link; with replace an existing regular file is truncated.
bool writeFile(const QString& path, const QByteArray& data, bool replace, QString& error) {
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    flags |= replace ? O_TRUNC : O_EXCL;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0644);
    if (fd < 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QStringLiteral("not a regular file");
        return false;
    }
    qsizetype at = 0;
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
    if (::close(fd) != 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

QString encodedRelative(const QString& fromFolder, const QString& file) {
    const QString rel = QDir(fromFolder).relativeFilePath(file);
    QStringList parts = rel.split(u'/');
    for (QString& p : parts)
        p = QString::fromLatin1(QUrl::toPercentEncoding(p));
    return parts.join(u'/');
}

class Exporter {
public:
    Exporter(Database& db, const ExportOptions& o, const QString& dest) : db_(db), o_(o), dest_(dest) {}

    void node(const QString& id, const QString& folder) {
        struct Step {
            QString id, folder;
        };
        std::vector<Step> stack{{id, folder}};
        while (!stack.empty()) {
            if (cancelled()) return;
            const Step s = stack.back();
            stack.pop_back();
            const QString caption = GetNodeCaption(db_, s.id);
            const QString name = SafeExportName(caption);
            if (IsDocumentLocked(db_, s.id) && !(o_.unlock && o_.unlock(s.id))) {
                report_.rows.push_back(
                    {s.id, s.folder + u'/' + name, false, QStringLiteral("protected; not unlocked in this session")});
                continue;
            }
            const QString ext = o_.format == ExportFormat::Html ? QStringLiteral(".htm") : QStringLiteral(".txt");
            const QString file = claim(s.folder + u'/' + name, ext);
            const QString own = claim(s.folder + u'/' + name, {});
            writeDocument(s.id, caption, file, own);
            if (o_.progress) o_.progress(++done_, caption);
            const QList<NodeItem> kids = ListChildren(db_, s.id);
            for (qsizetype i = kids.size(); i > 0; --i)
                stack.push_back({QString::number(kids[i - 1].id), own});
        }
    }

    ExportReport& report() { return report_; }

private:
    bool cancelled() {
        if (o_.cancel && o_.cancel->load()) report_.cancelled = true;
        return report_.cancelled;
    }

    // A name not used yet in this run: stem + ext, else stem + " (2)" + ext and so on.
    QString claim(const QString& stem, const QString& ext) {
        QString path = stem + ext;
        for (int n = 2; used_.contains(path); ++n)
            path = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        used_.insert(path);
        return path;
    }

    // Whether a file may be written at path; existing files follow the run's answer.
    bool mayWrite(const QString& path, bool& replace, QString& why) {
        replace = false;
        if (!existsNoFollow(path)) return true;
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
        if (const auto it = written_.constFind(attId); it != written_.constEnd()) return *it;
        QByteArray data;
        AttachmentRead state = AttachmentRead::Found;
        const QString fileName = ReadAttachmentById(db_, data, attId, &state);
        if (fileName.isEmpty()) {
            if (state != AttachmentRead::Missing)
                report_.problems << QStringLiteral("attachment %1: %2")
                                        .arg(attId, state == AttachmentRead::Locked ? QStringLiteral("protected")
                                                                                    : QStringLiteral("damaged"));
            return {};
        }
        const QString safe = SafeExportName(fileName);
        const qsizetype dot = safe.lastIndexOf(u'.');
        const QString path = claim(own + u'/' + (dot > 0 ? safe.left(dot) : safe), dot > 0 ? safe.mid(dot) : QString());
        QString why;
        bool replace = false;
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
        if (slash <= 0) return {};
        const QString nodeId = FindNodeByName(db_, path.left(slash));
        if (nodeId == QStringLiteral("0")) return {};
        return FindAttachmentId(db_, nodeId, path.mid(slash + 1));
    }

    QByteArray renderPage(const QString& html, const QString& pageFolder, const QString& own) {
        const HtmlTree tree(html.toUtf8());
        if (!tree.ok()) return html.toUtf8();
        AttributeSplices splices(tree.source());
        ForEachElement(tree.root(), [&](const GumboElement& e) {
            const char* attr = PictureAttribute(e.tag);
            if (!attr) return;
            const GumboAttribute* a = gumbo_get_attribute(&e.attributes, attr);
            if (!a) return;
            const QString attId = attachmentOf(QString::fromUtf8(a->value).trimmed());
            if (attId.isEmpty()) return;
            const QString file = attachmentFile(attId, own);
            if (!file.isEmpty()) splices.replace(a, encodedRelative(pageFolder, file).toUtf8());
        });
        return splices.result();
    }

    void writeDocument(const QString& id, const QString& caption, const QString& file, const QString& own) {
        ExportRow row{id, file, false, {}};
        bool damaged = false;
        const QString html = QString::fromUtf8(ReadDocumentContent(db_, id, nullptr, &damaged));
        const QString folder = QFileInfo(file).path();
        bool replace = false;
        if (damaged) {
            row.message = QStringLiteral("its content is damaged");
        } else if (!ensurePath(folder)) {
            row.message = QStringLiteral("cannot make the folder %1").arg(folder);
        } else if (mayWrite(file, replace, row.message)) {
            QByteArray out;
            if (o_.format == ExportFormat::Html) {
                // Every attachment goes beside the page, referenced or not.
                for (const AttachmentItem& a : FillAttachmentList(db_, id))
                    attachmentFile(QString::number(a.id), own);
                out = renderPage(html, folder, own);
                // A page that declares another character set gets the mark that outranks it.
                const QByteArray declared = declaredCharset(out).toLower();
                if (!declared.isEmpty() && declared != "utf-8" && declared != "utf8") out.prepend("\xEF\xBB\xBF");
            } else {
                out = encodeUtf16LeWithBom(PageText(html));
            }
            row.ok = writeFile(file, out, replace, row.message);
        }
        if (!row.ok && row.message.isEmpty()) row.message = QStringLiteral("cannot write %1").arg(caption);
        report_.rows.push_back(row);
    }

    Database& db_;
    const ExportOptions& o_;
    QString dest_;
    QSet<QString> used_;
    QHash<QString, QString> written_; // attachment id -> file
    ExistingFile answer_ = ExistingFile::Refuse;
    bool answered_ = false;
    int done_ = 0;
    ExportReport report_;
};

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
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.'; })) name.fill(u'_');
    // Cut by whole characters (no half surrogate pair) to the byte limit.
    while (name.toUtf8().size() > maxBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    return name.trimmed().isEmpty() ? QStringLiteral("_") : name.trimmed();
}

QString PageText(const QString& html) {
    const HtmlTree tree(html.toUtf8());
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
    const QString real = QFileInfo(dest).canonicalFilePath();
    Exporter ex(db, options, real);
    if (real.isEmpty() || !QFileInfo(real).isDir()) {
        ex.report().error = QStringLiteral("no such folder: %1").arg(dest);
        return ex.report();
    }
    for (const QString& id : nodeIds) {
        if (id.trimmed() == QStringLiteral("0") || GetChildPath(db, id).isEmpty()) {
            ex.report().rows.push_back({id, {}, false, QStringLiteral("no node %1").arg(id)});
            continue;
        }
        ex.node(id, real);
        if (ex.report().cancelled) break;
    }
    return ex.report();
}

} // namespace zel
