// Answer bodies being sent, shared by content: slow readers of one page share one copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

using TSharedBody = std::shared_ptr<const std::string>;

class TBodyPool
{
public:
    /// Bodies smaller than this are not worth the look-up: each gets a copy of its own.
    static constexpr std::size_t MinShared = 16 * 1024;

    /// Any thread. The body being sent with this content, or `body` itself when none is.
    [[nodiscard]] static TSharedBody Share(std::string body);
};
