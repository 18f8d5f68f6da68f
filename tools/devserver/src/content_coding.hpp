// Reading a request's Accept-Encoding: whether a content coding may be sent. A listed coding with a weight of 0
// may not; "*" stands for every coding the list does not name; without the header nothing but the plain bytes
// is sent (what a client that never asked can surely read).
//
// Threads: pure functions; any thread.
#pragma once

#include <string_view>

namespace hy::devserver {

// True when `accept` (the header's value, empty when absent) allows `coding` (a lower-case token, e.g. "zstd").
bool accepts_coding(std::string_view accept, std::string_view coding);

}  // namespace hy::devserver
