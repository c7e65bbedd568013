// Randomised exponential back-off between connection attempts.
#pragma once

#include <chrono>
#include <cstdint>

namespace zelk::client {

// One second doubled per attempt up to cap, times a factor uniform in [0.8, 1.2).
// u is a uniform fraction in [0, 1); without it one is drawn.
std::chrono::nanoseconds Backoff(int attempt, std::chrono::nanoseconds cap);
std::chrono::nanoseconds Backoff(int attempt, std::chrono::nanoseconds cap, double u);

// The cap for the next wait: initial_max (5 minutes when zero), lowered to 15
// seconds while a session or a help request is held, so the user is not kept waiting.
std::chrono::nanoseconds backoffCap(std::chrono::nanoseconds initial_max, bool session_or_request);

}  // namespace zelk::client
