// Routing of the frameset's requests; see u_Route.h.
#include "web/u_Route.h"

#include "base/u_Text.h"
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "playback/u_Commands.h"
#include "web/res_HTML.h"

#include <charconv>
#include <sys/stat.h>

namespace
{

bool StartsWithText(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

/// The index text of a directory request: a decimal 32-bit integer with an optional sign;
/// anything else (empty, other characters, out of range) reads as -1.
int32_t ReadIndex(std::string_view text)
{
    // from_chars takes a "-" but no "+"; "+-1" and "-+1" are no integers.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return -1;
    }
    int32_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return -1;
    return value;
}

bool IsDirectory(const std::string &path)
{
    struct stat st {
    };
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

/// "/cmd/" and what follows: the command word, and the target after it when the word is
/// followed by a "/" within the directory part.
TRoute ControlRoute(const std::string &commandText, const std::string &nameText,
                    const TSettings &settings)
{
    TRoute route;
    std::string_view word = commandText.empty() ? nameText : commandText;
    if (const std::size_t slash = commandText.find('/'); slash != std::string::npos) {
        word = std::string_view(commandText).substr(0, slash);
        route.Target = commandText.substr(slash + 1);
    }
    route.Command = res_HTML::CommandOfWord(word);
    route.Page = route.Command == cmd::EnqueueDir ? TPageKind::Root : TPageKind::Control;
    if (route.Command == cmd::EnqueueDir || !route.Target.empty()) {
        // Targets are absolute paths; the request may give them with or without the leading "/".
        if (!route.Target.empty() && route.Target.front() != '/')
            route.Target.insert(route.Target.begin(), '/');
        int32_t index = 0;
        std::string relPath;
        if (route.Target.empty() ||
            !TFileEntryList::FindServedPath(settings, route.Target, index, relPath)) {
            route.Command = cmd::None;
            route.Target.clear();
        }
    }
    return route;
}

/// A directory page, or the root listing when the directory is none that is served.
TRoute DirRoute(int32_t index, std::string relPath, std::string fileName, const TSettings &settings)
{
    TRoute route;
    if (index == -1 || TFileEntryList::IsUnsafeRelPath(relPath) || !ServedDir(settings, index)) {
        route.Page = TPageKind::Root;
        return route;
    }
    route.Page = TPageKind::Dir;
    route.DirIndex = index;
    // ServedFile refuses a ".." in the name as well as anything that is no regular file.
    if (!fileName.empty())
        route.Target = TFileEntryList::ServedFile(settings, index, relPath + fileName);
    route.RelPath = std::move(relPath);
    route.FileName = std::move(fileName);
    return route;
}

} // namespace

const TVideoDirectory *ServedDir(const TSettings &settings, int32_t index)
{
    if (index < 0 || index >= settings.DirCount() || !IsDirectory(settings.Dirs(index).Dir))
        return nullptr;
    return &settings.Dirs(index);
}

TRoute Route(std::string_view requestPath, const TSettings &settings)
{
    std::string path(requestPath);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    const std::size_t lastSlash = path.rfind('/');
    const std::string dirPart = lastSlash == std::string::npos ? "" : path.substr(0, lastSlash + 1);
    const std::string namePart = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);

    const std::string cmdPrefix = WithTrailingSlash(res_HTML::CmdPrefix);
    const std::string dirPrefix = WithTrailingSlash(res_HTML::DirPrefix);

    if (StartsWithText(dirPart, cmdPrefix))
        return ControlRoute(dirPart.substr(cmdPrefix.size()), namePart, settings);
    if (dirPart.empty() || dirPart == "/")
        return TRoute{};
    if (dirPart == dirPrefix) {
        // With one served directory, its listing stands in for the list of directories.
        if (settings.DirCount() == 1)
            return DirRoute(0, "", "", settings);
        TRoute route;
        route.Page = TPageKind::Root;
        return route;
    }
    std::string_view rest = dirPart;
    if (StartsWithText(rest, dirPrefix))
        rest.remove_prefix(dirPrefix.size());
    const std::size_t slash = rest.find('/');
    const std::string_view indexText =
        slash == std::string_view::npos ? rest : rest.substr(0, slash);
    std::string relPath{slash == std::string_view::npos ? std::string_view{}
                                                        : rest.substr(slash + 1)};
    return DirRoute(ReadIndex(indexText), std::move(relPath), namePart, settings);
}

std::string ShownPath(const TSettings &settings, const std::string &target)
{
    int32_t index = 0;
    std::string relPath;
    if (!TFileEntryList::FindServedPath(settings, target, index, relPath))
        return {};
    return settings.Dirs(index).Name + "/" + relPath;
}
