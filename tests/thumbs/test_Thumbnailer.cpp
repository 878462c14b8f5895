// The thumbnailer against real clips made by ffmpeg, real libffmpegthumbnailer and real PNG
// files in a cache of the test's own, read back through Qt.
#include "ThumbSupport.h"
#include "support/SlowMount.h"
#include "support/TempDir.h"
#include "thumbs/u_ThumbNames.h"
#include "thumbs/u_Thumbnailer.h"

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Drives TThumbnailer end to end: a test copies a ready-made clip into its own temporary folder,
// requests a thumbnail, then checks the answer, the PNG on disk and the counters. Get turns the
// callback interface into a blocking call; tests of immediate answers use TAnswers directly and
// count without waiting. The decode counter tells a cache hit from new work. The slow-mount tests
// hold one decode behind a gate file, so that queueing and destruction happen in a known order.
// Version reappears in the Software text and in the name of the failure folder.
const char *const Version = "9.9";

/// The clips every test copies from: made once, since ffmpeg takes a while.
struct TClips {
    TClips()
    {
        MakeFadedClip(Dir.File("faded.mp4"), 20);
        MakeFadedClip(Dir.File("other.mp4"), 20, "240x320");
    }
    TTempDir Dir;
};

const TClips &Clips()
{
    // Built on the first call and shared from then on. If ffmpeg fails, the constructor throws,
    // the static stays unbuilt and the next call tries again.
    static const TClips clips;
    return clips;
}

long long MTimeOf(const std::string &path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    // Whole seconds only, because the result is compared as decimal text with Thumb::MTime.
    return static_cast<long long>(st.st_mtim.tv_sec);
}

unsigned ModeOf(const std::string &path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky. The 0
    // returned for a missing file matches neither 0600 nor 0700, so the checks fail on it.
    return st.st_mode & 07777;
}

/// Moves the file's modification time `seconds` on, as an edit would.
void Touch(const std::string &path, int seconds)
{
    // Moves on from the file's own time, not from now, so the change is a known number of whole
    // seconds and shows in MTimeOf.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

/// A PNG as another program writes it: a grey square with the given text chunks.
std::string ForeignPng(const std::vector<std::pair<const char *, std::string>> &texts)
{
    QImage image(128, 72, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    for (const auto &[key, value] : texts)
        image.setText(key, QString::fromStdString(value));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

/// `png` with its text chunks moved after the image data, just before IEND, where the
/// standard allows them too.
std::string WithTextAtTheEnd(const std::string &png)
{
    // The first 8 bytes are the PNG signature. `head` gathers what precedes the image data, `rest`
    // the data and what follows, `texts` the chunks to move.
    std::string head = png.substr(0, 8), texts, rest;
    // Stays true from the first IDAT on, so that a later chunk is not put in front of the image
    // data.
    bool pastData = false;
    // A chunk takes at least 12 bytes: length, type and checksum, 4 each. The condition therefore
    // keeps the header reads below inside the string.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // Without the cast, a byte above 0x7F would be negative where char is signed and spoil the
        // length.
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(png[i]); };
        // The length is big-endian and counts the data alone: 00 00 00 0D gives 13, so that chunk
        // takes 25 bytes in all.
        const std::size_t length = (std::size_t(byte(at)) << 24) | (byte(at + 1) << 16) |
                                   (byte(at + 2) << 8) | byte(at + 3);
        const std::string chunk = png.substr(at, length + 12);
        const std::string type = png.substr(at + 4, 4);
        // Chunks are moved whole. Their checksum covers type and data but not position, so it
        // stays valid.
        if (type == "tEXt" || type == "zTXt" || type == "iTXt")
            texts += chunk;
        else if (type == "IEND")
            rest += texts + chunk;
        else
            ((pastData = pastData || type == "IDAT") ? rest : head) += chunk;
        // An IHDR at 8 with 13 bytes of data leads to the next chunk at 8 + 13 + 12 = 33.
        at += length + 12;
    }
    return head + rest;
}

class ThumbnailerTest : public ::testing::Test
{
protected:
    // The root lies two levels down so that the umask test can also check the mode of a parent
    // folder, `cache`.
    ThumbnailerTest() : FRoot(FTemp.File("cache/thumbnails")) {}

    /// A copy of one of the clips in the test's folder, under `name`.
    std::string Clip(const std::string &name, const char *clip = "faded.mp4")
    {
        const std::string path = FTemp.File(name);
        fs::create_directories(fs::path(path).parent_path());
        // copy_file throws when the target exists, so a test must use a new name for each copy.
        fs::copy_file(Clips().Dir.File(clip), path);
        return path;
    }
    std::string ThumbOf(const std::string &path, TThumbSize size) const
    {
        // Builds the expected path with the same naming functions the names tests check against
        // fixed values.
        return FRoot + "/" + ThumbFolder(size) + "/" + ThumbFileName(FileUri(path));
    }
    /// Requests and waits for the answer.
    TThumbResult Get(TThumbnailer &thumbnailer, const std::string &path,
                     TThumbSize size = TThumbSize::Normal)
    {
        TAnswers answers;
        thumbnailer.Request(path, size, answers.Callback());
        EXPECT_TRUE(answers.WaitFor(1)) << "no answer for " << path;
        // At(0) would throw without an answer; a default result lets the test go on to its own
        // checks.
        return answers.Count() ? answers.At(0) : TThumbResult{};
    }

    // Must stay above FRoot, whose initialiser uses it: members are built in the order they are
    // declared.
    TTempDir FTemp;
    std::string FRoot;
};

TEST_F(ThumbnailerTest, AClipGetsAThumbnailOfEachSizeNamedAndMarkedForItsFile)
{
    const struct {
        TThumbSize Size;
        // The clip is 320 by 240, so a long side of 128 gives 128 * 240 / 320 = 96, and 256 gives
        // 192.
        int Width, Height;
    } cases[] = {{TThumbSize::Normal, 128, 96}, {TThumbSize::Large, 256, 192}};
    const std::string clip = Clip("my film.mp4");
    TThumbnailer thumbnailer(FRoot, Version);
    for (const auto &c : cases) {
        const TThumbResult result = Get(thumbnailer, clip, c.Size);
        ASSERT_EQ(result.Status, TThumbStatus::Ready) << result.Reason;
        EXPECT_EQ(result.PngPath, ThumbOf(clip, c.Size));
        const QImage image = ReadImage(result.PngPath);
        EXPECT_EQ(image.width(), c.Width);
        EXPECT_EQ(image.height(), c.Height);
        // The escaped name is written out instead of taken from FileUri. This holds as long as the
        // temporary folder's own path has nothing to escape.
        EXPECT_EQ(image.text("Thumb::URI").toStdString(),
                  "file://" + FTemp.Path().string() + "/my%20film.mp4");
        EXPECT_EQ(image.text("Thumb::MTime").toStdString(), std::to_string(MTimeOf(clip)));
        EXPECT_EQ(image.text("Thumb::Size").toStdString(), std::to_string(fs::file_size(clip)));
        EXPECT_EQ(image.text("Software").toStdString(), "Lumbrel 9.9");
        EXPECT_EQ(ModeOf(result.PngPath), 0600u) << "a thumbnail shows what the user has";
    }
    // One decode for each size: a request for Large is not answered from the Normal thumbnail.
    EXPECT_EQ(thumbnailer.Counters().Decodes, 2u);
    EXPECT_EQ(thumbnailer.Counters().Written, 2u);
    // Nothing but the two thumbnails: no temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(FRoot + "/normal"), fs::directory_iterator()),
              1);
}

TEST_F(ThumbnailerTest, ATallClipKeepsItsShapeOnItsLongSide)
{
    const std::string clip = Clip("tall.mp4", "other.mp4");
    TThumbnailer thumbnailer(FRoot, Version);
    const TThumbResult result = Get(thumbnailer, clip, TThumbSize::Large);
    ASSERT_EQ(result.Status, TThumbStatus::Ready) << result.Reason;
    const QImage image = ReadImage(result.PngPath);
    // The clip is 240 by 320, so a height of 256 gives a width of 256 * 240 / 320 = 192.
    EXPECT_EQ(image.width(), 192);
    EXPECT_EQ(image.height(), 256);
}

TEST_F(ThumbnailerTest, TheFrameIsNotTheBlackOpening)
{
    const std::string clip = Clip("faded.mp4");
    // Checks the premise first: if the opening frame were not close to one colour, a lively
    // thumbnail would prove nothing.
    ExtractFirstFrame(clip, FTemp.File("first.png"));
    EXPECT_LT(GreyVariance(ReadImage(FTemp.File("first.png"))), 1.0)
        << "the clip should open black, or this test shows nothing";

    TThumbnailer thumbnailer(FRoot, Version);
    const TThumbResult result = Get(thumbnailer, clip);
    ASSERT_EQ(result.Status, TThumbStatus::Ready) << result.Reason;
    // testsrc's colour bars and gradient, faded in fully by then.
    EXPECT_GT(GreyVariance(ReadImage(result.PngPath)), 500.0);
}

TEST_F(ThumbnailerTest, ASecondRequestIsAnsweredFromTheCacheAtOnce)
{
    const std::string clip = Clip("a.mp4");
    TThumbnailer thumbnailer(FRoot, Version);
    // An empty optional means that nothing is known yet. The lookup must not start a decode
    // either, or the count checked below could pass 1.
    EXPECT_FALSE(thumbnailer.Cached(clip, TThumbSize::Normal).has_value());
    const TThumbResult first = Get(thumbnailer, clip);
    ASSERT_EQ(first.Status, TThumbStatus::Ready) << first.Reason;
    ASSERT_EQ(thumbnailer.Counters().Decodes, 1u);

    TAnswers answers;
    thumbnailer.Request(clip, TThumbSize::Normal, answers.Callback());
    // Counted without WaitFor on purpose: the callback has to have run before Request returned.
    ASSERT_EQ(answers.Count(), 1u) << "a cached thumbnail waits for no thread";
    EXPECT_EQ(answers.At(0).Status, TThumbStatus::Ready);
    EXPECT_EQ(answers.At(0).PngPath, first.PngPath);
    EXPECT_EQ(answers.ThreadOf(0), std::this_thread::get_id());
    const auto cached = thumbnailer.Cached(clip, TThumbSize::Normal);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->Status, TThumbStatus::Ready);
    EXPECT_EQ(cached->PngPath, first.PngPath);
    EXPECT_EQ(thumbnailer.Counters().Decodes, 1u);

    // A new thumbnailer (the next run of the program) finds it too.
    TThumbnailer next(FRoot, Version);
    // This instance has its own counters and has seen no request, so Ready with 0 decodes means
    // the file on disk was enough.
    EXPECT_EQ(Get(next, clip).Status, TThumbStatus::Ready);
    EXPECT_EQ(next.Counters().Decodes, 0u);
}

TEST_F(ThumbnailerTest, AChangedFileGetsANewThumbnail)
{
    const std::string clip = Clip("a.mp4");
    TThumbnailer thumbnailer(FRoot, Version);
    ASSERT_EQ(Get(thumbnailer, clip).Status, TThumbStatus::Ready);
    // Only the time changes, not the content, so the stored Thumb::MTime alone has to make the
    // thumbnail stale.
    Touch(clip, 100);
    EXPECT_FALSE(thumbnailer.Cached(clip, TThumbSize::Normal).has_value());
    const TThumbResult result = Get(thumbnailer, clip);
    ASSERT_EQ(result.Status, TThumbStatus::Ready) << result.Reason;
    EXPECT_EQ(thumbnailer.Counters().Decodes, 2u);
    // The path depends on the URI alone, so the new thumbnail replaces the old one under the same
    // name, now with the new time.
    EXPECT_EQ(PngText(result.PngPath, "Thumb::MTime"), std::to_string(MTimeOf(clip)));
}

TEST_F(ThumbnailerTest, ABrokenFileIsNotedOnceAndNotTriedAgainUntilItChanges)
{
    const std::string broken = FTemp.Write("broken.mp4", "this is no video, only a text\n");
    TThumbnailer thumbnailer(FRoot, Version);
    const TThumbResult first = Get(thumbnailer, broken);
    EXPECT_EQ(first.Status, TThumbStatus::Failed);
    EXPECT_FALSE(first.Reason.empty());
    EXPECT_EQ(thumbnailer.Counters().Decodes, 1u);
    EXPECT_EQ(thumbnailer.Counters().FailuresNoted, 1u);
    EXPECT_FALSE(fs::exists(ThumbOf(broken, TThumbSize::Normal)));

    // The note carries the same MD5 name as a thumbnail but lies in a folder named for the program
    // and its version. The path holds no size, so one note serves both.
    const std::string note = FRoot + "/fail/lumbrel-9.9/" + ThumbFileName(FileUri(broken));
    ASSERT_TRUE(fs::exists(note));
    EXPECT_EQ(PngText(note, "Thumb::URI"), FileUri(broken));
    EXPECT_EQ(PngText(note, "Thumb::MTime"), std::to_string(MTimeOf(broken)));
    EXPECT_FALSE(ReadImage(note).isNull()) << "the note is a PNG";

    // Neither size is tried again, not even by the next run of the program.
    TThumbnailer next(FRoot, Version);
    // `next` starts with nothing in memory, so its answers have to come from the note on disk.
    for (TThumbnailer *t : {&thumbnailer, &next})
        for (const TThumbSize size : {TThumbSize::Normal, TThumbSize::Large}) {
            TAnswers answers;
            t->Request(broken, size, answers.Callback());
            ASSERT_EQ(answers.Count(), 1u) << "a noted failure waits for no thread";
            EXPECT_EQ(answers.At(0).Status, TThumbStatus::Failed);
            // A noted failure is a known answer, so Cached returns a value here and not the empty
            // optional of a file never tried.
            EXPECT_EQ(t->Cached(broken, size)->Status, TThumbStatus::Failed);
        }
    EXPECT_EQ(thumbnailer.Counters().Decodes, 1u);
    EXPECT_EQ(next.Counters().Decodes, 0u);

    Touch(broken, 100);
    EXPECT_EQ(Get(thumbnailer, broken).Status, TThumbStatus::Failed);
    EXPECT_EQ(thumbnailer.Counters().Decodes, 2u) << "a changed file is tried again";
    // The second failure rewrites the same note. With the old time left in it, the file would
    // count as changed on each request.
    EXPECT_EQ(PngText(note, "Thumb::MTime"), std::to_string(MTimeOf(broken)));
}

TEST_F(ThumbnailerTest, AMissingFileOrAFolderIsNoFileAndNeverDecoded)
{
    // The folder is named like a video, so its name cannot be what turns it away.
    fs::create_directories(FTemp.File("folder.mp4"));
    TThumbnailer thumbnailer(FRoot, Version);
    for (const std::string &path : {FTemp.File("missing.mp4"), FTemp.File("folder.mp4")}) {
        TAnswers answers;
        thumbnailer.Request(path, TThumbSize::Normal, answers.Callback());
        ASSERT_EQ(answers.Count(), 1u);
        EXPECT_EQ(answers.At(0).Status, TThumbStatus::NoFile) << path;
        EXPECT_EQ(thumbnailer.Cached(path, TThumbSize::Normal)->Status, TThumbStatus::NoFile);
    }
    EXPECT_EQ(thumbnailer.Counters().Decodes, 0u);
    // No failure may be noted for these: a missing file has no modification time that a later
    // check could compare.
    EXPECT_FALSE(fs::exists(FRoot + "/fail"));
}

TEST_F(ThumbnailerTest, AThumbnailAnotherProgramWroteIsUsed)
{
    // Qt writes a text as long as these URIs compressed (zTXt), as other programs may.
    const struct {
        const char *Where;
        bool AtTheEnd;
    } cases[] = {{"text before the image", false}, {"text after the image", true}};
    TThumbnailer thumbnailer(FRoot, Version);
    for (const auto &c : cases) {
        const std::string clip = Clip(std::string(c.Where) + ".mp4");
        // Only the URI and the time are given, without Software or Thumb::Size, so those two must
        // be enough for a match.
        std::string png = ForeignPng(
            {{"Thumb::URI", FileUri(clip)}, {"Thumb::MTime", std::to_string(MTimeOf(clip))}});
        if (c.AtTheEnd)
            png = WithTextAtTheEnd(png);
        // The keyword of a zTXt chunk is stored uncompressed, so it can be found even where its
        // text is compressed.
        ASSERT_NE(png.find("Thumb::URI"), std::string::npos) << "the test's own PNG";
        // Makes sure that the helper moved the text, or both cases would test the same layout.
        EXPECT_EQ(png.find("Thumb::URI") > png.find("IDAT"), c.AtTheEnd) << c.Where;
        const std::string thumb = ThumbOf(clip, TThumbSize::Normal);
        fs::create_directories(fs::path(thumb).parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read.
        std::ofstream(thumb, std::ios::binary) << png;
        ASSERT_EQ(PngText(thumb, "Thumb::URI"), FileUri(clip)) << "Qt reads the test's PNG";

        const TThumbResult result = Get(thumbnailer, clip);
        EXPECT_EQ(result.Status, TThumbStatus::Ready) << c.Where;
        EXPECT_EQ(result.PngPath, thumb) << c.Where;
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
        EXPECT_TRUE(TTempDir::Read(thumb) == png) << c.Where << ": left as it was";
    }
    EXPECT_EQ(thumbnailer.Counters().Decodes, 0u);
}

TEST_F(ThumbnailerTest, AThumbnailThatDoesNotMatchIsMadeAgain)
{
    const struct {
        const char *Why;
        // A function and not a fixed list, because the URI and the time are known only once the
        // clip has been copied.
        std::function<std::vector<std::pair<const char *, std::string>>(const std::string &)> Texts;
    } cases[] = {
        {"an older MTime",
         [](const std::string &clip) {
             return std::vector<std::pair<const char *, std::string>>{
                 {"Thumb::URI", FileUri(clip)},
                 {"Thumb::MTime", std::to_string(MTimeOf(clip) - 60)}};
         }},
        {"another file's URI",
         [](const std::string &clip) {
             // The time is right here, so only the check of the URI can turn this thumbnail down.
             return std::vector<std::pair<const char *, std::string>>{
                 {"Thumb::URI", FileUri(clip + ".old")},
                 {"Thumb::MTime", std::to_string(MTimeOf(clip))}};
         }},
        {"no MTime",
         [](const std::string &clip) {
             return std::vector<std::pair<const char *, std::string>>{
                 {"Thumb::URI", FileUri(clip)}};
         }},
        {"an MTime that is no number",
         [](const std::string &clip) {
             // All the right digits come first, so a parser that stops at the first other
             // character would wrongly accept it: 1700000000x would pass as 1700000000.
             return std::vector<std::pair<const char *, std::string>>{
                 {"Thumb::URI", FileUri(clip)},
                 {"Thumb::MTime", std::to_string(MTimeOf(clip)) + "x"}};
         }},
    };
    TThumbnailer thumbnailer(FRoot, Version);
    // The expected running total: each case must add exactly one decode, so the third ends at 3.
    std::uint64_t decodes = 0;
    for (const auto &c : cases) {
        const std::string clip = Clip(std::string(c.Why) + ".mp4");
        const std::string thumb = ThumbOf(clip, TThumbSize::Normal);
        fs::create_directories(fs::path(thumb).parent_path());
        std::ofstream(thumb, std::ios::binary) << ForeignPng(c.Texts(clip));

        EXPECT_FALSE(thumbnailer.Cached(clip, TThumbSize::Normal).has_value()) << c.Why;
        const TThumbResult result = Get(thumbnailer, clip);
        EXPECT_EQ(result.Status, TThumbStatus::Ready) << c.Why;
        EXPECT_EQ(thumbnailer.Counters().Decodes, ++decodes) << c.Why;
        EXPECT_EQ(PngText(thumb, "Thumb::MTime"), std::to_string(MTimeOf(clip))) << c.Why;
        // ForeignPng wrote no Software text, so this shows that the file was replaced, even in the
        // case where the old time was already right.
        EXPECT_EQ(PngText(thumb, "Software"), "Lumbrel 9.9") << c.Why;
    }
}

TEST_F(ThumbnailerTest, TheFoldersItMakesAreTheOwnersOnlyWhateverTheUmask)
{
    // A umask that would leave the owner unable to write: the folders must still be 0700.
    const mode_t oldMask = ::umask(0277);
    {
        // The umask belongs to the whole process, pool threads included, so the thumbnailer lives
        // and ends in this block, before the old mask returns.
        TThumbnailer thumbnailer(FRoot, Version);
        EXPECT_EQ(Get(thumbnailer, Clip("a.mp4")).Status, TThumbStatus::Ready);
        // The failure makes the thumbnailer create the fail folders, as the Large request below
        // makes it create `large`.
        EXPECT_EQ(Get(thumbnailer, FTemp.Write("b.mp4", "no video")).Status, TThumbStatus::Failed);
        EXPECT_EQ(Get(thumbnailer, Clip("a.mp4.mp4"), TThumbSize::Large).Status,
                  TThumbStatus::Ready);
    }
    ::umask(oldMask);
    for (const std::string &folder :
         {FTemp.File("cache"), FRoot, FRoot + "/normal", FRoot + "/large", FRoot + "/fail",
          FRoot + "/fail/lumbrel-9.9"}) {
        // Asking mkdir for 0700 is not enough under this mask: 0700 & ~0277 is 0500, so the mode
        // has to be set apart from the umask.
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    }
}

TEST_F(ThumbnailerTest, TwentyRequestsAtOnceForOneFileShareOneDecode)
{
    const std::string clip = Clip("a.mp4");
    TThumbnailer thumbnailer(FRoot, Version);
    TAnswers answers;
    std::latch start(20);
    std::vector<std::thread> callers;
    for (int i = 0; i < 20; ++i)
        callers.emplace_back([&] {
            // Holds each thread until all 20 have arrived, so that their requests overlap as far
            // as possible.
            start.arrive_and_wait();
            thumbnailer.Request(clip, TThumbSize::Normal, answers.Callback());
        });
    for (std::thread &caller : callers)
        caller.join();
    // Joining the callers shows only that Request has returned; the answers may still be on their
    // way from the pool.
    ASSERT_TRUE(answers.WaitFor(20));
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(answers.At(i).Status, TThumbStatus::Ready);
        EXPECT_EQ(answers.At(i).PngPath, ThumbOf(clip, TThumbSize::Normal));
    }
    // A request that comes during the decode must join it, and one that comes later must find the
    // finished file, so the count is 1 however the threads interleave.
    EXPECT_EQ(thumbnailer.Counters().Decodes, 1u);
}

TEST_F(ThumbnailerTest, FramesAreMadeOnAPoolThreadOfLowPriority)
{
    const std::string clip = Clip("a.mp4");
    TThumbnailer thumbnailer(FRoot, Version);
    // Linux keeps a nice value for each thread, so the thread id is passed where a process id is
    // usual.
    const int callersNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // Neither start value is a possible reading: policies are not negative and nice values run
    // from -20 to 19.
    std::atomic<int> policy{-1}, nice{-100};
    TAnswers answers;
    // The readings are taken inside the callback because it runs on the pool thread, which is the
    // one to be measured.
    thumbnailer.Request(clip, TThumbSize::Normal, [&](const TThumbResult &result) {
        policy = sched_getscheduler(0);
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        // Passed on last, so both readings are stored by the time WaitFor returns.
        answers.Callback()(result);
    });
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.At(0).Status, TThumbStatus::Ready);
    EXPECT_NE(answers.ThreadOf(0), std::this_thread::get_id());
    EXPECT_EQ(policy.load(), SCHED_BATCH);
    // At least, not exactly: a run started at a higher nice value cannot lower it without
    // privilege.
    EXPECT_GE(nice.load(), TThumbnailer::WorkerNice);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), callersNice)
        << "the caller's thread keeps its priority";
}

#ifdef LUMBREL_SLOW_FS
/// A thumbnailer whose first decode is of a file that opens only when the test says.
class SlowFileTest : public ThumbnailerTest
{
protected:
    SlowFileTest()
        : FMount(LUMBREL_SLOW_FS, Clips().Dir.File("faded.mp4"), FTemp.File("mnt"),
                 FTemp.File("gate"))
    {
    }
    void SetUp() override
    {
        // Skipped in SetUp, which keeps the test's body from running without a mount.
        if (!FMount.Mounted())
            GTEST_SKIP() << "no FUSE here (/dev/fuse, fuse3) for a file that opens slowly";
    }
    /// Waits until the pool has begun `count` decodes.
    static bool WaitForDecodes(const TThumbnailer &thumbnailer, std::uint64_t count)
    {
        // Polls because a counter cannot be waited on. It goes up when a decode begins, so it
        // moves even while the slow file is still shut.
        const auto deadline = std::chrono::steady_clock::now() + HangGuard;
        while (thumbnailer.Counters().Decodes < count)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    // Creating the gate file is what counts, not its content. A test that passes calls this twice,
    // in its body and through TGateAtEnd, so repeating it must do no harm.
    void OpenGate() { FTemp.Write("gate", ""); }

    /// Opens the gate when the test's body ends, however it ends, so that no pool thread is
    /// left waiting on the slow file while its thumbnailer is destroyed.
    struct TGateAtEnd {
        SlowFileTest &Test;
        ~TGateAtEnd() { Test.OpenGate(); }
    };

    // As a member of the derived class it is destroyed before FTemp, which holds the mount point
    // and the gate.
    TSlowMount FMount;
};

TEST_F(SlowFileTest, ARequestWaitsForNoOtherFilesThumbnail)
{
    const std::string cached = Clip("cached.mp4"), other = Clip("other.mp4");
    TThumbnailer thumbnailer(FRoot, Version);
    ASSERT_EQ(Get(thumbnailer, cached).Status, TThumbStatus::Ready);

    TAnswers slow;
    // Declared after the thumbnailer and so destroyed before it: the gate is open by the time the
    // pool is joined.
    const TGateAtEnd gate{*this};
    thumbnailer.Request(FMount.File(), TThumbSize::Normal, slow.Callback());
    // Two, because the cached clip above was the first decode.
    ASSERT_TRUE(WaitForDecodes(thumbnailer, 2));
    // While one thread waits on the slow file, a cached one is answered at once and a new one
    // is made on the other thread.
    TAnswers fast;
    thumbnailer.Request(cached, TThumbSize::Normal, fast.Callback());
    ASSERT_EQ(fast.Count(), 1u);
    EXPECT_EQ(fast.At(0).Status, TThumbStatus::Ready);
    // This can succeed only if the default pool has a second thread, since the first is still held
    // by the slow file.
    EXPECT_EQ(Get(thumbnailer, other).Status, TThumbStatus::Ready);
    EXPECT_EQ(slow.Count(), 0u) << "the slow file opened before its gate";

    OpenGate();
    ASSERT_TRUE(slow.WaitFor(1));
    EXPECT_EQ(slow.At(0).Status, TThumbStatus::Ready) << slow.At(0).Reason;
}

TEST_F(SlowFileTest, TheQueueIsBoundedAndDestroyingTheThumbnailerCancelsIt)
{
    const std::string a = Clip("a.mp4"), b = Clip("b.mp4");
    TAnswers slow, waiting, refused;
    // One worker and one waiting place: the slow file takes the worker, `a` takes the place, and
    // `b` finds the queue full.
    auto thumbnailer = std::make_unique<TThumbnailer>(FRoot, Version, 1, 1);
    // Its place between thumbnailer and gate matters when the test ends early: the gate opens
    // first, then this thread is joined, and only then does the thumbnailer go.
    std::jthread destroyer;
    const TGateAtEnd gate{*this};
    thumbnailer->Request(FMount.File(), TThumbSize::Normal, slow.Callback());
    // The slow file must have left the queue for the worker, or it would still hold the only place
    // and `a` would be refused.
    ASSERT_TRUE(WaitForDecodes(*thumbnailer, 1));
    thumbnailer->Request(a, TThumbSize::Normal, waiting.Callback());
    // The same file and size joins the waiting one and takes no place of its own.
    thumbnailer->Request(a, TThumbSize::Normal, waiting.Callback());
    thumbnailer->Request(b, TThumbSize::Normal, refused.Callback());
    ASSERT_EQ(refused.Count(), 1u) << "a full queue answers at once";
    EXPECT_EQ(refused.At(0).Status, TThumbStatus::Busy);
    EXPECT_EQ(waiting.Count(), 0u);

    // Destroying answers the waiting requests first, then waits for the running decode.
    destroyer = std::jthread([&] { thumbnailer.reset(); });
    ASSERT_TRUE(waiting.WaitFor(2));
    EXPECT_EQ(waiting.At(0).Status, TThumbStatus::Cancelled);
    EXPECT_EQ(waiting.At(1).Status, TThumbStatus::Cancelled);
    EXPECT_EQ(slow.Count(), 0u);
    OpenGate();
    destroyer.join();
    // No wait is needed: the join above means the destructor has finished, and the last answer
    // must come before that.
    ASSERT_EQ(slow.Count(), 1u) << "the running decode answers before the pool is joined";
    EXPECT_EQ(slow.At(0).Status, TThumbStatus::Ready) << slow.At(0).Reason;
    // The cancelled request never reached a decode, so it left no thumbnail.
    EXPECT_FALSE(fs::exists(ThumbOf(a, TThumbSize::Normal)));
}
#endif

} // namespace
