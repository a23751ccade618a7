/*
 * Implements the C entry points of the collector library. CollectDoc connects to the running
 * program's socket and checks that the peer is the same user. It then sends a restore frame and
 * then the page, waiting for a one-byte answer after each, while Connection enforces the deadlines
 * with poll. DllRegisterServer and DllUnregisterServer find this library's own folder and delegate
 * to the registration functions.
 */
#include "collector/Sheafer.h"

#include "collector/CollectProtocol.h"
#include "collector/Registration.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace zel::collect;

namespace {

// How long the program may take: to accept and to raise itself, and to handle a page (the user
// answers a dialog meanwhile).
constexpr int kConnectMs = 3000;
constexpr int kRestoreMs = 10000;
int handOverMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("ZEL_COLLECT_TIMEOUT_MS", &ok);
    // The default is 30 * 60 * 1000 = 1,800,000 ms; ZEL_COLLECT_TIMEOUT_MS overrides it only with
    // a positive integer.
    return ok && ms > 0 ? ms : 30 * 60 * 1000;
}

class Connection {
public:
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // False when nobody of this user listens there.
    bool open(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path needs room for the terminating zero left by the value-initialised addr, so a
        // name as long as sun_path is refused.
        if (name.isEmpty() || size_t(name.size()) >= sizeof addr.sun_path) return false;
        memcpy(addr.sun_path, name.constData(), size_t(name.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        // A large page goes in fewer, larger pieces (the system caps the size; a refusal changes nothing).
        const int sendBuffer = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        // A socket of another user is nobody to hand anything to.
        ucred cred{};
        socklen_t size = sizeof cred;
        // Compares the peer's user id with this process's effective one; a failed query also
        // counts as no listener.
        return ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
    }
    bool write(const QByteArray& data, int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        qsizetype done = 0;
        while (done < data.size()) {
            if (!wait(POLLOUT, deadline)) return false;
            // With MSG_NOSIGNAL, a closed peer gives an error return instead of SIGPIPE.
            const ssize_t w = ::send(fd_, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (w <= 0) return false;
            done += w;
        }
        return true;
    }
    // The one-byte answer: 1 taken, 0 refused, -1 none.
    int answer(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!wait(POLLIN, deadline)) return -1;
            char c = 0;
            const ssize_t r = ::recv(fd_, &c, 1, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Only the byte 1 means taken: any other byte is a refusal, and end of stream or
            // timeout gives -1.
            if (r != 1) return -1;
            return c == 1 ? 1 : 0;
        }
    }

private:
    bool wait(short events, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, events, 0};
            // Waits in slices of at most a minute and recomputes the time left each round, so a
            // long deadline still ends on time.
            const int r = ::poll(&p, 1, int(std::min<long long>(left.count(), 1000 * 60)));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            // Readiness other than the requested event, such as a hang-up alone, counts as
            // failure.
            if (r > 0) return (p.revents & events) != 0;
        }
    }
    int fd_ = -1;
};

QByteArrayView utf8(const char* text) {
    return text ? QByteArrayView(text, qsizetype(std::strlen(text))) : QByteArrayView();
}

QString libraryFolder() {
    Dl_info info{};
    // dladdr on this library's own function names the file it was loaded from, and canonicalPath
    // resolves links to the real folder.
    if (!::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname) return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int CollectDoc(const ZelCollectDoc* aDoc, int8_t atype, int* aResult) {
    if (!aDoc || !aResult) return ZEL_COLLECT_BAD_ARGUMENT;
    Connection c;
    // No listener means the program is not running, so *aResult is set to 1 and the call succeeds.
    if (!c.open(InstanceSocketPath(DefaultHomeFolder(), false))) {
        *aResult = 1;
        return ZEL_COLLECT_OK;
    }
    // The restore frame gets 3 s to send and 10 s for an answer. Only a missing answer fails here;
    // a refusal byte does not stop the hand-over.
    if (!c.write(FrameMessage(kRestoreTag, {}), kConnectMs) || c.answer(kRestoreMs) < 0) return ZEL_COLLECT_BROKEN;
    const bool part = atype != 0;
    // A selection without a range cannot be read: nothing is sent after the restore.
    if (part && !aDoc->selection) return ZEL_COLLECT_NO_RANGE;
    const std::optional<QByteArray> message = HandOverMessage(
        part, utf8(aDoc->url), utf8(aDoc->title), utf8(aDoc->html), utf8(aDoc->bodyTag), utf8(aDoc->selection));
    if (!message) return ZEL_COLLECT_TOO_LARGE;
    // handOverMs is read for the write and again for the answer, so each gets the full time.
    if (!c.write(*message, handOverMs())) return ZEL_COLLECT_BROKEN;
    const int answer = c.answer(handOverMs());
    if (answer < 0) return ZEL_COLLECT_BROKEN;
    return answer == 1 ? ZEL_COLLECT_OK : ZEL_COLLECT_REFUSED;
}

__attribute__((visibility("default"))) int DllRegisterServer(void) {
    const QString folder = libraryFolder();
    if (folder.isEmpty()) return 1;
    return RegisterHost(folder + QStringLiteral("/zel-collect-host")) ? 0 : 1;
}

__attribute__((visibility("default"))) int DllUnregisterServer(void) {
    return UnregisterHost() ? 0 : 1;
}

} // extern "C"
