#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/Database.h"

namespace zel {

class TMimeDecorder;

// Condition types of mailRuleCondition.type.
enum MailRuleCondition {
    RuleIfSender = 0,
    RuleIfSubject = 1,
    RuleIfText = 2,
    RuleIfTo = 3,
    RuleIfCc = 4,
    RuleIfToOrCc = 5,
    RuleIfAccount = 6,
    RuleIfAttachment = 7,
    RuleAllMail = 8,
    RuleConditionCount = 9
};
// Action types of mailRuleAction.type.
enum MailRuleAction {
    RuleMoveTo = 0,
    RuleCopyTo = 1,
    RuleDelete = 2,
    RuleForward = 3,
    RuleColour = 4,
    RuleMarkRead = 5,
    RuleLeaveOnServer = 6,
    RuleDeleteOnServer = 7,
    RuleActionCount = 8
};

struct TMailRuleConditionRow {
    QString id; // empty: not stored yet
    int type = 0;
    int include = 0;  // 1: "isn't include"
    int relation = 0; // 0 all keywords, 1 any keyword
    QString keyword;  // ";;" list
};

struct TMailRuleActionRow {
    QString id;
    int type = 0;
    QString keyword;
};

struct TMailRuleDef {
    QString id;
    QString userCode;
    QString name;
    int relation = 0; // 0 all conditions, 1 any condition
    bool enabled = false;
    QList<TMailRuleConditionRow> conditions; // by type, highest first
    QList<TMailRuleActionRow> actions;       // by type, highest first
};

// ";;" + item for every item, and back (items trimmed, empty ones dropped).
QString JoinRuleList(const QStringList& items);
QStringList SplitRuleList(const QString& list);
// The entries of a "Transmit to " value: ";"-separated, trimmed, empty ones dropped.
QStringList SplitForwardList(const QString& list);

// What the conditions test of a message: decoded Unicode text. The body text is made from html when a
// rule first asks for it (or given as text).
struct TRuleMessage {
    QString from, subject, to, cc;
    bool hasAttachment = false;
    QString accountId;
    QString html;
    void setText(const QString& t) {
        text_ = t;
        textMade_ = true;
    }
    const QString& text() const;

private:
    mutable QString text_;
    mutable bool textMade_ = false;
};
// The text an HTML document shows: markup, comments, scripts, styles and the head left out, entities
// decoded, blanks collapsed, blocks on lines of their own. One pass.
QString HtmlShownTextFast(const QString& html);
// The header values of a decoded message and the text of the body its document shows.
TRuleMessage RuleMessageOf(const TMimeDecorder& message, const QString& accountId);

// What happens on the server besides storing.
enum class RuleServerAction { None, LeaveOnServer, DeleteOnServer };

// What the mail rules of an account decide for one received message.
struct TRuleOutcome {
    bool discard = false;
    QString targetFolder; // empty: the account's incoming folder
    QStringList copyFolders;
    QStringList forwardAddresses;
    qint64 colour = -1; // -1: none
    bool markRead = false;
    RuleServerAction server = RuleServerAction::None;
};

// The enabled rules of the account's owner that can match mail of the account, in id order, each with
// its conditions and actions by type, highest first.
QList<TMailRuleDef> LoadMailRules(Database& db, const QString& accountId);
// The rules applied in order; no database access.
TRuleOutcome EvaluateMailRules(const QList<TMailRuleDef>& rules, const TRuleMessage& message);
// Load and evaluate, then what the knowledge base and the account say: a move or copy target that is
// gone or in the recycle bin is left out, the account's own address is dropped from the forward list,
// and a message that an earlier forward of this account carries back (loopAddresses) is not forwarded.
TRuleOutcome ApplyMailRules(Database& db, const QString& accountId, const TMimeDecorder& message);
TRuleOutcome ApplyMailRules(Database& db, const QString& accountId, const QList<TMailRuleDef>& rules,
                            const TMimeDecorder& message);

// The rule editor's store operations; each is one transaction.
QList<TMailRuleDef> ListUserMailRules(Database& db, const QString& userCode);
TMailRuleDef ReadMailRule(Database& db, const QString& ruleId, bool* found = nullptr);
// A new disabled rule named name; returns its id, empty on failure.
QString InsertMailRule(Database& db, const QString& userCode, const QString& name);
// Writes the rule row and makes its condition and action rows those of rule (ids filled in for new
// rows; rows of types not listed are deleted). At most one row per type.
bool SaveMailRule(Database& db, TMailRuleDef& rule);
bool DeleteMailRule(Database& db, const QString& ruleId);

// The header a forwarded copy carries: the addresses of the accounts that forwarded it.
extern const char* const kMailLoopHeader;

} // namespace zel
