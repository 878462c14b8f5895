// GET /api/search and the status's index progress over real HTTP, against the real server, the
// request handler and a real index of a fixture tree in a temporary folder.
#include "HttpClient.h"
#include "JsonAnswer.h"
#include "QtSupport.h"
#include "ServedParts.h"
#include "search/SearchSupport.h"
#include "search/u_LibraryIndex.h"
#include "web/u_ApiHandler.h"
#include "web/u_HttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace
{

/// The search tree served as it would be: the index given the served folders once the server
/// runs, as the program's server control does at every start.
class TSearchSite : public TServedParts
{
public:
    // The database goes into the base class's temporary folder, which exists before the members
    // are built. A test may name another file, for example one that cannot be opened.
    explicit TSearchSite(const std::string &dbFile = {})
        : FIndex({dbFile.empty() ? FDir.File("library.sqlite3") : dbFile})
    {
        FSettings.ClearDirs();
        // The request handler reads FSettings while the index gets a snapshot of it, so both start
        // with the tree's folders in the same order. The "dir" of a result is a position in that
        // order.
        for (int i = 0; i < FTree.Settings.DirCount(); ++i)
            FSettings.AddDir() = FTree.Settings.Dirs(i);
        FApi.SetSearch(&FIndex);
        FHandler.SetApi(&FApi);
        FServer.SetInvoker(&FInvoker);
        // Port 0 lets the system choose a free port; BoundPort() tells which one after the start.
        FServer.SetPort(0);
        FServer.Start();
        FIndex.Serve(FSettings.ListingSnapshot());
    }
    // The server stops before the members are destroyed, because its requests use the handler and
    // the index.
    ~TSearchSite() { FServer.Stop(); }

    THttpReply Get(const std::string &path)
    {
        THttpReply reply;
        // The request blocks until the answer is there, so events must be served meanwhile for the
        // calls that the server hands over through the invoker.
        ServeEventsWhile([&] {
            reply = SendRaw(FServer.BoundPort(),
                            "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        });
        return reply;
    }
    QJsonObject Json(const std::string &path) { return Object(Get(path)); }
    static QJsonObject Object(const THttpReply &reply) { return ParsedAnswer(reply.Body); }
    /// "<dir>/<path>" of each result.
    std::vector<std::string> Found(const std::string &query)
    {
        // A refused request has no "results" and also gives an empty list here, so a test that
        // must tell a refusal from no match checks the status as well.
        std::vector<std::string> found;
        for (const QJsonValue &result : Json("/api/search?q=" + query)["results"].toArray())
            found.push_back(std::to_string(result["dir"].toInt()) + "/" +
                            result["path"].toString().toStdString());
        return found;
    }

    // Declared before the index, so the folders the index reads are deleted only after it is gone.
    TSearchTree FTree;
    TLibraryIndex FIndex;
    // The lambda hands out FSettings itself and not a copy, so a test's change to the folders
    // counts from the next request on.
    TApiHandler FApi{FController, FPlayer, [this]() -> const TSettings & { return FSettings; },
                     nullptr};
    THttpServer FServer{FHandler.Handler()};
};

TEST(SearchRoute, AnswersFromTheIndexAndShowsItsProgress)
{
    TSearchSite site;
    // Indexing runs on while requests are answered, so the test asks until the status shows it
    // done. Comparing whole objects also fails on any additional member.
    ASSERT_TRUE(WaitFor([&] {
        return site.Json("/api/status")["index"].toObject() ==
               QJsonObject{{"files", static_cast<qint64>(TSearchTree::ListedFiles)},
                           {"done", true}};
    }));
    // "%C3%89te" is "Éte" in UTF-8. It must find "Été", so accents do not matter to the match, yet
    // the answer repeats the query as it was typed.
    const THttpReply reply = site.Get("/api/search?q=%C3%89te");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "application/json");
    const QJsonObject answer = TSearchSite::Object(reply);
    EXPECT_EQ(answer["query"].toString(), QStringLiteral("Éte"));
    EXPECT_EQ(answer["results"].toArray(),
              (QJsonArray{QJsonObject{{"dir", 0},
                                      {"path", QStringLiteral("Été à Paris.mkv")},
                                      {"name", QStringLiteral("Été à Paris.mkv")},
                                      {"title", QStringLiteral("Été à Paris")},
                                      {"folder", false},
                                      {"dirName", "Videos"}}}));
    EXPECT_EQ(
        answer["index"].toObject(),
        (QJsonObject{{"files", static_cast<qint64>(TSearchTree::ListedFiles)}, {"done", true}}));
    // A folder is a result too, marked by "folder" and by the slash at the end of its path.
    const QJsonObject memos =
        site.Json("/api/search?q=memos")["results"].toArray().at(0).toObject();
    EXPECT_EQ(memos["path"].toString(), "Office Memos/");
    EXPECT_EQ(memos["folder"].toBool(), true);
    EXPECT_EQ(site.Json("/api/search?q=office&limit=2")["results"].toArray().size(), 2);
}

TEST(SearchRoute, BadArgumentsAreRefusedAndPathsAreOnlyText)
{
    TSearchSite site;
    ASSERT_TRUE(WaitFor([&] { return site.FIndex.Progress().Done; }));
    const std::string longest(200, 'x');
    // The query may have 1 to 200 characters and the limit may be 1 to 500, with both ends tested
    // from either side. Parent paths in the query answer 200, since they are only words to look
    // for.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/api/search", 400},
        {"/api/search?q=", 400},
        {"/api/search?q=" + longest + "y", 400},
        {"/api/search?q=" + longest, 200},
        {"/api/search?q=office&limit=0", 400},
        {"/api/search?q=office&limit=501", 400},
        {"/api/search?q=office&limit=500", 200},
        {"/api/search?q=office&limit=x", 400},
        {"/api/search/more?q=office", 404},
        {"/api/search?q=..%2F..%2Fetc%2Fpasswd", 200},
        {"/api/search?q=%2e%2e", 200},
    };
    for (const auto &[path, status] : cases) {
        const THttpReply reply = site.Get(path);
        EXPECT_EQ(reply.Status, status) << path;
        if (status != 200) {
            EXPECT_TRUE(TSearchSite::Object(reply).contains("error")) << path;
        }
    }
    // A 200 does not yet show that nothing was found, so the results are looked at too.
    EXPECT_EQ(site.Found("..%2F..%2Fetc%2Fpasswd"), std::vector<std::string>{});
    EXPECT_EQ(site.Found("..%2F"), std::vector<std::string>{});
}

// The settings now in force decide: a folder no longer served (or served under another index)
// gives nothing, even before the index hears of the change.
TEST(SearchRoute, FoldersNoLongerServedGiveNothing)
{
    TSearchSite site;
    ASSERT_TRUE(WaitFor([&] { return site.FIndex.Progress().Done; }));
    ASSERT_EQ(site.Found("flat"), std::vector<std::string>{"1/Flat Office.mkv"});
    // Only the settings change and Serve() is not called again, so the index still holds the files
    // of the old folder. They must drop out because folder 1 now has another path.
    site.FSettings.Dirs(1).Dir = site.FTree.Dir.File("videos/sub");
    EXPECT_EQ(site.Found("flat"), std::vector<std::string>{});
    // With the old path back the file is found at once, which shows that its entry was filtered
    // from the answer and not removed.
    site.FSettings.Dirs(1).Dir = site.FTree.Dir.File("flat");
    EXPECT_EQ(site.Found("flat"), std::vector<std::string>{"1/Flat Office.mkv"});
    // Without descending, a subfolder is no longer a result itself, nor is what lies in it.
    site.FSettings.Dirs(0).Descend = false;
    EXPECT_EQ(site.Found("party"), std::vector<std::string>{});
    EXPECT_EQ(site.Found("memos"), std::vector<std::string>{});
    site.FSettings.ClearDirs();
    EXPECT_EQ(site.Found("office"), std::vector<std::string>{});
}

TEST(SearchRoute, WithoutAnIndexSearchAnswers503)
{
    TTempDir dir;
    // A regular file stands where the database's folder should be, so the database cannot be
    // created and the index never gets ready. Waiting for Done here would run into the timeout.
    dir.Write("a-file", "x");
    TSearchSite site(dir.File("a-file/library.sqlite3"));
    const THttpReply reply = site.Get("/api/search?q=office");
    EXPECT_EQ(reply.Status, 503);
    EXPECT_EQ(TSearchSite::Object(reply)["error"].toString(), "Search is not available now");
    EXPECT_EQ(site.Json("/api/status")["index"].toObject(),
              (QJsonObject{{"files", 0}, {"done", false}}));
}

} // namespace
