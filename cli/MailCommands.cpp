// zel-cli mail ...
#include "cli/Cli.h"

#include <QHash>
#include <QSet>

#include <QFile>
#include <QFileInfo>

#include "mail/AddressBook.h"
#include "mail/MailAccounts.h"
#include "mail/TMail.h"
#include "mail/TMimeDecorder.h"
#include "mail/TMimeDecorderTrd.h"
#include "platform/Database.h"
#include "store/Nodes.h"
#include "store/Users.h"

namespace zel {

namespace {

// Row of a mail command's result: account, OK or ERROR, text. Any ERROR makes the exit status 1.
struct MailResult {
    // Implements the "mail" command family. mailCommand looks up its first word in a static table
    // and hands all the words to the chosen handler. account, contact and group read and change
    // stored records in the session database for the current user. receive and run start a TMail
    // thread and wait for it, and import converts message files into a folder. Handlers that act
    // per account or per file collect OK or ERROR rows in MailResult, which printResult prints and
    // turns into the exit status. registerMailCommands declares one shared set of value options
    // and flags for every mail subcommand.
    QList<QStringList> rows;
    bool failed = false;
    // failed is sticky: once any row is added with ok false, it stays true for every later row.
    void add(const QString& account, bool ok, const QString& text) {
        rows << QStringList{account, ok ? QStringLiteral("OK") : QStringLiteral("ERROR"), text};
        failed = failed || !ok;
    }
};

int printResult(Cli& cli, const MailResult& r) {
    cli.printRows({QStringLiteral("account"), QStringLiteral("status"), QStringLiteral("text")}, r.rows);
    return r.failed ? kExitError : kExitOk;
}

// "host" or "host:port"; port 0 when none was given.
void splitHostPort(const QString& value, QString& host, int& port, const QString& option) {
    const QString v = value.trimmed();
    // The port is split off only when there is exactly one colon with text on both sides. For
    // example, "pop.host:995" gives host "pop.host" and port 995, while ":995", "host:" and "::1"
    // keep the whole trimmed value as the host with port 0. "host:x" or "host:70000" stops with a
    // usage error.
    const qsizetype colon = v.lastIndexOf(u':');
    if (colon > 0 && !v.mid(colon + 1).isEmpty() && v.count(u':') == 1) {
        bool ok = false;
        port = v.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            throw CliError{QStringLiteral("%1: bad port in \"%2\"").arg(option, value), kExitUsage};
        host = v.left(colon);
    } else {
        host = v;
        port = 0;
    }
}

MailTls tlsOption(const CliArgs& a, const QString& option, MailTls fallback) {
    // The fallback is the record's current value, so leaving the option out keeps the setting
    // unchanged.
    if (!a.has(option)) return fallback;
    MailTls t;
    if (!parseMailTls(a.option(option), &t))
        throw CliError{QStringLiteral("%1 takes tls, starttls or none").arg(option), kExitUsage};
    return t;
}

// Applies the account options given on the command line to rec (add and set share them).
void applyAccountOptions(const CliArgs& a, TMailReg& rec) {
    // Only options that are present overwrite fields. This lets "set" change just the named fields
    // of a loaded account while "add" fills a fresh record.
    if (a.has(QStringLiteral("--address"))) rec.mailAddress = a.option(QStringLiteral("--address"));
    if (a.has(QStringLiteral("--reply-to"))) rec.replyAddress = a.option(QStringLiteral("--reply-to"));
    if (a.has(QStringLiteral("--description"))) rec.description = a.option(QStringLiteral("--description"));
    if (a.has(QStringLiteral("--organization"))) rec.organization = a.option(QStringLiteral("--organization"));
    if (a.has(QStringLiteral("--pop3"))) {
        splitHostPort(a.option(QStringLiteral("--pop3")), rec.pop3, rec.pop3Port, QStringLiteral("--pop3"));
        // splitHostPort leaves port 0 when no port was given, which becomes 110 here and 25 for
        // SMTP below.
        if (rec.pop3Port == 0) rec.pop3Port = 110;
    }
    if (a.has(QStringLiteral("--smtp"))) {
        splitHostPort(a.option(QStringLiteral("--smtp")), rec.smtp, rec.smtpPort, QStringLiteral("--smtp"));
        if (rec.smtpPort == 0) rec.smtpPort = 25;
    }
    if (a.has(QStringLiteral("--user"))) rec.popAccount = a.option(QStringLiteral("--user"));
    // Giving a password also marks it as remembered. --forget-password is applied afterwards, so
    // it wins when both are given.
    if (a.has(QStringLiteral("--password"))) {
        rec.popPassword = a.option(QStringLiteral("--password"));
        rec.rememberPassword = true;
    }
    if (a.flag(QStringLiteral("--forget-password"))) {
        rec.popPassword.clear();
        rec.rememberPassword = false;
    }
    if (a.flag(QStringLiteral("--keep-on-server"))) rec.keepOnServer = true;
    // Each "--no-" flag is tested after its positive form, so it wins when both are given. The
    // same holds for --allow-plain, --smtp-auth and --direct-send.
    if (a.flag(QStringLiteral("--no-keep-on-server"))) rec.keepOnServer = false;
    rec.pop3Tls = tlsOption(a, QStringLiteral("--tls"), rec.pop3Tls);
    rec.smtpTls = tlsOption(a, QStringLiteral("--smtp-tls"), rec.smtpTls);
    if (a.flag(QStringLiteral("--allow-plain"))) rec.allowPlain = true;
    if (a.flag(QStringLiteral("--no-allow-plain"))) rec.allowPlain = false;
    if (a.flag(QStringLiteral("--smtp-auth"))) rec.authSmtp = true;
    if (a.flag(QStringLiteral("--no-smtp-auth"))) rec.authSmtp = false;
    // Giving either SMTP credential switches to a separate SMTP login and recomputes authSmtp,
    // overriding the earlier --smtp-auth handling.
    if (a.has(QStringLiteral("--smtp-user")) || a.has(QStringLiteral("--smtp-password"))) {
        rec.authSmtpSamePop = false;
        // A login given for SMTP is meant to be used, unless authentication is turned off explicitly.
        rec.authSmtp = !a.flag(QStringLiteral("--no-smtp-auth"));
        if (a.has(QStringLiteral("--smtp-user"))) rec.smtpAccount = a.option(QStringLiteral("--smtp-user"));
        if (a.has(QStringLiteral("--smtp-password"))) rec.smtpPassword = a.option(QStringLiteral("--smtp-password"));
    }
    // --direct and --direct-send have the same effect.
    if (a.flag(QStringLiteral("--direct")) || a.flag(QStringLiteral("--direct-send"))) rec.directSend = true;
    if (a.flag(QStringLiteral("--no-direct-send"))) rec.directSend = false;
    if (a.has(QStringLiteral("--ca-file"))) rec.caFile = a.option(QStringLiteral("--ca-file"));
    if (a.has(QStringLiteral("--folder"))) rec.incomingId = a.option(QStringLiteral("--folder")).trimmed();
}

TMailReg requireAccount(Database& db, const QString& name) {
    // Accounts are loaded only under the current user's code, so another user's account of the
    // same name reports as missing.
    const TMailReg rec = LoadAccount(db, name, CurrentUser().code);
    if (rec.isEmpty()) throw CliError{QStringLiteral("no mail account named \"%1\"").arg(name)};
    return rec;
}

int accountCommand(Cli& cli, const CliArgs& a) {
    const QString sub = a.at(1, "account command (add, set, list, remove)");
    Database& db = cli.session();
    if (sub == QStringLiteral("list")) {
        QList<QStringList> rows;
        // The pop3 column always shows host:port, while the smtp column stays blank for an account
        // with no SMTP host.
        for (const TMailReg& r : ListAccounts(db, CurrentUser().code)) {
            rows << QStringList{r.id,
                                r.name,
                                r.mailAddress,
                                r.pop3 + u':' + QString::number(r.pop3Port),
                                r.popAccount,
                                mailTlsName(r.pop3Tls),
                                r.smtp.isEmpty() ? QString() : r.smtp + u':' + QString::number(r.smtpPort),
                                mailTlsName(r.smtpTls),
                                r.keepOnServer ? QStringLiteral("Y") : QStringLiteral("N"),
                                r.rememberPassword ? QStringLiteral("Y") : QStringLiteral("N"),
                                r.incomingId};
        }
        cli.printRows({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("address"), QStringLiteral("pop3"),
                       QStringLiteral("user"), QStringLiteral("tls"), QStringLiteral("smtp"), QStringLiteral("smtptls"),
                       QStringLiteral("keep"), QStringLiteral("remember"), QStringLiteral("folder")},
                      rows);
        return kExitOk;
    }
    const QString name = a.at(2, "account name");
    if (sub == QStringLiteral("add")) {
        if (name.trimmed().isEmpty()) throw CliError{QStringLiteral("the account name is empty"), kExitUsage};
        // A new account has no id yet, so "0" is passed. "set" passes the account's own id
        // instead.
        if (IsAccountNameTaken(db, QStringLiteral("0"), name))
            throw CliError{QStringLiteral("a mail account named \"%1\" exists").arg(name)};
        TMailReg rec;
        rec.name = name;
        // Both fields start off before the options are applied, so only the flags given can switch
        // them on.
        rec.rememberPassword = false;
        rec.authSmtp = false;
        applyAccountOptions(a, rec);
        if (rec.mailAddress.trimmed().isEmpty()) throw CliError{QStringLiteral("missing option --address"), kExitUsage};
        if (rec.pop3.trimmed().isEmpty()) throw CliError{QStringLiteral("missing option --pop3"), kExitUsage};
        // The reply address defaults to the sending address when --reply-to was not given.
        if (rec.replyAddress.isEmpty()) rec.replyAddress = rec.mailAddress;
        if (InsertAccount(db, rec, CurrentUser().code).isEmpty())
            throw CliError{QStringLiteral("cannot store the account: %1").arg(db.lastError())};
        // rec.id and rec.incomingId are printed as they stand after InsertAccount.
        cli.printRecord({{QStringLiteral("id"), rec.id}, {QStringLiteral("folder"), rec.incomingId}});
        return kExitOk;
    }
    if (sub == QStringLiteral("set")) {
        // The options are applied to the loaded record first. A rename is then checked against the
        // other accounts by passing rec.id.
        TMailReg rec = requireAccount(db, name);
        applyAccountOptions(a, rec);
        if (a.has(QStringLiteral("--name"))) {
            const QString newName = a.option(QStringLiteral("--name"));
            if (newName.trimmed().isEmpty() || IsAccountNameTaken(db, rec.id, newName))
                throw CliError{QStringLiteral("the account name \"%1\" is empty or taken").arg(newName)};
            rec.name = newName;
        }
        if (!UpdateAccount(db, rec, rec.id))
            throw CliError{QStringLiteral("cannot store the account: %1").arg(db.lastError())};
        return kExitOk;
    }
    if (sub == QStringLiteral("remove")) {
        const TMailReg rec = requireAccount(db, name);
        if (!DeleteAccount(db, rec.id))
            throw CliError{QStringLiteral("cannot remove the account: %1").arg(db.lastError())};
        return kExitOk;
    }
    throw CliError{QStringLiteral("unknown mail account command \"%1\"").arg(sub), kExitUsage};
}

// A mail run on its own thread, waited for, then the conversion of what it downloaded.
int runMail(Cli& cli, const CliArgs& a, int mode) {
    Database& db = cli.session();
    // An optional account name is checked for existence only; TMail receives the name, which is
    // empty when none was given.
    const QString account = a.size() > 1 ? a.at(1, "account") : QString();
    if (!account.isEmpty()) requireAccount(db, account);
    TMail run(db.connectionString(), mode, CurrentUser().code, account);
    // --timeout takes precedence over ZEL_MAIL_TIMEOUT, and fractions are allowed. For example,
    // "2.5" gives 2500 ms, while "0" or "abc" is a usage error.
    const QString timeout = a.option(QStringLiteral("--timeout"), qEnvironmentVariable("ZEL_MAIL_TIMEOUT"));
    if (!timeout.isEmpty()) {
        bool ok = false;
        const double seconds = timeout.toDouble(&ok);
        if (!ok || seconds <= 0) throw CliError{QStringLiteral("--timeout takes seconds"), kExitUsage};
        run.setTimeoutMs(int(seconds * 1000));
    }
    // Megabytes are given as 1024*1024 bytes. For example, "1.5" gives 1572864 bytes, and values
    // above 1e6 are refused.
    const QString maxSize = a.option(QStringLiteral("--max-size"), qEnvironmentVariable("ZEL_MAIL_MAX_SIZE"));
    if (!maxSize.isEmpty()) {
        bool ok = false;
        const double mb = maxSize.toDouble(&ok);
        if (!ok || mb <= 0 || mb > 1e6) throw CliError{QStringLiteral("--max-size takes megabytes"), kExitUsage};
        run.setMaxMessageBytes(qint64(mb * 1024 * 1024));
    }
    // Unremembered passwords come from the environment, once per account: a refused one is not
    // tried again.
    const QString password = qEnvironmentVariable("ZEL_MAIL_PASSWORD");
    QSet<QString> asked;
    // DirectConnection runs the handler on the thread that emits the signal. It touches password
    // and asked by reference, which stay alive because this function waits for the run before
    // returning.
    QObject::connect(
        &run, &TMail::credentialsNeeded, &run,
        [&](TMailReg* acc, bool* accepted) {
            *accepted = false;
            // Credentials are refused when the environment variable is empty or when this account
            // id was already supplied once.
            if (password.isEmpty() || asked.contains(acc->id)) return;
            asked.insert(acc->id);
            acc->popPassword = password;
            *accepted = true;
        },
        Qt::DirectConnection);
    run.start();
    // The thread is joined first, then the decoder thread is waited for, so the spool count below
    // reflects the conversions that have finished.
    run.wait();
    TMimeDecorderTrd::waitIdle();
    MailResult r;
    for (const TMail::Result& x : run.results())
        r.add(x.account, x.ok, x.text);
    if (mode != TMail::SendOnly) {
        // Rows left in zel_mailspool are downloads that were not converted, and they are reported
        // as one error row without an account. A send-only run downloads nothing, so it skips this
        // check.
        const qint64 waiting = db.scalar(QStringLiteral("select count(*) from zel_mailspool")).toLongLong();
        if (waiting > 0)
            r.add(QString(), false, QStringLiteral("%1 downloaded message(s) not yet converted").arg(waiting));
    }
    return printResult(cli, r);
}

int receiveCommand(Cli& cli, const CliArgs& a) {
    return runMail(cli, a, TMail::ReceiveOnly);
}

int runCommand(Cli& cli, const CliArgs& a) {
    // --send-only is tested first, so it wins when both flags are given.
    if (a.flag(QStringLiteral("--send-only"))) return runMail(cli, a, TMail::SendOnly);
    if (a.flag(QStringLiteral("--receive-only"))) return runMail(cli, a, TMail::ReceiveOnly);
    return runMail(cli, a, TMail::ReceiveAndSend);
}

int importCommand(Cli& cli, const CliArgs& a) {
    const QStringList files = a.rest(1);
    if (files.isEmpty()) throw CliError{QStringLiteral("missing FILE"), kExitUsage};
    const QString folder = a.required(QStringLiteral("--folder")).trimmed();
    Database& db = cli.session();
    // Folder "0" is accepted without a lookup. Any other id must have a path from GetChildPath.
    if (folder != QStringLiteral("0") && GetChildPath(db, folder).isEmpty())
        throw CliError{QStringLiteral("no node %1").arg(folder)};
    MailResult r;
    // Each file is handled on its own, so an unreadable file or a failed conversion adds an ERROR
    // row and the loop goes on. A success row carries the new node id.
    for (const QString& f : files) {
        QFile file(f);
        if (!file.open(QIODevice::ReadOnly)) {
            r.add(f, false, QStringLiteral("cannot read the file"));
            continue;
        }
        const QString node = ConvertMessage(db, file.readAll(), folder, QStringLiteral("E"));
        if (node.isEmpty())
            r.add(f, false, QStringLiteral("cannot store the message: %1").arg(db.lastError()));
        else
            r.add(f, true, node);
    }
    return printResult(cli, r);
}

// The address book: contacts and groups by name.
QString contactIdByName(Database& db, const QString& name) {
    // The trimmed name is matched case-insensitively against the contacts listed under "0", and
    // the first match wins.
    for (const Contact& c : ListContacts(db, QStringLiteral("0")))
        if (c.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return c.id;
    throw CliError{QStringLiteral("no contact named \"%1\"").arg(name)};
}

QString groupIdByName(Database& db, const QString& name) {
    for (const ContactGroup& g : ListGroups(db))
        if (g.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return g.id;
    throw CliError{QStringLiteral("no contact group named \"%1\"").arg(name)};
}

int contactCommand(Cli& cli, const CliArgs& a) {
    const QString sub = a.at(1, "contact command (add, list, remove)");
    Database& db = cli.session();
    if (sub == QStringLiteral("list")) {
        // An optional third word names a group whose contacts are listed; otherwise "0" is passed,
        // as the name lookups also do.
        const QString group = a.size() > 2 ? groupIdByName(db, a.at(2, "group")) : QStringLiteral("0");
        QList<QStringList> rows;
        for (const Contact& c : ListContacts(db, group))
            rows << QStringList{c.id, c.name, c.mailAddress, c.address, c.tele};
        cli.printRows({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("address"),
                       QStringLiteral("postal"), QStringLiteral("tele")},
                      rows);
        return kExitOk;
    }
    const QString name = a.at(2, "contact name");
    if (sub == QStringLiteral("add")) {
        // The id "0" marks a new contact. At most one --group is linked, and c.id is printed as
        // SaveContact leaves it.
        Contact c{QStringLiteral("0"), name, a.option(QStringLiteral("--address")),
                  a.option(QStringLiteral("--postal")), a.option(QStringLiteral("--tele"))};
        QStringList groups;
        if (a.has(QStringLiteral("--group"))) groups << groupIdByName(db, a.option(QStringLiteral("--group")));
        QString error;
        if (!SaveContact(db, c, groups, &error))
            throw CliError{QStringLiteral("cannot store the contact: %1").arg(error)};
        cli.printRecord({{QStringLiteral("id"), c.id}});
        return kExitOk;
    }
    if (sub == QStringLiteral("remove")) {
        if (!DeleteContact(db, contactIdByName(db, name)))
            throw CliError{QStringLiteral("cannot remove the contact: %1").arg(db.lastError())};
        return kExitOk;
    }
    throw CliError{QStringLiteral("unknown mail contact command \"%1\"").arg(sub), kExitUsage};
}

int groupCommand(Cli& cli, const CliArgs& a) {
    const QString sub = a.at(1, "group command (add, set, list, remove)");
    Database& db = cli.session();
    if (sub == QStringLiteral("list")) {
        QList<QStringList> rows;
        for (const ContactGroup& g : ListGroups(db))
            rows << QStringList{g.id, g.name,
                                db.scalar(QStringLiteral("select count(*) from mailuserlink where linkgroupid=:g"),
                                          {{QStringLiteral(":g"), g.id.toLongLong()}})
                                    .toString()};
        cli.printRows({QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("links")}, rows);
        return kExitOk;
    }
    const QString name = a.at(2, "group name");
    // --member takes contact names separated by "," (a contact name has none).
    QStringList members;
    // The member names are resolved before the subcommand is checked, and every listed name must
    // match a contact or the command stops.
    for (const QString& m : a.option(QStringLiteral("--member")).split(u',', Qt::SkipEmptyParts))
        if (!m.trimmed().isEmpty()) members << contactIdByName(db, m);
    if (sub == QStringLiteral("add") || sub == QStringLiteral("set")) {
        // "add" passes id "0" and "set" looks up the existing group. --name renames the group and
        // defaults to the current name. SaveGroup returns the stored id, or an empty string with
        // error filled.
        const QString id = sub == QStringLiteral("add") ? QStringLiteral("0") : groupIdByName(db, name);
        const QString newName = a.option(QStringLiteral("--name"), name);
        QString error;
        const QString stored = SaveGroup(db, id, newName, members, &error);
        if (stored.isEmpty()) throw CliError{QStringLiteral("cannot store the group: %1").arg(error)};
        cli.printRecord({{QStringLiteral("id"), stored}});
        return kExitOk;
    }
    if (sub == QStringLiteral("remove")) {
        if (!DeleteGroup(db, groupIdByName(db, name)))
            throw CliError{QStringLiteral("cannot remove the group: %1").arg(db.lastError())};
        return kExitOk;
    }
    throw CliError{QStringLiteral("unknown mail group command \"%1\"").arg(sub), kExitUsage};
}

// The subcommands of "mail"; each receives all words after "mail" (its own name first).
using MailSubcommand = int (*)(Cli&, const CliArgs&);
const QHash<QString, MailSubcommand>& mailSubcommands() {
    // The table is built once, on the first call, as a function-local static.
    static const QHash<QString, MailSubcommand> table{
        {QStringLiteral("account"), accountCommand},
        {QStringLiteral("receive"), receiveCommand},
        {QStringLiteral("import"), importCommand},
        {QStringLiteral("run"), runCommand},
        // Sending (cli/MailSendCommands.cpp; run --send-only goes through the mail run).
        {QStringLiteral("outbox"), mailOutboxCommand},
        {QStringLiteral("send"), mailSendCommand},
        {QStringLiteral("rules"), mailRulesCommand},
        {QStringLiteral("contact"), contactCommand},
        {QStringLiteral("group"), groupCommand},
    };
    return table;
}

int mailCommand(Cli& cli, const CliArgs& a) {
    const QString sub = a.at(0, "mail command");
    const auto it = mailSubcommands().constFind(sub);
    if (it == mailSubcommands().constEnd())
        throw CliError{QStringLiteral("unknown mail command \"%1\"").arg(sub), kExitUsage};
    // The handler receives the full argument list with its own name at index 0, so its first own
    // word is at(1).
    return (*it)(cli, a);
}

} // namespace

void registerMailCommands() {
    // The value options and flags cover every mail subcommand together, including the sending ones
    // in the table, so an option accepted here may be ignored by a given subcommand.
    registerCommand(
        QStringLiteral("mail"), mailCommand,
        {QStringLiteral("--address"),      QStringLiteral("--reply-to"),  QStringLiteral("--description"),
         QStringLiteral("--organization"), QStringLiteral("--pop3"),      QStringLiteral("--user"),
         QStringLiteral("--password"),     QStringLiteral("--tls"),       QStringLiteral("--smtp"),
         QStringLiteral("--smtp-tls"),     QStringLiteral("--smtp-user"), QStringLiteral("--smtp-password"),
         QStringLiteral("--ca-file"),      QStringLiteral("--folder"),    QStringLiteral("--name"),
         QStringLiteral("--account"),      QStringLiteral("--to"),        QStringLiteral("--cc"),
         QStringLiteral("--bcc"),          QStringLiteral("--subject"),   QStringLiteral("--timeout"),
         QStringLiteral("--priority"),     QStringLiteral("--max-size"),  QStringLiteral("--postal"),
         QStringLiteral("--tele"),         QStringLiteral("--group"),     QStringLiteral("--member")},
        {QStringLiteral("--keep-on-server"), QStringLiteral("--no-keep-on-server"), QStringLiteral("--forget-password"),
         QStringLiteral("--allow-plain"), QStringLiteral("--no-allow-plain"), QStringLiteral("--smtp-auth"),
         QStringLiteral("--no-smtp-auth"), QStringLiteral("--direct"), QStringLiteral("--direct-send"),
         QStringLiteral("--no-direct-send"), QStringLiteral("--send-only"), QStringLiteral("--receive-only"),
         QStringLiteral("--anonymous"), QStringLiteral("--any"), QStringLiteral("--disabled")});
}

} // namespace zel
