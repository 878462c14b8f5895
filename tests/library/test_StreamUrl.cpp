// The rule for links handed to the player, on text alone: which are taken and why others are
// not, the title a link plays under, and which links name media themselves.
#include "base/u_StreamUrl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

TEST(StreamUrl, TakenLinks)
{
    for (const std::string link :
         {"http://example.com/a.mp4", "https://example.com/watch?v=abc&t=1#x",
          "HTTPS://Example.COM/", "hTTp://127.0.0.1:8080/live.m3u8", "rtsp://camera.local/stream",
          "rtmp://example.com/live/key", "rtmps://example.com:443/app", "http://[::1]:80/x",
          "https://user:pass@example.com/v", "https://example.com/a b.mp4",
          "https://example.com/caf\u00e9.mp4"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(StreamUrlRefusal(link), "");
        EXPECT_TRUE(IsStreamUrl(link));
    }
    EXPECT_TRUE(IsStreamUrl("https://e.com/" + std::string(MaxStreamUrl - 14, 'a')));
}

TEST(StreamUrl, RefusedLinks)
{
    const std::vector<std::string> refused = {
        "",
        "file:///etc/passwd",
        "FILE:///etc/passwd",
        "File://localhost/etc/passwd",
        "/home/me/video.mp4",
        "./video.mp4",
        "../video.mp4",
        "video.mp4",
        "~/video.mp4",
        "~me/video.mp4",
        "-http://example.com/",
        "--ytdl-raw-options=exec=x",
        "--script=/tmp/x.lua",
        "av://lavfi:testsrc",
        "lavfi://testsrc",
        "memory://data",
        "edl://a.mp4,0,10",
        "ytdl://example.com/x",
        "data:text/plain,x",
        "javascript:alert(1)",
        "ftp://example.com/a.mp4",
        "smb://host/share/a.mp4",
        "dvd://1",
        "http:example.com/a.mp4",
        "http:/example.com/a.mp4",
        "http://",
        "http:///etc/passwd",
        "http://:80/a",
        "http://user@/a",
        "1http://example.com/",
        "://example.com/",
        "http://example.com/a\nb",
        "http://example.com/a\r\nLoad: x",
        "http://example.com/a\tb",
        std::string("http://example.com/a\0b", 22),
        "http://example.com/a\x7f",
        "http://example.com/a\x1b[31m",
        "http://example.com/a\xc2\x85",
        "http://exa\\mple.com/",
        "https://e.com/" + std::string(MaxStreamUrl - 13, 'a'),
    };
    for (const std::string &link : refused) {
        SCOPED_TRACE(link.substr(0, 60));
        EXPECT_NE(StreamUrlRefusal(link), "");
        EXPECT_FALSE(IsStreamUrl(link));
    }
}

TEST(StreamUrl, ARefusalSaysWhy)
{
    EXPECT_EQ(StreamUrlRefusal("ftp://example.com/a.mp4"),
              "Only http, https, rtsp, rtmp and rtmps links are played, not ftp:");
    EXPECT_EQ(StreamUrlRefusal("FILE:///etc/passwd"),
              "Only http, https, rtsp, rtmp and rtmps links are played, not file:");
    EXPECT_EQ(StreamUrlRefusal("http://e.com/\x01"), "A link has no control characters");
    EXPECT_EQ(StreamUrlRefusal("https://e.com/" + std::string(MaxStreamUrl, 'a')),
              "A link is at most 8 KiB long");
}

TEST(StreamUrl, TitleIsTheAddressWithoutQueryAndFragment)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://example.com/watch?v=abc#t=10", "https://example.com/watch"},
        {"https://example.com/a/b.mp4#frag?no", "https://example.com/a/b.mp4"},
        {"rtsp://camera.local/stream", "rtsp://camera.local/stream"},
        {"http://example.com?x=1", "http://example.com"},
    };
    for (const auto &[link, title] : cases)
        EXPECT_EQ(StreamAddressTitle(link), title) << link;
}

TEST(StreamUrl, MediaAddressesAreToldFromPages)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.com/a/clip.mp4", true},
        {"https://example.com/a/clip.MKV?token=1", true},
        {"https://example.com/live/index.m3u8", true},
        {"https://example.com/manifest.mpd#x", true},
        {"rtsp://camera.local/stream", true},
        {"rtmp://example.com/live/key", true},
        {"https://example.com/watch?v=abc.mp4", false},
        {"https://example.com/watch", false},
        {"https://example.com/", false},
        {"https://example.com", false},
        {"https://example.mp4/", false},
        {"https://example.com/v.mp4/page", false},
        {"https://example.com/page.html", false},
    };
    for (const auto &[link, media] : cases)
        EXPECT_EQ(LooksLikeMediaAddress(link), media) << link;
}

} // namespace
