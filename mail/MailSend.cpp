/*
 * Stored documents become outgoing mail, and an account's outbox is sent over SMTP. PrepareMail
 * reads a message's mail row and resolves contact names to addresses. It turns pictures that link
 * to attachments into Content-ID parts, derives a plain text, and adds the node's other
 * attachments. ComposeMail loads that PreparedMail into a TSmtpCli. AccountSender claims each
 * outbox message in zel_mail_claim so parallel runs do not send it twice. It delivers either
 * through the account's server or directly to each recipient domain's mail exchangers, then
 * MarkMessageSent moves the message to the sent box and keeps an outbox copy for recipients that
 * refused it. StoreOutgoingMessage puts a document into the outbox, and SendAccountOfRun connects
 * a TMail run's progress and cancellation to a send.
 */
#include "mail/MailSend.h"

#include "mail/AddressBook.h"
#include "mail/MailAccounts.h"
#include "mail/MailRules.h"
#include "mail/MailText.h"
#include "mail/TMail.h"

#include <QDateTime>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <thread>
#include <tuple>
#include <vector>

#include "base/Strings.h"
#include "mail/HtmlTree.h"
#include "platform/Paths.h"
#include "store/Compression.h"
#include "store/Content.h"
#include "store/Nodes.h"
#include "store/PasswordHash.h"
#include "store/Sql.h"

namespace zel {

// This domain ends every generated Message-Id and Content-ID and is handed to the client as its
// MessageIdDomain.
const char* const kMailDomain = "zel.invalid";

namespace {

// kCidPrefix also begins with kDocumentPrefix, which is why attachmentOfLink tests the cid form
// first.
const QString kCidPrefix = QStringLiteral("link://document/__zel_@cid:/");
const QString kDocumentPrefix = QStringLiteral("link://document");
const QString kAnonymousAddress = QStringLiteral("anonymous@zel.invalid");
// A claim older than this belongs to a run that died; another run may take the message.
constexpr qint64 kStaleClaimSeconds = 30 * 60;

// The run's texts: the current language's, else these.
QString sendText(int ident) {
    QString s = GetString(ident);
    if (!s.isEmpty()) return s;
    switch (ident) {
    case 41149:
        return QStringLiteral("You must specify some recipients for the message");
    case 41262:
        return QStringLiteral("Sending Mail From account %s: Messsage %d of %d");
    case 41264:
        return QStringLiteral("Opening Mail from account %s,please wait... ");
    case 41267:
        return QStringLiteral("Direct Sending Mail From account %s: Messsage %d of %d");
    case 41268:
        return QStringLiteral("Failed Direct Send Mail %s");
    case 41269:
        return QStringLiteral("Success Direct Send Mail %s");
    case 41270:
        return QStringLiteral("Failed Send Mail %s");
    case 41271:
        return QStringLiteral("Success Send Mail %s");
    default:
        return {};
    }
}

// printf-style "%s"/"%d" filled in order.
QString fill(QString pattern, const QStringList& values) {
    // Each value replaces the earliest remaining "%s" or "%d". Extra values are ignored and unused
    // placeholders stay. For example, "Message %d of %d" with {"3", "7"} gives "Message 3 of 7".
    for (const QString& v : values) {
        const qsizetype s = pattern.indexOf(QStringLiteral("%s"));
        const qsizetype d = pattern.indexOf(QStringLiteral("%d"));
        qsizetype at = s < 0 ? d : (d < 0 ? s : qMin(s, d));
        if (at < 0) break;
        pattern.replace(at, 2, v);
    }
    return pattern;
}

struct SystemFolders {
    qint64 outbox = 0, sendbox = 0;
};

// Only the first systeminfo row is read. Without one, both ids stay 0, which every caller treats
// as a missing folder through its "<= 0" check.
SystemFolders systemFolders(Database& db) {
    SystemFolders f;
    Query q(db, QStringLiteral("select outbox,sendbox from systeminfo"));
    if (q.next()) {
        f.outbox = q.integer(0);
        f.sendbox = q.integer(1);
    }
    return f;
}

// --- HTML of the document ------------------------------------------------------------------------

struct Splice {
    qsizetype start = 0, length = 0;
    QByteArray text;
};

// These tags mark blocks for collectText. BR is handled on its own there and is not listed here.
bool isBlockTag(GumboTag t) {
    switch (t) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_HR:
        return true;
    default:
        return false;
    }
}

// Outside pre, each run of blanks becomes one space. No space is written at the start of the
// output or after a space or a newline.
void appendText(QByteArray& out, const char* text, bool pre) {
    if (pre) {
        out += text;
        return;
    }
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!out.isEmpty() && !out.endsWith(' ') && !out.endsWith('\n')) out += ' ';
        } else {
            out += c;
        }
    }
}

// Trailing spaces are removed first, so a line never ends in a blank. Two block boundaries in a
// row give a single newline.
void newline(QByteArray& out) {
    while (out.endsWith(' '))
        out.chop(1);
    if (!out.isEmpty() && !out.endsWith('\n')) out += '\n';
}

// The text of a subtree, walked with a stack of its own: stored documents may nest deeply.
void collectText(const GumboNode* top, QByteArray& out) {
    // next indexes the element's children, pre is inherited from every ancestor, and block tells
    // the pop step to break the line after the element.
    struct Frame {
        const GumboNode* node;
        unsigned next; // the next child to visit
        bool pre;
        bool block;
    };
    std::vector<Frame> stack;
    // Text nodes are written at once. Comments and other node kinds add nothing. Script, style,
    // template and head elements are skipped with their whole subtree. A br at the very start
    // still gives a line, because newline alone adds nothing to empty output.
    auto enter = [&](const GumboNode* node, bool pre) {
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            appendText(out, node->v.text.text, pre);
            return;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
        const GumboTag tag = node->v.element.tag;
        if (tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_HEAD)
            return;
        if (tag == GUMBO_TAG_BR) {
            newline(out);
            if (out.isEmpty()) out += '\n';
            return;
        }
        const bool block = isBlockTag(tag);
        if (block) newline(out);
        stack.push_back({node, 0, pre || tag == GUMBO_TAG_PRE, block});
    };
    enter(top, false);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector& children = f.node->v.element.children;
        if (f.next < children.length) {
            const bool pre = f.pre;
            enter(static_cast<const GumboNode*>(children.data[f.next++]), pre); // may reallocate the stack
            continue;
        }
        if (f.block) newline(out);
        stack.pop_back();
    }
}

// The state walk shares while rewriting references. partOfAttachment makes each attachment one
// part however often it is referenced. unreadable keeps the last attachment whose row exists but
// whose bytes failed.
struct MailBuild {
    explicit MailBuild(Database& d) : db(d) {}
    Database& db;
    const char* source = nullptr;
    QList<Splice> splices;
    QHash<QString, int> partOfAttachment; // attachment id -> index in files
    QList<SmtpFilePart> files;
    QSet<QString> imageAttachments;
    QString unreadable;
};

// An attachment id of 42 gives "__42@" followed by kMailDomain.
QString contentId(const QString& attachmentId) {
    return QStringLiteral("__") + attachmentId + u'@' + QString::fromLatin1(kMailDomain);
}

// The type comes from the file name's extension only. An unknown or default type becomes
// application/octet-stream.
QByteArray mimeTypeOf(const QString& fileName) {
    static const QMimeDatabase mimes;
    const QMimeType t = mimes.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return t.isValid() && !t.isDefault() ? t.name().toLatin1() : QByteArray("application/octet-stream");
}

// The bytes of a live attachment; false when there is none or its stored bytes do not expand.
bool readAttachment(Database& db, const QString& id, QString& name, QByteArray& data) {
    // name is filled as soon as the live row is found, before its bytes are checked. A caller can
    // thus tell a missing attachment (name still empty) from an unreadable one.
    Query q(db, QStringLiteral("select filename,document from accessories where id=:id and ") + sql::live(),
            {{QStringLiteral(":id"), sql::idValue(id)}});
    if (!q.next()) return false;
    name = q.text(0);
    const QByteArray stored = q.value(1).toByteArray();
    // Names that IsStoredRaw accepts are sent exactly as stored; every other row goes through
    // DecompressStream.
    if (IsStoredRaw(name)) {
        data = stored;
        return true;
    }
    // Older rows hold their bytes as they are; only a damaged stream is refused.
    StreamForm form = StreamForm::Expanded;
    data = DecompressStream(stored, nullptr, &form);
    return form != StreamForm::Damaged;
}

// A link URL of the knowledge base -> the attachment id it names, empty when none.
QString attachmentOfLink(Database& db, const QString& value) {
    // In the cid form, the rest of the value must parse as an integer, or there is no attachment.
    if (value.startsWith(kCidPrefix, Qt::CaseInsensitive)) {
        const QString id = value.mid(kCidPrefix.size()).trimmed();
        bool ok = false;
        id.toLongLong(&ok);
        return ok ? id : QString();
    }
    if (!value.startsWith(kDocumentPrefix, Qt::CaseInsensitive)) return {};
    // The rest of the value is percent-decoded and split at its last "/" into the node's path and
    // the attachment's file name. For example, "/Notes/Trip/map.png" looks up node "/Notes/Trip"
    // and file "map.png".
    const QString path = QUrl::fromPercentEncoding(value.mid(kDocumentPrefix.size()).toUtf8());
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return {};
    const QString node = FindNodeByName(db, path.left(slash));
    // A node id of "0" counts as not found as well.
    if (node.isEmpty() || node == QStringLiteral("0")) return {};
    return FindAttachmentId(db, node, path.mid(slash + 1));
}

// Only values starting with "link:" that name an attachment are considered. The first reference to
// an attachment adds its part with a Content-ID header, and later references reuse that part.
// Every reference to it then becomes a quoted "cid:" value.
void rewriteReference(MailBuild& b, const GumboAttribute* attr) {
    const QString value = QString::fromUtf8(attr->value).trimmed();
    if (value.isEmpty() || !value.startsWith(QStringLiteral("link:"), Qt::CaseInsensitive)) return;
    const QString attachmentId = attachmentOfLink(b.db, value);
    if (attachmentId.isEmpty()) return;
    if (!b.partOfAttachment.contains(attachmentId)) {
        QByteArray data;
        QString name;
        if (!readAttachment(b.db, attachmentId, name, data)) {
            // No such live attachment: the reference stays as it is. One that cannot be read fails the message.
            if (!name.isEmpty()) b.unreadable = name;
            return;
        }
        SmtpFilePart part;
        part.name = name;
        part.data = data;
        part.contentType = mimeTypeOf(name);
        part.headerLine = "Content-ID: <" + contentId(attachmentId).toUtf8() + ">";
        b.partOfAttachment.insert(attachmentId, int(b.files.size()));
        b.files += part;
        b.imageAttachments.insert(attachmentId);
    }
    // The part is kept even when the attribute has no original text to splice; only the rewrite of
    // this reference is skipped.
    if (attr->original_value.length == 0 || !attr->original_value.data) return;
    Splice s;
    // original_value points into the parsed source, so subtracting source gives a byte offset that
    // PrepareMail splices at.
    s.start = attr->original_value.data - b.source;
    s.length = qsizetype(attr->original_value.length);
    // The original quote character is kept, and an unquoted value gets double quotes. For example,
    // attachment 42 becomes "cid:__42@..." in quotes.
    const char quote = attr->original_value.data[0] == '\'' ? '\'' : '"';
    s.text = quote + ("cid:" + contentId(attachmentId).toUtf8()) + quote;
    b.splices += s;
}

// PictureAttribute names the attribute that holds a picture for the element's tag. Elements whose
// tag has none are passed over.
void walk(MailBuild& b, const GumboNode* top) {
    ForEachElement(top, [&b](const GumboElement& e) {
        if (const char* name = PictureAttribute(e.tag))
            if (const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name)) rewriteReference(b, a);
    });
}

// A depth-first search with its own stack. Children are pushed in reverse, so the first child is
// visited first and the first body in document order is returned. Only elements and the document
// node are descended into.
const GumboNode* findBody(const GumboNode* top) {
    std::vector<const GumboNode*> stack{top};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_BODY) return node;
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
        if (const GumboVector* children = HtmlChildren(node))
            for (unsigned i = children->length; i > 0; --i)
                stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
    return nullptr;
}

// Lines are split at LF and a CR before it is dropped. Empty input gives one empty line. For
// example, "a\r\nb\n" first gives "a", "b", "", and the final empty line is removed.
QList<QByteArray> splitLines(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype at = 0;
    while (at <= text.size()) {
        qsizetype lf = text.indexOf('\n', at);
        if (lf < 0) lf = text.size();
        QByteArray l = text.mid(at, lf - at);
        if (l.endsWith('\r')) l.chop(1);
        lines += l;
        at = lf + 1;
    }
    // A final line end does not make an empty last line.
    if (lines.size() > 1 && lines.last().isEmpty() && text.endsWith('\n')) lines.removeLast();
    return lines;
}

// Quoted-printable is needed when a line is longer than 998 bytes, contains a bare CR or a NUL, or
// begins with "--" (which could read as a boundary line). It is also needed when non-ASCII bytes
// occur and 8-bit is not allowed. nonAscii is only ever set, so it carries over between calls.
bool linesNeedEncoding(const QList<QByteArray>& lines, bool eightBitOk, bool* nonAscii) {
    bool need = false;
    for (const QByteArray& l : lines) {
        if (l.size() > 998 || l.startsWith("--") || l.contains('\r') || l.contains('\0')) need = true;
        for (const char c : l)
            if (static_cast<unsigned char>(c) >= 128) *nonAscii = true;
    }
    return need || (*nonAscii && !eightBitOk);
}

// "Name <a@b>" with a display name that needs it as encoded words or quoted.
QByteArray headerAddress(const QString& entry) {
    const qsizetype lt = entry.indexOf(u'<');
    if (lt <= 0) return CleanHeaderValue(entry.trimmed().toUtf8());
    QString name = entry.left(lt).trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
    const QByteArray addr = CleanHeaderValue(entry.mid(lt).trimmed().toUtf8());
    if (name.isEmpty()) return addr;
    QByteArray n = CleanHeaderValue(name.toUtf8());
    bool ascii = true;
    for (const char c : n)
        if (static_cast<unsigned char>(c) >= 128) ascii = false;
    if (!ascii) return EncodeHeaderWords(n, "utf-8", "b").replace("\r\n\t", " ") + ' ' + addr;
    static const QByteArray specials = "()<>@,;:\\\".[]";
    bool quote = false;
    for (const char c : n)
        if (specials.contains(c)) quote = true;
    if (quote) n = '"' + n.replace('\\', "\\\\").replace('"', "\\\"") + '"';
    return n + ' ' + addr;
}

QByteArray headerList(const QStringList& entries) {
    QList<QByteArray> parts;
    for (const QString& e : entries)
        parts += headerAddress(e);
    return parts.join(", ");
}

// --- Claims --------------------------------------------------------------------------------------

void ensureClaimTable(Database& db) {
    Transaction tx(db); // a savepoint: a concurrent create must not abort anything around it
    if (db.exec(QStringLiteral("create table if not exists zel_mail_claim (infoid numeric primary key,"
                               "claimed numeric null,owner varchar(64) null)")))
        tx.commit();
}

// A claim for this message older than kStaleClaimSeconds is cleared first, and then a new one is
// inserted. infoid is the primary key, so the insert fails while another run holds a fresh claim.
// After winning, the message must still be live in the outbox. If it is not, this run's claim is
// removed again and the message is skipped.
bool claimMessage(Database& db, const QString& nodeId, qint64 outbox, const QString& owner) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    db.exec(QStringLiteral("delete from zel_mail_claim where infoid=:id and claimed<:stale"),
            {{QStringLiteral(":id"), sql::idValue(nodeId)}, {QStringLiteral(":stale"), now - kStaleClaimSeconds}});
    {
        Transaction tx(db);
        if (!db.exec(QStringLiteral("insert into zel_mail_claim (infoid,claimed,owner) values (:id,:now,:owner)"),
                     {{QStringLiteral(":id"), sql::idValue(nodeId)},
                      {QStringLiteral(":now"), now},
                      {QStringLiteral(":owner"), owner}}))
            return false; // another run holds it
        tx.commit();
    }
    // Another run may have sent it between our listing and the claim.
    bool ok = false;
    const QVariant n =
        db.scalar(QStringLiteral("select count(*) from info where id=:id and parentnode=:outbox and ") + sql::live(),
                  {{QStringLiteral(":id"), sql::idValue(nodeId)}, {QStringLiteral(":outbox"), outbox}}, &ok);
    if (ok && n.toLongLong() == 1) return true;
    db.exec(QStringLiteral("delete from zel_mail_claim where infoid=:id and owner=:owner"),
            {{QStringLiteral(":id"), sql::idValue(nodeId)}, {QStringLiteral(":owner"), owner}});
    return false;
}

// Only a claim with this owner is removed, so a claim another run took over after this one went
// stale is left alone.
void releaseMessage(Database& db, const QString& nodeId, const QString& owner) {
    db.exec(QStringLiteral("delete from zel_mail_claim where infoid=:id and owner=:owner"),
            {{QStringLiteral(":id"), sql::idValue(nodeId)}, {QStringLiteral(":owner"), owner}});
}

// --- Sending -------------------------------------------------------------------------------------

struct OutboxRow {
    QString nodeId;
    QString caption;
};

// There is one sender per account and run. server_ is a single connection to the account's server,
// reused for each message. A failed connect is remembered in serverError_, so the remaining
// messages fail at once without reconnecting. owner_ is a fresh UUID that tags this sender's
// claims.
class AccountSender {
public:
    AccountSender(SendRun& run, const SmtpAccount& acc) : run_(run), acc_(acc) {
        owner_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    // Each row is claimed, sent and released in turn. The bar advances only for messages this run
    // claimed. Cancelling stops before the next message, and the server connection is closed once
    // at the end.
    void sendAll(const QList<OutboxRow>& rows, qint64 outbox) {
        if (run_.observer.barMaximum) run_.observer.barMaximum(int(rows.size()));
        int counter = 0;
        for (const OutboxRow& r : rows) {
            if (run_.cancel) break;
            ++counter;
            if (!claimMessage(run_.db, r.nodeId, outbox, owner_)) {
                // Another run has it; only a run for this one message says so.
                if (!run_.nodeId.isEmpty())
                    row(false, fill(sendText(41270), {r.caption}) + QStringLiteral(" - another run is sending it"));
                continue;
            }
            sendOne(r, counter, int(rows.size()));
            releaseMessage(run_.db, r.nodeId, owner_);
            if (run_.observer.barStep) run_.observer.barStep();
        }
        if (server_.connected()) server_.Quit();
        server_.Abort();
    }

private:
    void status(const QString& s) {
        if (run_.observer.status) run_.observer.status(s);
    }
    // Every reported row counts as sent or as an error. One message can therefore add several
    // errors, one per refused recipient.
    void row(bool ok, const QString& text) {
        if (ok)
            ++run_.sentCount;
        else
            ++run_.errorCount;
        if (run_.observer.row) run_.observer.row(acc_.name, ok, text);
    }
    QString label(const PreparedMail& m) const { return m.to.join(u';') + u':' + m.subject; }

    // Every client shares the run's cancel flag and timeout, so one cancel stops whichever
    // connection is active.
    void configure(TSmtpCli& cli) {
        cli.Timeout = run_.direct.timeout;
        cli.Cancel = &run_.cancel;
    }

    // Texts of the message in the form this connection takes.
    void compose(TSmtpCli& cli, const PreparedMail& m) {
        // The body may go as 8-bit only when the server advertises 8BITMIME.
        const bool eightBit = cli.hasExtension(QStringLiteral("8BITMIME"));
        ComposeMail(cli, m, eightBit);
        // The sender: the account's address; an anonymous message carries a placeholder only.
        const QString from = m.anonymous ? kAnonymousAddress : acc_.mailAddress;
        cli.HdrFrom = CleanHeaderValue(from.toUtf8());
        cli.HdrSender.clear();
        cli.FromName = from;
        bool eightBitBody = cli.TransferEncoding == "8bit";
        for (const SmtpFilePart& f : cli.EmailFiles)
            eightBitBody = eightBitBody || f.transferEncoding == "8bit";
        // BODY=8BITMIME is sent only when the server supports it and the body or some attachment
        // actually uses 8bit.
        cli.MailFromParameters = eightBitBody && eightBit ? QByteArray(" BODY=8BITMIME") : QByteArray();
    }

    // The connection order is connect, then EHLO, with HELO only when EHLO failed without a socket
    // error. STARTTLS, when configured, is followed by a second EHLO, and AUTH comes last. Any
    // failure records serverError_ and aborts the connection.
    bool ensureServer(QString* error) {
        if (server_.connected()) return true;
        if (!serverError_.isEmpty()) {
            *error = serverError_;
            return false;
        }
        if (acc_.smtpHost.isEmpty()) {
            *error = QStringLiteral("the account has no SMTP server");
            return false;
        }
        configure(server_);
        server_.Host = acc_.smtpHost;
        server_.Port = acc_.smtpPort;
        server_.Tls = acc_.tls;
        server_.CaFile = acc_.caFile;
        server_.VerifyPeer = true;
        server_.AllowPlainAuth = acc_.allowPlain;
        server_.SignOn = QString();
        auto failWith = [&](int code) {
            serverError_ =
                QString::fromUtf8(server_.ErrorMessage.isEmpty() ? server_.LastResponse : server_.ErrorMessage);
            if (serverError_.isEmpty()) serverError_ = QStringLiteral("error %1").arg(code);
            server_.Abort();
            *error = serverError_;
            return false;
        };
        int code = server_.Connect();
        if (code) return failWith(code);
        if ((code = server_.Ehlo()) != 0) {
            if (code >= kSmtpSocketError) return failWith(code);
            if ((code = server_.Helo()) != 0) return failWith(code);
        }
        if (acc_.tls == SmtpTlsMode::StartTls) {
            if ((code = server_.StartTls()) != 0) return failWith(code);
            if ((code = server_.Ehlo()) != 0) return failWith(code);
        }
        if (acc_.authSmtp) {
            // Credentials go only over a connection whose TLS was verified, unless the account
            // allows plain authentication.
            if (!server_.verified() && !acc_.allowPlain) {
                server_.ErrorMessage = "530 credentials are only sent over verified TLS (allow plain to override)";
                return failWith(530);
            }
            server_.Username = acc_.user;
            server_.Password = acc_.password;
            server_.AuthType = smtpAuthAutoSelect;
            code = server_.Auth();
            // Only a socket-level code or 535 ends the connection; any other AUTH reply lets
            // sending go on.
            if (code >= kSmtpSocketError || code == 535) return failWith(code);
        }
        return true;
    }

    // Sends m to recipients over the account's server; returns the recipients that took it.
    QStringList viaServer(const PreparedMail& m, const QStringList& recipients, QStringList* failures) {
        QString error;
        if (!ensureServer(&error)) {
            failures->append(error);
            return {};
        }
        TSmtpCli& c = server_;
        compose(c, m);
        c.FromName = acc_.mailAddress;
        c.RcptName = recipients;
        // This is false for the first message on a connection and true from the second message on.
        const bool reused = serverMessages_++ > 0;
        int code = c.MailFrom();
        if (reused && code >= kSmtpSocketError && code != kSmtpCancelled) {
            // The server closed the connection after the last message: one new connection.
            c.Abort();
            serverMessages_ = 0;
            if (!ensureServer(&error)) {
                failures->append(error);
                return {};
            }
            // The message being retried is the first on the new connection, so the count restarts
            // at 1.
            serverMessages_ = 1;
            compose(c, m);
            code = c.MailFrom();
        }
        if (code == 0) code = c.RcptTo();
        for (const QByteArray& r : c.RejectedRcpt)
            row(false, fill(sendText(41270), {label(m)}) + QStringLiteral(" - ") + QString::fromUtf8(r));
        if (code == 0) code = c.Data();
        if (code == 0) return c.AcceptedRcptNames;
        failures->append(QString::fromUtf8(c.ErrorMessage.isEmpty() ? c.LastResponse : c.ErrorMessage));
        // RSET keeps a live connection usable for the next message.
        if (c.connected())
            c.Rset();
        else
            c.Abort(); // the next message connects again
        return {};
    }

    // Delivers m to the recipients of one domain at its mail exchangers.
    enum class Direct { Delivered, NoHosts, Failed };
    // A new client is made for every address of every exchanger, in the order the lookup returns
    // them. The first host that accepts DATA ends the loop. The peer is verified only when a CA
    // file is configured.
    Direct viaExchangers(const PreparedMail& m, const QString& domain, const QStringList& recipients,
                         QStringList* delivered, QStringList* failures) {
        TDnsQuery dns;
        dns.Servers = run_.direct.nameServers.isEmpty() ? FindDnsServer() : run_.direct.nameServers;
        dns.Timeout = run_.direct.timeout;
        dns.Cancel = &run_.cancel;
        QList<MailHost> hosts;
        QString error;
        const MailHostStatus st = LookUpMailHosts(dns, domain, hosts, &error);
        QStringList hostFailures; // reported only when no host takes the message
        if (st != MailHostStatus::Found) {
            failures->append(error);
            return st == MailHostStatus::NoHosts ? Direct::NoHosts : Direct::Failed;
        }
        for (const MailHost& h : hosts) {
            for (const QHostAddress& a : h.addresses) {
                if (run_.cancel) {
                    failures->append(hostFailures);
                    return Direct::Failed;
                }
                TSmtpCli c;
                configure(c);
                c.Host = h.name;
                c.ConnectAddress = a.toString();
                c.Port = run_.direct.port;
                c.CaFile = run_.direct.caFile;
                c.VerifyPeer = !run_.direct.caFile.isEmpty();
                c.SignOn = m.anonymous ? QStringLiteral("abc") : QString();
                auto reason = [&c] {
                    return QString::fromUtf8(c.ErrorMessage.isEmpty() ? c.LastResponse : c.ErrorMessage);
                };
                // Only a connection failure or a temporary (4xx) refusal moves on to the next host.
                auto nextHost = [](int code) { return code >= kSmtpSocketError || (code >= 400 && code < 500); };
                int code = c.Connect();
                // Only a permanent (5xx) refusal of EHLO falls back to HELO.
                if (code == 0 && (code = c.Ehlo()) != 0 && code >= 500 && code < 600) code = c.Helo();
                if (code == 0 && c.hasExtension(QStringLiteral("STARTTLS"))) {
                    code = c.StartTls();
                    if (code == 0) code = c.Ehlo();
                    // Any STARTTLS or EHLO failure becomes a socket-level code, so nextHost moves
                    // on instead of sending in the clear.
                    if (code != 0 && code < kSmtpSocketError) code = kSmtpSocketError; // try the next host
                }
                if (code == 0) {
                    compose(c, m);
                    c.FromName = m.anonymous ? kAnonymousAddress : acc_.mailAddress;
                    c.RcptName = recipients;
                    code = c.MailFrom();
                    if (code == 0) code = c.RcptTo();
                    // Refused recipients are reported only when this host is the last attempt. A
                    // host that is skipped does not report recipients that a later host may take.
                    if (code == 0 || !nextHost(code))
                        for (const QByteArray& r : c.RejectedRcpt)
                            row(false,
                                fill(sendText(41268), {label(m)}) + QStringLiteral(" - ") + QString::fromUtf8(r));
                    if (code == 0) code = c.Data();
                }
                if (code == 0) {
                    *delivered += c.AcceptedRcptNames;
                    c.Quit();
                    return Direct::Delivered;
                }
                hostFailures.append(h.name + QStringLiteral(": ") + reason());
                c.Abort();
                if (!nextHost(code)) {
                    failures->append(hostFailures);
                    return Direct::Failed;
                }
            }
        }
        failures->append(hostFailures);
        return Direct::Failed;
    }

    // Sending a message runs through these steps: prepare it, hold it back on unresolved contacts,
    // collect envelope recipients, and deliver directly or through the server. On any delivery,
    // the message is marked sent with the recipients that did not take it. When nothing was
    // delivered, it stays in the outbox with one error row.
    void sendOne(const OutboxRow& r, int counter, int total) {
        PreparedMail m;
        QString error;
        if (!PrepareMail(run_.db, r.nodeId, m, &error)) {
            row(false, fill(sendText(41270), {r.caption}) + QStringLiteral(" - ") + error);
            return;
        }
        // A contact removed or renamed since the message was written: the message waits in the outbox
        // rather than going to fewer people than the writer chose.
        if (!m.unresolved.isEmpty()) {
            QStringList named;
            for (const QString& e : m.unresolved)
                named << fill(MailText(48308, u"No linkman named \"%s\""), {e});
            row(false, fill(sendText(m.direct ? 41268 : 41270), {label(m)}) + QStringLiteral(" - ") +
                           named.join(QStringLiteral("; ")));
            return;
        }
        status(fill(sendText(m.direct ? 41267 : 41262), {acc_.name, QString::number(counter), QString::number(total)}));
        // Envelope recipients: To, CC, BCC; entries that are no address are reported and left out.
        QStringList recipients;
        // Recipients are deduplicated case-insensitively across To, CC and BCC.
        for (const QStringList* list : {&m.to, &m.cc, &m.bcc})
            for (const QString& e : *list) {
                const QString a = EnvelopeAddress(e);
                if (a.isEmpty())
                    row(false, fill(sendText(41270), {label(m)}) + QStringLiteral(" - not an address: ") + e);
                else if (!recipients.contains(a, Qt::CaseInsensitive))
                    recipients += a;
            }
        if (recipients.isEmpty()) {
            row(false, fill(sendText(m.direct ? 41268 : 41270), {label(m)}) + QStringLiteral(" - no recipients"));
            return;
        }
        QStringList delivered;
        bool anyDirect = false;
        QStringList failures;
        QStringList toServer;
        if (m.direct) {
            // One delivery per recipient domain, in the order the domains first appear.
            QStringList domains;
            QHash<QString, QStringList> byDomain;
            for (const QString& a : recipients) {
                const QString d = a.section(u'@', -1).toLower();
                if (!byDomain.contains(d)) domains += d;
                byDomain[d] += a;
            }
            for (const QString& d : domains) {
                if (run_.cancel) return;
                const Direct res = viaExchangers(m, d, byDomain[d], &delivered, &failures);
                if (res == Direct::Delivered)
                    anyDirect = true;
                else if (res == Direct::NoHosts && !m.anonymous && !acc_.smtpHost.isEmpty())
                    toServer += byDomain[d]; // no exchanger: the account's server may know better
            }
        } else {
            toServer = recipients;
        }
        // A direct message falls back to the server only for domains without exchangers, and a
        // plain message sends every recipient there.
        if (!toServer.isEmpty() && !run_.cancel) delivered += viaServer(m, toServer, &failures);
        if (!delivered.isEmpty()) {
            // Those that did not take it keep a copy in the outbox; the next run tries them alone.
            QStringList notDelivered;
            for (const QString& a : recipients)
                if (!delivered.contains(a, Qt::CaseInsensitive)) notDelivered += a;
            if (!MarkMessageSent(run_.db, r.nodeId, anyDirect, notDelivered)) {
                row(false, fill(sendText(41270), {label(m)}) +
                               QStringLiteral(" - sent, but not moved to the sent box: ") + run_.db.lastError());
                return;
            }
            if (run_.observer.sent) run_.observer.sent(r.nodeId);
            row(true, fill(sendText(anyDirect ? 41269 : 41271), {label(m)}));
            for (const QString& f : failures)
                row(false, fill(sendText(anyDirect ? 41268 : 41270), {label(m)}) + QStringLiteral(" - ") + f);
        } else {
            row(false,
                fill(sendText(m.direct ? 41268 : 41270), {label(m)}) +
                    (failures.isEmpty() ? QString() : QStringLiteral(" - ") + failures.join(QStringLiteral("; "))));
        }
    }

    SendRun& run_;
    SmtpAccount acc_;
    TSmtpCli server_;
    int serverMessages_ = 0; // messages begun on the current connection
    QString serverError_;
    QString owner_;
};

// Messages are chosen by parent folder and by the account name stored in their mail row. When
// nodeId is given, only that node is chosen. Ascending id gives the sending order.
QList<OutboxRow> outboxRows(Database& db, qint64 outbox, const QString& account, const QString& nodeId) {
    QList<OutboxRow> rows;
    QString sql = QStringLiteral("select info.id,info.caption from info left join mail on info.mailid=mail.id where ") +
                  sql::live(QStringLiteral("info")) +
                  QStringLiteral(" and info.parentnode=:outbox and mail.account=:account");
    Params p{{QStringLiteral(":outbox"), outbox}, {QStringLiteral(":account"), account}};
    if (!nodeId.isEmpty()) {
        sql += QStringLiteral(" and info.id=:id");
        p.emplace_back(QStringLiteral(":id"), sql::idValue(nodeId));
    }
    Query q(db, sql + QStringLiteral(" order by info.id"), p);
    while (q.next())
        rows += OutboxRow{QString::number(q.integer(0)), q.text(1)};
    return rows;
}

} // namespace

// Values are read from the [Direct] group of mail.ini in the home folder. Environment variables
// override them, and ZEL_DNS_SERVER replaces the name server list, separated by spaces or commas.
// Afterwards a port of 0 becomes 25 and a timeout at or below 0 becomes 60.
DirectSettings LoadDirectSettings() {
    DirectSettings s;
    QSettings ini(homeFolder() + QStringLiteral("mail.ini"), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Direct"));
    for (const QString& n : ini.value(QStringLiteral("NameServer")).toString().split(u' ', Qt::SkipEmptyParts))
        s.nameServers += ParseDnsServer(n);
    s.port = quint16(ini.value(QStringLiteral("Port"), 25).toUInt());
    s.caFile = ini.value(QStringLiteral("CaFile")).toString();
    s.timeout = ini.value(QStringLiteral("Timeout"), 60).toInt();
    ini.endGroup();
    const QString dns = qEnvironmentVariable("ZEL_DNS_SERVER");
    if (!dns.isEmpty()) {
        s.nameServers.clear();
        for (const QString& n : dns.split(QRegularExpression(QStringLiteral("[ ,]")), Qt::SkipEmptyParts))
            s.nameServers += ParseDnsServer(n);
    }
    if (qEnvironmentVariableIsSet("ZEL_SMTP_DIRECT_PORT"))
        s.port = quint16(qEnvironmentVariableIntValue("ZEL_SMTP_DIRECT_PORT"));
    if (qEnvironmentVariableIsSet("ZEL_SMTP_CA_FILE")) s.caFile = qEnvironmentVariable("ZEL_SMTP_CA_FILE");
    if (qEnvironmentVariableIsSet("ZEL_MAIL_TIMEOUT")) s.timeout = qEnvironmentVariableIntValue("ZEL_MAIL_TIMEOUT");
    if (s.port == 0) s.port = 25;
    if (s.timeout <= 0) s.timeout = 60;
    return s;
}

bool SaveDirectSettings(const DirectSettings& s) {
    QSettings ini(homeFolder() + QStringLiteral("mail.ini"), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Direct"));
    QStringList servers;
    for (const DnsServer& d : s.nameServers)
        servers += d.host.contains(u':') ? QStringLiteral("[%1]:%2").arg(d.host).arg(d.port)
                                         : QStringLiteral("%1:%2").arg(d.host).arg(d.port);
    ini.setValue(QStringLiteral("NameServer"), servers.join(u' '));
    ini.setValue(QStringLiteral("Port"), s.port);
    ini.setValue(QStringLiteral("CaFile"), s.caFile);
    ini.setValue(QStringLiteral("Timeout"), s.timeout);
    ini.endGroup();
    ini.sync();
    return ini.status() == QSettings::NoError;
}

QStringList SplitAddressList(const QString& list) {
    QStringList out;
    QString cur;
    bool quoted = false;
    int angle = 0;
    for (const QChar c : list) {
        if (c == u'"') quoted = !quoted;
        if (!quoted && c == u'<') ++angle;
        if (!quoted && c == u'>' && angle > 0) --angle;
        if (!quoted && angle == 0 && (c == u';' || c == u',')) {
            if (!cur.trimmed().isEmpty()) out += cur.trimmed();
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!cur.trimmed().isEmpty()) out += cur.trimmed();
    return out;
}

QString EnvelopeAddress(const QString& entry) {
    QString a = entry.trimmed();
    const qsizetype lt = a.lastIndexOf(u'<');
    if (lt >= 0) {
        const qsizetype gt = a.indexOf(u'>', lt);
        if (gt < 0) return {};
        a = a.mid(lt + 1, gt - lt - 1).trimmed();
    }
    const qsizetype at = a.lastIndexOf(u'@');
    if (at <= 0 || at == a.size() - 1) return {};
    for (const QChar c : a)
        if (c.unicode() <= 32 || c == u'<' || c == u'>' || c == u'(' || c == u')' || c == u',' || c == u';' ||
            c.unicode() == 127)
            return {};
    return a;
}

qint64 OutboxFolderId(Database& db) {
    return systemFolders(db).outbox;
}

// The fields of m are filled in order: recipients, then flags and ids, then loop addresses, then
// the rewritten HTML with its picture parts, and last the node's own attachments. Any failure
// returns false with a reason in error, when one is given.
bool PrepareMail(Database& db, const QString& nodeId, PreparedMail& m, QString* error) {
    m = PreparedMail();
    m.nodeId = nodeId;
    const QString mailId = GetMailId(db, nodeId);
    bool found = false;
    const TMailmsgReg rec = ReadMailRow(db, mailId, &found);
    if (!found) {
        if (error) *error = QStringLiteral("the document has no mail row");
        return false;
    }
    m.mailId = mailId.toLongLong();
    m.subject = rec.subject;
    m.to = SplitAddressList(rec.mailAddress);
    m.cc = SplitAddressList(rec.ccList);
    m.bcc = SplitAddressList(rec.bccList);
    // Names picked from the address book become the contacts' addresses as they are now.
    for (QStringList* list : {&m.to, &m.cc, &m.bcc})
        for (QString& e : *list) {
            // Only entries with neither an address nor an "@" are looked up as contacts. A contact
            // whose stored value is not a single address leaves the entry unresolved, and sendOne
            // then holds the message back.
            if (!EnvelopeAddress(e).isEmpty() || e.contains(u'@')) continue;
            const QString address = FindContactAddress(db, e);
            if (IsSingleMailAddress(address))
                e = address;
            else
                m.unresolved << e;
        }
    m.anonymous = rec.anonymity;
    // An anonymous message always goes direct.
    m.direct = rec.directSend || rec.anonymity;
    m.messageId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" + kMailDomain;
    if (EnsureMailTables(db)) {
        Query loop(db, QStringLiteral("select addresses from zel_mailloop where infoid=:id"),
                   {{QStringLiteral(":id"), sql::idValue(nodeId)}});
        // Loop addresses are stored one per line.
        if (loop.next()) m.loopAddresses = loop.text(0).split(u'\n', Qt::SkipEmptyParts);
    }

    const HtmlTree tree(ReadDocumentContent(db, nodeId));
    if (!tree.ok()) {
        if (error) *error = QStringLiteral("the document cannot be parsed");
        return false;
    }
    const QByteArray& html = tree.source(); // what was parsed: the splices point into it
    MailBuild b(db);
    b.source = html.constData();
    walk(b, tree.document());
    QByteArray plain;
    if (const GumboNode* body = findBody(tree.root())) collectText(body, plain);
    // Trailing newlines and spaces are dropped from the plain text; leading ones stay.
    while (plain.endsWith('\n') || plain.endsWith(' '))
        plain.chop(1);
    m.plainText = plain;
    // Rewritten references spliced into the document as it was written.
    std::sort(b.splices.begin(), b.splices.end(), [](const Splice& x, const Splice& y) { return x.start < y.start; });
    QByteArray result;
    qsizetype at = 0;
    for (const Splice& s : b.splices) {
        if (s.start < at) continue;
        result += html.mid(at, s.start - at);
        result += s.text;
        at = s.start + s.length;
    }
    result += html.mid(at);
    m.html = result;
    m.files = b.files;
    // This is checked only after the HTML is built, so a single unreadable picture fails the
    // message however many pictures were read.
    if (!b.unreadable.isEmpty()) {
        if (error) *error = QStringLiteral("attachment %1 cannot be read").arg(b.unreadable);
        return false;
    }

    // The node's own attachments after the pictures; one part per file name. A file that already
    // went as a picture (the same attachment, or its copy in the outbox) is not sent a second time.
    QSet<QString> names;
    // Only the parts added as pictures by walk are compared against.
    const qsizetype pictures = m.files.size();
    auto isPicture = [&](const QString& name, const QByteArray& data) {
        for (qsizetype i = 0; i < pictures; ++i)
            if (m.files[i].name.compare(name, Qt::CaseInsensitive) == 0 && m.files[i].data == data) return true;
        return false;
    };
    Query q(db,
            QStringLiteral("select id,filename from accessories where infoid=:id and ") + sql::live() +
                QStringLiteral(" order by id"),
            {{QStringLiteral(":id"), sql::idValue(nodeId)}});
    if (!q.isActive()) {
        if (error) *error = q.error();
        return false;
    }
    QList<std::pair<QString, QString>> attachments;
    while (q.next())
        attachments += {QString::number(q.integer(0)), q.text(1)};
    for (const auto& [id, name] : attachments) {
        // Attachments already sent as pictures are skipped by id. Of the rest, only the first of
        // each file name (compared without case) is sent, in id order.
        if (b.partOfAttachment.contains(id) || names.contains(name.toLower())) continue;
        names.insert(name.toLower());
        QByteArray data;
        QString got;
        if (!readAttachment(db, id, got, data)) {
            if (error) *error = QStringLiteral("attachment %1 cannot be read").arg(name);
            return false;
        }
        // A picture's copy in the outbox has another id, so it is matched by name (without case)
        // and identical bytes.
        if (isPicture(got, data)) continue;
        SmtpFilePart part;
        part.name = got;
        part.data = data;
        part.contentType = mimeTypeOf(got);
        m.files += part;
    }
    return true;
}

// The plain text comes first, framed by empty lines, and the HTML follows as a part after
// InnerBoundary. Both use one transfer encoding, quoted-printable when either needs it.
// Attachments are passed through, except that message/rfc822 parts get an identity encoding. When
// IdentityEncodingOf returns none for such a part, it is sent as application/octet-stream. Each
// loop address adds one kMailLoopHeader header.
void ComposeMail(TSmtpCli& cli, const PreparedMail& m, bool eightBitOk) {
    const QList<QByteArray> plain = splitLines(m.plainText);
    const QList<QByteArray> html = splitLines(m.html);
    bool nonAscii = false;
    // Both are scanned: each may find non-ASCII text.
    const bool plainQp = linesNeedEncoding(plain, eightBitOk, &nonAscii);
    const bool htmlQp = linesNeedEncoding(html, eightBitOk, &nonAscii);
    const bool qp = plainQp || htmlQp;
    const QByteArray encoding = qp ? "quoted-printable" : "8bit";
    QList<QByteArray> lines;
    QList<QByteArray> first{QByteArray()};
    first += plain;
    first += QByteArray();
    lines += qp ? QuotedPrintableLines(first) : first;
    // The boundary ends in the current time to the minute, in MMddyyhhmm form.
    cli.InnerBoundary =
        "=_Multipart_Boundary_002_" + QDateTime::currentDateTime().toString(QStringLiteral("MMddyyhhmm")).toLatin1();
    lines += "--" + cli.InnerBoundary;
    lines += "Content-Type: text/html; charset=\"utf-8\"";
    lines += "Content-Transfer-Encoding: " + encoding;
    lines += QByteArray();
    lines += qp ? QuotedPrintableLines(html) : html;
    cli.MailMessage = lines;
    cli.TransferEncoding = encoding;
    cli.CharSet = "utf-8";
    cli.ContentType = smtpPlainText;
    cli.EmailFiles = m.files;
    for (SmtpFilePart& f : cli.EmailFiles)
        if (f.contentType.toLower() == "message/rfc822") {
            f.transferEncoding = IdentityEncodingOf(f.data, eightBitOk);
            if (f.transferEncoding.isEmpty()) f.contentType = "application/octet-stream";
        }
    cli.HdrSubject = m.subject;
    cli.HdrTo = headerList(m.to);
    cli.HdrCc = headerList(m.cc);
    cli.MessageId = m.messageId;
    cli.MessageIdDomain = kMailDomain;
    cli.ExtraHeaders.clear();
    for (const QString& a : m.loopAddresses)
        cli.ExtraHeaders.append({QByteArray(kMailLoopHeader), a.toUtf8()});
    cli.PreparedMessage.clear();
}

// The result is 0 when the message can be stored. 41149 means the To list is empty, and 48303
// means the account is missing or is not one of the user's. 48304 means some entry is not a single
// address; that entry is given back. Entries with an "@" must be one envelope address, and others
// must name a contact with one address.
int CheckOutgoingMessage(Database& db, const TMailmsgReg& rec, const QString& userCode, QString* entry) {
    if (SplitAddressList(rec.mailAddress).isEmpty()) return 41149;
    if (rec.account.trimmed().isEmpty() || LoadAccount(db, rec.account, userCode).isEmpty()) return 48303;
    for (const QString* list : {&rec.mailAddress, &rec.ccList, &rec.bccList})
        for (const QString& e : SplitAddressList(*list)) {
            const bool ok = e.contains(u'@') ? IsSingleMailAddress(EnvelopeAddress(e))
                                             : IsSingleMailAddress(FindContactAddress(db, e));
            if (!ok) {
                if (entry) *entry = e;
                return 48304;
            }
        }
    return 0;
}

namespace {

// A copy's pictures name attachments of the copy itself (copied with it, or copied to it from the
// document that held them): the originals may be purged before the copy is sent.
bool relinkPictures(Database& db, const QString& sourceId, const QString& copyId) {
    const QByteArray html = ReadDocumentContent(db, copyId);
    if (html.isEmpty()) return true;
    const HtmlTree tree(html);
    if (!tree.ok()) return true;
    AttributeSplices splices(tree.source());
    QHash<QString, QString> mapped; // the original's attachment id -> the copy's
    bool changed = false, ok = true;
    ForEachElement(tree.root(), [&](const GumboElement& e) {
        const char* name = PictureAttribute(e.tag);
        if (!name || !ok) return;
        const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
        if (!a) return;
        const QString value = QString::fromUtf8(a->value).trimmed();
        if (!value.startsWith(QStringLiteral("link:"), Qt::CaseInsensitive)) return;
        const QString old = attachmentOfLink(db, value);
        if (old.isEmpty()) return;
        QString copy = mapped.value(old);
        if (copy.isEmpty()) {
            Query q(db, QStringLiteral("select infoid,filename from accessories where id=:id and ") + sql::live(),
                    {{QStringLiteral(":id"), sql::idValue(old)}});
            if (!q.next()) return; // nothing to carry: the reference stays as it is
            if (q.integer(0) == sql::idValue(sourceId)) {
                copy = FindAttachmentId(db, copyId, q.text(1));
            } else {
                const qint64 id = db.insert(
                    QStringLiteral("insert into accessories (hasdelete,infoid,filename,filesize,haszip,createtime,"
                                   "lasttime,document) select 'N',cast(:copy as bigint),filename,filesize,haszip,"
                                   "createtime,lasttime,document from accessories where id=:id returning id"),
                    {{QStringLiteral(":copy"), sql::idValue(copyId)}, {QStringLiteral(":id"), sql::idValue(old)}});
                if (id > 0) copy = QString::number(id);
            }
            if (copy.isEmpty()) {
                ok = false;
                return;
            }
            mapped.insert(old, copy);
        }
        if (splices.replace(a, AttachmentLinkUrl(copy).toUtf8())) changed = true;
    });
    if (!ok) return false;
    return !changed || WriteDocumentText(db, copyId, QString::fromUtf8(splices.result()));
}

} // namespace

// The message's node id in the outbox is returned, or empty with a reason. A node already in the
// outbox with a mail row is updated in place. Any other node is copied there with its content,
// relinked pictures and a new mail row. Every early return leaves the transaction uncommitted.
QString StoreOutgoingMessage(Database& db, const QString& nodeId, const TMailmsgReg& rec, QString* error,
                             const QString* content) {
    if (SplitAddressList(rec.mailAddress).isEmpty()) {
        if (error) *error = sendText(41149);
        return {};
    }
    const SystemFolders f = systemFolders(db);
    if (f.outbox <= 0) {
        if (error) *error = QStringLiteral("the knowledge base has no outbox");
        return {};
    }
    Transaction tx(db);
    // A message without an account of the knowledge base could never be sent: nothing is stored. The
    // run picks its messages by the account's name as stored, so that spelling is kept.
    TMailmsgReg message = rec;
    message.account = StoredAccountName(db, rec.account);
    if (message.account.isEmpty()) {
        if (error) *error = sendText(48303);
        return {};
    }
    const QString outbox = QString::number(f.outbox);
    Query parent(db, QStringLiteral("select parentnode,mailid from info where id=:id and ") + sql::live(),
                 {{QStringLiteral(":id"), sql::idValue(nodeId)}});
    if (!parent.next()) {
        if (error) *error = QStringLiteral("no such document: %1").arg(nodeId);
        return {};
    }
    const qint64 parentId = parent.integer(0);
    const qint64 mailId = parent.integer(1);
    if (parentId == f.outbox && mailId > 0) {
        if (!UpdateMailRow(db, QString::number(mailId), message) ||
            (content && !WriteDocumentText(db, nodeId, *content)) || !tx.commit()) {
            if (error) *error = db.lastError();
            return {};
        }
        return nodeId;
    }
    const auto copy = CopyNodeRecord(db, false, nodeId, outbox, GetChildPrefixes(db, outbox));
    if (!copy || (content && !WriteDocumentText(db, copy->id, *content)) || !relinkPictures(db, nodeId, copy->id) ||
        InsertMailRow(db, copy->id, message).isEmpty() || !RefreshHasChild(db, outbox) || !tx.commit()) {
        if (error) *error = db.lastError();
        return {};
    }
    return copy->id;
}

// When notDelivered is not empty, an outbox copy is made first. Its mail row keeps only the
// undelivered entries of each list, with no sent time, and it carries the original's loop
// addresses. The original is then moved to the sent box and stamped with the send time and the
// direct flag. For example, with To "a@x;b@y", CC "c@z" and notDelivered {b@y}, the copy has To
// "b@y" and an empty CC.
bool MarkMessageSent(Database& db, const QString& nodeId, bool direct, const QStringList& notDelivered,
                     QString* retryNode) {
    const SystemFolders f = systemFolders(db);
    if (f.sendbox <= 0) return false;
    Transaction tx(db);
    if (!notDelivered.isEmpty()) {
        bool found = false;
        TMailmsgReg rec = ReadMailRow(db, GetMailId(db, nodeId), &found);
        if (!found || f.outbox <= 0) return false;
        // Each entry stays in its own list: a blind copy recipient must not become visible.
        auto keep = [&notDelivered](const QString& list) {
            QStringList out;
            for (const QString& e : SplitAddressList(list))
                if (notDelivered.contains(EnvelopeAddress(e), Qt::CaseInsensitive)) out += e;
            return out.join(u';');
        };
        rec.mailAddress = keep(rec.mailAddress);
        rec.ccList = keep(rec.ccList);
        rec.bccList = keep(rec.bccList);
        rec.sent = QDateTime();
        const QString outbox = QString::number(f.outbox);
        const auto copy = CopyNodeRecord(db, false, nodeId, outbox, GetChildPrefixes(db, outbox));
        if (!copy || !relinkPictures(db, nodeId, copy->id) || InsertMailRow(db, copy->id, rec).isEmpty()) return false;
        // A forwarded copy keeps its loop header on the retry.
        if (!EnsureMailTables(db) ||
            !db.exec(
                QStringLiteral("insert into zel_mailloop (infoid,addresses) select cast(:copy as bigint),addresses "
                               "from zel_mailloop where infoid=:id"),
                {{QStringLiteral(":copy"), sql::idValue(copy->id)}, {QStringLiteral(":id"), sql::idValue(nodeId)}}))
            return false;
        if (retryNode) *retryNode = copy->id;
    }
    // A move that reports 0 counts as failure.
    if (MoveNode(db, QString::number(f.sendbox), nodeId) == 0) return false;
    const QString mailId = GetMailId(db, nodeId);
    if (!db.exec(QStringLiteral("update mail set Sent=:Sent,directsend=:directsend Where id=:id"),
                 {{QStringLiteral(":Sent"), QDateTime::currentDateTime()},
                  {QStringLiteral(":directsend"), sql::yn(direct)},
                  {QStringLiteral(":id"), sql::idValue(mailId)}}))
        return false;
    RefreshHasChild(db, QString::number(f.outbox));
    RefreshHasChild(db, QString::number(f.sendbox));
    return tx.commit();
}

// A port outside 1 to 65535 becomes 25. When SMTP authentication shares the POP login, the POP
// user and password are used.
SmtpAccount SmtpAccountOf(const TMailReg& r) {
    SmtpAccount a;
    a.id = r.id;
    a.name = r.name;
    a.mailAddress = r.mailAddress;
    a.smtpHost = r.smtp.trimmed();
    a.smtpPort = r.smtpPort > 0 && r.smtpPort < 65536 ? quint16(r.smtpPort) : quint16(25);
    a.tls = r.smtpTls == MailTls::Tls ? SmtpTlsMode::Implicit
                                      : (r.smtpTls == MailTls::StartTls ? SmtpTlsMode::StartTls : SmtpTlsMode::None);
    a.allowPlain = r.allowPlain;
    a.caFile = r.caFile;
    a.authSmtp = r.authSmtp;
    a.user = r.authSmtpSamePop ? r.popAccount : r.smtpAccount;
    a.password = r.authSmtpSamePop ? r.popPassword : r.smtpPassword;
    a.directSend = r.directSend;
    return a;
}

// The result is false only when the outbox or sent box is missing. A run whose messages all failed
// still returns true, with the failures counted in run.
bool SendAccount(SendRun& run, const SmtpAccount& account) {
    if (run.observer.status) run.observer.status(fill(sendText(41264), {account.name}));
    const SystemFolders f = systemFolders(run.db);
    if (f.outbox <= 0 || f.sendbox <= 0) return false;
    ensureClaimTable(run.db);
    const QList<OutboxRow> rows = outboxRows(run.db, f.outbox, account.name, run.nodeId);
    if (rows.isEmpty()) {
        if (!run.nodeId.isEmpty()) {
            ++run.errorCount;
            if (run.observer.row)
                run.observer.row(account.name, false,
                                 QStringLiteral("%1 is not a message of this account in the outbox").arg(run.nodeId));
        }
        return true;
    }
    AccountSender sender(run, account);
    sender.sendAll(rows, f.outbox);
    return true;
}

// A needed POP password comes from the run's typed passwords when there is one. Otherwise
// credentialsNeeded is raised, and a refusal leaves the password empty. The send runs on the
// calling thread, while a helper thread turns the run's cancel or close into run.cancel.
void SendAccountOfRun(TMail& mail, Database& db, const TMailReg& account) {
    TMailReg acc = account;
    // SMTP "same as POP3" with a password not remembered: the one typed in this run, else ask.
    if (acc.authSmtp && acc.authSmtpSamePop && acc.popPassword.isEmpty() && !acc.smtp.trimmed().isEmpty()) {
        acc.popPassword = mail.typedPassword(acc.id);
        if (acc.popPassword.isEmpty()) {
            bool accepted = false;
            emit mail.credentialsNeeded(&acc, &accepted);
            if (!accepted) acc.popPassword.clear();
        }
    }
    SendRun run(db);
    run.nodeId = mail.singleMessage();
    run.direct = LoadDirectSettings();
    // A limit given to the run (--timeout) wins over the one of mail.ini.
    if (mail.timeoutMs() != 60000) run.direct.timeout = qMax(1, mail.timeoutMs() / 1000);
    run.observer.status = [&mail](const QString& t) { mail.setStatus(t); };
    run.observer.row = [&mail](const QString& a, bool ok, const QString& t) {
        mail.addResult(a, ok, t);
        if (ok) mail.addRow(t, false);
    };
    // maximum and position live on this stack frame, which the bar lambdas capture by reference.
    // They stay valid because SendAccount returns before the frame ends.
    int maximum = 0, position = 0;
    run.observer.barMaximum = [&](int m) {
        maximum = m;
        position = 0;
        emit mail.barChanged(maximum, position);
    };
    run.observer.barStep = [&] { emit mail.barChanged(maximum, ++position); };
    run.observer.sent = [&mail](const QString& nodeId) { emit mail.messageSent(nodeId); };
    // The run's Cancel and close reach the clients through the send run's flag.
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            if (mail.isCancelled() || mail.isClosing()) run.cancel = true;
            QThread::msleep(50);
        }
    });
    SendAccount(run, SmtpAccountOf(acc));
    // done is set before the join, so the helper thread stops within one 50 ms sleep.
    done = true;
    watch.join();
}

// The TMail deletes itself through deleteLater when its thread finishes, so the returned pointer
// is only usable until then.
TMail* SendSingleMessage(const QString& connectionString, const QString& userCode, const QString& accountName,
                         const QString& nodeId) {
    auto* run = new TMail(connectionString, TMail::SendOne, userCode, accountName);
    run->setSingleMessage(nodeId);
    QObject::connect(run, &QThread::finished, run, &QObject::deleteLater);
    run->start();
    return run;
}

} // namespace zel
