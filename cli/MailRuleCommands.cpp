// zel-cli mail rules list|add|delete: the user's mail rules, through the store's rule operations.
#include "cli/Cli.h"

#include <QRegularExpression>
#include <algorithm>

#include "mail/MailRules.h"
#include "platform/Database.h"
#include "store/Users.h"

namespace zel {

namespace {

// The words of rule parts, in type order.
const char* const kConditionWords[RuleConditionCount] = {"sender",   "subject", "text",       "to",      "cc",
                                                         "to-or-cc", "account", "attachment", "all-mail"};
// Implements "mail rules list|add|delete" for the current user. The two word tables are indexed by
// rule-part type, so a word's position is the type number stored in a row. add turns each
// command-line part into a condition or action row through parsePart, sorts the rows and stores
// the rule in two steps, InsertMailRule then SaveMailRule. list reads each of the user's rules in
// full and renders the rows back in the same syntax through conditionText and actionText. delete
// goes through ownRule, so only a rule owned by the current user can be removed.
const char* const kActionWords[RuleActionCount] = {"move-to", "copy-to",   "delete",          "forward",
                                                   "colour",  "mark-read", "leave-on-server", "delete-on-server"};

int wordIndex(const char* const* words, int count, const QString& word) {
    // The search is linear and case-sensitive; -1 means the word is in neither table.
    for (int i = 0; i < count; ++i)
        if (word == QLatin1String(words[i])) return i;
    return -1;
}

// Types whose rows carry no value.
bool conditionTakesKeywords(int type) {
    // attachment and all-mail take no keywords, and every other condition requires them.
    return type != RuleIfAttachment && type != RuleAllMail;
}
bool actionTakesValue(int type) {
    // Only move-to, copy-to, forward and colour take a value.
    return type == RuleMoveTo || type == RuleCopyTo || type == RuleForward || type == RuleColour;
}

// One part of "mail rules add": [!]CONDITION=K1;K2 (all keywords), [!]CONDITION~K1;K2 (any keyword),
// attachment, all-mail; ACTION[=VALUE]. Usage errors name the part.
void parsePart(const QString& part, TMailRuleDef& rule) {
    // The part is cut at the first "=" or "~". For example, "!subject~offer;sale" gives word
    // "subject" with negated true and any true, and value "offer;sale". "move-to=a=b" keeps "a=b"
    // as the value.
    const qsizetype cut = part.indexOf(QRegularExpression(QStringLiteral("[=~]")));
    QString word = cut < 0 ? part : part.left(cut);
    const QString value = cut < 0 ? QString() : part.mid(cut + 1);
    const bool any = cut >= 0 && part[cut] == u'~';
    const bool negated = word.startsWith(u'!');
    if (negated) word.remove(0, 1);
    const auto bad = [&part](const QString& why) {
        return CliError{QStringLiteral("rule part \"%1\": %2").arg(part, why), kExitUsage};
    };
    if (const int type = wordIndex(kConditionWords, RuleConditionCount, word); type >= 0) {
        const QStringList keywords = value.split(u';', Qt::SkipEmptyParts);
        // The keywords are run through JoinRuleList and SplitRuleList, and an empty result is
        // refused. For example, "subject=;;" has no keywords left.
        if (conditionTakesKeywords(type) && SplitRuleList(JoinRuleList(keywords)).isEmpty())
            throw bad(QStringLiteral("give keywords after = or ~"));
        // Giving "=" or "~" to attachment or all-mail is a usage error even when the value is
        // empty.
        if (!conditionTakesKeywords(type) && cut >= 0) throw bad(QStringLiteral("takes no keywords"));
        for (const TMailRuleConditionRow& c : rule.conditions)
            if (c.type == type) throw bad(QStringLiteral("a rule has one condition of each kind"));
        TMailRuleConditionRow row;
        row.type = type;
        // include stores the "!" negation as 1, and relation stores "~" (any keyword) as 1 against
        // "=" (all keywords) as 0.
        row.include = negated ? 1 : 0;
        row.relation = any ? 1 : 0;
        row.keyword = conditionTakesKeywords(type) ? JoinRuleList(keywords) : QString();
        rule.conditions << row;
        return;
    }
    // An action word written with "!" or "~" is not taken as an action, so it falls through to the
    // final error.
    if (const int type = wordIndex(kActionWords, RuleActionCount, word); type >= 0 && !negated && !any) {
        if (actionTakesValue(type) && value.trimmed().isEmpty()) throw bad(QStringLiteral("give a value after ="));
        if (!actionTakesValue(type) && cut >= 0) throw bad(QStringLiteral("takes no value"));
        for (const TMailRuleActionRow& a : rule.actions)
            if (a.type == type) throw bad(QStringLiteral("a rule has one action of each kind"));
        TMailRuleActionRow row;
        row.type = type;
        // The value is stored trimmed and stays empty for actions that take none.
        row.keyword = value.trimmed();
        rule.actions << row;
        return;
    }
    throw bad(QStringLiteral("not a condition or an action"));
}

QString conditionText(const TMailRuleConditionRow& c) {
    QString out = c.include ? QStringLiteral("!") : QString();
    // A type outside the table prints as "?" instead of indexing past the end.
    out += QLatin1String(c.type >= 0 && c.type < RuleConditionCount ? kConditionWords[c.type] : "?");
    // The keywords are re-split and joined with ";", so the output can be fed back to "add".
    if (conditionTakesKeywords(c.type)) out += (c.relation ? u'~' : u'=') + SplitRuleList(c.keyword).join(u';');
    return out;
}

QString actionText(const TMailRuleActionRow& a) {
    QString out = QLatin1String(a.type >= 0 && a.type < RuleActionCount ? kActionWords[a.type] : "?");
    if (actionTakesValue(a.type)) out += u'=' + a.keyword;
    return out;
}

TMailRuleDef ownRule(Database& db, const QString& id) {
    bool found = false;
    // A missing rule and another user's rule give the same message, and the owner codes are
    // compared case-insensitively.
    TMailRuleDef rule = ReadMailRule(db, id, &found);
    // Another user's rule is not this user's to see or change.
    if (!found || rule.userCode.compare(CurrentUser().code, Qt::CaseInsensitive) != 0)
        throw CliError{QStringLiteral("no mail rule %1").arg(id)};
    return rule;
}

} // namespace

int mailRulesCommand(Cli& cli, const CliArgs& args) {
    const QString sub = args.at(1, "rules command (list, add, delete)");
    Database& db = cli.session();
    if (sub == QStringLiteral("list")) {
        QList<QStringList> rows;
        for (const TMailRuleDef& r : ListUserMailRules(db, CurrentUser().code)) {
            // ListUserMailRules gives the rule rows; the parts come with each rule.
            const TMailRuleDef full = ReadMailRule(db, r.id);
            QStringList conditions, actions;
            for (const TMailRuleConditionRow& c : full.conditions)
                conditions << conditionText(c);
            for (const TMailRuleActionRow& a : full.actions)
                actions << actionText(a);
            rows << QStringList{full.id,
                                full.name,
                                full.enabled ? QStringLiteral("Y") : QStringLiteral("N"),
                                full.relation ? QStringLiteral("any") : QStringLiteral("all"),
                                conditions.join(u' '),
                                actions.join(u' ')};
        }
        cli.printRows({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("enabled"), QStringLiteral("match"),
                       QStringLiteral("conditions"), QStringLiteral("actions")},
                      rows);
        return kExitOk;
    }
    if (sub == QStringLiteral("add")) {
        TMailRuleDef rule;
        rule.name = args.at(2, "NAME").trimmed();
        if (rule.name.isEmpty()) throw CliError{QStringLiteral("a rule needs a name"), kExitUsage};
        rule.userCode = CurrentUser().code;
        // --any sets the rule-level relation to 1, shown as "any" by list.
        rule.relation = args.flag(QStringLiteral("--any")) ? 1 : 0;
        rule.enabled = !args.flag(QStringLiteral("--disabled"));
        // rest(3) skips "rules", "add" and the name, so each remaining word is one rule part.
        for (const QString& part : args.rest(3))
            parsePart(part, rule);
        if (rule.conditions.isEmpty() || rule.actions.isEmpty())
            throw CliError{QStringLiteral("a rule needs a condition and an action"), kExitUsage};
        // Rows by type, highest first, as the rule is read back.
        std::sort(rule.conditions.begin(), rule.conditions.end(),
                  [](const auto& a, const auto& b) { return a.type > b.type; });
        // Actions are ordered the same way as the conditions, highest type first.
        std::sort(rule.actions.begin(), rule.actions.end(),
                  [](const auto& a, const auto& b) { return a.type > b.type; });
        // InsertMailRule creates the rule and returns its id, or an empty string on failure.
        // SaveMailRule then writes the full rule, including its conditions and actions, under that
        // id.
        rule.id = InsertMailRule(db, rule.userCode, rule.name);
        if (rule.id.isEmpty()) throw CliError{QStringLiteral("cannot add the rule: %1").arg(db.lastError())};
        if (!SaveMailRule(db, rule)) {
            const QString error = db.lastError();
            // No half rule stays behind.
            DeleteMailRule(db, rule.id);
            throw CliError{QStringLiteral("cannot save the rule: %1").arg(error)};
        }
        // Only the new rule id is printed, on its own line.
        cli.println(rule.id);
        return kExitOk;
    }
    if (sub == QStringLiteral("delete")) {
        // ownRule refuses ids owned by other users before anything is deleted.
        const TMailRuleDef rule = ownRule(db, args.at(2, "ID"));
        if (!DeleteMailRule(db, rule.id))
            throw CliError{QStringLiteral("cannot delete the rule: %1").arg(db.lastError())};
        return kExitOk;
    }
    throw CliError{QStringLiteral("unknown mail rules command \"%1\"").arg(sub), kExitUsage};
}

} // namespace zel
