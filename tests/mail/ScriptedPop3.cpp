/*
 * Runs a scripted POP3 server on a loopback port for tests. The constructor binds an ephemeral
 * port and starts one thread that accepts connections and serves them one at a time. Each session
 * replays a fixed command set, shaped by public fields such as greetingError, endless, stallOn and
 * the RETR faults. lock_ guards the message list, the recorded sessions, the open sockets and the
 * stall counter, so tests can read sessions() or call waitForLine while a client is connected. The
 * destructor sets stop_ and shuts the sockets down so that every wait in the thread returns.
 */
#include "mail/ScriptedPop3.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::test {

namespace {

// Loops until every byte is sent; MSG_NOSIGNAL makes a closed peer give an error rather than
// SIGPIPE, and any error or zero send gives false.
bool sendAll(int fd, const QByteArray& data) {
    qsizetype at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + at, size_t(data.size() - at), MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += n;
    }
    return true;
}

// Dot-stuffs a message and ensures a final CRLF, e.g. "a\r\n.b" becomes "a\r\n..b\r\n".
QByteArray stuffed(const QByteArray& raw) {
    QByteArray out;
    for (const QByteArray& line : raw.split('\n')) {
        if (line.startsWith('.')) out += '.';
        out += line + '\n';
    }
    // Removes the "\n" added after the last piece, so a body already ending in CRLF gains nothing
    // extra.
    out.chop(1);
    if (!out.endsWith("\r\n")) out += "\r\n";
    return out;
}

} // namespace

ScriptedPop3::ScriptedPop3() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back.
    a.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listenFd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, so port_ is set before any client can learn it.
    thread_ = std::thread([this] { serve(); });
}

ScriptedPop3::~ScriptedPop3() {
    // stop_ is set first so that loops woken by the shutdowns below see it and exit.
    stop_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> l(lock_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Join before closing, so the thread never polls a closed descriptor.
    thread_.join();
    ::close(listenFd_);
}

void ScriptedPop3::setMessages(const QList<Message>& messages) {
    std::lock_guard<std::mutex> l(lock_);
    messages_ = messages;
}

QList<ScriptedPop3::Message> ScriptedPop3::messages() {
    std::lock_guard<std::mutex> l(lock_);
    return messages_;
}

std::vector<std::vector<std::string>> ScriptedPop3::sessions() {
    std::lock_guard<std::mutex> l(lock_);
    return sessions_;
}

bool ScriptedPop3::waitForLine(const std::string& prefix, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard<std::mutex> l(lock_);
            // Matches lines that start with the prefix, across every session recorded so far;
            // checks repeat every 20 ms until the timeout.
            for (const auto& s : sessions_)
                for (const auto& line : s)
                    if (line.rfind(prefix, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void ScriptedPop3::serve() {
    // One session at a time, as a mailbox lock would have it.
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 100 ms poll timeout lets the loop see stop_ without a connection arriving.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        size_t index;
        {
            std::lock_guard<std::mutex> l(lock_);
            sessions_.emplace_back();
            index = sessions_.size() - 1;
            // The socket is listed while its session runs so the destructor can shut it down and
            // end a blocked session.
            openFds_.push_back(fd);
        }
        session(fd, index);
        {
            std::lock_guard<std::mutex> l(lock_);
            std::erase(openFds_, fd);
        }
        ::close(fd);
    }
}

void ScriptedPop3::sendEndless(int fd) {
    const QByteArray chunk(64 * 1024, 'x');
    // endlessSent is a member, so the 1 GiB cap counts everything sent by this server, not just
    // this call.
    while (!stop_ && endlessSent < (qint64(1) << 30)) {
        const int pause = trickleMs;
        // trickleMs is read every round; when positive, one byte is sent per pause instead of a 64
        // KiB chunk.
        const QByteArray piece = pause > 0 ? chunk.left(1) : chunk;
        if (!sendAll(fd, piece)) return;
        endlessSent += piece.size();
        for (int waited = 0; waited < pause && !stop_; waited += 10) {
            // A client that went away ends the line at once.
            pollfd p{fd, POLLIN, 0};
            char c;
            if (::poll(&p, 1, 10) > 0 && ::recv(fd, &c, 1, MSG_PEEK) <= 0) return;
        }
    }
    stallUntilClosed(fd);
}

// Reads and discards input until the peer closes, a read fails or the server stops.
void ScriptedPop3::stallUntilClosed(int fd) {
    char chunk[4096];
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
    }
}

void ScriptedPop3::session(int fd, size_t index) {
    if (greetingError) {
        sendAll(fd, "-ERR go away\r\n");
        return;
    }
    // The greeting "+OK " has no line end; endless data follows it.
    if (endless == "greeting") {
        sendAll(fd, "+OK ");
        sendEndless(fd);
        return;
    }
    sendAll(fd, "+OK scripted ready <1.2@test>\r\n");
    QByteArray buffer;
    QList<int> deleted;
    bool authed = false;
    char chunk[4096];
    for (;;) {
        qsizetype nl;
        // Reads until a CRLF is buffered; bytes after it stay in the buffer for the next command.
        while ((nl = buffer.indexOf("\r\n")) < 0) {
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (stop_) return;
            if (r <= 0) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, n);
        }
        const QByteArray line = buffer.left(nl);
        buffer.remove(0, nl + 2);
        const QByteArray cmd = line.split(' ').value(0).toUpper();
        // A missing or non-numeric argument gives 0, which exists() rejects.
        const int arg = line.split(' ').value(1).toInt();
        bool stall = false;
        {
            std::lock_guard<std::mutex> l(lock_);
            // Every line is recorded before it is handled, including PASS lines and ones that
            // stall.
            sessions_[index].push_back(line.toStdString());
            // stalled_ counts across sessions, so only the first stallSessions matching commands
            // stall.
            if (!stallOn.empty() && cmd.toStdString() == stallOn && stalled_ < stallSessions) {
                ++stalled_;
                stall = true;
            }
        }
        if (stall) {
            // Keep the connection open and silent until the client goes or the test ends.
            stallUntilClosed(fd);
            return;
        }
        // A fresh copy is taken for each command, so setMessages between commands affects the next
        // one.
        const QList<Message> msgs = messages();
        // Message numbers are 1-based; DELE in this session hides a message from exists(), but not
        // from STAT, UIDL or LIST without an argument.
        auto exists = [&](int n) { return n >= 1 && n <= msgs.size() && !deleted.contains(n); };
        if (cmd == "CAPA") {
            QByteArray caps = "+OK\r\nUSER\r\n";
            if (offerUidl) caps += "UIDL\r\n";
            if (offerStls) caps += "STLS\r\n";
            sendAll(fd, caps + ".\r\n");
        } else if (cmd == "STLS") {
            sendAll(fd, "-ERR no TLS here\r\n");
        } else if (cmd == "USER") {
            sendAll(fd, "+OK\r\n");
        } else if (cmd == "PASS") {
            // Compares everything after "PASS ", so spaces in the password count.
            authed = line.mid(5) == password;
            sendAll(fd, authed ? "+OK logged in\r\n" : "-ERR wrong password\r\n");
        } else if (!authed && cmd != "QUIT") {
            sendAll(fd, "-ERR log in first\r\n");
        } else if (cmd == "STAT") {
            qint64 size = 0;
            for (const Message& m : msgs)
                size += m.raw.size();
            if (!statReply.empty())
                sendAll(fd, QByteArray::fromStdString(statReply) + "\r\n");
            else
                sendAll(fd, "+OK " + QByteArray::number(msgs.size()) + ' ' + QByteArray::number(size) + "\r\n");
        } else if (cmd == "UIDL") {
            if (!offerUidl) {
                sendAll(fd, "-ERR no UIDL\r\n");
                continue;
            }
            QByteArray out = "+OK\r\n";
            // Numbers follow list position, so after a QUIT removal the remaining messages are
            // renumbered.
            for (int i = 0; i < msgs.size(); ++i)
                out += QByteArray::number(i + 1) + ' ' + msgs[i].uid + "\r\n";
            sendAll(fd, out + ".\r\n");
        } else if (cmd == "LIST" && line.contains(' ')) {
            if (exists(arg))
                sendAll(fd,
                        "+OK " + QByteArray::number(arg) + ' ' + QByteArray::number(msgs[arg - 1].raw.size()) + "\r\n");
            else
                sendAll(fd, "-ERR no such message\r\n");
        } else if (cmd == "LIST") {
            QByteArray out = "+OK\r\n";
            for (int i = 0; i < msgs.size(); ++i)
                out += QByteArray::number(i + 1) + ' ' + QByteArray::number(msgs[i].raw.size()) + "\r\n";
            sendAll(fd, out + ".\r\n");
        } else if (cmd == "RETR") {
            if (!exists(arg)) {
                sendAll(fd, "-ERR no such message\r\n");
                continue;
            }
            // With noStuffing the raw body is sent as is, so lines starting with "." reach the
            // client unescaped.
            QByteArray body = noStuffing ? msgs[arg - 1].raw : stuffed(msgs[arg - 1].raw);
            if (!body.endsWith("\r\n")) body += "\r\n";
            sendAll(fd, "+OK\r\n");
            if (endless == "RETR") {
                sendEndless(fd);
                return;
            }
            if (stallInRetr == arg) {
                sendAll(fd, body.left(body.size() / 2));
                stallUntilClosed(fd);
                return;
            }
            if (dropInRetr == arg) {
                // Returning here makes serve close the socket, so the client sees the connection
                // end mid-message.
                sendAll(fd, body.left(body.size() / 2));
                return;
            }
            if (pauseInRetrMs > 0) {
                sendAll(fd, body.left(body.size() / 2));
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseInRetrMs));
                sendAll(fd, body.mid(body.size() / 2) + ".\r\n");
            } else {
                sendAll(fd, body + ".\r\n");
            }
        } else if (cmd == "DELE") {
            if (errorOnDele == arg) {
                sendAll(fd, "-ERR cannot delete\r\n");
            } else if (exists(arg)) {
                deleted << arg;
                sendAll(fd, "+OK\r\n");
            } else {
                sendAll(fd, "-ERR no such message\r\n");
            }
        } else if (cmd == "QUIT") {
            // Deletions take effect only at QUIT.
            std::lock_guard<std::mutex> l(lock_);
            // Removing from the highest number down keeps lower positions valid; deleted {1,3}
            // removes 3, then 1.
            std::sort(deleted.begin(), deleted.end(), std::greater<int>());
            for (int n : deleted)
                messages_.removeAt(n - 1);
            sendAll(fd, "+OK bye\r\n");
            return;
        } else {
            sendAll(fd, "-ERR unknown command\r\n");
        }
    }
}

} // namespace zel::test
