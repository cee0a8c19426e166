// The cells as a GeoJSON FeatureCollection, and the file it goes into.
//
// A file is written whole or not at all, and only a regular file is ever
// replaced.  The name given is followed through symbolic links to the file
// they end at (a link that ends nowhere names the file to create there);
// what is there must be a regular file or nothing.  A device, a pipe or a
// socket is refused: written straight through, a FIFO without a reader
// would hang the call in open(), where no interrupt reaches it, and a
// device could take half a file and fail, which renaming cannot undo.
// The text goes into a new file beside the target, in the target's own
// directory so that the rename stays on one file system, and is renamed
// onto the target once it is complete and on disk; any failure removes it.
// Every error names the file and, where the system refused, its reason.
#include "geojson.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace morvatex {

namespace {

#ifdef _WIN32
typedef struct _stat64 file_status;
int status_of(const char* path, file_status* st) { return _stat64(path, st); }
int followed_status(const char* path, file_status* st) { return _stat64(path, st); }
int open_new(const char* path) {
    return _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long write_some(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int sync_file(int fd) { return _commit(fd); }
int close_file(int fd) { return _close(fd); }
int remove_file(const char* path) { return _unlink(path); }
int process_id() { return _getpid(); }
bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
typedef struct stat file_status;
int status_of(const char* path, file_status* st) { return lstat(path, st); }
int followed_status(const char* path, file_status* st) { return stat(path, st); }
int open_new(const char* path) {
    return open(path, O_WRONLY | O_CREAT | O_EXCL,
                S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
}
long write_some(int fd, const char* data, std::size_t size) { return write(fd, data, size); }
int sync_file(int fd) { return fsync(fd); }
int close_file(int fd) { return close(fd); }
int remove_file(const char* path) { return unlink(path); }
int process_id() { return static_cast<int>(getpid()); }
bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }
#endif

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* kind_of(const file_status& st) {
    const auto mode = st.st_mode;
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
#ifdef S_ISBLK
    if (S_ISBLK(mode)) return "a block device";
#endif
#ifdef S_ISFIFO
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
#endif
#ifdef S_ISSOCK
    if (S_ISSOCK(mode)) return "a socket";
#endif
    return "not a regular file";
}

#ifndef _WIN32
// The text of the symbolic link `path`, which lstat() saw as one.
std::string link_text(const std::string& path, int& err) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            err = errno;
            return std::string();
        }
        if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}
#endif

}  // namespace

[[noreturn]] void FileTarget::fail(const std::string& what, int err, const char* then) const {
    std::string message = "could not write `file` '" + given + "'";
    if (path != given) message += " (a symbolic link to '" + path + "')";
    message += ": " + what;
    if (err != 0) message += std::string(" (") + std::strerror(err) + ")";
    if (then != nullptr) message += std::string("; ") + then;
    throw std::runtime_error(message);
}

FileTarget geojson_target(const char* given) {
    FileTarget target;
    target.given = given;
    target.path = given;
    // Links are followed one at a time, as the system does, so that a link
    // that ends nowhere still names the file to create.
    for (int links = 0;; ++links) {
        file_status st;
        if (status_of(target.path.c_str(), &st) != 0) {
            const int err = errno;
            if (err != ENOENT) target.fail("it cannot be looked up", err);
            const std::string dir = directory_of(target.path);
            file_status dst;
            if (followed_status(dir.c_str(), &dst) != 0) {
                const int derr = errno;
                if (derr == ENOENT)
                    target.fail("its directory '" + dir + "' does not exist", derr,
                                "create it first or name another");
                target.fail("its directory '" + dir + "' cannot be looked up", derr);
            }
            return target;
        }
#ifndef _WIN32
        if (S_ISLNK(st.st_mode)) {
            if (links == 40) target.fail("it is a chain of too many symbolic links", ELOOP);
            int err = 0;
            const std::string text = link_text(target.path, err);
            if (err != 0) target.fail("its symbolic link cannot be read", err);
            target.path = text[0] == '/' ? text : directory_of(target.path) + "/" + text;
            continue;
        }
#endif
        if (S_ISDIR(st.st_mode)) target.fail("it is a directory", 0, "give a file name instead");
        if (!S_ISREG(st.st_mode))
            target.fail(
                std::string("it is ") + kind_of(st) + ", and only a regular file is ever replaced",
                0, "name a regular file instead");
        target.exists = true;
        target.mode = static_cast<unsigned>(st.st_mode) & 07777u;
        return target;
    }
}

namespace {

// The new file beside the target: removed unless it has been renamed onto
// the target.
class TempFile {
  public:
    explicit TempFile(const FileTarget& target) : target_(target) {
        // Part of the target's name, so that a name near the system's
        // limit (255 bytes, commonly) still leaves room for the rest.
        const std::string stem =
            directory_of(target.path) + "/." + base_of(target.path).substr(0, 100) + "-";
        // The name need not be unpredictable, only new: O_EXCL refuses one
        // that exists, and the next is tried.
        std::uint64_t mix = static_cast<std::uint64_t>(
                                std::chrono::steady_clock::now().time_since_epoch().count()) ^
                            (static_cast<std::uint64_t>(process_id()) << 32) ^
                            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this));
        for (int attempt = 0;; ++attempt) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            char tag[24];
            std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(mix >> 32));
            path_ = stem + tag + ".part";
            fd_ = open_new(path_.c_str());
            if (fd_ >= 0) break;
            const int err = errno;
            if (err != EEXIST || attempt == 100)
                target.fail(
                    "no new file can be made in its directory '" + directory_of(target.path) + "'",
                    err);
        }
#ifndef _WIN32
        // A file replaced keeps its permissions.
        if (target.exists) (void)fchmod(fd_, static_cast<mode_t>(target.mode));
#endif
    }
    ~TempFile() {
        if (fd_ >= 0) close_file(fd_);
        if (!renamed_) remove_file(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write_all(const char* data, std::size_t size) {
        while (size > 0) {
            const long n = write_some(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                target_.fail("writing failed", errno);
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    // On disk and renamed onto the target.
    void finish() {
        if (sync_file(fd_) != 0) target_.fail("writing failed", errno);
        const int fd = fd_;
        fd_ = -1;
        if (close_file(fd) != 0) target_.fail("writing failed", errno);
        if (!replace_file(path_.c_str(), target_.path.c_str()))
            target_.fail("the file written could not be renamed onto it", errno);
        renamed_ = true;
    }

  private:
    const FileTarget& target_;
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// Output through a large buffer; whole numbers are formatted by hand,
// since snprintf would be most of the writing time.
class JsonOut {
  public:
    explicit JsonOut(const FileTarget& target) : file_(target) { buffer_.reserve(chunk + 256); }
    JsonOut(const JsonOut&) = delete;
    JsonOut& operator=(const JsonOut&) = delete;

    void text(const char* s) {
        buffer_.insert(buffer_.end(), s, s + std::strlen(s));
        if (buffer_.size() >= chunk) flush();
    }
    void put(char c) { buffer_.push_back(c); }
    void whole(index_t v) {
        char digits[24];
        int n = 0;
        std::uint64_t u =
            v < 0 ? 0u - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10u);
            u /= 10u;
        } while (u != 0);
        if (v < 0) put('-');
        while (n > 0) put(digits[--n]);
        if (buffer_.size() >= chunk) flush();
    }
    // Whole numbers up to 2^53 in size (every id: the rule of bad_id) are
    // exact in 64 bits; other values take the shorter of 15 and 17
    // significant digits that reads back as the same double.
    void number(double v) {
        if (!bad_id(std::fabs(v))) {
            whole(static_cast<index_t>(v));
            return;
        }
        char s[40];
        std::snprintf(s, sizeof s, "%.15g", v);
        if (std::strtod(s, nullptr) != v) std::snprintf(s, sizeof s, "%.17g", v);
        text(s);
    }
    // A JSON string of UTF-8 text.
    void string(const char* s) {
        put('"');
        for (; *s != '\0'; ++s) {
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\') {
                put('\\');
                put(static_cast<char>(c));
            } else if (c < 0x20) {
                char e[8];
                std::snprintf(e, sizeof e, "\\u%04x", c);
                text(e);
            } else {
                put(static_cast<char>(c));
            }
        }
        put('"');
    }
    void close() {
        flush();
        file_.finish();
    }

  private:
    static const std::size_t chunk = std::size_t(1) << 20;
    void flush() {
        file_.write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    TempFile file_;
    std::vector<char> buffer_;
};

}  // namespace

void write_geojson(const CellRings& cells, const char* path, const char* object_type,
                   const Measurements& measures) {
    const std::size_t ncells = cells.ids.size();
    const std::size_t nmeasures = measures.names.size();
    const std::size_t nrows = measures.ids.size();
    // The table's rows by id, met in step with the cells, whose ids ascend.
    std::vector<std::pair<double, std::size_t>> rows(nrows);
    for (std::size_t r = 0; r < nrows; ++r) rows[r] = std::make_pair(measures.ids[r], r);
    std::sort(rows.begin(), rows.end());
    std::size_t next_row = 0;

    const FileTarget target = geojson_target(path);
    JsonOut out(target);
    out.text("{\"type\":\"FeatureCollection\",\"features\":[");
    std::size_t part = 0;
    std::size_t ring = 0;
    std::size_t corner = 0;
    for (std::size_t k = 0; k < ncells; ++k) {
        if ((k & 255) == 255) poll_interrupt();
        const std::size_t part_end = cells.cell_end[k];
        const bool multi = part_end - part > 1;
        out.text(k == 0 ? "\n" : ",\n");
        out.text(multi ? "{\"type\":\"Feature\",\"geometry\":{\"type\":\"MultiPolygon\","
                         "\"coordinates\":["
                       : "{\"type\":\"Feature\",\"geometry\":{\"type\":\"Polygon\","
                         "\"coordinates\":");
        for (std::size_t p = part; p < part_end; ++p) {
            if (p > part) out.put(',');
            out.put('[');
            const std::size_t ring_end = cells.part_end[p];
            for (std::size_t r = ring; r < ring_end; ++r) {
                if (r > ring) out.put(',');
                out.put('[');
                const std::size_t corner_end = cells.ring_end[r];
                for (std::size_t c = corner; c < corner_end; ++c) {
                    if (c > corner) out.put(',');
                    out.put('[');
                    out.whole(cells.x[c]);
                    out.put(',');
                    out.whole(cells.y[c]);
                    out.put(']');
                }
                out.put(']');
                corner = corner_end;
            }
            out.put(']');
            ring = ring_end;
        }
        part = part_end;
        if (multi) out.put(']');
        out.text("},\"properties\":{\"objectType\":");
        out.string(object_type);
        out.text(",\"name\":\"");
        out.number(cells.ids[k]);
        out.text("\",\"measurements\":{");
        while (next_row < nrows && rows[next_row].first < cells.ids[k]) ++next_row;
        if (next_row < nrows && rows[next_row].first == cells.ids[k]) {
            const std::size_t row = rows[next_row].second;
            bool first = true;
            for (std::size_t m = 0; m < nmeasures; ++m) {
                const double v = measures.values[row + m * nrows];
                // JSON has no NaN or infinity: such a value is left out.
                if (!std::isfinite(v)) continue;
                if (!first) out.put(',');
                first = false;
                out.string(measures.names[m]);
                out.put(':');
                out.number(v);
            }
        }
        out.text("}}}");
    }
    out.text("\n]}\n");
    out.close();
}

}  // namespace morvatex
