// GET /api/thumb/ over real HTTP against the real server, the real thumbnailer and clips made by
// ffmpeg: the PNG and its revalidation, the paths that try to leave the served folder, and a
// file that gives no frame.
#include "HttpClient.h"
#include "JsonAnswer.h"
#include "ServedParts.h"
#include "playback/MediaSupport.h"
#include "thumbs/u_Thumbnailer.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace
{

const std::string PngSignature = "\x89PNG\r\n\x1a\n";

/// The real thumbnailer, with every path it was asked for written down.
class TRecordingThumbs : public IThumbnails
{
public:
    explicit TRecordingThumbs(IThumbnails &real) : FReal(real) {}
    void Request(const std::string &path, TThumbSize size, TThumbCallback done) override
    {
        {
            std::lock_guard lock(FLock);
            FPaths.push_back(path);
        }
        FReal.Request(path, size, std::move(done));
    }
    std::vector<std::string> Paths() const
    {
        std::lock_guard lock(FLock);
        return FPaths;
    }

private:
    IThumbnails &FReal;
    mutable std::mutex FLock;
    std::vector<std::string> FPaths;
};

/// A served folder with a clip, a broken clip, a text file and the owner's link to a clip outside
/// it; the
/// thumbnail cache in the temporary folder; the server with the interface.
class TThumbSite : public TServedParts
{
public:
    TThumbSite()
    {
        std::filesystem::create_directories(FDir.File("videos/sub"));
        std::filesystem::create_directories(FDir.File("outside"));
        MakeClip(FDir.File("videos/clip.mp4"), 2);
        MakeClip(FDir.File("outside/secret.mp4"), 2);
        FDir.Write("videos/broken.mp4", "this is no video, only a text\n");
        FDir.Write("videos/notes.txt", "12345");
        std::filesystem::create_symlink(FDir.File("outside/secret.mp4"),
                                        FDir.File("videos/sub/link.mp4"));

        FSettings.ClearDirs();
        TVideoDirectory &videos = FSettings.AddDir();
        videos.Name = "Videos";
        videos.Dir = FDir.File("videos");

        FApi.SetThumbnails(&FRecording);
        FHandler.SetApi(&FApi);
        FServer.SetInvoker(&FInvoker);
        FServer.SetPort(0);
        FServer.Start();
    }
    ~TThumbSite() { FServer.Stop(); }

    /// One GET with extra header lines, while the main thread serves events.
    THttpReply Get(std::string_view path, const std::string &headers = {})
    {
        THttpReply reply;
        ServeEventsWhile([&] {
            reply = SendRaw(FServer.BoundPort(), "GET " + std::string(path) +
                                                     " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                     std::to_string(FServer.BoundPort()) + "\r\n" +
                                                     headers + "Connection: close\r\n\r\n");
        });
        return reply;
    }

    TThumbnailer FThumbs{FDir.File("cache/thumbnails"), "9.9"};
    TRecordingThumbs FRecording{FThumbs};
    TApiHandler FApi{FController, FPlayer, [this]() -> const TSettings & { return FSettings; },
                     nullptr};
    THttpServer FServer{FHandler.Handler()};
};

/// The width and height in a PNG's header chunk; zeros when `png` is no PNG.
std::pair<int, int> PngSize(const std::string &png)
{
    if (png.size() < 24 || png.compare(0, 8, PngSignature) != 0 || png.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    const auto at = [&](std::size_t i) {
        return static_cast<int>(static_cast<unsigned char>(png[i])) << 24 |
               static_cast<unsigned char>(png[i + 1]) << 16 |
               static_cast<unsigned char>(png[i + 2]) << 8 | static_cast<unsigned char>(png[i + 3]);
    };
    return {at(16), at(20)};
}

std::string ErrorOf(const THttpReply &reply)
{
    return ParsedAnswer(reply.Body).value("error").toString().toStdString();
}

TEST(ThumbRoute, ClipAnswersItsPngAndA304ForItsOwnTag)
{
    TThumbSite site;
    struct TSizeCase {
        std::string Query;
        int LongestSide;
    };
    for (const TSizeCase &c :
         std::vector<TSizeCase>{{"", 128}, {"?size=normal", 128}, {"?size=large", 256}}) {
        SCOPED_TRACE(c.Query);
        const THttpReply first = site.Get("/api/thumb/0/clip.mp4" + c.Query);
        ASSERT_EQ(first.Status, 200) << first.Body;
        EXPECT_EQ(first.Header("Content-Type"), "image/png");
        ASSERT_EQ(first.Body.compare(0, PngSignature.size(), PngSignature), 0);
        const auto [width, height] = PngSize(first.Body);
        EXPECT_EQ(std::max(width, height), c.LongestSide);
        const std::string etag = first.Header("ETag");
        EXPECT_FALSE(etag.empty());
        EXPECT_FALSE(first.Header("Last-Modified").empty());
        EXPECT_EQ(first.Header("Cache-Control").rfind("private, max-age=", 0), 0u);

        // The same thumbnail again, now from the cache: the same tag.
        const THttpReply again = site.Get("/api/thumb/0/clip.mp4" + c.Query);
        EXPECT_EQ(again.Status, 200);
        EXPECT_EQ(again.Header("ETag"), etag);
        EXPECT_EQ(again.Body, first.Body);

        struct TTagCase {
            std::string IfNoneMatch;
            int Status;
        };
        for (const TTagCase &t : std::vector<TTagCase>{{etag, 304},
                                                       {"W/" + etag, 304},
                                                       {"\"other\", " + etag, 304},
                                                       {"*", 304},
                                                       {"\"other\"", 200}}) {
            SCOPED_TRACE(t.IfNoneMatch);
            const THttpReply reply = site.Get("/api/thumb/0/clip.mp4" + c.Query,
                                              "If-None-Match: " + t.IfNoneMatch + "\r\n");
            EXPECT_EQ(reply.Status, t.Status);
            EXPECT_EQ(reply.Header("ETag"), etag);
            EXPECT_EQ(reply.Body.empty(), t.Status == 304);
        }
    }
    // The normal and the large thumbnail were each made once, and the rest came from the cache.
    EXPECT_EQ(site.FThumbs.Counters().Decodes, 2u);
    for (const std::string &path : site.FRecording.Paths())
        EXPECT_EQ(path, site.FDir.File("videos/clip.mp4"));
}

TEST(ThumbRoute, PathsThatLeaveTheFolderOrNameNoVideoAreRefusedUnasked)
{
    TThumbSite site;
    const std::vector<std::string> paths = {
        "/api/thumb/0/../outside/secret.mp4",
        "/api/thumb/0/%2e%2e/outside/secret.mp4",
        "/api/thumb/0/%2E%2E%2Foutside%2Fsecret.mp4",
        "/api/thumb/0/..%2foutside/secret.mp4",
        "/api/thumb/0/%252e%252e/outside/secret.mp4",
        "/api/thumb/0/....//outside/secret.mp4",
        "/api/thumb/0/sub/..\\..\\outside\\secret.mp4",
        "/api/thumb/0/sub%5c..%5c..%5coutside%5csecret.mp4",
        "/api/thumb/0//etc/passwd",
        "/api/thumb/0/%2fetc%2fpasswd",
        "/api/thumb//etc/passwd",
        "/api/thumb/0/clip.mp4%00.txt",
        "/api/thumb/0/%00",
        "/api/thumb/1/clip.mp4",
        "/api/thumb/99999999999/clip.mp4",
        "/api/thumb/-1/clip.mp4",
        "/api/thumb/0/notes.txt",
        "/api/thumb/0/sub/",
        "/api/thumb/0/",
        "/api/thumb/0/clip.mp4?size=huge",
    };
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const THttpReply reply = site.Get(path);
        EXPECT_GE(reply.Status, 400);
        EXPECT_LT(reply.Status, 500);
        EXPECT_EQ(reply.Header("Content-Type"), "application/json");
        EXPECT_FALSE(ErrorOf(reply).empty()) << reply.Body;
        EXPECT_EQ(reply.Body.find(site.FDir.Path().string()), std::string::npos);
    }
    EXPECT_EQ(site.FRecording.Paths(), std::vector<std::string>{});

    // A marker after them: the clip is asked for, and it is the only file ever asked for.
    EXPECT_EQ(site.Get("/api/thumb/0/clip.mp4").Status, 200);
    EXPECT_EQ(site.FRecording.Paths(), std::vector<std::string>{site.FDir.File("videos/clip.mp4")});

    // A link the owner put in the served folder is followed, as the listing follows it.
    EXPECT_EQ(site.Get("/api/thumb/0/sub/link.mp4").Status, 200);
    EXPECT_EQ(site.FRecording.Paths(),
              (std::vector<std::string>{site.FDir.File("videos/clip.mp4"),
                                        site.FDir.File("videos/sub/link.mp4")}));
}

TEST(ThumbRoute, FileThatGivesNoFrameIsNotFound)
{
    TThumbSite site;
    // The first answer waits for the decode, the second comes from the noted failure.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const THttpReply reply = site.Get("/api/thumb/0/broken.mp4");
        EXPECT_EQ(reply.Status, 404);
        EXPECT_EQ(reply.Header("Content-Type"), "application/json");
        EXPECT_FALSE(ErrorOf(reply).empty()) << reply.Body;
    }
    EXPECT_EQ(site.FThumbs.Counters().Decodes, 1u);
    EXPECT_EQ(site.FThumbs.Counters().FailuresNoted, 1u);
}

} // namespace
