// The start-up gate of the HTTP server: answers made on the pool thread pass at once; the
// main-thread routines wait until Open and then run in arrival order, also those that arrive
// while the held ones run; one that throws is answered 500 and the rest still run.
#include "app/u_StartGate.h"
#include "web/u_HttpLater.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

/// A handler that answers /page on the pool thread and /cmd/<word> on the main thread, where
/// it logs the word ("throw" throws, "nested" hands `nested` a request of its own).
struct TFixture {
    std::vector<std::string> Log;
    std::function<void()> Nested;
    TStartGate Gate;
    THttpHandler Handler = Gate.Wrap([this](const THttpRequest &request, THttpResponse &response) {
        if (request.Path == "/page") {
            response.Body = "page";
            return;
        }
        const std::string word = request.Path.substr(5);
        response.MainThreadLater = [this, word](THttpLater later) {
            if (word == "throw")
                throw std::runtime_error("refused");
            Log.push_back(word);
            if (word == "nested" && Nested)
                Nested();
            later.Complete(PlainAnswer(200, word));
        };
    });

    /// Asks `path` and runs its main-thread routine, if any, as the hand-over would; the
    /// answer's shared state, to see whether and how it was answered.
    std::shared_ptr<THttpLater::TShared> Ask(const std::string &path)
    {
        THttpRequest request;
        request.Path = path;
        THttpResponse response;
        Handler(request, response);
        auto shared = std::make_shared<THttpLater::TShared>([] {});
        if (!response.MainThreadLater) {
            shared->Decide(response);
            return shared;
        }
        try {
            response.MainThreadLater(THttpLater(shared));
        } catch (const std::exception &e) {
            shared->Decide(PlainAnswer(500, e.what()));
        }
        return shared;
    }
};

TEST(StartGate, PoolAnswersPassAtOnceAndMainThreadRoutinesWaitForOpenThenRunInOrder)
{
    TFixture f;
    const auto page = f.Ask("/page");
    ASSERT_TRUE(page->Done());
    EXPECT_EQ(page->Take().Body, "page");

    const auto first = f.Ask("/cmd/first");
    const auto second = f.Ask("/cmd/second");
    EXPECT_FALSE(first->Done());
    EXPECT_FALSE(second->Done());
    EXPECT_TRUE(f.Log.empty());
    EXPECT_EQ(f.Gate.Waiting(), 2u);

    f.Gate.Open();
    EXPECT_EQ(f.Log, (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(first->Done() && second->Done());
    EXPECT_EQ(first->Take().Body, "first");
    EXPECT_EQ(second->Take().Body, "second");

    // Open from now on: at once.
    const auto third = f.Ask("/cmd/third");
    ASSERT_TRUE(third->Done());
    EXPECT_EQ(f.Log.back(), "third");
    f.Gate.Open();
    EXPECT_EQ(f.Log.size(), 3u) << "a second Open runs nothing again";
}

TEST(StartGate, OneArrivingWhileTheHeldRunQueuesBehindThemAndAThrowingOneIsAnswered500)
{
    TFixture f;
    std::shared_ptr<THttpLater::TShared> late;
    // As from a nested event loop inside a held routine.
    f.Nested = [&] { late = f.Ask("/cmd/late"); };
    const auto nested = f.Ask("/cmd/nested");
    const auto thrown = f.Ask("/cmd/throw");
    const auto last = f.Ask("/cmd/last");
    f.Gate.Open();
    EXPECT_EQ(f.Log, (std::vector<std::string>{"nested", "last", "late"}));
    ASSERT_TRUE(thrown->Done());
    const THttpResponse refused = thrown->Take();
    EXPECT_EQ(refused.Status, 500);
    EXPECT_EQ(refused.Body, "refused");
    ASSERT_TRUE(late && late->Done());
    EXPECT_TRUE(f.Gate.IsOpen());
}

} // namespace
