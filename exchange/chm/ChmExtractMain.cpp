// zel-chm-extract: unpacks a compiled help file into an empty folder. It runs as its own process
// because the help-file library has known memory-safety faults: a crash or a hang here ends one
// unpacking, never the program. Limits on CPU time, address space, bytes and entries are set before
// the file is opened.
//
// Usage: zel-chm-extract [--max-bytes N] [--max-entries N] [--cpu-seconds N] [--memory-mb N] FILE DIR
// Exit: 0 done, 1 usage, 2 the file cannot be opened, 3 a limit was reached, 4 a write failed.
// Each entry left out is reported on stderr as "dropped: PATH".

#include <algorithm>
#include <cerrno>
#include <chm_lib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Context {
    std::string dir;
    unsigned long long maxBytes = 512ULL * 1024 * 1024;
    unsigned long long maxEntries = 100000;
    unsigned long long bytes = 0, entries = 0;
    int status = 0;
};

void limit(int resource, rlim_t value) {
    struct rlimit rl {
        value, value
    };
    setrlimit(resource, &rl);
}

// A path is written only when each of its parts is a plain name: no "..", ".", empty parts,
// backslashes or control characters. The library hands paths over as stored in the file.
bool plainPath(const char* path, std::vector<std::string>& parts) {
    if (path[0] != '/') return false;
    std::string part;
    for (const char* p = path + 1;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == 0) {
            if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
            parts.push_back(part);
            part.clear();
            if (c == 0) break;
            continue;
        }
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
        part += char(c);
    }
    return !parts.empty() && parts.size() <= 64;
}

// Opens DIR/parts... for writing: folders made 0700 on the way, nothing followed that is a link, the
// file made new (an entry twice keeps the first).
int createBelow(const std::string& dir, const std::vector<std::string>& parts) {
    int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) return -1;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (mkdirat(at, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            close(at);
            return -1;
        }
        const int next = openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(at);
        if (next < 0) return -1;
        at = next;
    }
    const int fd = openat(at, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(at);
    return fd;
}

int entry(struct chmFile* h, struct chmUnitInfo* ui, void* data) {
    auto* c = static_cast<Context*>(data);
    const size_t len = strnlen(ui->path, sizeof ui->path);
    if (len == 0 || len >= sizeof ui->path || ui->path[len - 1] == '/') return CHM_ENUMERATOR_CONTINUE;
    // The file's own bookkeeping ("/#...", "/$...", "::...") is no page.
    if (ui->path[0] != '/' || ui->path[1] == '#' || ui->path[1] == '$') return CHM_ENUMERATOR_CONTINUE;
    std::vector<std::string> parts;
    if (!plainPath(ui->path, parts)) {
        fprintf(stderr, "dropped: %s\n", ui->path);
        return CHM_ENUMERATOR_CONTINUE;
    }
    if (++c->entries > c->maxEntries || ui->length > c->maxBytes - c->bytes) {
        c->status = 3;
        return CHM_ENUMERATOR_FAILURE;
    }
    const int fd = createBelow(c->dir, parts);
    if (fd < 0) {
        fprintf(stderr, "dropped: %s\n", ui->path);
        return CHM_ENUMERATOR_CONTINUE;
    }
    static unsigned char buffer[65536];
    LONGUINT64 offset = 0;
    while (offset < ui->length) {
        const LONGUINT64 want = std::min<LONGUINT64>(sizeof buffer, ui->length - offset);
        const LONGINT64 got = chm_retrieve_object(h, ui, buffer, offset, LONGINT64(want));
        if (got <= 0) break; // a damaged entry keeps what could be read
        if (write(fd, buffer, size_t(got)) != got) {
            close(fd);
            c->status = 4;
            return CHM_ENUMERATOR_FAILURE;
        }
        offset += LONGUINT64(got);
    }
    c->bytes += offset;
    close(fd);
    return CHM_ENUMERATOR_CONTINUE;
}

// Names of the directory, read from the listing chunks. The library walks the chunk chain from the
// header's first-chunk field, which some compilers write one chunk too far (the entries of the first
// chunk, often the contents and the pages, are then never listed); the chain is followed back from
// there as well. Every count and offset is checked against the file; each chunk is visited once.
bool readAt(FILE* f, long long offset, void* out, size_t n) {
    return offset >= 0 && fseeko(f, off_t(offset), SEEK_SET) == 0 && fread(out, 1, n, f) == n;
}

long long le(const unsigned char* p, int bytes) {
    unsigned long long v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return (long long)v;
}

bool encint(const unsigned char*& p, const unsigned char* end, unsigned long long& out) {
    out = 0;
    for (int i = 0; i < 9 && p < end; ++i) {
        const unsigned char b = *p++;
        out = (out << 7) | (b & 0x7f);
        if (!(b & 0x80)) return true;
    }
    return false;
}

void listedNames(const char* file, std::set<std::string>& names) {
    FILE* f = fopen(file, "rb");
    if (!f) return;
    unsigned char head[0x58], itsp[0x54];
    if (readAt(f, 0, head, sizeof head) && memcmp(head, "ITSF", 4) == 0) {
        const long long dir = le(head + 0x48, 8);
        if (readAt(f, dir, itsp, sizeof itsp) && memcmp(itsp, "ITSP", 4) == 0) {
            const long long headerLen = le(itsp + 8, 4), blockLen = le(itsp + 0x10, 4);
            const long long first = (long long)(int32_t)le(itsp + 0x20, 4);
            if (blockLen >= 0x20 && blockLen <= (1 << 20) && headerLen > 0 && headerLen < (1 << 20)) {
                std::vector<unsigned char> chunk(static_cast<size_t>(blockLen));
                const auto load = [&](long long i) {
                    return i >= 0 && i < (1LL << 24) &&
                           readAt(f, dir + headerLen + i * blockLen, chunk.data(), chunk.size()) &&
                           memcmp(chunk.data(), "PMGL", 4) == 0;
                };
                // Back to the head of the chain, then along it.
                std::set<long long> seen;
                long long at = first;
                while (load(at) && seen.insert(at).second) {
                    const long long prev = (long long)(int32_t)le(chunk.data() + 0x0c, 4);
                    if (prev < 0) break;
                    at = prev;
                }
                seen.clear();
                while (load(at) && seen.insert(at).second && names.size() < 1000000) {
                    const long long freeSpace = le(chunk.data() + 4, 4);
                    const unsigned char* p = chunk.data() + 0x14;
                    const unsigned char* end = chunk.data() + blockLen - std::min(freeSpace, blockLen - 0x14);
                    unsigned long long len = 0, skip = 0;
                    while (p < end && encint(p, end, len) && len > 0 && len <= CHM_MAX_PATHLEN &&
                           len <= (unsigned long long)(end - p)) {
                        names.insert(std::string(reinterpret_cast<const char*>(p), size_t(len)));
                        p += len;
                        if (!encint(p, end, skip) || !encint(p, end, skip) || !encint(p, end, skip)) break;
                    }
                    at = (long long)(int32_t)le(chunk.data() + 0x10, 4);
                }
            }
        }
    }
    fclose(f);
}

int listed(struct chmFile*, struct chmUnitInfo* ui, void* data) {
    static_cast<std::set<std::string>*>(data)->insert(std::string(ui->path, strnlen(ui->path, sizeof ui->path)));
    return CHM_ENUMERATOR_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    Context c;
    unsigned long cpu = 60, memoryMb = 1024;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        if (i + 1 >= argc) return 1;
        const unsigned long long v = strtoull(argv[i + 1], nullptr, 10);
        if (strcmp(argv[i], "--max-bytes") == 0)
            c.maxBytes = v;
        else if (strcmp(argv[i], "--max-entries") == 0)
            c.maxEntries = v;
        else if (strcmp(argv[i], "--cpu-seconds") == 0)
            cpu = (unsigned long)v;
        else if (strcmp(argv[i], "--memory-mb") == 0)
            memoryMb = (unsigned long)v;
        else
            return 1;
    }
    if (argc - i != 2) {
        fprintf(stderr, "usage: zel-chm-extract [--max-bytes N] [--max-entries N] [--cpu-seconds N] "
                        "[--memory-mb N] FILE DIR\n");
        return 1;
    }
    limit(RLIMIT_CORE, 0);
    limit(RLIMIT_CPU, cpu);
    limit(RLIMIT_AS, rlim_t(memoryMb) * 1024 * 1024);
    limit(RLIMIT_FSIZE, rlim_t(c.maxBytes) + 1);
    c.dir = argv[i + 1];
    struct chmFile* h = chm_open(argv[i]);
    if (!h) {
        fprintf(stderr, "cannot open %s\n", argv[i]);
        return 2;
    }
    std::set<std::string> names;
    listedNames(argv[i], names);
    chm_enumerate(h, CHM_ENUMERATE_ALL, listed, &names);
    for (const std::string& name : names) {
        struct chmUnitInfo ui {};
        if (chm_resolve_object(h, name.c_str(), &ui) != CHM_RESOLVE_SUCCESS) continue;
        if (entry(h, &ui, &c) == CHM_ENUMERATOR_FAILURE) break;
    }
    chm_close(h);
    if (c.status == 3) fprintf(stderr, "limit reached\n");
    return c.status;
}
