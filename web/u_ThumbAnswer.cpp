// A thumbnail's PNG as a cacheable answer; see u_ThumbAnswer.h.
#include "web/u_ThumbAnswer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

/// Closes the descriptor on every way out.
struct TFd {
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd()
    {
        // A failed open leaves -1 here, and then there is nothing to close.
        if (Fd >= 0)
            ::close(Fd);
    }
    // A copy would close the same descriptor number a second time, when it may already belong to
    // another file.
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Fd;
};

std::string_view Trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // A character that is no blank exists here, so the search from the end finds one too: in " ab
    // " first is 1, the last is 2 and the length 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string_view WithoutWeakPrefix(std::string_view tag)
{
    return tag.starts_with("W/") ? tag.substr(2) : tag;
}

/// The contents of the open file `fd` of `size` bytes; false when reading failed or the file
/// changed its length meanwhile.
bool ReadWhole(int fd, off_t size, std::string &bytes)
{
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that the file ended before the size fstat gave: it was shortened meanwhile.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    // One more read must meet the end of the file: a byte here means that it grew, and the body
    // would no longer fit the size in its ETag. An empty file skips the loop and passes with no
    // bytes.
    char extra = 0;
    return ::read(fd, &extra, 1) == 0;
}

} // namespace

std::string HttpDate(std::time_t time)
{
    static const char *const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // Fails when the year does not fit the struct; the date is then an empty string.
    if (!::gmtime_r(&time, &tm))
        return {};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[tm.tm_wday],
                  tm.tm_mday, Months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return text;
}

bool EntityTagMatches(std::string_view ifNoneMatch, std::string_view etag)
{
    if (Trimmed(ifNoneMatch) == "*")
        return true;
    const std::string_view wanted = WithoutWeakPrefix(etag);
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        // Without a further comma the count is npos, and substr takes the rest of the list.
        if (WithoutWeakPrefix(Trimmed(ifNoneMatch.substr(0, comma))) == wanted)
            return true;
        if (comma == std::string_view::npos)
            break;
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

std::optional<THttpResponse> ThumbFileAnswer(const std::string &pngPath,
                                             const std::string *ifNoneMatch)
{
    const TFd file(::open(pngPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {
    };
    // A directory can be opened for reading as well, so the type is checked too. Asking the
    // descriptor and not the path keeps these values those of the file read below.
    if (file.Fd < 0 || ::fstat(file.Fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;

    THttpResponse response;
    // The cache replaces a thumbnail by renaming a new file over it: time and size of the one
    // opened name exactly the bytes read from it.
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%llx.%lx-%llx\"",
                  static_cast<unsigned long long>(st.st_mtim.tv_sec),
                  static_cast<unsigned long>(st.st_mtim.tv_nsec),
                  static_cast<unsigned long long>(st.st_size));
    response.Headers = {{"ETag", etag},
                        {"Last-Modified", HttpDate(st.st_mtim.tv_sec)},
                        {"Cache-Control", "private, max-age=" + std::to_string(ThumbMaxAgeSeconds)},
                        {"X-Content-Type-Options", "nosniff"}};
    // Decided after the headers are set, since a 304 carries them too, and before the read, so an
    // unchanged thumbnail costs no reading.
    if (ifNoneMatch && EntityTagMatches(*ifNoneMatch, etag)) {
        response.Status = 304;
        return response;
    }
    if (!ReadWhole(file.Fd, st.st_size, response.Body))
        return std::nullopt;
    response.Status = 200;
    response.ContentType = "image/png";
    return response;
}
