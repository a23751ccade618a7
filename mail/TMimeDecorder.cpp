/*
 * Turns a raw MIME message into a subject, a mail-row record, a list of attachment parts with
 * unique file names and one HTML body, then writes them as a folder node with attachments, a mail
 * row and document text. The anonymous helpers clean header text, pick charsets and find uuencoded
 * blocks. decode (or decodeAsRaw, which keeps only the headers and the whole message as one file)
 * fills the object's members, so it must run before store or storeInBatch. Each of those opens a
 * transaction around storeRows, which does the inserts. Inside decode, collect walks the part
 * tree: the first body text becomes the body, later non-blank ones are appended after a rule, and
 * everything else becomes an attachment.
 */
#include "mail/TMimeDecorder.h"

#include <QMimeDatabase>
#include <QSet>

#include "mail/HtmlTree.h"
#include "mail/MailAccounts.h"
#include "mail/MailCharset.h"
#include "mail/MailRows.h"
#include "mail/MailRules.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/Sql.h"

namespace zel {

namespace {

// Column widths of info and mail; PostgreSQL refuses longer values.
constexpr int kCaptionWidth = 120;
constexpr int kFileNameWidth = 120;

// Cuts to width UTF-16 units and drops a high surrogate left alone at the cut. A pair straddling
// units 120 and 121 therefore yields 119 units, never a broken character.
QString fit(const QString& s, int width) {
    if (s.size() <= width) return s;
    QString t = s.left(width);
    if (t.back().isHighSurrogate()) t.chop(1);
    return t;
}

// A header value as one line of text: breaks and tabs become blanks, other control characters
// (C0, DEL, C1) go.
QString oneLine(const QString& s) {
    // Example: "A\r\n\tB" becomes "A   B" here, and simplified() below collapses the run and trims
    // it to "A B".
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == u'\t')
            out += u' ';
        else if (u >= 0x20 && (u < 0x7F || u > 0x9F))
            out += c;
    }
    return out.simplified();
}

// Plain text as HTML: markup characters escaped, line breaks and runs of blanks kept.
QString plainToHtml(const QString& text) {
    // About one extra unit per eight is reserved for escapes and line-break tags.
    QString out;
    out.reserve(text.size() + text.size() / 8);
    bool lastBlank = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            // A CR followed by LF is skipped so the pair yields one break; a lone CR or a lone LF
            // yields one each.
            if (i + 1 < text.size() && text[i + 1] == u'\n') continue;
            out += QStringLiteral("<br>\r\n");
        } else if (c == u'\n') {
            out += QStringLiteral("<br>\r\n");
        } else if (c == u'&') {
            out += QStringLiteral("&amp;");
        } else if (c == u'<') {
            out += QStringLiteral("&lt;");
        } else if (c == u'>') {
            out += QStringLiteral("&gt;");
        } else if (c == u' ' && lastBlank) {
            out += QStringLiteral("&nbsp;");
        } else if (c == u'\t') {
            out += QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
        } else {
            out += c;
        }
        lastBlank = c == u' ';
    }
    return out;
}

// The charset an HTML text declares in its first bytes (meta charset or content type), lower case.
QByteArray sniffMetaCharset(const QByteArray& html) {
    // Only the first 4096 bytes are searched, lower-cased. Each "charset" hit must be followed by
    // optional spaces or tabs and '='; a hit without it, or with an empty value, moves the search
    // on.
    const QByteArray head = html.left(4096).toLower();
    qsizetype at = 0;
    while ((at = head.indexOf("charset", at)) >= 0) {
        qsizetype i = at + 7;
        // Set before any continue so the next indexOf starts past this hit and the loop cannot
        // stall.
        at = i;
        while (i < head.size() && (head[i] == ' ' || head[i] == '\t'))
            ++i;
        if (i >= head.size() || head[i] != '=') continue;
        ++i;
        while (i < head.size() && (head[i] == ' ' || head[i] == '"' || head[i] == '\''))
            ++i;
        const qsizetype s = i;
        while (i < head.size() && (QChar::isLetterOrNumber(uchar(head[i])) || head[i] == '-' || head[i] == '_' ||
                                   head[i] == ':' || head[i] == '.'))
            ++i;
        // Example: <meta charset="utf-8"> gives "utf-8"; the closing quote stops the scan.
        if (i > s) return head.mid(s, i - s);
    }
    return {};
}

QString partText(const TMimePart& part, bool html) {
    // A charset named in the part's header wins. Only HTML without one falls back to its meta
    // declaration, and text with neither goes to decodeUnlabelled.
    QByteArray charset = part.charset();
    if (charset.isEmpty() && html) charset = sniffMetaCharset(part.body);
    return charset.isEmpty() ? decodeUnlabelled(part.body) : decodeCharset(part.body, charset);
}

bool isBodyType(const QByteArray& type) {
    // A part with no content type counts as a body part.
    return type.isEmpty() || type == "text/plain" || type == "text/html";
}

// Whether the HTML has an html element of its own (not one the parser implies, nor text in a comment).
bool hasHtmlElement(const QString& html) {
    const HtmlTree tree(html.toUtf8());
    const GumboNode* root = tree.root();
    // Gumbo leaves original_tag empty for an html element it inserts itself, so only markup that
    // writes <html> passes.
    return root && root->type == GUMBO_NODE_ELEMENT && root->v.element.original_tag.length > 0;
}

// Can a multipart alternative be shown from this child?
bool renderable(const TMimePart& p) {
    // A multipart child is renderable when any descendant is, checked recursively.
    if (p.isMultipart()) {
        for (const TMimePart& c : p.children)
            if (renderable(c)) return true;
        return false;
    }
    return isBodyType(p.contentType) && p.disposition != "attachment";
}

QString lastPathComponent(const QByteArray& location) {
    // Example: "cid/img/a%20b.png?v=2" loses the query, keeps "a%20b.png" after the last slash or
    // backslash, and decodes to "a b.png". Without a slash, lastIndexOf gives -1 and the whole
    // string is used.
    QByteArray l = location;
    const qsizetype q = l.indexOf('?');
    if (q >= 0) l.truncate(q);
    const qsizetype slash = std::max(l.lastIndexOf('/'), l.lastIndexOf('\\'));
    return QString::fromUtf8(QByteArray::fromPercentEncoding(l.mid(slash + 1))).trimmed();
}

// Extracts "begin MODE NAME" ... "end" blocks from plain text: returns the text without them.
QString takeUuencodedBlocks(const QString& text, QList<std::pair<QString, QByteArray>>& files) {
    // Cheap early exit: text without "begin " is returned untouched.
    if (!text.contains(QStringLiteral("begin "))) return text;
    QStringList kept;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        // A start line has at least three words, "begin" followed by a mode made only of octal
        // digits. SkipEmptyParts ensures the mode is never empty.
        bool octal = words.size() >= 3 && words[0] == QStringLiteral("begin");
        if (octal)
            for (QChar c : words[1])
                octal = octal && c >= u'0' && c <= u'7';
        if (octal) {
            qsizetype j = i + 1;
            while (j < lines.size() && lines[j].trimmed() != QStringLiteral("end"))
                ++j;
            // A begin with no later "end" line is left in the text as it is.
            if (j < lines.size()) {
                QByteArray block;
                for (qsizetype k = i; k <= j; ++k)
                    block += lines[k].toLatin1() + '\n';
                QByteArray name;
                const QByteArray data = TMimeDecode::decodeUuencode(block, &name);
                files.append({QString::fromUtf8(name), data});
                i = j;
                continue;
            }
        }
        // Kept lines keep their CR, so joining on LF restores the original line ends.
        kept << lines[i];
    }
    return kept.join(u'\n');
}

// Every forward-loop header of the message, one address each.
QStringList loopAddressesOf(const TMimePart& head) {
    QStringList out;
    for (const TMimePart::Header& h : head.headers)
        if (h.name.trimmed().compare(kMailLoopHeader, Qt::CaseInsensitive) == 0 && out.size() < 100) {
            const QString a = QString::fromLatin1(h.value).trimmed();
            if (!a.isEmpty()) out << a;
        }
    return out;
}

} // namespace

QString InsertMailRow(Database& db, const QString& nodeId, const TMailmsgReg& rec) {
    // The insert and the info link share one transaction; any failure returns empty before the
    // commit. The result is the new mail id as text.
    Transaction tx(db);
    if (!tx.ok()) return {};
    // An invalid date is bound as a null value rather than an invalid QDateTime.
    auto when = [](const QDateTime& d) { return d.isValid() ? QVariant(d) : QVariant(); };
    const qint64 id = db.insert(
        QStringLiteral("insert into mail (hasdelete,subject,account,cclist,mailaddress,replyaddress,received,sent,"
                       "directsend,anonymity,Reciept,priority,bcclist,bookmark) values ('N',:subject,:account,:cclist,"
                       ":mailaddress,:replyaddress,:received,:sent,:directsend,:anonymity,:reciept,:priority,:bcclist,"
                       ":bookmark) returning id"),
        {{QStringLiteral(":subject"), FitMailColumn(rec.subject, kMailColumnWidth)},
         {QStringLiteral(":account"), FitMailColumn(rec.account, kMailAccountWidth)},
         {QStringLiteral(":cclist"), FitMailColumn(rec.ccList, kMailColumnWidth, true)},
         {QStringLiteral(":mailaddress"), FitMailColumn(rec.mailAddress, kMailColumnWidth, true)},
         {QStringLiteral(":replyaddress"), FitMailColumn(rec.replyAddress, kMailColumnWidth, true)},
         {QStringLiteral(":received"), when(rec.received)},
         {QStringLiteral(":sent"), when(rec.sent)},
         {QStringLiteral(":directsend"), sql::yn(rec.directSend)},
         {QStringLiteral(":anonymity"), sql::yn(rec.anonymity)},
         {QStringLiteral(":reciept"), sql::yn(rec.receipt)},
         {QStringLiteral(":priority"), rec.priority},
         {QStringLiteral(":bcclist"), FitMailColumn(rec.bccList, kMailColumnWidth, true)},
         {QStringLiteral(":bookmark"), FitMailColumn(rec.bookmark, kMailColumnWidth)}});
    if (id <= 0) return {};
    // Links the node's info row to the new mail row; without it the mail row would have no node.
    if (!db.exec(QStringLiteral("update info set mailid=:mailid where id=:id"),
                 {{QStringLiteral(":mailid"), id}, {QStringLiteral(":id"), sql::idValue(nodeId)}}))
        return {};
    return tx.commit() ? QString::number(id) : QString();
}

QString TMimeDecorder::uniqueName(const QString& wanted) {
    // The wanted name is flattened to one line and made safe; if nothing is left it becomes
    // "attachment".
    QString name = SafeAttachmentFileName(oneLine(wanted));
    if (name.isEmpty()) name = QStringLiteral("attachment");
    QString stem = name, ext;
    const qsizetype dot = name.lastIndexOf(u'.');
    // dot > 0 means a name like ".profile" has no extension. An extension over 20 units is treated
    // as part of the stem.
    if (dot > 0) {
        stem = name.left(dot);
        ext = name.mid(dot);
    }
    if (ext.size() > 20) {
        stem = name;
        ext.clear();
    }
    // Taken names and the next number to try per name: many parts of one name cost one step each.
    QString candidate = fit(stem, kFileNameWidth - int(ext.size())) + ext;
    // Taken names are compared in lower case, so "A.TXT" collides with "a.txt".
    const QString key = candidate.toLower();
    if (takenNames_.contains(key)) {
        // nextNumber_ remembers where the last search for this base name stopped. Three "a.txt"
        // parts give "a.txt", "a (2).txt" and "a (3).txt", each after one check, and the stem is
        // shortened so the suffix and extension still fit 120 units.
        int& k = nextNumber_[key];
        if (k < 2) k = 2;
        for (;; ++k) {
            const QString suffix = QStringLiteral(" (%1)").arg(k);
            candidate = fit(stem, kFileNameWidth - int(ext.size() + suffix.size())) + suffix + ext;
            if (!takenNames_.contains(candidate.toLower())) break;
        }
        // Moves past the number just taken so the next part of the same name starts one higher.
        ++k;
    }
    takenNames_.insert(candidate.toLower());
    return candidate;
}

void TMimeDecorder::addAttachment(const TMimePart& part, QByteArray data, QString name) {
    if (name.isEmpty()) {
        // Nameless parts (pictures referred to by content id, mostly) keep a made name.
        const QByteArray type = part.contentType.isEmpty() ? QByteArray("application/octet-stream") : part.contentType;
        // A nameless part gets a numbered made name such as "image1.png" or "part2.bin".
        // madeNames_ counts across every made name, and the result still goes through uniqueName.
        QString suffix = QMimeDatabase().mimeTypeForName(QString::fromLatin1(type)).preferredSuffix();
        if (type == "message/rfc822") suffix = QStringLiteral("eml");
        if (type == "image/jpeg" || type == "image/pjpeg") suffix = QStringLiteral("jpg"); // stored as it is
        if (suffix.isEmpty()) suffix = QStringLiteral("bin");
        const QString stem = type.startsWith("image/") ? QStringLiteral("image") : QStringLiteral("part");
        name = QStringLiteral("%1%2.%3").arg(stem).arg(++madeNames_).arg(suffix);
    }
    TMsgPartInfo info;
    // The content id and location are kept so RewriteMailHtml can point references in the body at
    // the stored file.
    info.contentId = part.contentId;
    info.contentLocation = part.contentLocation;
    info.fileName = uniqueName(name);
    info.data = std::move(data);
    parts.append(std::move(info));
}

void TMimeDecorder::addBodyText(const TMimePart& part, const QString& text) {
    const bool html = part.contentType == "text/html";
    QList<std::pair<QString, QByteArray>> uufiles;
    // Only plain text is searched for uuencoded blocks. Each block becomes an attachment named by
    // its begin line and carries this part's content id and location.
    const QString t = html ? text : takeUuencodedBlocks(text, uufiles);
    for (auto& [name, data] : uufiles)
        addAttachment(part, data, name);
    const QString asHtml = html ? t : plainToHtml(t);
    // The first body text becomes the body even when empty. Later ones are kept only when they
    // have non-blank text, and decode appends them.
    if (!haveBody_) {
        haveBody_ = true;
        bodyIsHtml_ = html;
        bodyHtml_ = asHtml;
    } else if (!t.trimmed().isEmpty()) {
        extraHtml_ << asHtml;
    }
}

void TMimeDecorder::collect(const TMimePart& part) {
    if (part.isMultipart()) {
        // If no alternative is renderable, the loop falls through and every child is collected.
        if (part.contentType == "multipart/alternative") {
            // The last alternative that can be shown is the richest; the others repeat it.
            for (qsizetype i = part.children.size(); i > 0; --i) {
                if (renderable(part.children[i - 1])) {
                    collect(part.children[i - 1]);
                    return;
                }
            }
        }
        for (const TMimePart& c : part.children)
            collect(c);
        return;
    }
    QString name = part.fileName();
    // A name taken from Content-Location overrides the part's own file name.
    if (!part.contentLocation.isEmpty()) {
        const QString fromLocation = lastPathComponent(part.contentLocation);
        if (!fromLocation.isEmpty()) name = fromLocation;
    }
    // Uses the part's own file name, not the location name: a text part named only by its location
    // still counts as body text.
    const bool inlineText = isBodyType(part.contentType) && part.disposition != "attachment" &&
                            (part.fileName().isEmpty() || part.disposition == "inline");
    if (inlineText) {
        addBodyText(part, partText(part, part.contentType == "text/html"));
        return;
    }
    // Other text (a calendar, say) without a name of its own is the body when there is none yet.
    if (!haveBody_ && part.contentType.startsWith("text/") && part.disposition != "attachment" && name.isEmpty()) {
        addBodyText(part, partText(part, false));
        return;
    }
    addAttachment(part, part.body, name);
}

void TMimeDecorder::decode(const QByteArray& raw) {
    const TMimePart root = TMimeDecode::parse(raw);
    // The caption is cut to the 120-unit info width here; the mail row's copy stays whole and is
    // fitted when the row is inserted.
    subject = fit(oneLine(DecodeHeaderWords(root.header("subject"))), kCaptionWidth);
    mailRow = {};
    mailRow.subject = oneLine(DecodeHeaderWords(root.header("subject")));
    mailRow.mailAddress = DecodeHeaderWords(root.header("to")).trimmed();
    mailRow.ccList = DecodeHeaderWords(root.header("cc")).trimmed();
    const QString from = DecodeHeaderWords(root.header("from")).trimmed();
    const QString replyTo = DecodeHeaderWords(root.header("reply-to")).trimmed();
    // With no Reply-To header, replies go to the From address.
    mailRow.replyAddress = replyTo.isEmpty() ? from : replyTo;
    mailRow.account = from;
    this->from = from;
    loopAddresses = loopAddressesOf(root);
    mailRow.received = QDateTime::currentDateTime();
    const QByteArray priority = root.header("x-priority").trimmed();
    // Only the first character of X-Priority is read, so "3 (Normal)" gives 3. Values outside 1 to
    // 5 leave the priority as the record sets it.
    if (!priority.isEmpty() && priority[0] >= '1' && priority[0] <= '5') mailRow.priority = priority[0] - '0';
    parts.clear();
    takenNames_.clear();
    nextNumber_.clear();
    collect(root);
    QString body = bodyHtml_;
    if (!haveBody_) body.clear();
    // Bodies that are plain text, or HTML without an html element of its own, are wrapped in html
    // and body tags.
    if (!(bodyIsHtml_ && hasHtmlElement(body)))
        body = QStringLiteral("<html><body>") + body + QStringLiteral("</body></html>");
    if (!extraHtml_.isEmpty()) {
        QString extra;
        for (const QString& e : extraHtml_)
            extra += QStringLiteral("<hr>") + e;
        // Extra bodies go before the last </body>, found case-insensitively, each after an <hr>.
        // Without one they are appended at the end.
        const qsizetype close = body.lastIndexOf(QStringLiteral("</body>"), -1, Qt::CaseInsensitive);
        if (close >= 0)
            body.insert(close, extra);
        else
            body += extra;
    }
    html = body;
}

void TMimeDecorder::decodeAsRaw(const QByteArray& raw) {
    // Only the header block is read: the rest may be what made decoding fail.
    qsizetype end = raw.indexOf("\n\n");
    // The header block ends at whichever comes first, "\n\n" or "\r\n\r\n". With neither, at most
    // the first 64 KiB is parsed.
    const qsizetype crlf = raw.indexOf("\r\n\r\n");
    if (end < 0 || (crlf >= 0 && crlf < end)) end = crlf;
    const TMimePart head = TMimeDecode::parse(raw.left(end < 0 ? qMin<qsizetype>(raw.size(), 65536) : end));
    subject = fit(oneLine(DecodeHeaderWords(head.header("subject"))), kCaptionWidth);
    mailRow = {};
    mailRow.subject = subject;
    mailRow.mailAddress = DecodeHeaderWords(head.header("to")).trimmed();
    mailRow.account = DecodeHeaderWords(head.header("from")).trimmed();
    mailRow.replyAddress = mailRow.account;
    from = mailRow.account;
    loopAddresses = loopAddressesOf(head);
    mailRow.received = QDateTime::currentDateTime();
    parts.clear();
    // The whole message is kept as a single "message.eml" attachment, and the body is left empty.
    TMsgPartInfo p;
    p.fileName = QStringLiteral("message.eml");
    p.data = raw;
    parts << p;
    html = QStringLiteral("<html><body></body></html>");
}

QString TMimeDecorder::store(Database& db, const QString& folderId, const QString& mailType, qint64 spoolId,
                             bool* alreadyTaken) {
    if (alreadyTaken) *alreadyTaken = false;
    Transaction tx(db);
    if (!tx.ok()) return {};
    // The claim runs inside the same transaction, so it only becomes final with the commit below.
    if (spoolId > 0) {
        // Claiming the row first locks it: a second converter of the same row waits, then finds nothing.
        Query claim(db, QStringLiteral("delete from zel_mailspool where id=:id returning id"),
                    {{QStringLiteral(":id"), spoolId}});
        if (!claim.isActive()) return {};
        if (!claim.next()) {
            if (alreadyTaken) *alreadyTaken = true;
            return {};
        }
    }
    // Passes -1 so storeRows places the node after the folder's highest sort number, and marks the
    // folder.
    const QString node = storeRows(db, folderId, mailType, -1, true);
    if (node.isEmpty()) return {};
    RefreshHasChild(db, folderId);
    return tx.commit() ? node : QString();
}

QString TMimeDecorder::storeInBatch(Database& db, const QString& folderId, const QString& mailType, int sortNumber,
                                    bool markFolder) {
    // The caller supplies the sort number and whether the folder flag must be set, so a batch can
    // number its messages itself.
    Transaction tx(db);
    if (!tx.ok()) return {};
    const QString node = storeRows(db, folderId, mailType, sortNumber, markFolder);
    return !node.isEmpty() && tx.commit() ? node : QString();
}

QString TMimeDecorder::storeRows(Database& db, const QString& folderId, const QString& mailType, int sortNumber,
                                 bool markFolder) {
    // The folder's flag goes first: adding a node holds the folder's row shared (for its paths), so
    // two writers setting the flag afterwards would each wait for the other. Once set, the flag is
    // not written again and the folder stays shared.
    if (markFolder &&
        !db.exec(QStringLiteral("update info set haschild='Y' where id=:id and (haschild is null or haschild<>'Y')"),
                 {{QStringLiteral(":id"), sql::idValue(folderId)}}))
        return {};
    Tinfoproperty p;
    p.caption = subject;
    p.mailType = mailType;
    // A negative sort number means one past the folder's current maximum.
    p.sortNumber = sortNumber >= 0 ? sortNumber : MaxSortNumber(db, folderId) + 1;
    const QString node = InsertNode(db, p, folderId);
    if (node.isEmpty()) return {};
    // The names are unique within the message and the node is new: no lookup per attachment.
    for (TMsgPartInfo& part : parts) {
        // Each attachment's id is written back into parts; RewriteMailHtml below needs those ids,
        // which is why it runs after this loop.
        part.attachmentId = InsertNewAttachment(db, part.data, node, part.fileName);
        if (part.attachmentId.isEmpty()) return {};
    }
    if (InsertMailRow(db, node, mailRow).isEmpty()) return {};
    const QString finalHtml = RewriteMailHtml(html, parts);
    // storeRows opens no transaction of its own: on any empty return the caller's transaction is
    // not committed.
    if (!WriteDocumentText(db, node, finalHtml)) return {};
    return node;
}

QString ConvertMessage(Database& db, const QByteArray& raw, const QString& folderId, const QString& mailType) {
    // Decodes and stores one message with store's default spool and out arguments.
    TMimeDecorder d;
    d.decode(raw);
    return d.store(db, folderId, mailType);
}

} // namespace zel
