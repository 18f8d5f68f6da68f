// A hand-driven HTTP peer on a real socket: it sends exactly the bytes a test gives, as slowly as the test likes,
// and reads the answers the server sends back, so tests can be the hostile or careless clients that a library
// client never is.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hy/core/util/ascii.hpp"
#include "hy/core/util/unique_fd.hpp"

namespace hy::devserver::test {

struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class RawPeer {
public:
    explicit RawPeer(const std::string& base_url) {
        const int port = std::stoi(base_url.substr(base_url.rfind(':') + 1));
        fd_ = hy::core::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    RawPeer(RawPeer&&) noexcept = default;
    RawPeer& operator=(RawPeer&&) = delete;

    bool connected() const { return connected_; }

    // False once the server has closed its side for good (the send fails).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // True when the server has ended the connection by now; reads and keeps what arrived.
    bool closed_now() {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }

    // Reads for at most `within`: true when the server ended the connection (end of stream or reset) meanwhile.
    bool closed_within(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{fd_.get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (got <= 0) return true;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Reads until what has arrived satisfies `enough`, the server ends the connection, or `within` has passed;
    // answers everything received so far.
    const std::string& read_until(const std::function<bool(const std::string&)>& enough,
                                  std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (!enough(received_)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{fd_.get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(got));
        }
        return received_;
    }

    // The next complete answer (head and Content-Length body), waiting at most `within`; none when it did not
    // come whole in time or the connection ended first.
    std::optional<RawAnswer> answer(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (true) {
            if (auto whole = take_answer()) return whole;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{fd_.get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (got <= 0) return take_answer();
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    std::optional<RawAnswer> take_answer() {
        const auto head_end = received_.find("\r\n\r\n");
        if (head_end == std::string::npos) return std::nullopt;
        RawAnswer out;
        const std::string head = received_.substr(0, head_end);
        out.status = std::stoi(head.substr(head.find(' ') + 1, 3));
        for (std::size_t line = head.find("\r\n"); line != std::string::npos;) {
            const std::size_t next = head.find("\r\n", line + 2);
            const std::string text =
                head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            const auto colon = text.find(':');
            if (colon != std::string::npos) {
                out.headers[hy::core::lowercase_ascii(text.substr(0, colon))] =
                    text.substr(text.find_first_not_of(' ', colon + 1));
            }
            line = next;
        }
        const std::size_t length = out.headers.count("content-length") ? std::stoul(out.headers["content-length"]) : 0;
        if (received_.size() < head_end + 4 + length) return std::nullopt;
        out.body = received_.substr(head_end + 4, length);
        received_.erase(0, head_end + 4 + length);
        return out;
    }

    hy::core::UniqueFd fd_;
    bool connected_ = false;
    std::string received_;
};

}  // namespace hy::devserver::test
