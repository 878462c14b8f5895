// Routing of the frameset's requests: which page answers a decoded request path and what it asks
// the player to do, decided before any page is built. Its served-directory rule is the remote's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TSettings;
struct TVideoDirectory;

/// The pages of the frameset.
enum class TPageKind { Frameset, Control, Root, Dir };

/// Where a request path leads.
struct TRoute {
    TPageKind Page = TPageKind::Frameset;
    /// The command word's code, cmd::None without one. With a Target it is only carried out when
    /// it is 20 (enqueue Target); any other word with a Target plays Target instead.
    int32_t Command = 0;
    /// The absolute path of the file of a file link or of the text after a command word,
    /// inside a served directory; empty when the request names none.
    std::string Target;
    /// Dir: the served directory, the path below it (empty or ending in "/") and the name after
    /// it; a name (a file link) makes the page send the control frame home.
    int32_t DirIndex = 0;
    std::string RelPath;
    std::string FileName;
};

/// The route of `path`: split at its last "/" (backslashes read as "/"); "/cmd/<word>[<target>]"
/// is the control page ("enqdir" the root listing), "/dir/<index>/<relpath><name>" a directory
/// page, a path whose directory part is "/" the frameset, anything else the root listing. Reads
/// the file system only to confine a target and to see which served directories exist.
[[nodiscard]] TRoute Route(std::string_view path, const TSettings &settings);

/// The served directory `index` names when it exists as a directory; nullptr otherwise. The one
/// rule for an index, in the pages' links and in the remote's names alike.
[[nodiscard]] const TVideoDirectory *ServedDir(const TSettings &settings, int32_t index);

/// How pages and messages name `target` (an absolute path inside a served directory): the
/// served directory's name, "/", and the path below it; never the path on the host. An empty
/// text when it lies inside none.
[[nodiscard]] std::string ShownPath(const TSettings &settings, const std::string &target);
