/*
 * Mail rules of a knowledge base are loaded, matched against received messages, and stored for the
 * rule editor. readRules and readRuleRows build each TMailRuleDef from the mailrule row plus its
 * condition and action rows. EvaluateMailRules folds the actions of every matching rule into one
 * TRuleOutcome without touching the database. applyRules then checks that outcome against the
 * store: dead folders are dropped and the forward list is cleaned against the account's own
 * address. The cached ApplyMailRules keeps loaded rules and folder checks per thread between
 * messages. HtmlShownTextFast gives the body text that text conditions search.
 */
#include "mail/MailRules.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include "mail/MailAccounts.h"
#include "mail/MailSend.h"
#include "mail/TMimeDecorder.h"
#include "store/Sql.h"

namespace zel {

// ComposeMail adds one header of this name for each address in a message's loop list, and
// applyRules compares those addresses with the account's own address.
const char* const kMailLoopHeader = "X-Zel-Loop";

namespace {

// Widths are counted in QString UTF-16 units, the same unit tooLong compares against.
constexpr int kRuleNameWidth = 100;    // mailrule.name
constexpr int kRuleKeywordWidth = 250; // keyword of conditions and actions

// relation 0 needs every keyword and stops at the first miss; any other relation needs one keyword
// and stops at the first hit. Matching is case-sensitive. For example, with relation 0, keywords
// "a;;b" and text "xa", "a" is found, then "b" is missed, so r is false; include 1 turns that into
// true. An empty keyword list is false whatever include says.
bool keywordsMatch(const TMailRuleConditionRow& c, const QString& text) {
    const QStringList items = SplitRuleList(c.keyword);
    if (items.isEmpty()) return false;
    bool r = false;
    for (const QString& k : items) {
        r = text.contains(k, Qt::CaseSensitive);
        if (c.relation == 0 && !r) break;
        if (c.relation != 0 && r) break;
    }
    // "isn't include" negates the whole test: "isn't include a OR b" holds for neither.
    return c.include == 1 ? !r : r;
}

// Types outside the enum never match. Account conditions ignore include and relation: they need an
// exact match of the trimmed account id with one listed entry. Attachment and all-mail conditions
// ignore the keyword.
bool conditionHolds(const TMailRuleConditionRow& c, const TRuleMessage& m) {
    switch (c.type) {
    case RuleIfSender:
        return keywordsMatch(c, m.from);
    case RuleIfSubject:
        return keywordsMatch(c, m.subject);
    case RuleIfText:
        return keywordsMatch(c, m.text());
    case RuleIfTo:
        return keywordsMatch(c, m.to);
    case RuleIfCc:
        return keywordsMatch(c, m.cc);
    case RuleIfToOrCc:
        // To and CC are searched as one string joined by ";;". A keyword can therefore also match
        // across the join, for example one that ends in To's last characters and begins with CC's
        // first.
        return keywordsMatch(c, m.to + QStringLiteral(";;") + m.cc);
    case RuleIfAccount:
        return !m.accountId.isEmpty() && SplitRuleList(c.keyword).contains(m.accountId.trimmed());
    case RuleIfAttachment:
        return m.hasAttachment;
    case RuleAllMail:
        return true;
    default:
        return false;
    }
}

// Conditions combine the way keywords do in keywordsMatch: relation 0 needs all, any other needs
// one. A rule with no conditions never matches, because r stays false.
bool ruleMatches(const TMailRuleDef& rule, const TRuleMessage& m) {
    bool r = false;
    for (const TMailRuleConditionRow& c : rule.conditions) {
        r = conditionHolds(c, m);
        if (rule.relation == 0 && !r) break;
        if (rule.relation != 0 && r) break;
    }
    return r;
}

// Conditions and actions of the listed rules, attached in query order (type, highest first).
void readRuleRows(Database& db, QList<TMailRuleDef>& rules, const QString& ruleFilter, const Params& params) {
    // Maps a rule id to its index in rules, so each fetched row can be attached in one lookup.
    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < rules.size(); ++i)
        at.insert(rules[i].id, i);
    {
        // ruleFilter is a select of rule ids, placed inside "in (...)" and run with the same
        // params as the rule query. The ordering gives each rule its rows by type, highest first,
        // and by id within a type.
        Query q(db,
                QStringLiteral("select id,ruleid,type,include,relation,keyword from mailRuleCondition where ruleid in "
                               "(%1) order by ruleid,type desc,id")
                    .arg(ruleFilter),
                params);
        while (q.next()) {
            const auto r = at.constFind(QString::number(q.integer(1)));
            if (r == at.constEnd()) continue;
            rules[*r].conditions << TMailRuleConditionRow{QString::number(q.integer(0)), int(q.integer(2)),
                                                          int(q.integer(3)), int(q.integer(4)), q.text(5)};
        }
    }
    Query q(
        db,
        QStringLiteral("select id,ruleid,type,keyword from mailRuleAction where ruleid in (%1) order by ruleid,type "
                       "desc,id")
            .arg(ruleFilter),
        params);
    while (q.next()) {
        const auto r = at.constFind(QString::number(q.integer(1)));
        if (r == at.constEnd()) continue;
        rules[*r].actions << TMailRuleActionRow{QString::number(q.integer(0)), int(q.integer(2)), q.text(3)};
    }
}

// where is spliced into the SQL and its named parameters come from params. That same text selects
// the rule rows and, through readRuleRows, their conditions and actions. The applay column holds
// 'Y' for an enabled rule; any other value reads as disabled.
QList<TMailRuleDef> readRules(Database& db, const QString& where, const Params& params) {
    QList<TMailRuleDef> rules;
    {
        Query q(db,
                QStringLiteral("select id,usercode,name,relation,applay from mailrule where ") + where +
                    QStringLiteral(" order by id"),
                params);
        while (q.next()) {
            TMailRuleDef r;
            r.id = QString::number(q.integer(0));
            r.userCode = q.text(1);
            r.name = q.text(2);
            r.relation = int(q.integer(3));
            r.enabled = q.text(4) == QLatin1String("Y");
            rules << r;
        }
    }
    // The child queries are skipped when no rule matched, so an empty result costs one query.
    if (!rules.isEmpty()) readRuleRows(db, rules, QStringLiteral("select id from mailrule where ") + where, params);
    return rules;
}

// An id that sql::idValue does not turn into a positive number is not live, and no query is made
// for it. Otherwise the info row must exist and pass the sql::live() condition.
bool liveNode(Database& db, const QString& id) {
    if (sql::idValue(id) <= 0) return false;
    return db.scalar(QStringLiteral("select count(*) from info where id=:id and ") + sql::live(),
                     {{QStringLiteral(":id"), sql::idValue(id)}})
               .toLongLong() > 0;
}

// Sets the database's error text and returns true when value has more than width UTF-16 units. The
// caller then stops before writing anything.
bool tooLong(Database& db, const QString& what, const QString& value, int width) {
    if (value.size() <= width) return false;
    db.setError(QStringLiteral("the %1 is longer than %2 characters").arg(what).arg(width));
    return true;
}

} // namespace

// Every kept item gets a leading ";;", so the result starts with the separator. For example, {"a",
// " b ", ""} gives ";;a;;b", which SplitRuleList turns back into {"a", "b"}.
QString JoinRuleList(const QStringList& items) {
    QString out;
    for (const QString& i : items)
        if (!i.trimmed().isEmpty()) out += QStringLiteral(";;") + i.trimmed();
    return out;
}

// The empty piece before a leading ";;" is dropped along with any blank entries, which makes this
// the inverse of JoinRuleList.
QStringList SplitRuleList(const QString& list) {
    QStringList out;
    for (const QString& i : list.split(QStringLiteral(";;")))
        if (!i.trimmed().isEmpty()) out << i.trimmed();
    return out;
}

// The separator here is a single ";". This differs from the ";;" of keyword lists.
QStringList SplitForwardList(const QString& list) {
    QStringList out;
    for (const QString& i : list.split(u';'))
        if (!i.trimmed().isEmpty()) out << i.trimmed();
    return out;
}

// The body text is not computed here. TRuleMessage::text builds it from html only when a text
// condition first asks for it. Any decoded part counts as an attachment.
TRuleMessage RuleMessageOf(const TMimeDecorder& message, const QString& accountId) {
    TRuleMessage m;
    m.from = message.from;
    m.subject = message.mailRow.subject;
    m.to = message.mailRow.mailAddress;
    m.cc = message.mailRow.ccList;
    m.html = message.html;
    m.hasAttachment = !message.parts.isEmpty();
    m.accountId = accountId;
    return m;
}

// The text is cached in mutable members, so later text conditions on the same message reuse it.
// setText marks it made, which means html is then never converted.
const QString& TRuleMessage::text() const {
    if (!textMade_) {
        text_ = HtmlShownTextFast(html);
        textMade_ = true;
    }
    return text_;
}

namespace {

bool isBlockTag(QStringView name) {
    static const char* const blocks[] = {"br", "p",     "div", "tr", "li", "h1",         "h2",  "h3", "h4", "h5",
                                         "h6", "table", "ul",  "ol", "hr", "blockquote", "pre", "td", "th"};
    for (const char* b : blocks)
        if (name.compare(QLatin1String(b), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// "&name;" or "&#n;" at html[at]; the character and how long the entity is, or 0 when it is none.
qsizetype entityAt(const QString& html, qsizetype at, QString* out) {
    // Only the first ";" after the "&" is considered, and it must lie within 10 characters. For
    // example, "&amp;" at 0 has its ";" at 4 and returns 5, and "&#65;" returns 5 with "A". Zero,
    // values above 0x10FFFF and surrogate code points are refused, so the "&" is kept as text.
    const qsizetype end = html.indexOf(u';', at + 1);
    if (end < 0 || end - at > 10) return 0;
    const QStringView name = QStringView(html).mid(at + 1, end - at - 1);
    if (name.startsWith(u'#')) {
        bool ok = false;
        const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                    : name.mid(1).toUInt(&ok, 10);
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        const char32_t c = code;
        *out = QString::fromUcs4(&c, 1);
        return end - at + 1;
    }
    // The "shy" entry maps to an empty string: the entity is consumed and nothing is written for
    // it.
    static const std::pair<const char*, char16_t> named[] = {{"amp", u'&'},  {"lt", u'<'},       {"gt", u'>'},
                                                             {"quot", u'"'}, {"apos", u'\''},    {"nbsp", u' '},
                                                             {"shy", 0},     {"euro", u'\u20ac'}};
    for (const auto& [n, c] : named)
        if (name == QLatin1String(n)) {
            *out = c ? QString(QChar(c)) : QString();
            return end - at + 1;
        }
    return 0;
}

} // namespace

// The walk starts at "<body" when there is one, which skips the head of a full document. Without
// it, the head is skipped by the raw-element rule below.
QString HtmlShownTextFast(const QString& html) {
    QString out;
    out.reserve(html.size() / 2);
    qsizetype i = html.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    if (i < 0) i = 0;
    const qsizetype n = html.size();
    // blank starts true, so leading whitespace is never written.
    bool blank = true; // the last character written was a blank or a break
    // Every whitespace character, including one that came from an entity, becomes at most one
    // space between non-blank characters.
    auto put = [&](QChar c) {
        if (c.isSpace()) {
            if (!blank) out += u' ';
            blank = true;
            return;
        }
        out += c;
        blank = false;
    };
    // Spaces at the end of a line are removed, and no newline is added to empty output or after
    // another newline. Consecutive block tags therefore never make blank lines.
    auto lineBreak = [&] {
        while (out.endsWith(u' '))
            out.chop(1);
        if (!out.isEmpty() && !out.endsWith(u'\n')) out += u'\n';
        blank = true;
    };
    while (i < n) {
        const QChar c = html[i];
        if (c == u'<') {
            // An unterminated comment swallows the rest of the document.
            if (QStringView(html).mid(i, 4) == QLatin1String("<!--")) {
                const qsizetype end = html.indexOf(QLatin1String("-->"), i + 4);
                i = end < 0 ? n : end + 3;
                continue;
            }
            qsizetype j = i + 1;
            const bool closing = j < n && html[j] == u'/';
            if (closing) ++j;
            const qsizetype nameStart = j;
            while (j < n && (html[j].isLetterOrNumber()))
                ++j;
            const QStringView name = QStringView(html).mid(nameStart, j - nameStart);
            // An example is "a < b": the "<" is followed by a space, so it is written as text. A
            // lone "</" is still parsed as a closing tag.
            if (name.isEmpty() && !closing) {
                put(c); // a "<" that starts no tag is text
                ++i;
                continue;
            }
            // The end of the tag, quotes respected.
            QChar quote;
            // Quote characters are tracked so a ">" inside an attribute value, as in title="a>b",
            // does not end the tag. If no ">" follows, j reaches n and the loop ends.
            while (j < n && (html[j] != u'>' || !quote.isNull())) {
                if (quote.isNull() && (html[j] == u'"' || html[j] == u'\''))
                    quote = html[j];
                else if (html[j] == quote)
                    quote = QChar();
                ++j;
            }
            i = j + 1;
            if (!closing) {
                // These elements' contents are not shown. Scanning jumps past the next matching
                // "</name" and its ">", or to the end of the input when either is missing. indexOf
                // returning -1 makes i 0, which is caught just after.
                for (const char* raw : {"script", "style", "head", "title", "template", "textarea"})
                    if (name.compare(QLatin1String(raw), Qt::CaseInsensitive) == 0) {
                        const qsizetype end =
                            html.indexOf(QStringLiteral("</") + QLatin1String(raw), i, Qt::CaseInsensitive);
                        i = end < 0 ? n : html.indexOf(u'>', end) + 1;
                        if (i <= 0) i = n;
                        break;
                    }
            }
            // Opening and closing block tags both break the line. None of the raw elements above
            // are block tags, so skipping one does not break a line.
            if (isBlockTag(name)) lineBreak();
            continue;
        }
        if (c == u'&') {
            QString decoded;
            if (const qsizetype len = entityAt(html, i, &decoded)) {
                for (QChar d : decoded)
                    put(d);
                i += len;
                continue;
            }
        }
        put(c);
        ++i;
    }
    // Only the final result is trimmed at both ends; inner newlines stay.
    return out.trimmed();
}

// The account's owner is read from mailinfo. An unknown account id gives a null owner and no
// rules.
QList<TMailRuleDef> LoadMailRules(Database& db, const QString& accountId) {
    // The owner's enabled rules only: another user's rules never see this account's mail.
    const QVariant owner = db.scalar(QStringLiteral("select usercode from mailinfo where id=:a"),
                                     {{QStringLiteral(":a"), sql::idValue(accountId)}});
    if (owner.isNull()) return {};
    QList<TMailRuleDef> rules =
        readRules(db, QStringLiteral("applay='Y' and usercode=:owner"), {{QStringLiteral(":owner"), owner.toString()}});
    QList<TMailRuleDef> usable;
    for (TMailRuleDef& r : rules) {
        // A rule lacking conditions could never match (see ruleMatches), and one lacking actions
        // could change nothing, so both are left out.
        if (r.conditions.isEmpty() || r.actions.isEmpty()) continue;
        usable << std::move(r);
    }
    return usable;
}

// Rules are applied in list order. A later move target or colour replaces an earlier one, while
// copies and forward addresses accumulate. The first delete or server action returns at once. With
// rows ordered as LoadMailRules orders them (type highest first), a rule's forward, colour and
// mark-read actions are applied before its delete, and its copy and move are never reached. For
// example, a rule with Delete and MoveTo yields discard with an empty target.
TRuleOutcome EvaluateMailRules(const QList<TMailRuleDef>& rules, const TRuleMessage& message) {
    TRuleOutcome out;
    for (const TMailRuleDef& rule : rules) {
        if (!ruleMatches(rule, message)) continue;
        for (const TMailRuleActionRow& a : rule.actions) {
            const QString value = a.keyword.trimmed();
            switch (a.type) {
            case RuleMoveTo:
                if (!value.isEmpty()) out.targetFolder = value;
                break;
            case RuleCopyTo:
                if (!value.isEmpty()) out.copyFolders << value;
                break;
            case RuleDelete:
                out.discard = true;
                break;
            case RuleForward:
                // The keyword is split untrimmed, but SplitForwardList trims each entry itself.
                out.forwardAddresses << SplitForwardList(a.keyword);
                break;
            case RuleColour: {
                bool ok = false;
                const qint64 c = value.toLongLong(&ok);
                // A negative or unparsable colour is ignored, so the outcome keeps its -1 or an
                // earlier rule's value.
                if (ok && c >= 0) out.colour = c;
                break;
            }
            case RuleMarkRead:
                out.markRead = true;
                break;
            case RuleLeaveOnServer:
                out.discard = true;
                out.server = RuleServerAction::LeaveOnServer;
                break;
            case RuleDeleteOnServer:
                out.discard = true;
                out.server = RuleServerAction::DeleteOnServer;
                break;
            default:
                break;
            }
            // Moves, copies and forwards gathered from earlier rules remain in the returned
            // outcome.
            if (out.discard) return out;
        }
    }
    return out;
}

namespace {
TRuleOutcome applyRules(Database& db, const QString& accountId, const QList<TMailRuleDef>& rules,
                        const TMimeDecorder& message, QHash<QString, bool>* liveFolders);
} // namespace

TRuleOutcome ApplyMailRules(Database& db, const QString& accountId, const TMimeDecorder& message) {
    // A converter takes message after message of one account: the rules are read again when the
    // account or the knowledge base changes, and after a moment, so edits are seen soon.
    struct Cache {
        QString key;
        QList<TMailRuleDef> rules;
        QElapsedTimer age;
        QHash<QString, bool>
            liveFolders; // read with the rules; a store into a folder binned since fails and is retried
    };
    // The cache is thread_local, so each converting thread keeps its own rules and folder answers
    // and no locking is needed.
    thread_local Cache cache;
    // The connection string is part of the key, so the same account id in another knowledge base
    // reloads the rules.
    const QString key = db.connectionString() + u'\n' + accountId;
    // Rules are reloaded at most every 2000 ms. The folder answers are dropped with them, so a
    // folder that died meanwhile is checked again.
    if (cache.key != key || !cache.age.isValid() || cache.age.elapsed() > 2000) {
        cache.rules = LoadMailRules(db, accountId);
        cache.key = key;
        cache.age.start();
        cache.liveFolders.clear();
    }
    return applyRules(db, accountId, cache.rules, message, &cache.liveFolders);
}

TRuleOutcome ApplyMailRules(Database& db, const QString& accountId, const QList<TMailRuleDef>& rules,
                            const TMimeDecorder& message) {
    // Without a cache, every target and copy folder costs one query per message.
    return applyRules(db, accountId, rules, message, nullptr);
}

namespace {

TRuleOutcome applyRules(Database& db, const QString& accountId, const QList<TMailRuleDef>& rules,
                        const TMimeDecorder& message, QHash<QString, bool>* liveFolders) {
    // With no rules, the default outcome is returned without touching the database, and the
    // account row is not read either.
    if (rules.isEmpty()) return {};
    TRuleOutcome out = EvaluateMailRules(rules, RuleMessageOf(message, accountId));
    // When a cache is given, each folder id is queried once and its answer, live or not, is
    // remembered.
    auto live = [&](const QString& id) {
        if (!liveFolders) return liveNode(db, id);
        const auto known = liveFolders->constFind(id);
        if (known != liveFolders->constEnd()) return *known;
        const bool is = liveNode(db, id);
        liveFolders->insert(id, is);
        return is;
    };
    // A folder that is gone or in the bin never hides mail: the message stays where it would be.
    if (!out.targetFolder.isEmpty() && !live(out.targetFolder)) out.targetFolder.clear();
    QStringList copies;
    for (const QString& c : std::as_const(out.copyFolders))
        if (!copies.contains(c) && live(c)) copies << c;
    out.copyFolders = copies;
    if (!out.forwardAddresses.isEmpty()) {
        const QString own = LoadAccountById(db, accountId).mailAddress.trimmed();
        QStringList forward;
        QSet<QString> seen;
        // If this account's own address is among the message's loop addresses, the account has
        // forwarded it before. The loop below then stops at once and nothing is forwarded.
        const bool cameBack = !own.isEmpty() && message.loopAddresses.contains(own, Qt::CaseInsensitive);
        for (const QString& entry : std::as_const(out.forwardAddresses)) {
            if (cameBack) break;
            const QString address = EnvelopeAddress(entry);
            const QString key = (address.isEmpty() ? entry : address).toLower();
            if (!own.isEmpty() && key == own.toLower()) continue;
            if (seen.contains(key)) continue;
            seen.insert(key);
            forward << entry;
        }
        out.forwardAddresses = forward;
    }
    return out;
}

} // namespace

// Every rule of the user is returned, disabled ones and ones without conditions or actions
// included, which the editor needs to show.
QList<TMailRuleDef> ListUserMailRules(Database& db, const QString& userCode) {
    return readRules(db, QStringLiteral("usercode=:code"), {{QStringLiteral(":code"), userCode}});
}

TMailRuleDef ReadMailRule(Database& db, const QString& ruleId, bool* found) {
    const QList<TMailRuleDef> r =
        readRules(db, QStringLiteral("id=:id"), {{QStringLiteral(":id"), sql::idValue(ruleId)}});
    if (found) *found = !r.isEmpty();
    return r.isEmpty() ? TMailRuleDef() : r.first();
}

// The new row is stored with relation 0 and applay 'N'. The name is checked for width here but not
// trimmed. Any id that is not positive is treated as failure.
QString InsertMailRule(Database& db, const QString& userCode, const QString& name) {
    if (tooLong(db, QStringLiteral("rule name"), name, kRuleNameWidth)) return {};
    const qint64 id =
        db.insert(QStringLiteral("insert into mailrule (usercode,name,relation,applay) values (:code,:name,0,'N') "
                                 "returning id"),
                  {{QStringLiteral(":code"), userCode}, {QStringLiteral(":name"), name}});
    return id > 0 ? QString::number(id) : QString();
}

// All widths are checked before the transaction opens, so a value that is too long writes nothing.
bool SaveMailRule(Database& db, TMailRuleDef& rule) {
    const QString name = rule.name.trimmed();
    if (tooLong(db, QStringLiteral("rule name"), name, kRuleNameWidth)) return false;
    for (const TMailRuleConditionRow& c : std::as_const(rule.conditions))
        if (tooLong(db, QStringLiteral("keyword list"), c.keyword, kRuleKeywordWidth)) return false;
    for (const TMailRuleActionRow& a : std::as_const(rule.actions))
        if (tooLong(db, QStringLiteral("action value"), a.keyword, kRuleKeywordWidth)) return false;
    // A failed step after this returns false without reaching commit.
    Transaction tx(db);
    if (!tx.ok()) return false;
    const qint64 id = sql::idValue(rule.id);
    bool exists = false;
    {
        // Scoped: SQLite commits only once no statement is in progress.
        Query upd(db,
                  QStringLiteral(
                      "update mailrule set name=:name,applay=:applay,relation=:relation where id=:id returning id"),
                  {{QStringLiteral(":name"), name},
                   {QStringLiteral(":applay"), sql::yn(rule.enabled)},
                   {QStringLiteral(":relation"), rule.relation},
                   {QStringLiteral(":id"), id}});
        // An inactive query means the update itself failed. A query with no row means no mailrule
        // row has this id.
        if (!upd.isActive()) return false;
        exists = upd.next();
    }
    if (!exists) {
        db.setError(QStringLiteral("the mail rule is gone"));
        return false;
    }
    // Rows of types no longer listed go; the listed ones are written (one per type).
    QList<qint64> keepConditions, keepActions;
    // Each condition is written by rule and type: the row is updated when one exists, otherwise
    // inserted. Two conditions of the same type write the same row, so the last one's values
    // remain and both receive its id.
    for (TMailRuleConditionRow& c : rule.conditions) {
        const Params p{{QStringLiteral(":rule"), id},
                       {QStringLiteral(":type"), c.type},
                       {QStringLiteral(":include"), c.include},
                       {QStringLiteral(":relation"), c.relation},
                       {QStringLiteral(":keyword"), c.keyword}};
        Query q(db,
                QStringLiteral("update mailRuleCondition set include=:include,relation=:relation,keyword=:keyword "
                               "where ruleid=:rule and type=:type returning id"),
                p);
        if (!q.isActive()) return false;
        qint64 row = q.next() ? q.integer(0) : 0;
        // A row is inserted only when the update found none of this type. The insert's Params are
        // the same ones the update used.
        if (row <= 0)
            row =
                db.insert(QStringLiteral("insert into mailRuleCondition (ruleid,type,include,relation,keyword) values "
                                         "(:rule,:type,:include,:relation,:keyword) returning id"),
                          p);
        if (row <= 0) return false;
        c.id = QString::number(row);
        keepConditions << c.type;
    }
    for (TMailRuleActionRow& a : rule.actions) {
        const Params p{
            {QStringLiteral(":rule"), id}, {QStringLiteral(":type"), a.type}, {QStringLiteral(":keyword"), a.keyword}};
        Query q(
            db,
            QStringLiteral("update mailRuleAction set keyword=:keyword where ruleid=:rule and type=:type returning id"),
            p);
        if (!q.isActive()) return false;
        qint64 row = q.next() ? q.integer(0) : 0;
        if (row <= 0)
            row = db.insert(
                QStringLiteral(
                    "insert into mailRuleAction (ruleid,type,keyword) values (:rule,:type,:keyword) returning id"),
                p);
        if (row <= 0) return false;
        a.id = QString::number(row);
        keepActions << a.type;
    }
    // Only types 0 to RuleConditionCount-1 (and 0 to RuleActionCount-1 below) are cleared. Rows of
    // the listed types were just written and stay.
    for (int t = 0; t < RuleConditionCount; ++t)
        if (!keepConditions.contains(t) &&
            !db.exec(QStringLiteral("delete from mailRuleCondition where ruleid=:rule and type=:type"),
                     {{QStringLiteral(":rule"), id}, {QStringLiteral(":type"), t}}))
            return false;
    for (int t = 0; t < RuleActionCount; ++t)
        if (!keepActions.contains(t) &&
            !db.exec(QStringLiteral("delete from mailRuleAction where ruleid=:rule and type=:type"),
                     {{QStringLiteral(":rule"), id}, {QStringLiteral(":type"), t}}))
            return false;
    // The trimmed name that was stored is copied back into the caller's rule.
    rule.name = name;
    return tx.commit();
}

// The three deletes run in order and stop at the first failure. The transaction is committed only
// when all three succeed.
bool DeleteMailRule(Database& db, const QString& ruleId) {
    Transaction tx(db);
    if (!tx.ok()) return false;
    const Params p{{QStringLiteral(":id"), sql::idValue(ruleId)}};
    return db.exec(QStringLiteral("delete from MailRule where id=:id"), p) &&
           db.exec(QStringLiteral("delete from MailRuleCondition where ruleid=:id"), p) &&
           db.exec(QStringLiteral("delete from MailRuleAction where ruleid=:id"), p) && tx.commit();
}

} // namespace zel
