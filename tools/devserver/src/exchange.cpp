/*
 * Each thread has its own Exchange, kept for the thread's lifetime.
 */
#include "exchange.hpp"

namespace hy::devserver {

Exchange& current_exchange() {
    thread_local Exchange exchange;
    return exchange;
}

}  // namespace hy::devserver
