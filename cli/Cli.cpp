/*
 * Runs the zel-cli program: each command group registers a handler with the options it accepts,
 * and runCli reads the session options and picks the handler by the first remaining word. It then
 * splits the handler's arguments into positional words, value options and flags, and calls it with
 * one shared Cli. Handlers open the knowledge base lazily through Cli::session, print through
 * writers that escape control characters, and run their changes through Cli::write. Every failure
 * travels as a CliError, which runCli turns into one line on stderr and the exit status it
 * carries. Output is flushed and checked before the command's own status is returned.
 */
#include "cli/Cli.h"

#include "base/RuntimeSettings.h"
#include "platform/Database.h"
#include "platform/Paths.h"
#include "store/KnowledgeBase.h"
#include "store/Schema.h"
#include "store/Users.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zel {

namespace {

// One registered command group: its handler and the option names that decide how runCli splits the
// words after the group name.
struct Registered {
    CliCommand run;
    QStringList valueOptions;
    QStringList flagOptions;
};

// A function-local static, so registerCommand works whenever it is first called and the map lives
// to the end of the program; a second registration under the same name replaces the first.
QHash<QString, Registered>& commands() {
    static QHash<QString, Registered> map;
    return map;
}

// Control characters from stored text would drive the terminal (an ESC in a caption can rewrite the
// screen): they are shown as "\xHH" ("\uHHHH" for DEL and C1, which JSON output leaves raw: that form is
// also JSON's own escape). Tabs, line ends and CR LF pairs stay.
QString escapeControls(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        // CR counts as a line end only when LF follows it: in "a\r\nb" both stay, while a lone CR,
        // which would move the cursor back over the line, becomes "\x0d".
        const bool keep = c == u'\t' || c == u'\n' || (c == u'\r' && i + 1 < s.size() && s[i + 1] == u'\n');
        if (c < 0x20 && !keep)
            out += QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
        else if (c >= 0x7F && c < 0xA0)
            out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
        else
            out += s[i];
    }
    return out;
}

void writeOut(const QString& s) {
    // The write result is not checked here; a failed write of stdout shows up in flushOutput,
    // which runCli calls after every command.
    const QByteArray b = escapeControls(s).toUtf8();
    fwrite(b.constData(), 1, size_t(b.size()), stdout);
}

void writeErr(const QString& s) {
    // The line end is added after escaping, so it is written as a real newline and each message
    // takes one line of stderr.
    const QByteArray b = (escapeControls(s) + u'\n').toUtf8();
    fwrite(b.constData(), 1, size_t(b.size()), stderr);
}

// Output that could not be written (a full disk, a closed pipe) fails the command; a write error of a
// buffered stream shows at the latest when it is flushed.
bool flushOutput() {
    // ferror is checked as well because the stream's error indicator stays set from an earlier
    // failed fwrite even when fflush itself succeeds.
    return fflush(stdout) == 0 && !ferror(stdout);
}

// Printed on stdout for -h/--help, and trimmed on stderr with exit status 2 when no command is
// given.
const char* kUsage =
    "usage: zel-cli [--home DIR] [-k NAME -u CODE -p PASSWORD] [--json] COMMAND ...\n"
    "  kb list | kb new NAME ... | kb remove NAME\n"
    "  kb copy (--to | --from) NAME|FILE.skm [--user U --password P] [--db-password P] [--parent ID] NODE...\n"
    "  info\n"
    "  user list | user add CODE --password PW [--name N] [--description D] | user passwd CODE NEWPW |\n"
    "  user remove CODE\n"
    "  node add PARENT CAPTION [--content FILE] [--hidden] [--keywords K] | node ls PARENT |\n"
    "  node show ID | node find NAMEPATH | node rename ID CAPTION | node move ID PARENT |\n"
    "  node copy ID PARENT [--children] | node delete ID...\n"
    "  (node ls, content get, attach get, attach get-id: [--doc-password PW])\n"
    "  content get ID | content put ID FILE [--charset NAME]\n"
    "  attach add ID FILE [--name NAME] | attach ls ID | attach get ID NAME [-o FILE] |\n"
    "  attach get-id ATTID [-o FILE] | attach rename ATTID NAME | attach delete ATTID\n"
    "  bin list | bin restore ID... | bin purge ID... | bin empty\n"
    "  maintain [--keep-deleted] [--repair-paths]\n"
    "  search TEXT [--content] [--no-fullname] [--case] [--subtree ID] [--created FROM TO]\n"
    "         [--modified FROM TO] [--owner TEXT] [--html] [--scan]\n"
    "  search-index status | rebuild | drop\n"
    "  mail account add NAME --address A --pop3 HOST[:PORT] --user U [--password PW] [--keep-on-server]\n"
    "       [--tls tls|starttls|none] [--allow-plain] --smtp HOST[:PORT] [--smtp-auth] [--smtp-user U\n"
    "       --smtp-password PW] [--ca-file F] [--folder ID] | mail account set NAME ... | mail account list |\n"
    "  mail account remove NAME\n"
    "  mail receive [ACCOUNT] | mail import FILE... --folder ID | mail run [ACCOUNT]\n"
    "  mail outbox | mail outbox add NODE --account A --to LIST [--cc LIST] [--bcc LIST] [--subject S]\n"
    "       [--priority 1-5] [--direct] [--anonymous] | mail send NODE | mail run [ACCOUNT] --send-only\n"
    "       (unremembered passwords: ZEL_MAIL_PASSWORD; direct delivery: ZEL_DNS_SERVER=HOST:PORT,\n"
    "       ZEL_SMTP_DIRECT_PORT, ZEL_SMTP_CA_FILE, ZEL_MAIL_TIMEOUT)\n"
    "  mail rules list | mail rules delete ID | mail rules add NAME [--any] [--disabled] PART...\n"
    "       (conditions [!]sender|subject|text|to|cc|to-or-cc|account=K1;K2 (all keywords, ~ for any),\n"
    "       [!]attachment, all-mail; actions move-to=ID, copy-to=ID, delete, forward=LIST, colour=N,\n"
    "       mark-read, leave-on-server, delete-on-server)\n"
    "  import PATH... [--parent ID] [--types html,mht,txt,pic,doc,other] [--no-subfolders] [--doc-password PW]\n"
    "  import FILE --into ID [--doc-password PW]   (the page becomes node ID's content)\n"
    "  import chm FILE [--parent ID] [--doc-password PW]\n"
    "  import oe (--store DIR | --file F.dbx...) [--list] --parent ID\n"
    "  export ID... DEST [--format html|text|chm|doc] [--overwrite] [--doc-password PW]\n"
    "  export ID FILE.htm --flat [--overwrite]   (one document, the pictures it shows beside it)\n"
    "         (chm: DEST is the file; [--title T] [--default-topic F] [--no-full-text] [--no-favorites])\n";

// "--name" takes one value, "--name=2" two (joined by a line end).
int optionArity(const QStringList& valueOptions, const QString& arg) {
    // Entries are scanned in order and the first matching name wins. Example: with "--created=2"
    // listed, "--created" gives 2; a count that is not a number gives 0.
    for (const QString& o : valueOptions) {
        const qsizetype eq = o.indexOf(u'=');
        if (eq < 0 && o == arg) return 1;
        if (eq > 0 && o.left(eq) == arg) return o.mid(eq + 1).toInt();
    }
    // 0 means arg is not a value option; runCli then tries it as a flag, an unknown option or a
    // word.
    return 0;
}

} // namespace

QString CliArgs::at(qsizetype i, const char* what) const {
    // what names the missing word in the usage error: at(1, "ID") on a single word throws "missing
    // ID" with exit status 2.
    if (i >= words_.size()) throw CliError{QStringLiteral("missing %1").arg(QString::fromUtf8(what)), kExitUsage};
    return words_[i];
}

QString CliArgs::required(const QString& option) const {
    // An option given with an empty value counts as present; only an absent option is a usage
    // error.
    if (!options_.contains(option)) throw CliError{QStringLiteral("missing option %1").arg(option), kExitUsage};
    return options_.value(option);
}

void registerCommand(const QString& name, CliCommand command, const QStringList& valueOptions,
                     const QStringList& flagOptions) {
    commands().insert(name, Registered{std::move(command), valueOptions, flagOptions});
}

Database& Cli::session() {
    // The database object belongs to MainData, so the reference stays valid after this returns;
    // open_ makes later calls in the same run return it without logging in again.
    Database& db = MainData().acGlint;
    if (open_) return db;
    // The -k and -u checks run only here, so commands that never call session work without them.
    if (kbName.isEmpty()) throw CliError{QStringLiteral("this command needs -k NAME -u CODE -p PASSWORD"), kExitUsage};
    if (userCode.isEmpty()) throw CliError{QStringLiteral("missing -u CODE"), kExitUsage};
    // Only a catalogue that failed to load and is marked unreadable stops here; a failed load that
    // is not marked unreadable goes on to the open.
    if (!MainData().loadCatalogue() && MainData().catalogue.unreadable())
        throw CliError{QStringLiteral("cannot read the catalogue %1").arg(MainData().catalogue.filePath())};
    // The password comes from -p or, when -p is absent, from ZEL_PASSWORD, as set in runCli.
    const OpenResult r = OpenKnowledgeBase(db, MainData().catalogue, kbName, userCode, true, true, false, password);
    if (r.status == OpenStatus::NoEntry) throw CliError{QStringLiteral("no knowledge base named \"%1\"").arg(kbName)};
    if (!r.ok()) {
        // The connection failure keeps the system's message; the reason follows it.
        QString message = OpenMessage(r, userCode);
        if (!r.detail.isEmpty()) message += QStringLiteral(": ") + r.detail;
        throw CliError{message};
    }
    // The schema upgrade, the system folders and the user settings follow the open in this order;
    // open_ is set only after all of them, so a throw here leaves the session closed and a later
    // call starts over.
    if (!UpgradeSchema(db))
        throw CliError{QStringLiteral("cannot bring the knowledge base up to date: %1").arg(db.lastError())};
    LoadSystemFolders(db);
    LoadUserSettings(db, CurrentUser().code);
    open_ = true;
    return db;
}

void Cli::printRows(const QStringList& keys, const QList<QStringList>& rows) const {
    // Each row becomes an object pairing keys[i] with row[i]; a row shorter than keys leaves the
    // missing keys out, and values beyond the keys are dropped.
    if (json) {
        QJsonArray arr;
        for (const QStringList& row : rows) {
            QJsonObject o;
            for (qsizetype i = 0; i < keys.size() && i < row.size(); ++i)
                o.insert(keys[i], row[i]);
            arr.append(o);
        }
        writeOut(QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Indented)));
        return;
    }
    for (const QStringList& row : rows) {
        // Example: the row {"a\tb", "c"} prints as "a b", a TAB, then "c".
        QStringList cells = row;
        // A TAB or line end inside a value would break the row format.
        for (QString& c : cells) {
            c.replace(u'\t', u' ');
            c.replace(u'\n', u' ');
            c.replace(u'\r', u' ');
        }
        writeOut(cells.join(u'\t') + u'\n');
    }
}

void Cli::printRecord(const QList<std::pair<QString, QString>>& fields) const {
    if (json) {
        QJsonObject o;
        // A key that repeats in fields keeps its last value in the JSON object, since insert
        // replaces.
        for (const auto& [k, v] : fields)
            o.insert(k, v);
        writeOut(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented)));
        return;
    }
    for (const auto& [k, v] : fields)
        writeOut(k + u'\t' + v + u'\n');
}

void Cli::println(const QString& line) const {
    writeOut(line + u'\n');
}

void Cli::printError(const QString& line) const {
    writeErr(line);
}

void Cli::writeRaw(const QByteArray& bytes) const {
    // Unlike writeOut, the bytes skip escapeControls, and the write is checked and flushed at once
    // so the error message names the system error of this write.
    if (fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) || !flushOutput())
        throw CliError{QStringLiteral("cannot write the output: %1").arg(QString::fromLocal8Bit(strerror(errno)))};
}

void Cli::write(Database& db, const std::function<void()>& work) {
    // Five attempts in all: the first run and up to four repeats.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        try {
            // tx lives inside the try, so its destructor has run by the time the catch block is
            // entered.
            Transaction tx(db);
            if (!tx.ok()) throw CliError{QStringLiteral("cannot start a change: %1").arg(db.lastError())};
            // work may run up to five times, so anything it does outside the transaction, such as
            // printing, happens once per attempt; only CliError is caught, any other exception
            // leaves at once without a retry.
            work();
            if (!tx.commit()) throw CliError{QStringLiteral("cannot store the change: %1").arg(db.lastError())};
            return;
        } catch (const CliError&) {
            // The transaction is rolled back by now; the next attempt checks everything again.
            if (attempt >= kAttempts || !db.retryableFailure()) throw;
        }
        // Reached only after a retryable failure short of the last attempt; the attempt number is
        // passed on to pauseBeforeRetry.
        pauseBeforeRetry(attempt);
    }
}

int runCli(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zel"));
    // Each group registers its commands into the map here, before any lookup.
    registerKbCommands();
    registerUserCommands();
    registerNodeCommands();
    registerBinCommands();
    registerSearchCommands();
    registerMailCommands();
    registerExchangeCommands();

    QStringList args = QCoreApplication::arguments().mid(1);
    Cli cli;
    // ZEL_PASSWORD is the default; a later -p replaces it.
    cli.password = qEnvironmentVariable("ZEL_PASSWORD");
    try {
        // Session options come before the command; --json may stand anywhere.
        QStringList rest;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString& a = args[i];
            // Returns the next argument and steps over it; the error names the option, since a
            // still refers to it.
            auto value = [&]() {
                if (i + 1 >= args.size()) throw CliError{QStringLiteral("%1 needs a value").arg(a), kExitUsage};
                return args[++i];
            };
            // Once the command name is seen, every later argument goes to rest unread, so a "-k"
            // after the command is the command's word, not a session option.
            if (!rest.isEmpty()) {
                rest << a;
                continue;
            }
            // --home takes effect at once, so it is already set when ensureHomeFolder runs below.
            if (a == QStringLiteral("--home"))
                setHomeFolder(value());
            else if (a == QStringLiteral("-k"))
                cli.kbName = value();
            else if (a == QStringLiteral("-u"))
                cli.userCode = value();
            else if (a == QStringLiteral("-p"))
                cli.password = value();
            else if (a == QStringLiteral("--json"))
                cli.json = true;
            else if (a == QStringLiteral("-h") || a == QStringLiteral("--help")) {
                // Help exits 0 at once, but only before the command name; after it "-h" is an
                // ordinary word.
                writeOut(QString::fromUtf8(kUsage));
                return kExitOk;
            } else
                rest << a;
        }
        if (rest.isEmpty()) throw CliError{QString::fromUtf8(kUsage).trimmed(), kExitUsage};
        // Every command may write the catalogue or a knowledge base below the home folder.
        ensureHomeFolder();
        const QString name = rest.takeFirst();
        const auto it = commands().constFind(name);
        if (it == commands().constEnd()) throw CliError{QStringLiteral("unknown command \"%1\"").arg(name), kExitUsage};
        QStringList words;
        QHash<QString, QString> options;
        QStringList flags;
        // Example: with "--created=2" registered, "search x --created 2020-01-01 2020-02-01" gives
        // the word "x" and the option "--created" = "2020-01-01\n2020-02-01".
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const QString& a = rest[i];
            if (a == QStringLiteral("--json")) {
                cli.json = true;
            } else if (const int n = optionArity(it->valueOptions, a); n > 0) {
                // The values are taken as they stand, so a following "--name" can be consumed as a
                // value; a repeated option replaces the earlier value in the hash.
                if (i + n >= rest.size())
                    throw CliError{QStringLiteral("%1 needs %2 value(s)").arg(a).arg(n), kExitUsage};
                options.insert(a, rest.mid(i + 1, n).join(u'\n'));
                i += n;
            } else if (it->flagOptions.contains(a)) {
                flags << a;
            } else if (a.startsWith(QStringLiteral("--")) && a.size() > 2) {
                throw CliError{QStringLiteral("unknown option %1").arg(a), kExitUsage};
            } else {
                words << a;
            }
        }
        const int status = it->run(cli, CliArgs(words, options, flags));
        // A command that printed and returned 0 still exits 1 when its buffered output could not
        // be written.
        if (!flushOutput())
            throw CliError{QStringLiteral("cannot write the output: %1").arg(QString::fromLocal8Bit(strerror(errno)))};
        return status;
    } catch (const CliError& e) {
        // Failures from option parsing, session opening and the handler all end here, as one
        // escaped line.
        writeErr(e.message);
        return e.status;
    }
}

} // namespace zel
