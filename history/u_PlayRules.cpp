// What one play of a file leaves behind.
#include "history/u_PlayRules.h"

#include <cmath>
#include <sys/stat.h>

std::optional<TFileIdentity> IdentityOfFile(const std::string &path)
{
    // A link (or any other text that is no absolute path) names no file here: it is never
    // looked up relative to the working directory.
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return TFileIdentity{path, static_cast<std::int64_t>(st.st_size),
                         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                             st.st_mtim.tv_nsec};
}

TPlayVerdict JudgePlay(double position, double duration, bool reachedEnd)
{
    const bool knownDuration = std::isfinite(duration) && duration > 0;
    if (reachedEnd ||
        (knownDuration && std::isfinite(position) && position > WatchedShare * duration))
        return {0, true};
    if (!std::isfinite(position) || position < NoResumeBeforeSeconds)
        return {0, false};
    return {position, false};
}
