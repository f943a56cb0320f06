// Bounded retries for measurements of time on a machine that may be busy.
// A measurement that a loaded machine can spoil (a thread left unscheduled
// for a few hundred milliseconds) is taken again, a few times at most; the
// goal is the same for every attempt. Header only: the frames tests use it
// without the rest of the host's support library.
#pragma once

#include <cstdio>
#include <string>

namespace timing {

constexpr int attempts = 3;

// Calls `measure` (no arguments, returns std::string) until it returns an
// empty string, at most `attempts` times, and prints each miss. Returns the
// last attempt's problem: empty when one attempt met the goal.
template <typename Measure>
std::string within_attempts(const char* what, Measure measure) {
    std::string problem;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        problem = measure();
        if (problem.empty()) return problem;
        std::printf("%s: attempt %d of %d missed: %s\n", what, attempt, attempts, problem.c_str());
        std::fflush(stdout);
    }
    return problem;
}

} // namespace timing
