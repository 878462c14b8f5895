// The shared-body pool; see u_BodyPool.h.
#include "web/u_BodyPool.h"

#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{

// Keeps weak references to large bodies, bucketed by content hash, so that equal bodies in use at
// once are one string. The pool owns none of them: a body is freed with its last TSharedBody, and
// Share clears the dead entries.
struct TPool {
    std::mutex Lock;
    std::unordered_map<std::size_t, std::vector<std::weak_ptr<const std::string>>> Bodies;
    std::size_t Inserts = 0;
};

} // namespace

TSharedBody TBodyPool::Share(std::string body)
{
    if (body.size() < MinShared)
        return std::make_shared<const std::string>(std::move(body));
    static TPool pool;
    const std::size_t key = std::hash<std::string_view>()(body);
    std::lock_guard lock(pool.Lock);
    auto &bucket = pool.Bodies[key];
    std::erase_if(bucket, [](const std::weak_ptr<const std::string> &w) { return w.expired(); });
    // Equal hashes do not prove equal content, so the strings are compared; lock() keeps the body
    // alive meanwhile.
    for (const auto &weak : bucket)
        if (TSharedBody shared = weak.lock(); shared && *shared == body)
            return shared;
    TSharedBody made = std::make_shared<const std::string>(std::move(body));
    bucket.push_back(made);
    // Buckets of bodies that are gone are dropped now and then, so the table stays small.
    if (++pool.Inserts % 256 == 0) {
        // The bucket just filled survives the sweep, as `made` still holds its body.
        for (auto entry = pool.Bodies.begin(); entry != pool.Bodies.end();) {
            std::erase_if(entry->second, [](const auto &w) { return w.expired(); });
            entry = entry->second.empty() ? pool.Bodies.erase(entry) : std::next(entry);
        }
    }
    return made;
}
