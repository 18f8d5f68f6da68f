// One request's bookkeeping between the connection it came on and the code that answers it: whether its head was
// well formed, whether it carries a body and whether that body was read to its end, and whether the connection
// must close after the answer. A connection goes on to its next request only after a clean exchange; after any
// other the bytes on the wire can no longer be trusted to start a request.
//
// Threads: the HTTP library handles a request from its first byte to its answer on one thread, so each thread's
// current exchange is the request that thread is handling.
#pragma once

#include <cstddef>

namespace hy::devserver {

// The largest request body the server reads; a larger one is answered 413 before any of it is read.
inline constexpr std::size_t kMaxRequestBody = 1 << 20;

struct Exchange {
    bool routed = false;    // the head was read and well formed
    bool hasBody = false;   // it declared a body of at least one byte
    bool bodyRead = false;  // that body was read to its end
    bool close = false;     // close after the answer, whatever else holds

    bool keep_open() const { return routed && !close && (!hasBody || bodyRead); }
};

Exchange& current_exchange();

}  // namespace hy::devserver
