// The private temporary folder and the single-instance socket against another local user of the
// machine: that user (nobody, reached through setpriv) tries what a neighbour on a shared machine can.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/TempFolder.h"
#include "shell/SingleInstance.h"

namespace zel::test {
namespace {

constexpr uid_t kOther = 65534; // nobody
// The system's interpreter: a per-user one may be out of the other user's reach.
const QString kPython = QStringLiteral("/usr/bin/python3");

bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QStringList asOther(const QString& program, const QStringList& args) {
    return QStringList{QStringLiteral("--reuid=%1").arg(kOther), QStringLiteral("--regid=%1").arg(kOther),
                       QStringLiteral("--clear-groups"), QStringLiteral("--"), program} +
           args;
}

// Runs a shell command as the other user; its exit code.
int runAsOther(const QString& command) {
    QProcess p;
    p.start(QStringLiteral("setpriv"), asOther(QStringLiteral("sh"), {QStringLiteral("-c"), command}));
    if (!p.waitForFinished(60000)) {
        p.kill();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString quoted(const QString& path) {
    return u'\'' + path + u'\'';
}

class PrivateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
        if (QProcess::execute(QStringLiteral("setpriv"), asOther(QStringLiteral("true"), {})) != 0)
            GTEST_SKIP() << "setpriv cannot switch to the second user";
        // Somewhere the other user may write: the victim's files they aim at live elsewhere.
        victimDir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(victimDir_->isValid());
        victimFile_ = victimDir_->filePath(QStringLiteral("bashrc"));
        write(victimFile_, "victim's own");
        ::chmod(QFile::encodeName(victimDir_->path()).constData(), 0755);
    }
    void TearDown() override {
        RemoveTempFolder();
        qunsetenv("XDG_RUNTIME_DIR");
    }
    std::unique_ptr<QTemporaryDir> victimDir_;
    QString victimFile_;
};

TEST_F(PrivateFiles, TheTemporaryFolderIsPrivateToThisProcess) {
    qunsetenv("XDG_RUNTIME_DIR");
    RemoveTempFolder();
    const QString folder = tempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(QFileInfo(folder.chopped(1)).path().toStdString(), QDir::tempPath().toStdString());
    EXPECT_NE(folder, QDir::tempPath() + QStringLiteral("/zel_gf_103s/"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    QFile made;
    const QString file = CreateTempFile(QStringLiteral("stmp_sf_"), QStringLiteral(".tmp"), made);
    ASSERT_FALSE(file.isEmpty());
    made.write("mine");
    made.close();
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // What the neighbour tries; every attempt must fail and leave both sides as they were.
    const QString f = quoted(folder);
    const struct {
        const char* what;
        QString command;
    } attacks[] = {
        {"list the folder", QStringLiteral("ls ") + f},
        {"read a file in it", QStringLiteral("cat ") + quoted(file)},
        {"create a file in it", QStringLiteral("echo x > ") + f + QStringLiteral("/planted")},
        {"plant the next download name as a link",
         QStringLiteral("ln -s ") + quoted(victimFile_) + u' ' + f + QStringLiteral("/stmp_sf_2.tmp")},
        {"replace the folder", QStringLiteral("mv ") + f + u' ' + quoted(folder.chopped(1) + QStringLiteral(".x"))},
        {"remove the folder", QStringLiteral("rm -rf ") + f},
    };
    for (const auto& a : attacks)
        EXPECT_NE(runAsOther(a.command), 0) << a.what;
    EXPECT_EQ(bytesOf(file), QByteArray("mine"));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
              QStringList{QFileInfo(file).fileName()});

    // The neighbour's guesses in the shared temporary folder do not matter: the next names are made in
    // the private folder and never follow a link.
    const QString next = CreateTempFile(QStringLiteral("stmp_sf_"), QStringLiteral(".tmp"), made);
    ASSERT_TRUE(next.startsWith(folder));
    made.write("new");
    made.close();
    EXPECT_EQ(bytesOf(victimFile_), QByteArray("victim's own"));
}

TEST_F(PrivateFiles, UnderThePrivateRuntimeFolderOnly) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString open = runtime.filePath(QStringLiteral("open"));
    const QString others = runtime.filePath(QStringLiteral("others"));
    const QString own = runtime.filePath(QStringLiteral("own"));
    for (const auto& [dir, mode] : {std::pair{open, 0755}, std::pair{others, 0700}, std::pair{own, 0700}}) {
        ASSERT_TRUE(QDir().mkdir(dir));
        ::chmod(QFile::encodeName(dir).constData(), mode_t(mode));
    }
    ASSERT_EQ(::chown(QFile::encodeName(others).constData(), kOther, kOther), 0);
    const struct {
        QString runtime;
        QString base;
    } cases[] = {
        {own, own},
        {open, QDir::tempPath()},   // others may enter it
        {others, QDir::tempPath()}, // another user's
        {QStringLiteral("relative/dir"), QDir::tempPath()},
        {QString(), QDir::tempPath()},
    };
    for (const auto& c : cases) {
        RemoveTempFolder();
        if (c.runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
        const QString folder = tempFolder();
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_EQ(QFileInfo(folder.chopped(1)).path().toStdString(), c.base.toStdString()) << c.runtime.toStdString();
        SingleInstance instance(QDir::homePath());
        if (c.base == own) {
            EXPECT_EQ(QFileInfo(instance.serverName()).path().toStdString(), own.toStdString());
        }
    }
}

TEST_F(PrivateFiles, RemovingTakesOnlyWhatThisProcessMade) {
    qunsetenv("XDG_RUNTIME_DIR");
    RemoveTempFolder();
    const QString folder = tempFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString victimSub = victimDir_->filePath(QStringLiteral("documents"));
    ASSERT_TRUE(QDir().mkdir(victimSub));
    write(victimSub + QStringLiteral("/letter.txt"), "dear");
    // Links that a program started from here could leave behind.
    ASSERT_TRUE(QFile::link(victimSub, folder + QStringLiteral("dirlink")));
    ASSERT_TRUE(QFile::link(victimFile_, folder + QStringLiteral("filelink")));
    const QString sub = CreateTempSubfolder(QStringLiteral("open_"));
    ASSERT_FALSE(sub.isEmpty());
    QFile f;
    ASSERT_TRUE(CreateFileInTempSubfolder(sub, QStringLiteral("plan.txt"), f));
    f.close();
    ASSERT_TRUE(QFile::link(victimSub, sub + QStringLiteral("deeper")));

    // Another process of the same user ending removes its own folder, not this one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QFile mine;
        const bool made = !CreateTempFile(QStringLiteral("c"), {}, mine).isEmpty();
        mine.close();
        RemoveTempFolder();
        ::_exit(made ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(QFileInfo::exists(sub + QStringLiteral("plan.txt")));

    // The folder's name swapped for a link to the victim's folder: its content is not what gets removed.
    const QString movedAway = folder.chopped(1) + QStringLiteral(".moved");
    ASSERT_EQ(::rename(QFile::encodeName(folder.chopped(1)).constData(), QFile::encodeName(movedAway).constData()), 0);
    ASSERT_TRUE(QFile::link(victimSub, folder.chopped(1)));
    RemoveTempFolder();
    EXPECT_EQ(bytesOf(victimSub + QStringLiteral("/letter.txt")), QByteArray("dear"));
    EXPECT_EQ(bytesOf(victimFile_), QByteArray("victim's own"));
    EXPECT_TRUE(QFileInfo(folder.chopped(1)).isSymLink()) << "a name that is no longer ours stays";
    EXPECT_TRUE(QDir(movedAway).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden))
        << "what was made here is gone";
    QFile::remove(folder.chopped(1));
    QDir().rmdir(movedAway);
}

TEST_F(PrivateFiles, AKeptEntryOutlivesTheFolderRemoval) {
    qunsetenv("XDG_RUNTIME_DIR");
    RemoveTempFolder();
    const QString sub = CreateTempSubfolder(QStringLiteral("7_"));
    QFile f;
    ASSERT_TRUE(CreateFileInTempSubfolder(sub, QStringLiteral("7.htm"), f));
    f.write("unsaved work");
    f.close();
    QFile other;
    const QString scratch = CreateTempFile(QStringLiteral("stmp_sf_"), QStringLiteral(".tmp"), other);
    other.close();
    KeepTempEntry(sub + QStringLiteral("7.htm"));
    RemoveTempFolder();
    EXPECT_EQ(bytesOf(sub + QStringLiteral("7.htm")), QByteArray("unsaved work"));
    EXPECT_FALSE(QFileInfo::exists(scratch));
    QDir(QFileInfo(sub.chopped(1)).path()).removeRecursively();
}

// The external editor's copy is read back only as the plain file it is: a link or a second name of
// another file in its place is refused, an editor's save-by-rename is taken.
TEST_F(PrivateFiles, ReadBackRefusesWhatIsNotTheCopy) {
    const QString secret = victimDir_->filePath(QStringLiteral("id_rsa"));
    write(secret, "PRIVATE KEY");
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    const QString othersFile = victimDir_->filePath(QStringLiteral("others"));
    write(othersFile, "NOT YOURS");
    ASSERT_EQ(::chown(QFile::encodeName(othersFile).constData(), kOther, kOther), 0);
    const struct {
        const char* what;
        std::function<void(const QString& path)> replace;
        ReadBack expected;
        QByteArray content;
    } cases[] = {
        {"unchanged", [](const QString&) {}, ReadBack::Taken, "copy"},
        {"written in place", [](const QString& p) { write(p, "edited"); }, ReadBack::Taken, "edited"},
        {"saved by renaming a new file over it",
         [](const QString& p) {
             write(p + QStringLiteral(".new"), "renamed");
             ::rename(QFile::encodeName(p + QStringLiteral(".new")).constData(), QFile::encodeName(p).constData());
         },
         ReadBack::Taken, "renamed"},
        {"a link to a private file",
         [&](const QString& p) {
             QFile::remove(p);
             QFile::link(secret, p);
         },
         ReadBack::Refused,
         {}},
        {"a second name of a private file",
         [&](const QString& p) {
             QFile::remove(p);
             ::link(QFile::encodeName(secret).constData(), QFile::encodeName(p).constData());
         },
         ReadBack::Refused,
         {}},
        {"another user's file",
         [&](const QString& p) {
             QFile::remove(p);
             QFile::copy(othersFile, p);
             ::chown(QFile::encodeName(p).constData(), kOther, kOther);
         },
         ReadBack::Refused,
         {}},
        {"a fifo",
         [](const QString& p) {
             QFile::remove(p);
             ::mkfifo(QFile::encodeName(p).constData(), 0600);
         },
         ReadBack::Refused,
         {}},
        {"gone", [](const QString& p) { QFile::remove(p); }, ReadBack::Missing, {}},
    };
    for (const auto& c : cases) {
        const QString sub = CreateTempSubfolder(QStringLiteral("9_"));
        QFile f;
        ASSERT_TRUE(CreateFileInTempSubfolder(sub, QStringLiteral("9.htm"), f));
        f.write("copy");
        FileIdentity identity = IdentityOf(f);
        f.close();
        c.replace(sub + QStringLiteral("9.htm"));
        QByteArray out;
        EXPECT_EQ(ReadBackTempFile(sub, QStringLiteral("9.htm"), identity, out, 1024), c.expected) << c.what;
        EXPECT_EQ(out, c.content) << c.what;
    }
    // The copy's folder swapped for another one with a file of the same name: not read from either.
    {
        const QString sub = CreateTempSubfolder(QStringLiteral("9_"));
        QFile made;
        ASSERT_TRUE(CreateFileInTempSubfolder(sub, QStringLiteral("9.htm"), made));
        made.write("copy");
        FileIdentity identity = IdentityOf(made);
        made.close();
        ASSERT_TRUE(QDir().rename(sub.chopped(1), sub.chopped(1) + QStringLiteral(".away")));
        ASSERT_TRUE(QDir().mkdir(sub.chopped(1)));
        ASSERT_TRUE(QFile::copy(secret, sub + QStringLiteral("9.htm")));
        QByteArray out;
        EXPECT_EQ(ReadBackTempFile(sub, QStringLiteral("9.htm"), identity, out, 1024), ReadBack::Refused);
        EXPECT_TRUE(out.isEmpty());
    }
    // A folder this process did not make is not read from.
    QFile f;
    FileIdentity none;
    QByteArray out;
    EXPECT_EQ(ReadBackTempFile(victimDir_->path() + u'/', QStringLiteral("bashrc"), none, out, 1024),
              ReadBack::Refused);
    EXPECT_FALSE(CreateFileInTempSubfolder(victimDir_->path() + u'/', QStringLiteral("x"), f));
}

// Asks the instance listening at name to restore its window, as a second start does, while this
// thread's events run (the instance answering lives in this process too); the answer byte, or empty.
QByteArray askRestore(const QString& name) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!waitFor([&] { return socket.state() == QLocalSocket::ConnectedState; })) return {};
    socket.write(QByteArray("\x6d\x04\x00\x00\x00\x00\x00\x00", 8));
    socket.flush();
    waitFor([&] { return socket.bytesAvailable() > 0 || socket.state() != QLocalSocket::ConnectedState; });
    return socket.read(1);
}

// A python client or server run as the other user.
const char* kClient = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(20)
s.connect(sys.argv[1])
try:
    # The program may close on a stranger before the frame is even written: a refusal too.
    s.sendall(struct.pack('<II', 1133, 0))
    print('answer', s.recv(1).hex() or 'closed')
except Exception as e:
    print('answer', type(e).__name__)
)";
const char* kServer = R"(
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
s.listen(5)
print('ready', flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(5)
    try:
        data = c.recv(64)
        if data:
            print('got', data.hex(), flush=True)
    except Exception:
        pass
    c.sendall(b'\x01')
    c.close()
)";

TEST_F(PrivateFiles, TheSingleInstanceSocketTalksOnlyToThisUser) {
    qunsetenv("XDG_RUNTIME_DIR");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        // Without a runtime folder the socket goes into the home folder, never the shared temp path.
        SingleInstance probe(home.path());
        EXPECT_EQ(QFileInfo(probe.serverName()).path().toStdString(), home.path().toStdString());
    }

    // 1. The other user connects and asks for the window: refused, nothing reaches the program.
    {
        SingleInstance first(home.path());
        first.setMessageTimeout(60000);
        int restores = 0;
        QObject::connect(&first, &SingleInstance::restoreRequested, [&] { ++restores; });
        ASSERT_TRUE(first.listen());
        ASSERT_TRUE(first.listening());
        // Let the other user reach the socket at all, so the check of who is calling is what stops them.
        ::chmod(QFile::encodeName(home.path()).constData(), 0711);
        ::chmod(QFile::encodeName(first.serverName()).constData(), 0777);
        QProcess client;
        client.start(QStringLiteral("setpriv"),
                     asOther(kPython, {QStringLiteral("-c"), QString::fromUtf8(kClient), first.serverName()}));
        ASSERT_TRUE(waitFor([&] { return client.state() == QProcess::NotRunning; }));
        const QByteArray said = client.readAllStandardOutput();
        EXPECT_TRUE(said.startsWith("answer ")) << said.toStdString() << client.readAllStandardError().toStdString();
        EXPECT_FALSE(said.contains("answer 01")) << said.toStdString();
        EXPECT_EQ(restores, 0);
        // This user still gets through.
        EXPECT_EQ(askRestore(first.serverName()), QByteArray(1, '\x01'));
        EXPECT_TRUE(waitFor([&] { return restores == 1; }));
        ::chmod(QFile::encodeName(home.path()).constData(), 0700);
    }

    // 2. A socket of the other user where this one is expected, answering "taken" to everything: the
    //    program neither hands it anything nor believes it, and starts as the first instance.
    {
        QTemporaryDir theirs;
        ::chmod(QFile::encodeName(theirs.path()).constData(), 0777);
        const QString planted = theirs.filePath(QStringLiteral("s"));
        QProcess server;
        server.start(QStringLiteral("setpriv"),
                     asOther(kPython, {QStringLiteral("-c"), QString::fromUtf8(kServer), planted}));
        ASSERT_TRUE(waitFor([&] { return server.canReadLine() || server.state() == QProcess::NotRunning; }));
        ASSERT_EQ(server.readLine().trimmed(), QByteArray("ready")) << server.readAllStandardError().toStdString();
        SingleInstance first(home.path());
        QFile::remove(first.serverName());
        ASSERT_EQ(::rename(QFile::encodeName(planted).constData(), QFile::encodeName(first.serverName()).constData()),
                  0);
        EXPECT_TRUE(first.listen());
        EXPECT_TRUE(first.listening());
        waitFor([] { return false; }, 300);
        EXPECT_FALSE(server.readAllStandardOutput().contains("got")) << "nothing was sent to the other user";
        server.kill();
        server.waitForFinished(5000);
    }

    // 3. A peer of this user that takes the connection and never answers does not stop the start.
    {
        SingleInstance first(home.path());
        QFile::remove(first.serverName());
        QProcess silent;
        silent.start(kPython,
                     {QStringLiteral("-c"),
                      QStringLiteral("import socket,sys,time\ns=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\n"
                                     "s.listen(5)\nprint('ready',flush=True)\nc=[]\nwhile True: c.append(s.accept())"),
                      first.serverName()});
        ASSERT_TRUE(waitFor([&] { return silent.canReadLine() || silent.state() == QProcess::NotRunning; }));
        EXPECT_TRUE(first.listen());
        EXPECT_TRUE(first.listening());
        silent.kill();
        silent.waitForFinished(5000);
    }

    // 4. A connection that stops in the middle of a message is dropped; a whole one is still answered.
    {
        SingleInstance first(home.path());
        first.setMessageTimeout(200);
        ASSERT_TRUE(first.listen());
        QLocalSocket partial;
        partial.connectToServer(first.serverName());
        ASSERT_TRUE(waitFor([&] { return partial.state() == QLocalSocket::ConnectedState; }));
        partial.write("\x6d\x04\x00", 3);
        partial.flush();
        EXPECT_TRUE(waitFor([&] { return partial.state() == QLocalSocket::UnconnectedState; }))
            << "a silent half message holds the program's socket";
        EXPECT_EQ(askRestore(first.serverName()), QByteArray(1, '\x01'));
    }
}

} // namespace
} // namespace zel::test
