// One thumbnail per video, made on a small background pool and kept in the shared cache.
#include "thumbs/u_Thumbnailer.h"

#include "base/u_FileSystem.h"
#include "thumbs/u_FrameGrabber.h"
#include "thumbs/u_ThumbPng.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char *const UriKey = "Thumb::URI";
const char *const MTimeKey = "Thumb::MTime";
const char *const SizeKey = "Thumb::Size";
const char *const SoftwareKey = "Software";

/// Makes `folder` and every missing folder above it, each mode 0700 (the standard's, and the XDG
/// cache's); folders already there are left as they are, since the desktop may share them.
bool MakePrivateFolders(const std::string &folder)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) == 0) {
            // mkdir's mode passes through the umask, which could take the owner's bits away.
            if (::chmod(part.c_str(), 0700) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

/// The thumbnail's MTime chunk as the seconds it names; nullopt when it is no whole number.
std::optional<long long> ParseSeconds(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

/// Lowers the calling thread's priority. SCHED_BATCH keeps a decode from preempting the player's
/// and the interface's threads when they wake; nice 10 leaves it a tenth of a busy core's share.
/// SCHED_IDLE would starve thumbnails on a machine that is never idle. Threads the decoder
/// starts inherit both. Failing to lower it is harmless.
void LowerThisThreadsPriority()
{
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && nice < TThumbnailer::WorkerNice)
        setpriority(PRIO_PROCESS, tid, TThumbnailer::WorkerNice);
}

void Deliver(const TThumbCallback &done, const TThumbResult &result)
{
    if (!done)
        return;
    try {
        done(result);
    } catch (...) {
        // The contract forbids throwing; a pool thread must not die of it.
    }
}

TThumbResult Answer(TThumbStatus status, std::string reason)
{
    TThumbResult result;
    result.Status = status;
    result.Reason = std::move(reason);
    return result;
}

} // namespace

/// The file as the cache names it, and what a thumbnail must say of it to match.
struct TThumbnailer::TFileState {
    std::string Path;
    std::string Uri;
    std::string PngName;
    long long MTime = 0;
    long long Size = 0;

    /// The file at `path` if it is a regular file.
    static std::optional<TFileState> Of(const std::string &path)
    {
        TFileState file;
        file.Path = AbsoluteFilePath(path);
        struct stat st {
        };
        if (::stat(file.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return std::nullopt;
        file.Uri = FileUri(file.Path);
        file.PngName = ThumbFileName(file.Uri);
        file.MTime = static_cast<long long>(st.st_mtim.tv_sec);
        file.Size = static_cast<long long>(st.st_size);
        return file;
    }

    /// Whether the PNG at `png` carries this file's URI and modification time.
    [[nodiscard]] bool DescribedBy(const std::string &png) const
    {
        const auto texts = ReadPngTexts(png, {UriKey, MTimeKey});
        if (!texts)
            return false;
        const auto uri = texts->find(UriKey);
        const auto mtime = texts->find(MTimeKey);
        return uri != texts->end() && uri->second == Uri && mtime != texts->end() &&
               ParseSeconds(mtime->second) == MTime;
    }

    [[nodiscard]] TPngTexts Texts(const std::string &version) const
    {
        return {{UriKey, Uri},
                {MTimeKey, std::to_string(MTime)},
                {SizeKey, std::to_string(Size)},
                {SoftwareKey, "Lumbrel " + version}};
    }
};

/// One file at one size, waiting or decoding, with everyone who asked for it.
struct TThumbnailer::TJob {
    TFileState File;
    TThumbSize Size;
    std::vector<TThumbCallback> Waiting;
};

TThumbnailer::TThumbnailer(std::string thumbnailsRoot, std::string version, int threads,
                           std::size_t queueLength)
    : FRoot(std::move(thumbnailsRoot)), FVersion(std::move(version)),
      FQueueLength(std::max<std::size_t>(queueLength, 1))
{
    const int count = std::clamp(threads, 1, MaxThreads);
    try {
        for (int i = 0; i < count; ++i)
            FThreads.emplace_back([this] { Work(); });
    } catch (...) {
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FWake.notify_all();
        for (std::thread &thread : FThreads)
            thread.join();
        throw;
    }
}

TThumbnailer::~TThumbnailer()
{
    std::deque<std::shared_ptr<TJob>> cancelled;
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        cancelled.swap(FQueue);
        for (const auto &job : cancelled)
            FJobs.erase({job->File.Uri, job->Size});
    }
    FWake.notify_all();
    const TThumbResult answer = Answer(TThumbStatus::Cancelled, "the thumbnailer is stopping");
    for (const auto &job : cancelled)
        for (const TThumbCallback &done : job->Waiting)
            Deliver(done, answer);
    for (std::thread &thread : FThreads)
        thread.join();
}

std::string TThumbnailer::SizeFolder(TThumbSize size) const
{
    return FRoot + "/" + ThumbFolder(size);
}

std::string TThumbnailer::FailFolder() const
{
    return FRoot + "/fail/lumbrel-" + FVersion;
}

TThumbCounters TThumbnailer::Counters() const
{
    TThumbCounters counters;
    counters.Decodes = FDecodes.load();
    counters.Written = FWritten.load();
    counters.FailuresNoted = FFailuresNoted.load();
    return counters;
}

std::optional<TThumbResult> TThumbnailer::Known(const TFileState &file, TThumbSize size) const
{
    TThumbResult result;
    const std::string png = SizeFolder(size) + "/" + file.PngName;
    if (file.DescribedBy(png)) {
        result.Status = TThumbStatus::Ready;
        result.PngPath = png;
        return result;
    }
    if (file.DescribedBy(FailFolder() + "/" + file.PngName))
        return Answer(TThumbStatus::Failed,
                      "no frame could be made of this file when it was last tried");
    return std::nullopt;
}

std::optional<TThumbResult> TThumbnailer::Cached(const std::string &path, TThumbSize size) const
{
    const auto file = TFileState::Of(path);
    if (!file)
        return Answer(TThumbStatus::NoFile, "no such file");
    return Known(*file, size);
}

void TThumbnailer::Request(const std::string &path, TThumbSize size, TThumbCallback done)
{
    auto file = TFileState::Of(path);
    if (!file) {
        Deliver(done, Answer(TThumbStatus::NoFile, "no such file"));
        return;
    }
    if (auto known = Known(*file, size)) {
        Deliver(done, *known);
        return;
    }
    std::optional<TThumbResult> refusal;
    {
        std::lock_guard lock(FMutex);
        const auto running = FJobs.find({file->Uri, size});
        if (FStopping) {
            refusal = Answer(TThumbStatus::Cancelled, "the thumbnailer is stopping");
        } else if (running != FJobs.end()) {
            running->second->Waiting.push_back(std::move(done));
        } else if (FQueue.size() >= FQueueLength) {
            refusal = Answer(TThumbStatus::Busy, "too many thumbnails are waiting");
        } else {
            auto job = std::make_shared<TJob>();
            job->File = std::move(*file);
            job->Size = size;
            job->Waiting.push_back(std::move(done));
            FJobs.emplace(std::make_pair(job->File.Uri, size), job);
            FQueue.push_back(std::move(job));
            FWake.notify_one();
        }
    }
    if (refusal)
        Deliver(done, *refusal);
}

void TThumbnailer::Work()
{
    LowerThisThreadsPriority();
    std::unique_ptr<TFrameGrabber> grabber;
    std::string grabberError;
    try {
        grabber = std::make_unique<TFrameGrabber>();
    } catch (const std::exception &e) {
        grabberError = e.what();
    }
    for (;;) {
        std::shared_ptr<TJob> job;
        {
            std::unique_lock lock(FMutex);
            FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
            if (FStopping)
                return;
            job = std::move(FQueue.front());
            FQueue.pop_front();
        }
        TThumbResult result;
        try {
            result =
                grabber ? Make(*job, grabber.get()) : Answer(TThumbStatus::Error, grabberError);
        } catch (const std::exception &e) {
            result = Answer(TThumbStatus::Error, e.what());
        }
        std::vector<TThumbCallback> waiting;
        {
            std::lock_guard lock(FMutex);
            FJobs.erase({job->File.Uri, job->Size});
            waiting.swap(job->Waiting);
        }
        for (const TThumbCallback &done : waiting)
            Deliver(done, result);
    }
}

TThumbResult TThumbnailer::Make(const TJob &job, TFrameGrabber *grabber)
{
    // The file may have changed, or another program or an earlier job may have made its
    // thumbnail, since the request looked.
    const auto file = TFileState::Of(job.File.Path);
    if (!file)
        return Answer(TThumbStatus::NoFile, "no such file");
    if (auto known = Known(*file, job.Size))
        return *known;

    ++FDecodes;
    const TGrabbedFrame frame = grabber->Grab(file->Path, ThumbPixels(job.Size));
    if (!frame.Image)
        return NoteFailure(*file, frame.Error);
    const auto png = EncodePng(*frame.Image, file->Texts(FVersion));
    if (!png)
        return Answer(TThumbStatus::Error, "the frame could not be encoded as PNG");
    const std::string folder = SizeFolder(job.Size);
    const std::string target = folder + "/" + file->PngName;
    if (!MakePrivateFolders(folder))
        return Answer(TThumbStatus::Error, "Unable to make " + folder);
    try {
        WriteFileAtomically(target, *png, 0600);
    } catch (const std::runtime_error &e) {
        return Answer(TThumbStatus::Error, e.what());
    }
    ++FWritten;
    // A note from before the file changed would only mislead a reader of the fail folder.
    ::unlink((FailFolder() + "/" + file->PngName).c_str());
    TThumbResult result;
    result.Status = TThumbStatus::Ready;
    result.PngPath = target;
    return result;
}

TThumbResult TThumbnailer::NoteFailure(const TFileState &file, const std::string &reason)
{
    const TThumbResult failed = Answer(TThumbStatus::Failed, reason);
    const auto png = EncodeEmptyPng(file.Texts(FVersion));
    const std::string folder = FailFolder();
    if (!png || !MakePrivateFolders(folder))
        return failed;
    try {
        WriteFileAtomically(folder + "/" + file.PngName, *png, 0600);
        ++FFailuresNoted;
    } catch (const std::runtime_error &) {
        // Without the note the file is tried again next time; the answer is the same.
    }
    return failed;
}
