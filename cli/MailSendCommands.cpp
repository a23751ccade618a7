// zel-cli mail outbox [add] and mail send: the sending side of the mail commands.
#include "cli/Cli.h"

#include <QObject>
#include <QSet>

#include "base/RuntimeSettings.h"
#include "mail/MailAccounts.h"
#include "mail/MailSend.h"
#include "mail/TMail.h"
#include "platform/Database.h"
#include "store/Nodes.h"
#include "store/Sql.h"
#include "store/Users.h"

namespace zel {

int mailOutboxCommand(Cli& cli, const CliArgs& args) {
    Database& db = cli.session();
    // The outbox node id is read from the runtime settings; only the listing below uses it.
    const qint64 outbox = RuntimeSettings().outboxNode;
    // Only "add" is a subcommand here. With no second argument the outbox is listed, and any other
    // second argument is refused at the check further down.
    if (args.size() >= 2 && args.at(1, "subcommand") == QStringLiteral("add")) {
        const QString node = args.at(2, "NODE");
        TMailmsgReg rec;
        rec.account = args.required(QStringLiteral("--account"));
        // The message is sent by an account of this user: say which name is not one.
        if (LoadAccount(db, rec.account, CurrentUser().code).isEmpty())
            throw CliError{QStringLiteral("no mail account named \"%1\"").arg(rec.account)};
        rec.mailAddress = args.required(QStringLiteral("--to"));
        rec.ccList = args.option(QStringLiteral("--cc"));
        rec.bccList = args.option(QStringLiteral("--bcc"));
        // Without --subject the node's caption is used, so every stored message has a subject
        // whenever the node has a caption.
        rec.subject =
            args.has(QStringLiteral("--subject")) ? args.option(QStringLiteral("--subject")) : GetNodeCaption(db, node);
        // Priority defaults to 3. A value that is not a number reads as 0 through toInt, so
        // "--priority high" fails the 1 to 5 check on the next line as a usage error.
        rec.priority = args.has(QStringLiteral("--priority")) ? args.option(QStringLiteral("--priority")).toInt() : 3;
        if (rec.priority < 1 || rec.priority > 5) throw CliError{QStringLiteral("--priority is 1 to 5"), kExitUsage};
        rec.anonymity = args.flag(QStringLiteral("--anonymous"));
        // An anonymous message is always marked for direct sending, with or without --direct.
        rec.directSend = args.flag(QStringLiteral("--direct")) || rec.anonymity;
        QString error;
        // StoreOutgoingMessage returns the new message id, or an empty id with the reason placed
        // in error.
        const QString id = StoreOutgoingMessage(db, node, rec, &error);
        if (id.isEmpty()) throw CliError{error};
        cli.println(id);
        return kExitOk;
    }
    if (args.size() >= 2) throw CliError{QStringLiteral("unknown outbox command %1").arg(args.at(1, "")), kExitUsage};
    QList<QStringList> rows;
    // The left join keeps outbox entries that have no mail row. sql::live limits the rows to info
    // entries that pass its liveness condition.
    Query q(db,
            QStringLiteral("select info.id,mail.account,mail.mailaddress,mail.cclist,mail.subject,mail.directsend,"
                           "mail.anonymity from info left join mail on info.mailid=mail.id where ") +
                sql::live(QStringLiteral("info")) + QStringLiteral(" and info.parentnode=:outbox order by info.id"),
            {{QStringLiteral(":outbox"), outbox}});
    // The last column is Y when either directsend or anonymity is "Y". This matches the rule at
    // store time that anonymity forces a direct send.
    while (q.next())
        rows += QStringList{QString::number(q.integer(0)),
                            q.text(1),
                            q.text(2),
                            q.text(3),
                            q.text(4),
                            q.text(5) == QStringLiteral("Y") || q.text(6) == QStringLiteral("Y") ? QStringLiteral("Y")
                                                                                                 : QStringLiteral("N")};
    cli.printRows({QStringLiteral("id"), QStringLiteral("account"), QStringLiteral("to"), QStringLiteral("cc"),
                   QStringLiteral("subject"), QStringLiteral("direct")},
                  rows);
    return kExitOk;
}

// One outbox message through its own account: a run of mode 12, waited for.
int mailSendCommand(Cli& cli, const CliArgs& args) {
    const QString node = args.at(1, "NODE");
    Database& db = cli.session();
    const QString mailId = GetMailId(db, node);
    bool found = false;
    // The account named in the stored mail row picks the account that the run sends through. found
    // stays false when the node has no mail row.
    const TMailmsgReg rec = ReadMailRow(db, mailId, &found);
    if (!found) throw CliError{QStringLiteral("%1 is not a mail message").arg(node)};
    TMail run(db.connectionString(), TMail::SendOne, CurrentUser().code, rec.account);
    run.setSingleMessage(node);
    // --timeout overrides ZEL_MAIL_TIMEOUT. Fractional seconds are allowed, so "2.5" becomes 2500
    // ms, and zero, a negative value or text is a usage error.
    const QString timeout = args.option(QStringLiteral("--timeout"), qEnvironmentVariable("ZEL_MAIL_TIMEOUT"));
    if (!timeout.isEmpty()) {
        bool ok = false;
        const double seconds = timeout.toDouble(&ok);
        if (!ok || seconds <= 0) throw CliError{QStringLiteral("--timeout takes seconds"), kExitUsage};
        run.setTimeoutMs(int(seconds * 1000));
    }
    const QString password = qEnvironmentVariable("ZEL_MAIL_PASSWORD");
    // The direct connection runs the lambda in whatever thread emits credentialsNeeded. The
    // captured reference to password stays valid because run.wait() returns before this function
    // ends. An empty ZEL_MAIL_PASSWORD refuses the credentials.
    QObject::connect(
        &run, &TMail::credentialsNeeded, &run,
        [&password](TMailReg* acc, bool* accepted) {
            *accepted = !password.isEmpty();
            if (*accepted) acc->popPassword = password;
        },
        Qt::DirectConnection);
    // The run is started and then waited on, so results() is read only after the send has
    // finished.
    run.start();
    run.wait();
    QList<QStringList> rows;
    bool failed = false;
    // Each result becomes one row. The exit code is an error if any result failed, and success
    // when all succeeded or when there are no results.
    for (const TMail::Result& r : run.results()) {
        rows += QStringList{r.account, r.ok ? QStringLiteral("OK") : QStringLiteral("ERROR"), r.text};
        failed = failed || !r.ok;
    }
    cli.printRows({QStringLiteral("account"), QStringLiteral("status"), QStringLiteral("text")}, rows);
    return failed ? kExitError : kExitOk;
}

} // namespace zel
