// Small network helpers for the back end's tests.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <string>

namespace hy::app::test {

// A loopback address on which nothing listens (a port bound and released at once): connections are refused.
std::string refused_address();

}  // namespace hy::app::test
