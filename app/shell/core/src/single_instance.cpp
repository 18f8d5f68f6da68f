/*
 * Keeps one running launcher per identifier on Linux. A start either takes an exclusive flock on a
 * lock file beside a Unix socket, becoming the instance that listens there, or sends its argv and
 * cwd as JSON to the holder, which answers "ok" once it took them. The socket's folder must belong
 * to this user and be closed to others, and both sides accept only peers with the same user id.
 * After start, InstanceListener's reader thread polls the listener, the open senders and a wake
 * pipe. It passes each decoded message to the callback, or keeps it until one is set, and stops
 * when the destructor writes to the pipe.
 */
#include "hy/shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "hy/context/folders.hpp"
#include "hy/core/file_system.hpp"
#include "hy/core/util/unique_fd.hpp"

namespace hy::shell {

namespace fs = std::filesystem;
using hy::core::UniqueFd;
using Clock = hy::core::Clock;

namespace {

// A sender whose message grows past this is dropped without an answer, so it never hears "ok".
constexpr std::size_t kMaxMessage = 1 << 20;
// Senders read side by side; more than this wait in the socket's backlog until one is done.
constexpr std::size_t kMaxSenders = 32;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// The whole reply a sender waits for; any other reply, including a longer one, counts as not
// taken.
constexpr std::string_view kTaken = "ok";

std::string os_text(std::string_view what, const fs::path& path, int error = errno) {
    return std::string(what) + " " + path.string() + ": " + hy::core::IoFailure::os(error).text;
}

// Only permission bits are kept; e.g. mode 040755 prints as "0755".
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A socket file's address. A path too long for an address (a long home folder) is reached through a descriptor of
// its folder, as /proc/self/fd/{descriptor}/{name}; the address keeps that descriptor open.
class SocketAddress {
public:
    static std::expected<SocketAddress, std::string> of(const fs::path& path) {
        SocketAddress at;
        at.address_.sun_family = AF_UNIX;
        std::string text = path.native();
        // The name must fit with a terminating zero, hence >=; address_ starts zeroed, so the copy
        // below still ends in one.
        if (text.size() >= sizeof at.address_.sun_path) {
            // O_PATH opens the folder only as a handle for the /proc name, which stays valid while
            // folder_ is open.
            at.folder_ = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.folder_.get() < 0) return std::unexpected(os_text("Could not open", path.parent_path()));
            text = "/proc/self/fd/" + std::to_string(at.folder_.get()) + "/" + path.filename().string();
            if (text.size() >= sizeof at.address_.sun_path)
                return std::unexpected("The single-instance socket's name is too long: " + path.string());
        }
        std::memcpy(at.address_.sun_path, text.data(), text.size());
        return at;
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    // The full structure size is passed; the zero bytes after the name end it.
    socklen_t size() const { return sizeof address_; }

private:
    sockaddr_un address_{};
    UniqueFd folder_;
};

int milliseconds_until(Clock::time_point deadline, Clock& clock) {
    // Rounding up makes a deadline 0.2 ms away wait 1 ms rather than spin with 0; a passed
    // deadline gives 0 and the cap is one minute.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

bool same_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The user id is the one the kernel recorded for the peer, not anything the peer sends.
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// A stale socket file (its instance ended without removing it) is replaced: holding the lock proves that nobody
// listens on it any more.
std::expected<UniqueFd, std::string> listen_at(const fs::path& path) {
    // Only a missing file is expected here; any other unlink failure stops the claim.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_text("Could not replace", path));
    // Non-blocking, so the accept loop ends on EAGAIN instead of waiting.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return std::unexpected(os_text("Could not create a socket for", path));
    auto address = SocketAddress::of(path);
    if (!address) return std::unexpected(address.error());
    if (::bind(listener.get(), address->get(), address->size()) != 0)
        return std::unexpected(os_text("Could not create", path));
    // chmod after bind closes the socket to other users whatever the umask left.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 64) != 0)
        return std::unexpected(os_text("Could not listen on", path));
    return listener;
}

// One attempt to give the message to the lock's holder: true once it answered that it took it, false when it
// cannot take it now (not listening yet or any more, or silent until the deadline).
std::expected<bool, ClaimError> hand_over(const fs::path& path, std::string_view bytes, Clock::time_point deadline,
                                          Clock& clock) {
    UniqueFd sender(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sender.get() < 0) return std::unexpected(ClaimError{false, os_text("Could not create a socket for", path)});
    auto address = SocketAddress::of(path);
    if (!address) return std::unexpected(ClaimError{false, address.error()});
    if (::connect(sender.get(), address->get(), address->size()) != 0) {
        // Not yet bound, a socket file left by an instance that ended, or a backlog that is full.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR) return false;
        return std::unexpected(ClaimError{false, os_text("Could not connect to", path)});
    }
    // The message may carry secrets from the command line: it goes to no one but this user's own instance.
    if (!same_user(sender.get()))
        return std::unexpected(ClaimError{false, "The single-instance socket " + path.string() +
                                                     " belongs to another user; nothing was sent to it."});

    while (!bytes.empty()) {
        pollfd ready{sender.get(), POLLOUT, 0};
        // Every wait is bounded by the overall deadline; a timeout or a poll failure ends this
        // attempt as not taken.
        if (::poll(&ready, 1, milliseconds_until(deadline, clock)) <= 0) return false;
        const ssize_t sent = ::send(sender.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(sender.get(), SHUT_WR);
    std::string answer;
    for (;;) {
        pollfd ready{sender.get(), POLLIN, 0};
        if (::poll(&ready, 1, milliseconds_until(deadline, clock)) <= 0) return false;
        char buffer[16];
        const ssize_t got = ::recv(sender.get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // At end of stream the message counts as taken only if exactly "ok" arrived; "o" or
        // nothing gives false.
        if (got <= 0) return answer == kTaken;
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() > kTaken.size()) return false;
    }
}

// One accepted connection: its descriptor, the bytes read so far, and when it is dropped if still
// unfinished.
struct Sender {
    UniqueFd fd;
    std::string bytes;
    Clock::time_point deadline;
};

// Reads what arrived; true when the sender is done with (its message delivered, or dropped).
bool read_sender(Sender& sender, const std::function<void(SecondStart)>& deliver) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(sender.fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN means nothing more for now and keeps the sender; any other error drops it.
        if (got < 0) return errno != EAGAIN;
        // A message is decoded only once the sender closed its side; one that does not decode is
        // dropped with no answer.
        if (got == 0) {
            if (auto message = decode_second_start(sender.bytes)) {
                deliver(std::move(*message));
                ::send(sender.fd.get(), kTaken.data(), kTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            return true;
        }
        sender.bytes.append(buffer, static_cast<std::size_t>(got));
        if (sender.bytes.size() > kMaxMessage) return true;
    }
}

// Runs on the reader thread until the wake pipe becomes readable, giving every sender `limit` from
// its accept to finish.
void read_second_starts(int listener, int wake, std::chrono::milliseconds limit, Clock& clock,
                        const std::function<void(SecondStart)>& deliver) {
    std::vector<Sender> senders;
    for (;;) {
        // The poll set is rebuilt each round: the wake pipe first, the listener only while below
        // kMaxSenders, then the senders from index `first` on.
        std::vector<pollfd> watched{{wake, POLLIN, 0}};
        const bool accepting = senders.size() < kMaxSenders;
        if (accepting) watched.push_back({listener, POLLIN, 0});
        const std::size_t first = watched.size();
        auto next_deadline = Clock::time_point::max();
        for (const auto& sender : senders) {
            watched.push_back({sender.fd.get(), POLLIN, 0});
            next_deadline = std::min(next_deadline, sender.deadline);
        }
        // With no senders there is no timeout, so only a connection or the wake pipe wakes the
        // loop.
        const int timeout = senders.empty() ? -1 : milliseconds_until(next_deadline, clock);
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            // Other poll failures are retried after a pause rather than ending the thread.
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        // Any event on the wake pipe, a hang-up included, stops the reader and closes the open
        // senders with it.
        if (watched[0].revents != 0) return;

        const auto now = clock.now();
        // Going backwards keeps the poll entries of unvisited senders at first + i after an erase.
        for (std::size_t i = senders.size(); i-- > 0;) {
            const bool done =
                (watched[first + i].revents != 0 && read_sender(senders[i], deliver)) || now >= senders[i].deadline;
            if (done) senders.erase(senders.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (!accepting || watched[1].revents == 0) continue;
        while (senders.size() < kMaxSenders) {
            UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (connection.get() < 0) {
                // Out of descriptors: wait a little instead of spinning on a listener that stays readable.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(kRetryPause);
                break;
            }
            // A connection from another user is never kept.
            if (same_user(connection.get())) senders.push_back({std::move(connection), {}, now + limit});
        }
    }
}

}  // namespace

// Held through a unique_ptr, so its address stays fixed for the reader thread while
// InstanceListener is moved.
struct InstanceListener::State {
    UniqueFd lock;
    UniqueFd socket;
    fs::path socket_path;
    Clock* clock = nullptr;
    UniqueFd wake_read, wake_write;
    std::mutex delivery;
    std::function<void(SecondStart)> deliver;  // guarded by `delivery`
    std::vector<SecondStart> kept;             // guarded by `delivery`: read before anyone took them
    std::thread reader;

    // Runs on the reader thread; messages that arrive before a callback is set are kept in arrival
    // order.
    void hand(SecondStart message) {
        std::lock_guard held(delivery);
        if (deliver) {
            deliver(std::move(message));
        } else {
            kept.push_back(std::move(message));
        }
    }

    // Wakes the reader through the pipe and joins it before the members it uses are destroyed; a
    // write cut off by a signal is retried.
    ~State() {
        if (reader.joinable()) {
            const char stop = 0;
            while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
            }
            reader.join();
        }
        // Still holding the lock: the file is this instance's own.
        ::unlink(socket_path.c_str());
    }
};

// Takes ownership of both descriptors; the lock stays held for as long as State lives.
InstanceListener::InstanceListener(int lock_fd, int socket_fd, fs::path socket_path, Clock& clock)
    : state_(std::make_unique<State>()) {
    state_->lock = UniqueFd(lock_fd);
    state_->socket = UniqueFd(socket_fd);
    state_->socket_path = std::move(socket_path);
    state_->clock = &clock;
}
InstanceListener::InstanceListener(InstanceListener&&) noexcept = default;
InstanceListener& InstanceListener::operator=(InstanceListener&&) noexcept = default;
InstanceListener::~InstanceListener() = default;

std::expected<void, std::string> InstanceListener::start(std::function<void(SecondStart)> deliver,
                                                         std::chrono::milliseconds limit) {
    // Refuses a moved-from listener or one whose reader already runs; the callback is set first,
    // so kept messages go out before reading starts.
    if (!state_ || state_->reader.joinable()) return std::unexpected(std::string("The listener is not idle."));
    deliver_to(std::move(deliver));
    return start(limit);
}

void InstanceListener::deliver_to(std::function<void(SecondStart)> deliver) {
    if (!state_) return;
    std::lock_guard held(state_->delivery);
    state_->deliver = std::move(deliver);
    // Kept messages are passed on under the same lock, so they come before any newly read one. The
    // callback runs with the mutex held, so it must not call deliver_to.
    for (auto& message : state_->kept) state_->deliver(std::move(message));
    state_->kept.clear();
}

// Without a callback, messages pile up in kept until deliver_to is called.
std::expected<void, std::string> InstanceListener::start(std::chrono::milliseconds limit) {
    if (!state_ || state_->reader.joinable()) return std::unexpected(std::string("The listener is not idle."));
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return std::unexpected("Could not start reading second starts: " + hy::core::IoFailure::os(errno).text);
    state_->wake_read = UniqueFd(pipe[0]);
    state_->wake_write = UniqueFd(pipe[1]);
    // The thread holds a raw pointer to State; ~State joins it before any member is freed.
    state_->reader = std::thread([state = state_.get(), limit] {
        read_second_starts(state->socket.get(), state->wake_read.get(), limit, *state->clock,
                           [state](SecondStart message) { state->hand(std::move(message)); });
    });
    return {};
}

std::string encode_second_start(const SecondStart& message) {
    // With replace, argument bytes that are not valid UTF-8 become replacement characters instead
    // of throwing.
    return nlohmann::json{{"argv", message.argv}, {"cwd", message.cwd}}.dump(-1, ' ', false,
                                                                             nlohmann::json::error_handler_t::replace);
}

std::optional<SecondStart> decode_second_start(std::string_view json) {
    auto value = nlohmann::json::parse(json, nullptr, false);
    // cwd must be a string and every argv entry a string; anything else rejects the whole message.
    if (!value.is_object() || !value.contains("argv") || !value["argv"].is_array() || !value.contains("cwd") ||
        !value["cwd"].is_string())
        return std::nullopt;
    SecondStart message;
    for (auto& arg : value["argv"]) {
        if (!arg.is_string()) return std::nullopt;
        message.argv.push_back(arg.get<std::string>());
    }
    message.cwd = value["cwd"].get<std::string>();
    return message;
}

std::expected<void, std::string> check_private_folder(const fs::path& folder, uid_t uid) {
    const std::string what = "The single-instance folder " + folder.string();
    struct stat info {};
    // lstat sees a symbolic link as itself, not its target. Group and other bits must all be zero,
    // so 0700 passes and 0750 fails.
    if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_text("Could not read", folder));
    if (S_ISLNK(info.st_mode)) return std::unexpected(what + " is a symbolic link.");
    if (!S_ISDIR(info.st_mode)) return std::unexpected(what + " is not a folder.");
    if (info.st_uid != uid) return std::unexpected(what + " belongs to another user.");
    if ((info.st_mode & 077) != 0)
        return std::unexpected(what + " is open to other users (mode " + mode_text(info.st_mode) + ").");
    return {};
}

std::expected<void, std::string> make_private_folder(const fs::path& folder, uid_t uid) {
    // An existing folder is accepted only if it passes the same checks as a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(os_text("Could not create", folder));
    return check_private_folder(folder, uid);
}

std::expected<fs::path, std::string> instance_folder(const context::Environment& env) {
    const uid_t uid = ::getuid();
    // The runtime folder must be absolute; a relative one counts as unset.
    if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
        // The runtime folder is checked but never created.
        if (auto checked = check_private_folder(*runtime, uid); !checked) return std::unexpected(checked.error());
        return fs::path(*runtime);
    }
    auto cache = context::cache_folder(env);
    if (!cache) return std::unexpected(cache.error());
    const fs::path own = *cache / "instance";
    // The folders on the way are the user's own too; where they are missing they are made for the user alone.
    fs::path step;
    // Each ancestor of the cache folder is made from the root down, existing ones skipped; e.g.
    // /a/b/c tries /a, /a/b, then /a/b/c.
    for (const auto& part : cache->relative_path()) {
        step = step.empty() ? cache->root_path() / part : step / part;
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(os_text("Could not create", step));
    }
    if (auto made = make_private_folder(own, uid); !made) return std::unexpected(made.error());
    return own;
}

std::expected<fs::path, std::string> instance_socket_path(std::string_view identifier,
                                                          const context::Environment& env) {
    auto folder = instance_folder(env);
    if (!folder) return folder;
    // The socket is named "<identifier>-sim" inside that folder.
    return *folder / (std::string(identifier) + "-sim");
}

std::expected<std::variant<InstanceListener, HandedOver>, ClaimError> claim_or_hand_over(
    const fs::path& socket_path, const SecondStart& message, std::chrono::milliseconds patience, Clock& clock) {
    // The flock on this file, not the socket, decides which process is the instance.
    const fs::path lock_path = socket_path.native() + ".lock";
    // O_NOFOLLOW refuses a symbolic link at the lock's path.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return std::unexpected(ClaimError{false, os_text("Could not open", lock_path)});

    const std::string bytes = encode_second_start(message);
    const auto deadline = clock.now() + patience;
    for (;;) {
        // Non-blocking: a held lock fails at once with EWOULDBLOCK, and this process then tries to
        // hand its message to the holder.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = listen_at(socket_path);
            if (!listener) return std::unexpected(ClaimError{false, listener.error()});
            // The lock descriptor moves into the listener, so the lock is kept for the listener's
            // lifetime.
            return InstanceListener(lock.release(), listener->release(), socket_path, clock);
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return std::unexpected(ClaimError{false, os_text("Could not lock", lock_path)});
        // The lock was tried once more after the last attempt: the holder did not end meanwhile either.
        if (clock.now() >= deadline) return std::unexpected(ClaimError{true, "The running launcher did not answer."});

        // Errors that are not transient end the claim; a false answer pauses kRetryPause, capped
        // at the deadline, before the lock is tried again.
        auto taken = hand_over(socket_path, bytes, deadline, clock);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) return HandedOver{};
        // The holder may still be starting, or about to end and let go of the lock.
        clock.wait_until(std::min(clock.now() + kRetryPause, deadline), {});
    }
}

std::expected<std::variant<InstanceListener, HandedOver>, ClaimError> claim_single_instance(
    std::string_view identifier, const SecondStart& message, const context::Environment& env, Clock& clock) {
    auto socket = instance_socket_path(identifier, env);
    if (!socket) return std::unexpected(ClaimError{false, socket.error()});
    // The message is handed over within kSecondStartWait, or the claim fails.
    return claim_or_hand_over(*socket, message, kSecondStartWait, clock);
}

}  // namespace hy::shell
