// Feeds arbitrary decoded request paths to the page producer over a small served tree and checks
// that every answer keeps to the routing rules and never reaches outside the served directories.
#include "config/u_Settings.h"
#include "library/u_FileListClasses.h"
#include "web/u_VidPageProd.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

struct TFuzzTree {
    int LockFd = -1;
    std::string Root, A, B;
    std::unique_ptr<TSettings> Settings;
    std::string RootPage, ControlPage;

    TFuzzTree()
    {
        // The same path in every run: the fuzzer learns the paths it sees compared, and a random
        // name would make a run with a fixed seed search differently each time. While another
        // run holds that path, this one takes a random name rather than wait for it.
        const fs::path base = fs::temp_directory_path();
        LockFd =
            ::open((base / "lumbrel-fuzz-tree.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (LockFd >= 0 && ::flock(LockFd, LOCK_EX | LOCK_NB) == 0) {
            Root = (base / "lumbrel-fuzz-tree").string();
            fs::remove_all(Root);
            fs::create_directory(Root);
        } else {
            std::string tmpl = (base / "lumbrel-fuzz-XXXXXX").string();
            if (mkdtemp(tmpl.data()) == nullptr)
                std::abort();
            Root = tmpl;
        }
        A = Root + "/A";
        B = Root + "/B";
        for (const char *dir : {"/A/Season 1/Extras", "/A/.hidden", "/A/R&D #2", "/B/Sub", "/AB"})
            fs::create_directories(Root + dir);
        for (const char *file :
             {"/A/movie.avi", "/A/Season 1/e01.mpg", "/A/a&b<c>.avi", "/A/100%.avi",
              "/A/R&D #2/x.wmv", "/B/show.wmv", "/AB/x.avi", "/outside.avi"})
            std::ofstream(Root + file) << "video";
        std::ofstream(A + "/lb_readme.txt") << "readme";
        std::ofstream(Root + "/lb_readme.txt") << "SECRET";
        fs::create_symlink(A + "/movie.avi", A + "/link.avi");

        Settings = std::make_unique<TSettings>(Root + "/lumbrel.ini");
        Settings->CSS = {"<style>", "</style>"};
        for (const auto &[name, dir, descend] :
             {std::tuple{"Films", A, true}, std::tuple{"Shows", B, false},
              std::tuple{"Gone", Root + "/missing", true}}) {
            TVideoDirectory &d = Settings->AddDir();
            d.Name = name;
            d.Dir = dir;
            d.Descend = descend;
        }
        TVidPageProducer ref("/", "now", *Settings);
        RootPage = ref.BuildRootPage();
        ControlPage = ref.BuildControlPage();
    }
    ~TFuzzTree()
    {
        Settings.reset();
        std::error_code ec;
        fs::remove_all(Root, ec);
        if (LockFd >= 0)
            ::close(LockFd);
    }
};

TFuzzTree *Tree;

void Fail(const char *what, const std::string &path)
{
    std::fprintf(stderr, "fuzz_page_producer: %s (request of %zu bytes)\n", what, path.size());
    std::abort();
}

bool StartsWith(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Every served directory counts, whether its Dir exists on the disk or not.
bool InsideServedDirectory(const std::string &target)
{
    for (int i = 0; i < Tree->Settings->DirCount(); ++i)
        if (StartsWith(target, Tree->Settings->Dirs(i).Dir + "/"))
            return true;
    return false;
}

// Replaces every `marker` in `path` by `text`.
void Expand(std::string &path, const std::string &marker, const std::string &text)
{
    for (std::size_t at = path.find(marker); at != std::string::npos;
         at = path.find(marker, at + text.size()))
        path.replace(at, marker.size(), text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Tree = new TFuzzTree; // lives for the whole run; removed at exit
    std::atexit([] { delete Tree; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // "{A}" stands for the first served directory's path and "{R}" for the tree's root (both
    // without their leading "/"): the fuzzer cannot guess a temporary directory's name.
    std::string path(reinterpret_cast<const char *>(data), size);
    Expand(path, "{A}", Tree->A.substr(1));
    Expand(path, "{R}", Tree->Root.substr(1));
    const TVidPageProducer p(path, "now", *Tree->Settings);

    if (p.Html.empty())
        Fail("empty page", path);
    const bool isFrameset = p.Html == TVidPageProducer::FramesetPage;
    const bool isRoot = p.Html == Tree->RootPage;
    const bool isControl = p.Html == Tree->ControlPage;
    const bool isDir = p.Html.find("<p class=\"dirname\">Films&nbsp;") != std::string::npos ||
                       p.Html.find("<p class=\"dirname\">Shows&nbsp;") != std::string::npos;
    if (isFrameset + isRoot + isControl + isDir != 1)
        Fail("not one of the four pages", path);
    // The heading and the up link echo the request; what follows them comes from the disk.
    std::size_t listing = 0;
    if (isDir) {
        listing = p.Html.find("</p>\r\n", p.Html.find("<p class=\"dirname\">"));
        listing = p.Html.find("</p>\r\n", listing + 1);
        if (listing == std::string::npos)
            Fail("directory page without navigation", path);
    }
    const std::string fromDisk = p.Html.substr(listing);
    if (fromDisk.find("SECRET") != std::string::npos ||
        fromDisk.find("outside") != std::string::npos)
        Fail("page shows something outside the served directories", path);
    if (p.Command < 0 || p.Command > 21)
        Fail("command out of range", path);
    if (p.Command == 20 && (!isRoot || p.Target.empty()))
        Fail("enqdir without root page or target", path);
    if (!p.Target.empty()) {
        if (p.Target.find('\0') != std::string::npos)
            Fail("target holds a NUL", path);
        if (TFileEntryList::IsUnsafeRelPath(p.Target))
            Fail("target holds ..", path);
        if (!InsideServedDirectory(p.Target))
            Fail("target outside the served directories", path);
        if (isDir && !fs::is_regular_file(p.Target))
            Fail("file target that is no file", path);
    }
    return 0;
}
