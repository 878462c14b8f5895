// How long a test waits for an event before it calls the wait hung: long enough that only a hang
// reaches it, on a machine busy with other work and under the sanitizers' slow-down. Every wait
// ends as soon as its event comes, so the figure costs nothing when all is well.
#pragma once

#include <chrono>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::milliseconds HangGuard = std::chrono::seconds(180);
#else
inline constexpr std::chrono::milliseconds HangGuard = std::chrono::seconds(60);
#endif

/// HangGuard in whole milliseconds, for APIs that take an int.
inline constexpr int HangGuardMs = static_cast<int>(HangGuard.count());
