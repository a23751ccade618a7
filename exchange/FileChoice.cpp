/*
 * Implements the chooser's rules that need no window. Masks split on ";" into wildcard patterns
 * that must match a whole name, letter case ignored; a single pattern can also give the extension
 * for a typed name. Typed names resolve against the home folder or the current folder. A listing
 * reads one directory stream and stats each entry through the directory's descriptor. It filters
 * files through a Matcher built once, names types through a per-listing TypeCache keyed by
 * extension, and sorts folders before files by case-folded name. No state outlives a call, so
 * listings on different threads share nothing.
 */
#include "exchange/FileChoice.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

#include "editor/LinkUrl.h"

namespace zel {

namespace {

// Pieces between ";" with their surrounding blanks removed: "*.txt; ;*.md" gives "*.txt" and
// "*.md", and a mask of only separators gives none, which MaskListsAll counts as listing
// everything.
QStringList Patterns(const QString& mask) {
    QStringList out;
    for (const QString& p : mask.split(u';', Qt::SkipEmptyParts)) {
        const QString t = p.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

// The mask's patterns compiled once for a whole listing.
class Matcher {
public:
    // A mask that lists everything compiles nothing and matches every name; each other pattern
    // becomes an expression anchored to the whole name, so "*.htm" does not match "x.html".
    explicit Matcher(const QString& mask) : all_(MaskListsAll(mask)) {
        if (all_) return;
        for (const QString& p : Patterns(mask))
            res_.push_back(QRegularExpression(
                QRegularExpression::wildcardToRegularExpression(p, QRegularExpression::DefaultWildcardConversion),
                QRegularExpression::CaseInsensitiveOption));
    }
    bool operator()(const QString& name) const {
        return all_ || std::any_of(res_.cbegin(), res_.cend(),
                                   [&](const QRegularExpression& re) { return re.match(name).hasMatch(); });
    }

private:
    bool all_;
    QList<QRegularExpression> res_;
};

struct TypeInfo {
    QString name, icon;
};

// Type names by lower-case extension: the MIME database looks at the name only, never at the bytes.
class TypeCache {
public:
    // One MIME lookup per distinct lower-case extension in a listing; all names without a dot
    // share the key "". The returned reference points into the hash, which a later insert may
    // move, so callers copy out of it before the next call.
    const TypeInfo& of(const QString& fileName) {
        const QString ext = LowerExtension(fileName);
        auto it = types_.constFind(ext);
        if (it != types_.cend()) return *it;
        const QMimeType t = mimes_.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
        return *types_.insert(ext, {t.comment(), t.iconName()});
    }
    // Looked up on first use and kept; an empty comment from the database means it is looked up
    // again next time.
    const TypeInfo& folder() {
        if (folder_.name.isEmpty()) {
            const QMimeType t = mimes_.mimeTypeForName(QStringLiteral("inode/directory"));
            folder_ = {t.comment(), t.iconName()};
        }
        return folder_;
    }

private:
    QMimeDatabase mimes_;
    QHash<QString, TypeInfo> types_;
    TypeInfo folder_;
};

QList<FolderEntry> List(const QString& folder, const QString& mask, bool foldersOnly) {
    // One directory stream and one stat per entry relative to it; times stay in UTC, so no time-zone
    // work is done for entries that are never shown.
    std::vector<std::pair<QString, FolderEntry>> found; // case-folded name, entry
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return {};
    // fstatat relative to this descriptor resolves each name inside the opened directory without
    // building a path for it.
    const int fd = ::dirfd(dir);
    const QString base = folder.endsWith(u'/') ? folder : folder + u'/';
    TypeCache types;
    const Matcher matches(mask);
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        struct stat st {};
        // Links are followed, as the listing shows what they lead to; a loop or a broken link is a file.
        const bool known = ::fstatat(fd, d->d_name, &st, 0) == 0;
        FolderEntry e;
        e.name = QFile::decodeName(d->d_name);
        // An entry whose stat failed is never a folder, so the mask applies to it and it gets
        // neither a size nor a time.
        e.folder = known && S_ISDIR(st.st_mode);
        if (foldersOnly && !e.folder) continue;
        // Folders are kept whatever the mask; only files are filtered.
        if (!e.folder && !matches(e.name)) continue;
        e.path = base + e.name;
        // Seconds and nanoseconds become milliseconds: 5 s and 123456789 ns give 5123.
        if (known)
            e.modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000,
                                                        Qt::UTC);
        if (e.folder) {
            const TypeInfo& t = types.folder();
            e.typeName = t.name;
            e.iconName = t.icon;
        } else {
            e.size = known ? qint64(st.st_size) : 0;
            const TypeInfo& t = types.of(e.name);
            e.typeName = t.name;
            e.iconName = t.icon;
        }
        // Folded once here rather than in every comparison of the sort.
        QString key = e.name.toCaseFolded();
        found.emplace_back(std::move(key), std::move(e));
    }
    ::closedir(dir);
    // Folders before files; within a group by case-folded name, and names equal after folding
    // ("Readme", "README") by their raw UTF-16 order, so the result does not depend on the order
    // the directory returns.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.second.folder != b.second.folder) return a.second.folder;
        return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
    });
    QList<FolderEntry> out;
    out.reserve(qsizetype(found.size()));
    for (auto& f : found)
        out.push_back(std::move(f.second));
    return out;
}

} // namespace

// Pairs start at even positions: "Text|*.txt|All|*.*|" splits into five parts, the empty fifth
// starts no pair, and both filters are kept. A trailing description without a mask, or a blank
// mask, adds nothing.
QList<FileFilter> ParseFilterString(const QString& text) {
    QList<FileFilter> out;
    const QStringList parts = text.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString mask = parts[i + 1].trimmed();
        if (mask.isEmpty()) continue;
        out.push_back({parts[i], mask});
    }
    return out;
}

// A mask with no patterns at all counts as listing everything.
bool MaskListsAll(const QString& mask) {
    const QStringList p = Patterns(mask);
    if (p.isEmpty()) return true;
    return std::any_of(p.cbegin(), p.cend(), [](const QString& s) { return s == u"*.*" || s == u"*"; });
}

// Compiles the mask for this one name; a listing builds a single Matcher instead.
bool MaskMatches(const QString& mask, const QString& fileName) {
    return Matcher(mask)(fileName);
}

// "*.TXT" gives ".txt"; "*.t?t", "*." (extension of one character) and "a;b" give nothing.
QString MaskExtension(const QString& mask) {
    const QStringList p = Patterns(mask);
    if (p.size() != 1 || MaskListsAll(mask)) return {};
    const qsizetype dot = p[0].lastIndexOf(u'.');
    if (dot < 0) return {};
    const QString ext = p[0].mid(dot);
    if (ext.size() < 2 || ext.contains(u'*') || ext.contains(u'?') || ext.contains(u'[')) return {};
    return ext.toLower();
}

// With "*.txt": "notes" becomes "notes.txt", "notes.TXT" stays, "notes.md" becomes "notes.md.txt";
// an empty value or a mask without an extension leaves the value unchanged.
QString WithMaskExtension(const QString& value, const QString& mask) {
    const QString ext = MaskExtension(mask);
    if (ext.isEmpty() || value.isEmpty()) return value;
    if (value.startsWith(QStringView(kCidPrefix), Qt::CaseInsensitive)) return value;
    if (LowerExtension(value) == ext) return value;
    return value + ext;
}

// With neither separator both searches give -1, so the whole value comes back.
QString LastPathPart(const QString& value) {
    const qsizetype cut = std::max(value.lastIndexOf(u'/'), value.lastIndexOf(u'\\'));
    return value.mid(cut + 1);
}

// Only the last dot of the last part counts: "a.tar.gz" gives ".gz", ".bashrc" gives ".bashrc",
// "dir.d/file" gives nothing.
QString LowerExtension(const QString& value) {
    const QString name = LastPathPart(value);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

bool IsAbsoluteChoice(const QString& text) {
    return text.startsWith(u'/') || text == u"~" || text.startsWith(QStringLiteral("~/")) ||
           text.contains(QStringLiteral("://"));
}

// An address is returned untouched before any cleaning. Cleaning also resolves "..", so with
// folder "/home/u" the text "../v/a.txt" gives "/home/v/a.txt", outside the folder.
QString ResolveTypedPath(const QString& text, const QString& folder) {
    if (text.contains(QStringLiteral("://"))) return text;
    if (text == u"~") return QDir::homePath();
    if (text.startsWith(QStringLiteral("~/"))) return QDir::cleanPath(QDir::homePath() + text.mid(1));
    if (text.startsWith(u'/')) return QDir::cleanPath(text);
    return QDir::cleanPath(QDir(folder).filePath(text));
}

QList<FolderEntry> ListFolder(const QString& folder, const QString& mask) {
    return List(folder, mask, false);
}

QList<FolderEntry> ListSubfolders(const QString& folder) {
    return List(folder, QString(), true);
}

// Each "/" after the first character ends one more prefix: "/home/u/" cleans to "/home/u" and
// gives "/", "/home", "/home/u"; "/" alone gives only "/".
QStringList FolderChain(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    QStringList out{QStringLiteral("/")};
    qsizetype at = 1;
    while (at < clean.size()) {
        qsizetype next = clean.indexOf(u'/', at);
        if (next < 0) next = clean.size();
        out << clean.left(next);
        at = next + 1;
    }
    return out;
}

} // namespace zel
