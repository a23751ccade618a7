/*
 * Stores and reads document content and attachments in the database. Document content lives in
 * info.content, compressed through CompressStream. On reading, DecompressStream's form tells plain
 * older bytes from expanded streams and from damage, and damage is shown as a message page, never
 * as content. Attachments in the accessories table are compressed unless their names end in .gif
 * or .jpg. They are looked up by case-insensitive name, marked deleted with hasdelete 'D', and
 * refused while their document is locked. Writers that check a name and then insert hold the
 * node's row lock in a transaction. The file also converts between path-style link URLs and URLs
 * that carry an attachment id.
 */
#include "store/Content.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>

#include "base/Strings.h"
#include "platform/CodePage.h"
#include "platform/Dialect.h"
#include "store/Compression.h"
#include "store/Nodes.h"
#include "store/Sql.h"

namespace zel {

namespace {

// Starts with kDocumentPrefix. What follows this prefix is an attachment id.
const QString kCidPrefix = QStringLiteral("link://document/__zel_@cid:/");
const QString kDocumentPrefix = QStringLiteral("link://document");

// Shown for a document without content. An empty caption is replaced by a resource string. The
// lines are joined with CRLF and encoded as UTF-8.
QByteArray missingContentPage(const QString& caption) {
    const QStringList lines{QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"),
                            QStringLiteral("<html>"), QStringLiteral("  <head>"),
                            QStringLiteral("    <META http-equiv=Content-Type content=\"text/html; charset=utf-8\">"),
                            QStringLiteral("    <META content=\"MSHTML 6.00.2800.1106\" name=GENERATOR>"),
                            QStringLiteral("  </head>"), QStringLiteral("  <body>"),
                            // A caption is text, not markup.
                            caption.isEmpty() ? GetString(41003) : caption.toHtmlEscaped(), QStringLiteral("  </body>"),
                            QStringLiteral("</html>")};
    QByteArray out;
    for (const QString& l : lines)
        out += l.toUtf8() + "\r\n";
    return out;
}

// Encoded in the system code page, unlike the UTF-8 message pages.
QByteArray missingAttachmentPage() {
    return "<html><body>\r\n" + toSystemCodePage(GetString(41003)) + "\r\n</html></body>\r\n";
}

// Bytes as stored for an attachment name; empty for non-empty data means compression failed.
QByteArray attachmentForm(const QString& fileName, const QByteArray& data) {
    return IsStoredRaw(fileName) ? data : CompressStream(data);
}

// Raw names are returned as stored. Other data is expanded, and plain bytes come back unchanged
// and are not counted as damage.
QByteArray attachmentBytes(const QString& fileName, const QByteArray& stored, bool* damaged) {
    *damaged = false;
    if (IsStoredRaw(fileName)) return stored;
    StreamForm form = StreamForm::Expanded;
    QByteArray out = DecompressStream(stored, nullptr, &form);
    *damaged = form == StreamForm::Damaged;
    return out;
}

// The resource text is escaped, so it is always shown as text.
QByteArray messagePage(int ident) {
    return "<html><body>\r\n" + GetString(ident).toHtmlEscaped().toUtf8() + "\r\n</body></html>\r\n";
}

void setState(AttachmentRead* state, AttachmentRead value) {
    if (state) *state = value;
}

// Callers must bind :filename. The comparison ignores case in the way the database's dialect
// provides.
QString nameCondition(Database& db) {
    return dialect::ciEquals(db.dialect(), QStringLiteral("filename"), QStringLiteral(":filename"));
}

// Lookups by name exclude only the recycle bin: an attachment purged on its own stays visible to them
// until maintenance removes it, but a live one of the same name comes first.
const QString kNotInBin = QStringLiteral("(hasdelete is null or hasdelete<>'Y')");
// Rows not marked 'D' come before those that are, then the lowest id, so the first row read is the
// one to use.
const QString kLiveFirst =
    QStringLiteral(" order by case when hasdelete is null or hasdelete<>'D' then 0 else 1 end, id");

// A missing node returns false instead of an update that touches no row. filesize holds the
// announced uncompressed length, not the stored one.
bool storeContent(Database& db, const QString& nodeId, const QByteArray& compressed) {
    Transaction tx(db);
    if (!tx.ok()) return false;
    const qint64 id = sql::idValue(nodeId);
    if (db.scalar(QStringLiteral("select count(*) from info where id=:id"), {{QStringLiteral(":id"), id}})
            .toLongLong() == 0)
        return false;
    // The file list shows the document's size from this column.
    if (!db.exec(QStringLiteral("update info set content=:content,filesize=:size,modifydate=:now where id=:id"),
                 {{QStringLiteral(":content"), compressed},
                  {QStringLiteral(":size"), StreamLength(compressed)},
                  {QStringLiteral(":now"), QDateTime::currentDateTime()},
                  {QStringLiteral(":id"), id}}))
        return false;
    return tx.commit();
}

} // namespace

// --- Document content ----------------------------------------------------------------------------

QString DecodeStoredContent(const QByteArray& stored, bool* damaged) {
    // Damaged data expands to empty bytes, so the decoded text is empty and only the flag tells it
    // apart.
    StreamForm form = StreamForm::Expanded;
    const QByteArray bytes = DecompressStream(stored, nullptr, &form);
    if (damaged) *damaged = form == StreamForm::Damaged;
    return decodeWithBom(bytes);
}

// (1+999)/1000 gives 1 KB for 1 byte, 1 KB for 1000 bytes and 2 KB for 1001 bytes. An empty
// document reads as 0.
QString DocumentSizeText(qint64 bytes) {
    // Rounded up: a document with content never reads as 0 KB.
    return GetString(40243) + QStringLiteral(" : ") + QLocale().toString((bytes + 999) / 1000) + QStringLiteral("KB");
}

QString AttachmentCountText(qint64 count) {
    return GetString(40206) + u':' + QString::number(count);
}

// The length of the stored, usually compressed, column. 0 when the node has no row.
qint64 StoredContentSize(Database& db, const QString& nodeId) {
    Query q(db, QStringLiteral("select length(content) from info where id=:id"),
            {{QStringLiteral(":id"), sql::idValue(nodeId)}});
    return q.next() ? q.integer(0) : 0;
}

// The query is scoped, so it is finished before the row is decoded.
QByteArray ReadDocumentContent(Database& db, const QString& nodeId, QString* statusText, bool* damaged) {
    QString caption;
    QByteArray stored;
    {
        Query q(db, QStringLiteral("select caption,content from info where id=:id"),
                {{QStringLiteral(":id"), sql::idValue(nodeId)}});
        if (q.next()) {
            caption = q.text(0);
            stored = q.value(1).toByteArray();
        }
    }
    return DocumentContentFromRow(caption, stored, statusText, damaged);
}

// Three outcomes. Damaged content gives a message page. Decoded content comes with a size status
// from its UTF-8 byte count. Empty content gives the missing-content page and leaves statusText
// untouched.
QByteArray DocumentContentFromRow(const QString& caption, const QByteArray& stored, QString* statusText,
                                  bool* damaged) {
    if (damaged) *damaged = false;
    QByteArray out;
    bool broken = false;
    if (!stored.isEmpty()) out = DecodeStoredContent(stored, &broken).toUtf8();
    if (broken) {
        if (damaged) *damaged = true;
        if (statusText) *statusText = GetString(41420);
        return messagePage(41420);
    }
    if (!out.isEmpty()) {
        if (statusText) *statusText = DocumentSizeText(out.size());
        return out;
    }
    return missingContentPage(caption);
}

// An empty stream is stored empty. stream is replaced by the compressed bytes, which the caller
// receives back.
bool WriteDocumentContent(Database& db, const QString& nodeId, QByteArray& stream) {
    const QByteArray compressed = CompressStream(stream);
    if (!stream.isEmpty() && compressed.isEmpty()) return false;
    stream = compressed;
    return storeContent(db, nodeId, compressed);
}

// An empty result from StoredContent is refused and nothing is stored.
bool WriteDocumentText(Database& db, const QString& nodeId, const QString& text) {
    const QByteArray stored = StoredContent(text);
    if (stored.isEmpty()) return false;
    return storeContent(db, nodeId, stored);
}

bool WriteStoredDocument(Database& db, const QString& nodeId, const QByteArray& stored) {
    return !stored.isEmpty() && storeContent(db, nodeId, stored);
}

// The size is the one StoredContent reports for the text.
qint64 WriteContentField(QByteArray& field, const QString& text) {
    qint64 size = 0;
    field = StoredContent(text, &size);
    return size;
}

// --- Attachments ---------------------------------------------------------------------------------

bool IsStoredRaw(const QString& fileName) {
    // The extension is compared without regard to case. These names are stored uncompressed.
    const QString lower = fileName.toLower();
    return lower.endsWith(QStringLiteral(".gif")) || lower.endsWith(QStringLiteral(".jpg"));
}

QString FileReferenceToPath(const QString& fileReference) {
    QString s = fileReference.trimmed();
    if (!s.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) return s;
    s = s.mid(5).trimmed();
    s.replace(QStringLiteral("%20"), QStringLiteral(" "));
    qsizetype i = 0;
    while (i < s.size() && (s[i] == u'/' || s[i] == u'\\'))
        ++i;
    s = s.mid(i);
    if (s.isEmpty()) return {};
    // A drive letter keeps its form; any other path is absolute from the file system's root.
    const bool drive = s.size() >= 2 && s[1] == u':' && s[0].isLetter();
    return drive ? s : u'/' + s;
}

// Separators and NUL become '_'. "" becomes "_", "." becomes "_." and ".." becomes "_..", so the
// name cannot leave its folder.
QString SafeAttachmentFileName(const QString& fileName) {
    QString s = fileName;
    for (QChar& c : s)
        if (c == u'/' || c == u'\\' || c == QChar(0)) c = u'_';
    if (s.isEmpty() || s == QStringLiteral(".") || s == QStringLiteral("..")) s = u'_' + s;
    return s;
}

// Inserts a new row or updates one: a live attachment of the same name on the node, the lowest id
// first, is overwritten in place. Returns the row id as text, or empty on any failure. filesize
// records the uncompressed size.
QString SaveAttachmentFromStream(Database& db, const QByteArray& data, const QString& nodeId, const QString& fileName) {
    if (fileName.isEmpty()) return {};
    const QByteArray stored = attachmentForm(fileName, data);
    // A blob that cannot be made fails the store; no row with size 0 is left behind.
    if (!data.isEmpty() && stored.isEmpty()) return {};
    const qint64 node = sql::idValue(nodeId);
    Transaction tx(db);
    if (!tx.ok()) return {};
    if (db.scalar(QStringLiteral("select count(*) from info where id=:id"), {{QStringLiteral(":id"), node}})
            .toLongLong() == 0)
        return {};
    // Writers of the same node's attachment names take turns, so two stores of one name in concurrent
    // sessions update one row instead of inserting two.
    if (!LockNodeRows(db, {node}, true)) return {};
    const QDateTime now = QDateTime::currentDateTime();
    bool ok = false;
    const QVariant existing =
        db.scalar(QStringLiteral("select id from accessories where infoid=:id and ") + nameCondition(db) +
                      QStringLiteral(" and ") + sql::live() + QStringLiteral(" order by id"),
                  {{QStringLiteral(":id"), node}, {QStringLiteral(":filename"), fileName}}, &ok);
    // ok tells a failed query from a name that has no row, which would otherwise both read as 0.
    if (!ok) return {};
    // A null result reads as 0, which selects the insert.
    qint64 id = existing.toLongLong();
    if (id > 0) {
        if (!db.exec(QStringLiteral("update accessories set lasttime=:now,document=:doc,filesize=:size where id=:id"),
                     {{QStringLiteral(":now"), now},
                      {QStringLiteral(":doc"), stored},
                      {QStringLiteral(":size"), qint64(data.size())},
                      {QStringLiteral(":id"), id}}))
            return {};
    } else {
        id = db.insert(QStringLiteral("insert into accessories (hasdelete,infoid,filename,createtime,lasttime,document,"
                                      "filesize) values ('N',:node,:filename,:now,:now,:doc,:size) returning id"),
                       {{QStringLiteral(":node"), node},
                        {QStringLiteral(":filename"), fileName},
                        {QStringLiteral(":now"), now},
                        {QStringLiteral(":doc"), stored},
                        {QStringLiteral(":size"), qint64(data.size())}});
        if (id <= 0) return {};
    }
    return tx.commit() ? QString::number(id) : QString();
}

// Always adds a row. It does not check the node, lock it or look for a row of the same name.
QString InsertNewAttachment(Database& db, const QByteArray& data, const QString& nodeId, const QString& fileName) {
    if (fileName.isEmpty()) return {};
    const QByteArray stored = attachmentForm(fileName, data);
    if (!data.isEmpty() && stored.isEmpty()) return {};
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 id =
        db.insert(QStringLiteral("insert into accessories (hasdelete,infoid,filename,createtime,lasttime,document,"
                                 "filesize) values ('N',:node,:filename,:now,:now,:doc,:size) returning id"),
                  {{QStringLiteral(":node"), sql::idValue(nodeId)},
                   {QStringLiteral(":filename"), fileName},
                   {QStringLiteral(":now"), now},
                   {QStringLiteral(":doc"), stored},
                   {QStringLiteral(":size"), qint64(data.size())}});
    return id > 0 ? QString::number(id) : QString();
}

// Directories and files that cannot be opened or fully read are refused. The whole file is read
// into memory.
QString SaveAttachmentFromFile(Database& db, const QString& nodeId, const QString& fileReference,
                               const QString& fileName) {
    const QString path = FileReferenceToPath(fileReference);
    if (path.isEmpty()) return {};
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) return {};
    return SaveAttachmentFromStream(db, data, nodeId, fileName);
}

// The checks run in order: missing, locked, damaged, found. Each refusal returns a page, not the
// attachment. found is true only for real content, and state tells the cases apart.
QByteArray ReadAttachmentByName(Database& db, const QString& nodeId, const QString& fileName, bool* found,
                                AttachmentRead* state) {
    if (found) *found = false;
    QByteArray stored;
    {
        Query q(db,
                QStringLiteral("select document from accessories where infoid=:id and ") + nameCondition(db) +
                    QStringLiteral(" and ") + kNotInBin + kLiveFirst,
                {{QStringLiteral(":id"), sql::idValue(nodeId)}, {QStringLiteral(":filename"), fileName}});
        if (!q.next()) {
            setState(state, AttachmentRead::Missing);
            return missingAttachmentPage();
        }
        stored = q.value(0).toByteArray();
    }
    // Whoever names the attachment (a link in another document, a path URL, the command line) gets it
    // only once its document was opened with the password.
    if (IsDocumentLocked(db, nodeId)) {
        setState(state, AttachmentRead::Locked);
        return messagePage(41422);
    }
    bool damaged = false;
    QByteArray bytes = attachmentBytes(fileName, stored, &damaged);
    if (damaged) {
        setState(state, AttachmentRead::Damaged);
        return messagePage(41421);
    }
    if (found) *found = true;
    setState(state, AttachmentRead::Found);
    return bytes;
}

// A folder target receives the attachment under a safe name. A missing attachment still writes the
// missing page and returns 0. Locked or damaged ones return -1 without touching the target.
qint64 ExportAttachmentToFile(Database& db, const QString& nodeId, const QString& fileName, const QString& targetPath,
                              AttachmentRead* state) {
    QString target = targetPath;
    if (QFileInfo(targetPath).isDir()) target = targetPath + u'/' + SafeAttachmentFileName(fileName);
    bool found = false;
    AttachmentRead read = AttachmentRead::Missing;
    const QByteArray bytes = ReadAttachmentByName(db, nodeId, fileName, &found, &read);
    setState(state, read);
    if (read == AttachmentRead::Locked || read == AttachmentRead::Damaged) return -1;
    QFile f(target);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    // A full disk shows only when the buffer is written out.
    if (f.write(bytes) != bytes.size() || !f.flush()) return -1;
    f.close();
    if (f.error() != QFileDevice::NoError) return -1;
    return found ? qint64(bytes.size()) : 0;
}

// state is set to Missing first, so every early return reports it. A non-integer id returns before
// stream is cleared. On success the bytes go to stream and the file name is returned.
QString ReadAttachmentById(Database& db, QByteArray& stream, const QString& attachmentId, AttachmentRead* state) {
    setState(state, AttachmentRead::Missing);
    bool isInt = false;
    const qint64 id = attachmentId.trimmed().toLongLong(&isInt);
    if (!isInt) return {};
    stream.clear();
    QString name;
    QByteArray stored;
    qint64 node = 0;
    {
        Query q(db, QStringLiteral("select filename,document,infoid from accessories where id=:id and ") + sql::live(),
                {{QStringLiteral(":id"), id}});
        if (!q.next()) return {};
        name = q.text(0);
        stored = q.value(1).toByteArray();
        node = q.integer(2);
    }
    if (IsDocumentLocked(db, QString::number(node))) {
        setState(state, AttachmentRead::Locked);
        return {};
    }
    bool damaged = false;
    QByteArray bytes = attachmentBytes(name, stored, &damaged);
    if (damaged) {
        setState(state, AttachmentRead::Damaged);
        return {};
    }
    stream = std::move(bytes);
    setState(state, AttachmentRead::Found);
    return name;
}

// Uses the same filter and order as ReadAttachmentByName, so both pick the same row.
QString FindAttachmentId(Database& db, const QString& nodeId, const QString& fileName) {
    Query q(db,
            QStringLiteral("select id from accessories where infoid=:id and ") + nameCondition(db) +
                QStringLiteral(" and ") + kNotInBin + kLiveFirst,
            {{QStringLiteral(":id"), sql::idValue(nodeId)}, {QStringLiteral(":filename"), fileName}});
    return q.next() ? QString::number(q.integer(0)) : QString();
}

// Only the recycle bin is excluded, so a purged attachment still has its name.
QString GetAttachmentFileName(Database& db, const QString& attachmentId) {
    if (attachmentId.trimmed().isEmpty()) return {};
    Query q(db, QStringLiteral("select filename from accessories where id=:id and ") + kNotInBin,
            {{QStringLiteral(":id"), sql::idValue(attachmentId)}});
    return q.next() ? q.text(0) : QString();
}

// Returns "0" when there is no row, the same convention that the URL conversions test for.
QString GetAttachmentNodeId(Database& db, const QString& attachmentId) {
    Query q(db, QStringLiteral("select infoid from accessories where id=:id"),
            {{QStringLiteral(":id"), sql::idValue(attachmentId)}});
    return q.next() ? QString::number(q.integer(0)) : QStringLiteral("0");
}

int CountAttachments(Database& db, const QString& nodeId) {
    return int(db.scalar(QStringLiteral("select count(*) from accessories where infoid=:infoid and ") + sql::live(),
                         {{QStringLiteral(":infoid"), sql::idValue(nodeId)}})
                   .toLongLong());
}

// excludedId keeps an attachment from clashing with its own name when it is renamed.
bool IsAttachmentNameTaken(Database& db, const QString& nodeId, const QString& excludedId, const QString& fileName) {
    return db.scalar(QStringLiteral("select count(*) from accessories where infoid=:id and id<>:excluded and ") +
                         nameCondition(db) + QStringLiteral(" and ") + sql::live(),
                     {{QStringLiteral(":id"), sql::idValue(nodeId)},
                      {QStringLiteral(":excluded"), sql::idValue(excludedId)},
                      {QStringLiteral(":filename"), fileName}})
               .toLongLong() > 0;
}

// No checks on name or clash. RenameAttachmentChecked wraps them around this call.
bool RenameAttachment(Database& db, const QString& attachmentId, const QString& newFileName) {
    if (attachmentId.trimmed().isEmpty()) return false;
    return db.exec(QStringLiteral("update accessories set filename=:filename where id=:id"),
                   {{QStringLiteral(":filename"), newFileName}, {QStringLiteral(":id"), sql::idValue(attachmentId)}});
}

// A bad id or name is Refused before the database is touched. Missing and Taken end the
// transaction normally. Any database error, or a transaction that fails, gives Failed.
RenameResult RenameAttachmentChecked(Database& db, const QString& attachmentId, const QString& newFileName) {
    bool isInt = false;
    const qint64 id = attachmentId.trimmed().toLongLong(&isInt);
    if (!isInt || !IsPlainAttachmentName(newFileName)) return RenameResult::Refused;
    RenameResult result = RenameResult::Failed;
    const bool ok = runTransaction(db, [&] {
        bool read = false;
        const QVariant node =
            db.scalar(QStringLiteral("select infoid from accessories where id=:id and ") + sql::live(),
                      {{QStringLiteral(":id"), id}}, &read);
        if (!read) return false;
        if (!node.isValid() || node.isNull()) {
            result = RenameResult::Missing;
            return true;
        }
        // The name check and the rename hold the node's names against concurrent writers.
        if (!LockNodeRows(db, {node.toLongLong()}, true)) return false;
        if (IsAttachmentNameTaken(db, node.toString(), QString::number(id), newFileName)) {
            result = RenameResult::Taken;
            return true;
        }
        if (!RenameAttachment(db, QString::number(id), newFileName)) return false;
        result = RenameResult::Renamed;
        return true;
    });
    return ok ? result : RenameResult::Failed;
}

// A name made only of blanks is refused, but a name with leading blanks such as " a" passes.
bool IsPlainAttachmentName(const QString& fileName) {
    return !fileName.trimmed().isEmpty() && fileName != QStringLiteral(".") && fileName != QStringLiteral("..") &&
           !fileName.contains(u'/') && !fileName.contains(u'\\') && !fileName.contains(QChar(0));
}

bool MoveAttachment(Database& db, const QString& attachmentId, const QString& targetNodeId) {
    return db.exec(QStringLiteral("update accessories set infoid=:infoid where id=:fileid"),
                   {{QStringLiteral(":infoid"), sql::idValue(targetNodeId)},
                    {QStringLiteral(":fileid"), sql::idValue(attachmentId)}});
}

// A mark only. The row stays, and name lookups still find it after live rows.
bool DeleteAttachment(Database& db, const QString& attachmentId) {
    return db.exec(QStringLiteral("update accessories set hasdelete='D' where id=:fileid"),
                   {{QStringLiteral(":fileid"), sql::idValue(attachmentId)}});
}

// Truncates, unlike DocumentSizeText: 0 to 999 bytes read as "1Kb", 1500 as "1Kb" and 2999 as
// "2Kb".
QString AttachmentSizeText(qint64 bytes) {
    if (bytes <= 999) return QStringLiteral("1Kb");
    return QString::number(bytes / 1000) + QStringLiteral("Kb");
}

QList<AttachmentItem> FillAttachmentList(Database& db, const QString& nodeId) {
    // Built once and shared by every call.
    static const QMimeDatabase mimes;
    QList<AttachmentItem> out;
    Query q(
        db,
        QStringLiteral("select id,filename,filesize,lasttime,createtime,hasdelete from accessories where infoid=:id "
                       "and ") +
            sql::live() + QStringLiteral(" order by id"),
        {{QStringLiteral(":id"), sql::idValue(nodeId)}});
    while (q.next()) {
        AttachmentItem a;
        a.id = q.integer(0);
        a.fileName = q.text(1);
        a.size = q.integer(2);
        a.sizeText = AttachmentSizeText(a.size);
        // The type is judged from the name's extension alone, never from the content.
        const QMimeType type = mimes.mimeTypeForFile(a.fileName, QMimeDatabase::MatchExtension);
        a.typeName = type.comment();
        a.iconName = type.iconName();
        a.lastTime = dbDateTime(q.value(3));
        a.createTime = dbDateTime(q.value(4));
        out << a;
    }
    return out;
}

QString PathUrlToCidUrl(Database& db, const QString& url) {
    if (url.contains(kCidPrefix)) return url;
    const qsizetype cut = std::max(url.lastIndexOf(u'/'), url.lastIndexOf(u'\\'));
    const QString folder = url.left(cut + 1);
    const QString file = url.mid(cut + 1);
    const QString node = FindNodeByName(db, folder.mid(kDocumentPrefix.size()));
    if (node != QStringLiteral("0")) {
        const QString att = FindAttachmentId(db, node, file);
        if (!att.isEmpty()) return kCidPrefix + att;
    }
    return url;
}

// An empty id gives an empty string. Otherwise the path is the node's child name followed by the
// file name, or the file name alone when the node is "0". An empty result returns the URL
// unchanged.
QString CidUrlToPathUrl(Database& db, const QString& url) {
    if (!url.contains(kCidPrefix)) return url;
    const QString id = url.mid(kCidPrefix.size()).trimmed();
    if (id.isEmpty()) return {};
    const QString name = GetAttachmentFileName(db, id);
    const QString node = GetAttachmentNodeId(db, id);
    const QString result = node != QStringLiteral("0") ? GetChildName(db, node) + name : name;
    return result.isEmpty() ? url : kDocumentPrefix + result;
}

} // namespace zel
