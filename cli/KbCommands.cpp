// zel-cli kb ..., info
#include "cli/Cli.h"

#include "base/RuntimeSettings.h"
#include "base/Strings.h"
#include "exchange/KbCopy.h"
#include "platform/Database.h"
#include "store/KnowledgeBase.h"
#include "store/Nodes.h"
#include "store/Schema.h"
#include "store/Users.h"

#include <QFileInfo>
#include <cstdio>

namespace zel {

namespace {

// Implements the "kb" and "info" commands of the command-line tool. kbCommand first loads the
// knowledge-base catalogue shared through MainData(), then dispatches on its first word to list,
// new, remove or copy, and each of these reads or changes that catalogue and prints tables through
// Cli::printRows. kbCopy opens a second Database, from either a .skm file path or a catalogue
// entry, logs into it, and copies node subtrees in the direction chosen by --to or --from.
// infoCommand reports counts from the session database and two nodes from the runtime settings.
// registerKbCommands registers both commands together with the value options they accept.
int kbList(Cli& cli) {
    Catalogue& cat = MainData().catalogue;
    QList<QStringList> rows;
    // Each catalogue entry becomes one row, and serverType is printed as a bare number: kbNew
    // creates 1 for a server entry and 0 for a file entry.
    for (const CatalogueEntry& e : cat.entries())
        rows << QStringList{e.nameText(), QString::number(e.serverType), e.serverNameText(), e.databaseText(),
                            e.userText()};
    cli.printRows({QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("server"), QStringLiteral("database"),
                   QStringLiteral("user")},
                  rows);
    return kExitOk;
}

// The name is the word after "new". With --server, both --server and --database are required and
// the database user is optional. Otherwise --folder and --file are required. --admin is required
// in both cases, and failures come back as CliError, so callers see the text from
// NewKnowledgeBase.
int kbNew(Cli& cli, const CliArgs& a) {
    const QString name = a.at(1, "knowledge base name");
    CatalogueEntry e;
    if (a.has(QStringLiteral("--server"))) {
        e = CatalogueEntry::make(1, name, a.required(QStringLiteral("--server")),
                                 a.required(QStringLiteral("--database")), a.option(QStringLiteral("--db-user")),
                                 a.option(QStringLiteral("--db-password")));
    } else {
        // A file-based entry puts the folder and file where a server entry puts the server and
        // database, and it passes an empty database user.
        e = CatalogueEntry::make(0, name, a.required(QStringLiteral("--folder")), a.required(QStringLiteral("--file")),
                                 QString(), a.option(QStringLiteral("--db-password")));
    }
    QString error;
    if (!NewKnowledgeBase(MainData().catalogue, e, a.required(QStringLiteral("--admin")),
                          a.option(QStringLiteral("--admin-password")), &error))
        throw CliError{error};
    // The last catalogue entry is printed as the entry that NewKnowledgeBase has just added.
    const CatalogueEntry& made = MainData().catalogue.entries().last();
    cli.printRows(
        {QStringLiteral("name"), QStringLiteral("type"), QStringLiteral("server"), QStringLiteral("database")},
        {{made.nameText(), QString::number(made.serverType), made.serverNameText(), made.databaseText()}});
    return kExitOk;
}

int kbRemove(const CliArgs& a) {
    Catalogue& cat = MainData().catalogue;
    const QString name = a.at(1, "knowledge base name");
    QString error;
    bool found = true;
    // The callback removes only the first entry whose name matches exactly, with a case-sensitive
    // comparison. found is set inside the callback and tested before ok, so an unknown name gets
    // its own message instead of whatever text UpdateCatalogue left in error.
    const bool ok = cat.UpdateCatalogue(
        [&](QList<CatalogueEntry>& entries, QString*) {
            for (qsizetype i = 0; i < entries.size(); ++i)
                if (entries[i].nameText() == name) {
                    entries.removeAt(i);
                    return true;
                }
            found = false;
            return false;
        },
        &error);
    if (!found) throw CliError{QStringLiteral("no knowledge base named \"%1\"").arg(name)};
    if (!ok) throw CliError{error};
    return kExitOk;
}

// kb copy (--to | --from) NAME|FILE.skm [--user U --password P] [--db-password DBP] [--parent ID] NODE...
// Copies the nodes with their live subtrees between the session's knowledge base and another one.
int kbCopy(Cli& cli, const CliArgs& a) {
    // to == has(--from) holds when both options are given or neither is, so exactly one direction
    // must be chosen.
    const bool to = a.has(QStringLiteral("--to"));
    if (to == a.has(QStringLiteral("--from")))
        throw CliError{QStringLiteral("kb copy needs one of --to and --from"), kExitUsage};
    const QString other = a.option(to ? QStringLiteral("--to") : QStringLiteral("--from"));
    QList<qint64> nodes;
    // The words after "copy" must all be positive integers. For example, "12 40" gives {12, 40},
    // while "0", "-3" or "12a" stop the command with a usage error.
    for (const QString& w : a.rest(1)) {
        bool ok = false;
        const qint64 id = w.toLongLong(&ok);
        if (!ok || id <= 0) throw CliError{QStringLiteral("not a node id: %1").arg(w), kExitUsage};
        nodes << id;
    }
    if (nodes.isEmpty()) throw CliError{QStringLiteral("kb copy needs at least one node id"), kExitUsage};
    QString conn;
    // A name ending in .skm, in any letter case, is treated as a file and opened as a file-based
    // connection from its absolute folder and file name. Any other name must match a catalogue
    // entry.
    if (other.endsWith(QStringLiteral(".skm"), Qt::CaseInsensitive)) {
        const QFileInfo file(other);
        // A missing file is refused, never created empty.
        if (!file.isFile()) throw CliError{QStringLiteral("no such knowledge base file: %1").arg(other)};
        conn = BuildConnectionString(0, file.absolutePath(), file.fileName(), a.option(QStringLiteral("--db-password")),
                                     QString());
    } else {
        const int at = MainData().catalogue.FindCatalogueEntry(other);
        if (at < 0) throw CliError{QStringLiteral("no knowledge base named \"%1\"").arg(other)};
        conn = BuildConnectionString(MainData().catalogue.entries().at(at));
    }
    Database& session = cli.session();
    Database remote;
    // The error text is the string from GetString followed by the driver's last error.
    if (!remote.open(conn)) throw CliError{GetString(40609) + u' ' + remote.lastError()};
    // The destination gets the schema upgrade; a source is only read.
    if (to && !SchemaIsCurrent(remote) && !UpgradeSchema(remote)) throw CliError{remote.lastError()};
    TuserReg login;
    const QString user = a.option(QStringLiteral("--user"), cli.userCode);
    const LoginStatus status = LoginCheck(remote, user, a.option(QStringLiteral("--password"), cli.password), login);
    if (status != LoginStatus::Ok) throw CliError{LoginMessage(status, user)};
    // The session and the other base swap roles by direction. With --to the session is read and
    // the remote base is written, and with --from it is the other way round.
    Database& source = to ? session : remote;
    Database& dest = to ? remote : session;
    // The given ids are expanded to their live subtrees in the source before copying. --parent
    // defaults to "0" when absent.
    const KbCopyReport r = CopyKnowledgeBaseNodes(source, dest, LiveSubtreeIds(source, nodes),
                                                  a.option(QStringLiteral("--parent"), QStringLiteral("0")));
    if (!r.error.isEmpty()) throw CliError{r.error};
    QList<QStringList> rows;
    // Each report row becomes one table row, and a newId of 0 leaves the copy column blank.
    for (const KbCopyRow& row : r.rows)
        rows << QStringList{QString::number(row.sourceId), row.caption,
                            row.newId ? QString::number(row.newId) : QString(), row.message};
    cli.printRows(
        {QStringLiteral("source"), QStringLiteral("caption"), QStringLiteral("copy"), QStringLiteral("error")}, rows);
    // Any failed row makes the exit status an error even though the whole table was printed.
    return r.failures() > 0 ? kExitError : kExitOk;
}

int kbCommand(Cli& cli, const CliArgs& a) {
    const QString sub = a.at(0, "kb command (list, new, remove, copy)");
    // Only an unreadable catalogue is handled here. "list" fails outright, while the other
    // subcommands print the warning and go on.
    if (!MainData().loadCatalogue() && MainData().catalogue.unreadable()) {
        const QString message = QStringLiteral("cannot read the catalogue %1").arg(MainData().catalogue.filePath());
        // Listing it as empty would hide the knowledge bases; a change goes on and keeps the file.
        if (sub == QStringLiteral("list")) throw CliError{message};
        fprintf(stderr, "%s; it is kept beside it as datalink.dat.unreadable.N\n", message.toLocal8Bit().constData());
    }
    if (sub == QStringLiteral("list")) return kbList(cli);
    if (sub == QStringLiteral("new")) return kbNew(cli, a);
    if (sub == QStringLiteral("remove")) return kbRemove(a);
    if (sub == QStringLiteral("copy")) return kbCopy(cli, a);
    throw CliError{QStringLiteral("unknown kb command \"%1\"").arg(sub), kExitUsage};
}

// The version and the two node counts come from the session database, and the outbox and sendbox
// values come from the runtime settings.
int infoCommand(Cli& cli, const CliArgs&) {
    Database& db = cli.session();
    const TRuntimeReg& reg = RuntimeSettings();
    cli.printRecord({{QStringLiteral("version"), QString::number(SchemaVersion(db))},
                     {QStringLiteral("nodes"), QString::number(CountLiveNodes(db))},
                     {QStringLiteral("folders"), QString::number(CountLiveFolders(db))},
                     {QStringLiteral("outbox"), QString::number(reg.outboxNode)},
                     {QStringLiteral("sendbox"), QString::number(reg.sendboxNode)}});
    return kExitOk;
}

} // namespace

void registerKbCommands() {
    // The third argument lists the options that take a value; kb takes no bare flags, so the
    // fourth list is empty.
    registerCommand(QStringLiteral("kb"), kbCommand,
                    {QStringLiteral("--folder"), QStringLiteral("--file"), QStringLiteral("--db-password"),
                     QStringLiteral("--admin"), QStringLiteral("--admin-password"), QStringLiteral("--server"),
                     QStringLiteral("--database"), QStringLiteral("--db-user"), QStringLiteral("--to"),
                     QStringLiteral("--from"), QStringLiteral("--user"), QStringLiteral("--password"),
                     QStringLiteral("--parent")},
                    {});
    registerCommand(QStringLiteral("info"), infoCommand, {}, {});
}

} // namespace zel
