// The once-only answer of a command call.
#include "hy/shell/shell.hpp"

namespace hy::shell {

// A pending reply that is being overwritten is rejected first, so its caller still gets an answer.
Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (sink_) answer(false, std::string(kUnansweredText));
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (sink_) answer(false, std::string(kUnansweredText));
}

// Clearing sink_ before the call makes any later or nested answer a no-op.
void Reply::answer(bool ok, std::string body) {
    if (!sink_) return;
    auto sink = std::exchange(sink_, nullptr);
    sink(ok, std::move(body));
}

}  // namespace hy::shell
