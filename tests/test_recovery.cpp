// Recovery copies on disk: private, atomic, never following links, never reading what is not ours; and
// termination signals reaching the event loop.
#include <gtest/gtest.h>

#include "editor/RecoveryCopies.h"
#include "platform/SignalWatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;

namespace {

// Default source every copy is filed under unless a test passes another; listing and removing
// select copies by this string together with the user code.
const QString kSource = QStringLiteral("provider=Microsoft.Jet.OLEDB.4.0;data source=/kb/a.skm");

// Builds a content-only copy of node with the fixed knowledge base name "A" and a caption holding
// a non-ASCII letter and double quotes, so reading it back shows both survive the file format;
// kept is stamped with the current UTC time.
RecoveryCopy copyOf(const QString& node, const QString& html, const QString& source = kSource,
                    const QString& user = QStringLiteral("admin")) {
    RecoveryCopy c;
    c.source = source;
    c.knowledgeBase = QStringLiteral("A");
    c.userCode = user;
    c.nodeId = node;
    c.caption = QStringLiteral("Notes ä \"q\"");
    c.hasContent = true;
    c.html = html;
    c.kept = QDateTime::currentDateTimeUtc();
    return c;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's; returns 0 when lstat
// fails, which no expected 0700 or 0600 can match.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    // Masking with 07777 drops the file-type bits, so a folder readable, writable and searchable
    // only by its owner compares equal to 0700.
    return st.st_mode & 07777;
}

// An empty array stands for "could not open", so a victim file that vanished differs from its
// recorded bytes.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE inside a void helper returns only from the helper; the calling test goes on after a
// failed open.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Hidden brings in dot-prefixed names such as the temporary files, and System brings in entries
// that are neither plain files nor folders, so leftovers of any kind are counted.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Polls done while running the event loop in 20 ms slices so queued signal deliveries happen;
// returns false once more than ms milliseconds (20 s by default) pass without done becoming true.
bool waitUntil(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(RecoveryFolder, KeepsOneCopyPerNodeInAPrivateFolderAndRemovesIt) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dir = home.path() + QStringLiteral("/recovery");
    // The path does not exist yet: constructing the folder object creates it, and the test expects
    // it made with mode 0700.
    RecoveryFolder folder(dir);
    ASSERT_TRUE(folder.usable());
    EXPECT_EQ(modeOf(dir), 0700u);

    // A properties-only copy of node 7: hasContent is false and html is empty, while keywords,
    // memo and isProtected carry the data.
    RecoveryCopy props = copyOf(QStringLiteral("7"), QString());
    props.hasContent = false;
    props.hasProperties = true;
    props.keywords = QStringLiteral("k1; k2");
    props.memo = QStringLiteral("line 1\nline 2");
    props.isProtected = true;
    // Node 5 is written twice for the same source and user; only the second html must remain.
    ASSERT_TRUE(folder.write(copyOf(QStringLiteral("5"), QStringLiteral("<p>first</p>"))));
    ASSERT_TRUE(folder.write(copyOf(QStringLiteral("5"), QStringLiteral("<p>second</p>"))));
    ASSERT_TRUE(folder.write(props));
    // Another knowledge base and another user of this one each keep their own.
    ASSERT_TRUE(folder.write(copyOf(QStringLiteral("5"), QStringLiteral("<p>b</p>"), QStringLiteral("other"))));
    ASSERT_TRUE(
        folder.write(copyOf(QStringLiteral("5"), QStringLiteral("<p>u</p>"), kSource, QStringLiteral("someone else"))));

    // Replaced in place: one file per node, no half-written leftovers, each 0600.
    EXPECT_EQ(entries(dir).size(), 4);
    // Every entry, properties-only copy included, uses the .zrc suffix and mode 0600.
    for (const QString& name : entries(dir)) {
        EXPECT_TRUE(name.endsWith(QStringLiteral(".zrc"))) << name.toStdString();
        EXPECT_EQ(modeOf(dir + u'/' + name), 0600u) << name.toStdString();
    }

    // The user code is given as "ADMIN" while the copies were written for "admin": listing is
    // expected to match user codes without regard to case, returning node 5 and node 7.
    const QList<RecoveryCopy> mine = folder.list(kSource, QStringLiteral("ADMIN"));
    ASSERT_EQ(mine.size(), 2);
    // The order of list is not relied on; each copy is picked by its nodeId.
    const RecoveryCopy& content = mine[0].nodeId == QStringLiteral("5") ? mine[0] : mine[1];
    const RecoveryCopy& properties = mine[0].nodeId == QStringLiteral("7") ? mine[0] : mine[1];
    EXPECT_TRUE(content.hasContent);
    EXPECT_FALSE(content.hasProperties);
    EXPECT_EQ(content.html, QStringLiteral("<p>second</p>"));
    EXPECT_EQ(content.caption, QStringLiteral("Notes ä \"q\""));
    EXPECT_EQ(content.knowledgeBase, QStringLiteral("A"));
    EXPECT_FALSE(properties.hasContent);
    ASSERT_TRUE(properties.hasProperties);
    EXPECT_EQ(properties.keywords, props.keywords);
    EXPECT_EQ(properties.memo, props.memo);
    EXPECT_TRUE(properties.isProtected);
    // hidden is never set by copyOf or here, so it must read back as false.
    EXPECT_FALSE(properties.hidden);

    const QList<RecoveryCopy> theirs = folder.list(kSource, QStringLiteral("someone else"));
    ASSERT_EQ(theirs.size(), 1);
    EXPECT_EQ(theirs[0].html, QStringLiteral("<p>u</p>"));

    // Removal names source, user and node; the copies of node 5 under the source "other" and under
    // "someone else" must stay, as the counts below check.
    EXPECT_TRUE(folder.remove(kSource, QStringLiteral("admin"), QStringLiteral("5")));
    EXPECT_TRUE(folder.remove(kSource, QStringLiteral("admin"), QStringLiteral("5"))); // already gone is done
    ASSERT_EQ(folder.list(kSource, QStringLiteral("admin")).size(), 1);
    EXPECT_EQ(folder.list(QStringLiteral("other"), QStringLiteral("admin")).size(), 1);
    EXPECT_EQ(folder.list(kSource, QStringLiteral("someone else")).size(), 1);
}

// What another local user or a damaged disk may leave in the folder.
TEST(RecoveryFolder, FilesThatAreNotOwnWholeCopiesAreNeitherFollowedNorRead) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dir = home.path() + QStringLiteral("/recovery");
    // A whole, valid copy of node 5 outside the folder: only a link could bring it in.
    RecoveryFolder outside(home.path() + QStringLiteral("/outside"));
    // A second folder object creates its own folder beside the tested one and writes a real copy
    // of node 5 there.
    ASSERT_TRUE(outside.write(copyOf(QStringLiteral("5"), QStringLiteral("<p>planted</p>"))));
    // The victim's name is the one the tested folder uses for node 5 of admin, so a link planted
    // under that name points at a file that would read as a valid copy.
    const QString victim =
        outside.path() + u'/' + RecoveryFolder::fileName(kSource, QStringLiteral("admin"), QStringLiteral("5"));
    // Recorded so that later checks show neither listing nor writing changed the victim through a
    // link.
    const QByteArray victimBytes = readFile(victim);
    ASSERT_FALSE(victimBytes.isEmpty());

    struct Case {
        const char* what;
        std::function<void(const QString& dir, const QString& name)> plant;
    };
    // Each case plants something under node 5's file name in a freshly made folder; the loop below
    // then checks listing and writing against it.
    const Case cases[] = {
        {"a link to another file", [&](const QString& d, const QString& n) { QFile::link(victim, d + u'/' + n); }},
        {"a file that is not JSON", [](const QString& d, const QString& n) { writeFile(d + u'/' + n, "\x01\x02{"); }},
        {"a copy of another node under this name",
         [](const QString& d, const QString& n) {
             // Node 99's whole copy under node 5's name: the JSON is valid, but the node inside
             // does not match the name, and the listing must still show only 98 and 99.
             QFile::copy(d + u'/' + RecoveryFolder::fileName(kSource, QStringLiteral("admin"), QStringLiteral("99")),
                         d + u'/' + n);
         }},
        {"a folder", [](const QString& d, const QString& n) { QDir().mkdir(d + u'/' + n); }},
        {"a copy of this node made by another user",
         [](const QString& d, const QString& n) {
             // A real copy is written first so that only its owner differs afterwards.
             RecoveryFolder(d).write(copyOf(QStringLiteral("5"), QStringLiteral("<p>foreign</p>")));
             if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
             // Gives the file to uid and gid 65534, which are not this process's, so the folder
             // holds a copy it does not own.
             ASSERT_EQ(::chown(QFile::encodeName(d + u'/' + n).constData(), 65534, 65534), 0);
         }},
    };
    // The ownership case is last, so when it skips without root the other cases have already run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder so one case's leftovers cannot mask another's.
        QDir(dir).removeRecursively();
        RecoveryFolder folder(dir);
        ASSERT_TRUE(folder.usable());
        // Two real copies whose bytes the cases borrow.
        ASSERT_TRUE(folder.write(copyOf(QStringLiteral("99"), QStringLiteral("<p>99</p>"))));
        ASSERT_TRUE(
            folder.write(copyOf(QStringLiteral("98"), QStringLiteral("<p>98</p>"), kSource, QStringLiteral("admin"))));
        const QString name = RecoveryFolder::fileName(kSource, QStringLiteral("admin"), QStringLiteral("5"));
        c.plant(dir, name);
        // GTEST_SKIP inside the lambda marks the test skipped but returns only from the lambda;
        // this check leaves the test before the expectations below.
        if (::testing::Test::IsSkipped()) return;
        QStringList listed;
        for (const RecoveryCopy& r : folder.list(kSource, QStringLiteral("admin")))
            listed << r.nodeId;
        listed.sort();
        // Only the two real copies are listed: whatever was planted under node 5's name never
        // shows up as node 5.
        EXPECT_EQ(listed, (QStringList{QStringLiteral("98"), QStringLiteral("99")}));
        EXPECT_EQ(readFile(victim), victimBytes);
        // Writing the node's copy replaces whatever is planted there (a folder stays and refuses it).
        const bool wrote = folder.write(copyOf(QStringLiteral("5"), QStringLiteral("<p>mine</p>")));
        // Writing node 5 replaced the planted entry itself; had it written through the link, the
        // victim's bytes would have changed.
        EXPECT_EQ(readFile(victim), victimBytes);
        // A planted folder cannot be replaced by a file, so the write must report failure; every
        // other case must end with the new copy listed.
        if (QFileInfo(dir + u'/' + name).isDir()) {
            EXPECT_FALSE(wrote);
        } else {
            EXPECT_TRUE(wrote);
            // The name now holds a plain file, not the planted link.
            EXPECT_FALSE(QFileInfo(dir + u'/' + name).isSymLink());
            const QList<RecoveryCopy> after = folder.list(kSource, QStringLiteral("admin"));
            EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const RecoveryCopy& r) {
                return r.nodeId == QStringLiteral("5") && r.html == QStringLiteral("<p>mine</p>");
            }));
        }
        // Neither a successful nor a refused write may leave its .tmp working file behind.
        for (const QString& e : entries(dir))
            EXPECT_FALSE(e.endsWith(QStringLiteral(".tmp"))) << e.toStdString();
    }
}

TEST(RecoveryFolder, AFolderThatIsALinkOrNotOursIsNotUsedAndAnOpenOneIsMadePrivate) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    const QString linked = home.path() + QStringLiteral("/linked");
    // linked is a symbolic link to a real folder, so only the link itself makes it unfit.
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    // The folder object refuses a path that is a link even though the target is a usable folder;
    // nothing may be written into the target.
    RecoveryFolder viaLink(linked);
    EXPECT_FALSE(viaLink.usable());
    EXPECT_FALSE(viaLink.write(copyOf(QStringLiteral("5"), QStringLiteral("<p>x</p>"))));
    EXPECT_TRUE(entries(elsewhere).isEmpty());

    const QString open = home.path() + QStringLiteral("/open");
    ASSERT_TRUE(QDir().mkdir(open));
    // A folder open to everyone is still taken, but tightened to 0700 by the constructor.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    RecoveryFolder opened(open);
    EXPECT_TRUE(opened.usable());
    EXPECT_EQ(modeOf(open), 0700u);

    // Giving a folder to another uid needs root, so this part only runs as root; the folder is
    // then refused and left empty.
    if (::geteuid() == 0) {
        const QString foreign = home.path() + QStringLiteral("/foreign");
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        RecoveryFolder notOurs(foreign);
        EXPECT_FALSE(notOurs.usable());
        EXPECT_TRUE(entries(foreign).isEmpty());
    }
}

TEST(RecoveryFolder, HalfWrittenCopiesOfDeadProcessesAreCleanedUp) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dir = home.path() + QStringLiteral("/recovery");
    {
        RecoveryFolder folder(dir);
        ASSERT_TRUE(folder.usable());
    }
    // A pid far above any the system hands out is dead; this process is alive.
    const QString dead = QStringLiteral(".abc.zrc.%1.1f.tmp").arg(0x3fffffff);
    const QString alive = QStringLiteral(".abc.zrc.%1.2e.tmp").arg(::getpid());
    // Truncated JSON, as an interrupted write would leave it.
    writeFile(dir + u'/' + dead, "{\"format\":1");
    writeFile(dir + u'/' + alive, "{\"format\":1");
    // The new folder object removes the working file whose pid names no running process and keeps
    // the one naming this live process, whose write could still be under way.
    RecoveryFolder again(dir);
    ASSERT_TRUE(again.usable());
    EXPECT_FALSE(QFile::exists(dir + u'/' + dead));
    EXPECT_TRUE(QFile::exists(dir + u'/' + alive));
}

TEST(RecoveryFolder, TheKnowledgeBaseIsNamedWithoutItsPassword) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + QStringLiteral("/kb.skm");
    // The file is created so that both spellings below name a real file; the test expects
    // "x/kb.skm" and "x/./kb.skm" to give one source, even with "Data source" spelt differently in
    // case from kSource.
    writeFile(file, "x");
    const QString a = RecoverySourceOf(QStringLiteral("provider=Microsoft.Jet.OLEDB.4.0; Data source=") + file);
    const QString b = RecoverySourceOf(QStringLiteral("provider=Microsoft.Jet.OLEDB.4.0; Data source=") + dir.path() +
                                       QStringLiteral("/./kb.skm"));
    EXPECT_EQ(a, b);
    // pg1 and pg2 differ only in password and must give one source; pg3 differs in catalogue and
    // must give another.
    const QString pg1 = RecoverySourceOf(QStringLiteral(
        "provider=SQLOLEDb.1; initial catalog=kb; Data source=127.0.0.1:5432;user id=u;password=secret1"));
    const QString pg2 = RecoverySourceOf(
        QStringLiteral("provider=SQLOLEDb.1; initial catalog=kb; Data source=127.0.0.1:5432;user id=u;password=other"));
    const QString pg3 = RecoverySourceOf(QStringLiteral(
        "provider=SQLOLEDb.1; initial catalog=kb2; Data source=127.0.0.1:5432;user id=u;password=secret1"));
    EXPECT_EQ(pg1, pg2);
    EXPECT_NE(pg1, pg3);
    // The password text must not appear in the source, which is what copies are filed under.
    EXPECT_FALSE(pg1.contains(QStringLiteral("secret1")));
    EXPECT_NE(a, pg1);
}

TEST(SignalWatcher, TerminationHangUpAndInterruptReachTheEventLoop) {
    // A watcher for three signals; active() must report that it was installed.
    SignalWatcher watcher({SIGTERM, SIGHUP, SIGINT});
    ASSERT_TRUE(watcher.active());
    QList<int> got;
    QObject::connect(&watcher, &SignalWatcher::received, [&](int n) { got << n; });
    for (int n : {SIGTERM, SIGHUP, SIGINT}) {
        got.clear();
        // raise runs the handler before returning, yet got stays empty because received is only
        // emitted later from the event loop.
        ASSERT_EQ(::raise(n), 0);
        // Only the event loop hears of it: the handler does nothing else.
        EXPECT_TRUE(got.isEmpty());
        // waitUntil runs the event loop until the emission arrives, up to 20 s.
        ASSERT_TRUE(waitUntil([&] { return !got.isEmpty(); }));
        // Exactly one emission, carrying the raised signal's number.
        EXPECT_EQ(got, QList<int>{n});
    }
}
