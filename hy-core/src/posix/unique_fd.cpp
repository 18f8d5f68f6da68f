/*
 * Owns one descriptor: it is closed on destruction or when another is move-assigned over it, and a
 * negative value means none is owned.
 */
#include "hy/core/util/unique_fd.hpp"

#include <unistd.h>

namespace hy::core {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace hy::core
