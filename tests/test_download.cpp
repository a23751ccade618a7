// Web downloads against a real HTTP server on loopback, and fetching pictures into attachments on both
// databases, from several threads at once.
#include "StoreFixture.h"

#include "exchange/WebDownload.h"
#include "platform/Paths.h"
#include "platform/TempFolder.h"
#include "store/Content.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zel::test {
namespace {

// The scripted server of support/http_fixture.py, started once per address for the whole binary.
class HttpFixture {
public:
    // The function-local static starts the server on first use only; every test in the binary
    // shares it until the program exits.
    static HttpFixture& instance() {
        static HttpFixture f(QStringLiteral("127.0.0.1"));
        return f;
    }
    // A second server on another loopback address, which the redirect tests may count as public.
    static HttpFixture& second() {
        static HttpFixture f(QStringLiteral("127.0.0.2"));
        return f;
    }
    QString url(const char* path) const {
        return QStringLiteral("http://%1:%2%3").arg(address_).arg(port_).arg(QString::fromUtf8(path));
    }
    int port() const { return port_; }
    // False when the server printed no port within ten seconds; each test asserts this before
    // using it.
    bool running() const { return port_ > 0; }
    // The payload the picture paths are expected to return: a short marker followed by every byte
    // value four times over, so any damage to non-text bytes shows in the comparison.
    QByteArray body() const {
        QByteArray b("\x89PNG-fixture-");
        for (int r = 0; r < 4; ++r)
            for (int i = 0; i < 256; ++i)
                b.append(char(i));
        return b;
    }

private:
    explicit HttpFixture(const QString& address) : address_(address) {
        // The fixture script is given the address to bind; its first line of output is the port it
        // listens on.
        server_.start(QStringLiteral("python3"), {QStringLiteral(ZEL_HTTP_FIXTURE), address});
        // On timeout port_ stays 0 and running() reports false.
        if (server_.waitForReadyRead(10000)) port_ = server_.readLine().trimmed().toInt();
    }
    // Runs at static destruction, so the server is stopped when the test binary ends.
    ~HttpFixture() {
        server_.kill();
        server_.waitForFinished(3000);
    }
    QString address_;
    QProcess server_;
    int port_ = 0;
};

// Returns an empty array for a file that cannot be opened, which lets tests compare absent files
// against an empty array.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(Download, AnswersOfARealServer) {
    HttpFixture& http = HttpFixture::instance();
    ASSERT_TRUE(http.running());
    QTemporaryDir dir;
    // The 1 MiB limit matches the "larger than 1048576" messages, and the two-second stall timeout
    // keeps the /stall case short.
    DownloadOptions quick;
    quick.maxBytes = 1024 * 1024;
    quick.stallTimeoutMs = 2000;
    const struct {
        const char* path;
        bool ok;
        const char* error; // part of the message
    } cases[] = {
        {"/pic.png", true, ""},
        {"/chunked", true, ""}, // no Content-Length is no failure
        {"/redirect", true, ""},
        {"/missing", false, "answered 404"},
        {"/to-file", false, "other than http or https"},
        {"/big", false, "larger than 1048576"},
        {"/big-chunked", false, "larger than 1048576"},
        {"/stall", false, "stopped answering"},
        // Successes to the protocol, but no whole picture: storing them would replace a real one.
        {"/empty204", false, "answered 204"},
        {"/partial206", false, "answered 206"},
        {"/short", false, ""},
    };
    for (const auto& c : cases) {
        // Every case reuses one target. Successful cases run first, so each failure case also
        // requires that a file left there by an earlier case is gone afterwards.
        const QString target = dir.filePath(QStringLiteral("out"));
        QElapsedTimer t;
        t.start();
        const DownloadResult r = DownloadToFile(http.url(c.path), target, quick);
        EXPECT_EQ(r.ok, c.ok) << c.path << " " << r.error.toStdString();
        // An empty expected fragment always matches, so "/short" checks only that it fails and
        // leaves no file.
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.error))) << c.path << ": " << r.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(fileBytes(target), http.body()) << c.path;
        } else {
            EXPECT_FALSE(QFile::exists(target)) << c.path << ": a failed download leaves no file";
        }
    }
    // Other schemes and closed ports fail with a message, never reach a server.
    const QString target = dir.filePath(QStringLiteral("x"));
    // Called without options, so the default options must also refuse other schemes.
    EXPECT_TRUE(DownloadToFile(QStringLiteral("file:///etc/hostname"), target).error.contains(QStringLiteral("http")));
    EXPECT_TRUE(DownloadToFile(QStringLiteral("ftp://127.0.0.1/x"), target).error.contains(QStringLiteral("http")));
    // Nothing is expected to listen on port 9 here; only a non-empty message is required, not its
    // wording.
    const DownloadResult refused = DownloadToFile(QStringLiteral("http://127.0.0.1:9/x"), target, quick);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.isEmpty());
}

TEST(Download, InternalAddresses) {
    const struct {
        const char* address;
        bool internal;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"0.0.0.0", true},
        {"100.64.0.1", true},
        {"255.255.255.255", true},
        {"224.0.0.1", true},
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"fd00::1", true},
        {"fc00::1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.1", true},
        {"64:ff9b::a00:1", true},
        {"2002:c0a8:101::1", true},
        {"172.32.0.1", false},
        {"172.15.255.255", false},
        {"8.8.8.8", false},
        {"193.99.144.80", false},
        {"2001:db8::1", false},
        {"2606:4700::1111", false},
        {"::ffff:8.8.8.8", false},
        {"11.0.0.1", false},
    };
    for (const auto& c : cases) {
        const QHostAddress a(QString::fromLatin1(c.address));
        // A null address means the literal did not parse, which would test nothing.
        ASSERT_FALSE(a.isNull()) << c.address;
        EXPECT_EQ(IsInternalAddress(a), c.internal) << c.address;
    }
}

// The first server counts as public here; the second address stays internal. Where the first
// connection goes decides what redirects may reach.
TEST(Download, RedirectsIntoInternalAddressesOnlyFromThere) {
    HttpFixture& internal = HttpFixture::instance();
    HttpFixture& outside = HttpFixture::second();
    ASSERT_TRUE(internal.running());
    ASSERT_TRUE(outside.running());
    DownloadOptions o;
    o.stallTimeoutMs = 5000;
    o.internal = [](const QHostAddress& a) {
        return a != QHostAddress(QStringLiteral("127.0.0.2")) && IsInternalAddress(a);
    };
    const QString toInternal = internal.url("/pic.png");
    // A host name instead of a literal, so the check has to apply to the address the name resolves
    // to.
    const QString byName = QStringLiteral("http://localhost:%1/pic.png").arg(internal.port());
    const QString toOutside = outside.url("/pic.png");
    const struct {
        QString start;
        bool ok;
    } cases[] = {
        {outside.url("/to?") + toInternal, false},
        {outside.url("/to?") + byName, false},                           // a name that resolves to loopback
        {outside.url("/to?") + outside.url("/to?") + toInternal, false}, // two hops
        {outside.url("/to?") + toOutside, true},
        {internal.url("/to?") + toInternal, true}, // began inside: an intranet page's own pictures
        {internal.url("/to?") + toOutside, true},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString target = dir.filePath(QStringLiteral("r"));
        const DownloadResult r = DownloadToFile(c.start, target, o);
        EXPECT_EQ(r.ok, c.ok) << c.start.toStdString() << " " << r.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(fileBytes(target), internal.body()) << c.start.toStdString();
        } else {
            // A refused redirect names the internal network and writes no file.
            EXPECT_TRUE(r.error.contains(QStringLiteral("internal network"))) << r.error.toStdString();
            EXPECT_FALSE(QFile::exists(target));
        }
    }
}

TEST(Download, AWriteNeverFollowsALink) {
    HttpFixture& http = HttpFixture::instance();
    ASSERT_TRUE(http.running());
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    const QString planted = dir.filePath(QStringLiteral("planted.tmp"));
    // A link is planted at the target path; the download has to fail instead of writing through
    // it, so the victim keeps its bytes.
    ASSERT_TRUE(QFile::link(victim, planted));
    const DownloadResult r = DownloadToFile(http.url("/pic.png"), planted);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(fileBytes(victim), QByteArray("precious"));
}

TEST(Download, TemporaryNamesAreUniqueAcrossThreads) {
    std::mutex m;
    QSet<QString> names;
    std::vector<std::thread> threads;
    // 8 threads times 250 calls gives 2000 names; a set of size 2000 means no name was handed out
    // twice.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                const QString n = NextDownloadTempPath();
                std::lock_guard<std::mutex> lock(m);
                names.insert(n);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(names.size(), 2000);
    for (const QString& n : std::as_const(names)) {
        EXPECT_TRUE(n.startsWith(tempFolder() + QStringLiteral("stmp_sf_")));
        EXPECT_TRUE(n.endsWith(QStringLiteral(".tmp")));
        // Made already, for this user only.
        EXPECT_EQ(QFileInfo(n).permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::Permissions());
        // Only the first name is checked for prefix, suffix and permissions.
        break;
    }
    // Every name is removed afterwards, because the file for each name already exists.
    for (const QString& n : std::as_const(names))
        QFile::remove(n);
}

// Another process of the same user gets names in a folder of its own, so two programs never write
// into one file.
TEST(Download, AnotherProcessDownloadsIntoItsOwnFolder) {
    HttpFixture& http = HttpFixture::instance();
    ASSERT_TRUE(http.running());
    // The parent takes a name before forking, so its folder already exists when the child asks for
    // one.
    const QString mine = NextDownloadTempPath();
    ASSERT_FALSE(mine.isEmpty());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child downloads into a name of its own and reports the path, plus "failed" on failure,
    // through the pipe; _exit skips the parent's cleanup in the child.
    if (child == 0) {
        ::close(fds[0]);
        const QString theirs = NextDownloadTempPath();
        const bool ok = DownloadToFile(http.url("/chunked"), theirs).ok;
        const QByteArray line = theirs.toUtf8() + (ok ? "\n" : "\nfailed");
        (void)!::write(fds[1], line.constData(), size_t(line.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray out;
    char buffer[512];
    // Reads until end of file, which arrives once the child exits; that only happens because the
    // parent closed its own copy of the write end first.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const QString theirs = QString::fromUtf8(out.trimmed());
    ASSERT_FALSE(theirs.isEmpty());
    EXPECT_FALSE(theirs.contains(QStringLiteral("failed")));
    EXPECT_NE(QFileInfo(theirs).path(), QFileInfo(mine).path());
    EXPECT_EQ(fileBytes(theirs), http.body());
    EXPECT_EQ(fileBytes(mine), QByteArray()) << "this process's file is untouched";
    // The parent removes the child's folder, because the child left through _exit without removing
    // it.
    QDir(QFileInfo(theirs).path()).removeRecursively();
    QFile::remove(mine);
}

class Fetch : public StoreTest {};

TEST_P(Fetch, LocalAndWebSourcesBecomeAttachments) {
    HttpFixture& http = HttpFixture::instance();
    ASSERT_TRUE(http.running());
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("a picture.png"));
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("local-bytes");
    }
    QString error;
    const QString fromFile =
        FetchIntoAttachment(db(), doc, QStringLiteral("file://") + QString(local).replace(u' ', QStringLiteral("%20")),
                            QStringLiteral("a picture.png"), &error);
    ASSERT_FALSE(fromFile.isEmpty()) << error.toStdString();
    const QString fromWeb = FetchIntoAttachment(db(), doc, http.url("/pic.png"), QStringLiteral("pic.png"), &error);
    ASSERT_FALSE(fromWeb.isEmpty()) << error.toStdString();
    QByteArray bytes;
    EXPECT_EQ(ReadAttachmentById(db(), bytes, fromFile), QStringLiteral("a picture.png"));
    EXPECT_EQ(bytes, QByteArray("local-bytes"));
    EXPECT_EQ(ReadAttachmentById(db(), bytes, fromWeb), QStringLiteral("pic.png"));
    EXPECT_EQ(bytes, http.body());

    // Failures store nothing and say why.
    EXPECT_TRUE(FetchIntoAttachment(db(), doc, http.url("/missing"), QStringLiteral("m.png"), &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("404")));
    EXPECT_TRUE(
        FetchIntoAttachment(db(), doc, QStringLiteral("file:///no/such/file.png"), QStringLiteral("n.png"), &error)
            .isEmpty());
    // Still 2, because neither failed fetch stored anything.
    EXPECT_EQ(CountAttachments(db(), doc), 2);
    // Nothing is left in the temporary folder.
    EXPECT_TRUE(QDir(tempFolder()).entryList({QStringLiteral("stmp_sf_*")}, QDir::Files).isEmpty());
}

TEST_P(Fetch, ThreadsWithTheirOwnConnectionsFetchAtOnce) {
    HttpFixture& http = HttpFixture::instance();
    ASSERT_TRUE(http.running());
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    // Each thread gets its own connection from openAnother, and the results are read back through
    // the fixture's db().
    std::vector<std::unique_ptr<Database>> connections;
    for (int i = 0; i < 4; ++i)
        connections.push_back(openAnother());
    std::vector<QString> ids(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Each thread writes only its own slot of ids, so no lock is needed.
            ids[i] = FetchIntoAttachment(*connections[i], doc, http.url("/chunked"), QStringLiteral("p%1.png").arg(i));
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_FALSE(ids[i].isEmpty()) << i;
        QByteArray bytes;
        EXPECT_EQ(ReadAttachmentById(db(), bytes, ids[i]), QStringLiteral("p%1.png").arg(i));
        EXPECT_EQ(bytes, http.body()) << i;
    }
}

// Two processes fetch pictures of different sizes into one node at the same time: each attachment holds
// exactly its own download.
TEST_P(Fetch, TwoProcessesFetchAtOnceWithoutMixingTheirFiles) {
    HttpFixture& http = HttpFixture::instance();
    ASSERT_TRUE(http.running());
    const QString doc = add(QStringLiteral("0"), QStringLiteral("Doc"));
    // Byte i of an n-byte answer is (i*7+n)%256. For n=20000 the first bytes are 32 and 39, so
    // answers of different sizes differ even at the same offsets.
    const auto expected = [](int n) {
        QByteArray b(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i)
            b[i] = char((i * 7 + n) % 256);
        return b;
    };
    const int rounds = 6;
    // The two sizes differ, so a swapped or mixed file shows in its size as well as its content.
    const int sizes[2] = {20000, 500000};
    const auto fetch = [&](Database& db, int who) {
        int stored = 0;
        for (int r = 0; r < rounds; ++r) {
            const QString url = http.url("/bytes?") + QString::number(sizes[who]);
            if (!FetchIntoAttachment(db, doc, url, QStringLiteral("p%1_%2.png").arg(who).arg(r)).isEmpty()) ++stored;
        }
        return stored;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child uses its own database connection and exits with 0 only if all six of its fetches
    // stored an attachment.
    if (child == 0) {
        std::unique_ptr<Database> own = openAnother();
        const bool ok = own && fetch(*own, 1) == rounds;
        RemoveTempFolder(); // _exit skips the removal at exit
        ::_exit(ok ? 0 : 1);
    }
    const int mine = fetch(db(), 0);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(mine, rounds);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // All twelve attachments, six per process, are looked up by name and must hold exactly their
    // own pattern.
    for (int who = 0; who < 2; ++who)
        for (int r = 0; r < rounds; ++r) {
            QByteArray bytes;
            const QString name = QStringLiteral("p%1_%2.png").arg(who).arg(r);
            EXPECT_EQ(ReadAttachmentById(db(), bytes, FindAttachmentId(db(), doc, name)), name);
            // EXPECT_TRUE on the comparison avoids printing up to 500000 bytes on failure; only
            // the size is reported.
            EXPECT_TRUE(bytes == expected(sizes[who])) << name.toStdString() << ": " << bytes.size() << " bytes";
        }
}

// Runs every Fetch test once for each database.
ZEL_INSTANTIATE_DB_TEST(Fetch);

} // namespace
} // namespace zel::test
