// What one play of a file leaves behind: the file's identity, the player's report, and the rules
// that turn a position into a resume point or a watched mark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// A file as the history knows it: its absolute path together with its size and modification
/// time, so that a file replaced under the same name is a different file and does not resume at
/// the old one's point.
struct TFileIdentity {
    std::string Path;
    std::int64_t Size = 0;
    std::int64_t MTimeNs = 0;

    bool operator==(const TFileIdentity &) const = default;
};

/// The identity of the file at `path` as it is on disk now (stat, following links); nothing when
/// it cannot be stat'ed, and, without a look at the disk, for anything but an absolute path (a
/// link to media on the network is no file, whatever the working directory holds).
std::optional<TFileIdentity> IdentityOfFile(const std::string &path);

/// One report of the player about a file being played.
struct TPlayRecord {
    TFileIdentity File;
    /// Where the player is, in seconds.
    double Position = 0;
    /// The file's length in seconds; 0 or less when the player does not know it.
    double Duration = 0;
    /// The player reached the end of the file.
    bool ReachedEnd = false;
};

/// No resume point before this many seconds: starting again costs the viewer nothing.
inline constexpr double NoResumeBeforeSeconds = 60;
/// Played past this share of its duration, a file counts as watched.
inline constexpr double WatchedShare = 0.9;

/// What a report means for the file.
struct TPlayVerdict {
    /// Where the next play starts, in seconds; 0 means from the beginning.
    double ResumePoint = 0;
    /// The file was played to its end or past WatchedShare of its duration.
    bool Watched = false;

    bool operator==(const TPlayVerdict &) const = default;
};

/// The rules: played to its end or past 90% of a known duration, the file is watched and has no
/// resume point; otherwise a position under 60 s (or not a finite number) leaves no resume point
/// and any other position is the resume point.
TPlayVerdict JudgePlay(double position, double duration, bool reachedEnd);
