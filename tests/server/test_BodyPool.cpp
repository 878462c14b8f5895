// The shared-body pool: equal large bodies being sent share one copy, small ones never do, and a
// body no longer sent is not kept.
#include "web/u_BodyPool.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

TEST(BodyPool, EqualLargeBodiesShareOneCopyWhileOneIsBeingSent)
{
    const std::string page(TBodyPool::MinShared, 'p');
    const TSharedBody first = TBodyPool::Share(page);
    const TSharedBody second = TBodyPool::Share(page);
    EXPECT_EQ(*first, page);
    EXPECT_EQ(first.get(), second.get());
    // Another content of the same size is its own.
    const TSharedBody other = TBodyPool::Share(std::string(TBodyPool::MinShared, 'q'));
    EXPECT_NE(other.get(), first.get());
    EXPECT_EQ(*other, std::string(TBodyPool::MinShared, 'q'));
}

TEST(BodyPool, SmallBodiesAreNeverShared)
{
    const std::string page(TBodyPool::MinShared - 1, 's');
    const TSharedBody first = TBodyPool::Share(page);
    const TSharedBody second = TBodyPool::Share(page);
    EXPECT_EQ(*first, page);
    EXPECT_EQ(*second, page);
    EXPECT_NE(first.get(), second.get());
}

TEST(BodyPool, ABodyNoLongerSentIsNotKept)
{
    const std::string page(TBodyPool::MinShared, 'g');
    std::weak_ptr<const std::string> gone = TBodyPool::Share(page);
    EXPECT_TRUE(gone.expired());
    const TSharedBody again = TBodyPool::Share(page);
    EXPECT_EQ(*again, page);
}

} // namespace
