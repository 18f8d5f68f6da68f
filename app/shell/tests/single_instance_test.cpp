// The single-instance protocol over real socket and lock files: one claimant wins and the others hand over their
// message; the name is free again once the first instance is gone, and a socket file that it left behind is
// replaced; a holder that does not answer is reported; a sender that stays silent holds up no other and is dropped
// at its time limit; each side waits 30 s for the other unless told otherwise; the folder must be the user's own;
// and another user is neither heard nor sent to.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "fake_clock.hpp"
#include "hy/context/identity.hpp"
#include "hy/core/file_system.hpp"
#include "hy/shell/single_instance.hpp"

namespace hy::shell {

void PrintTo(const SecondStart& message, std::ostream* out) { *out << encode_second_start(message); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A short folder of its own under /tmp: socket paths must stay under about 100 bytes.
class Folder {
public:
    Folder() {
        std::string pattern = "/tmp/hy-si-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << hy::core::IoFailure::os(errno).text;
        path_ = pattern;
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }
    fs::path socket() const { return path_ / "test.hy.launcher-sim"; }

private:
    fs::path path_;
};

// What a started listener delivered, in order.
class Deliveries {
public:
    std::function<void(SecondStart)> sink() {
        return [this](SecondStart message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(message));
            changed_.notify_all();
        };
    }
    std::vector<SecondStart> wait_for(std::size_t count, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SecondStart> messages_;
};

bool is_first(const std::expected<std::variant<InstanceListener, HandedOver>, ClaimError>& claimed) {
    return claimed && std::holds_alternative<InstanceListener>(*claimed);
}
bool handed_over(const std::expected<std::variant<InstanceListener, HandedOver>, ClaimError>& claimed) {
    return claimed && std::holds_alternative<HandedOver>(*claimed);
}

int connect_to(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstanceTest, TheMessageRoundTrips) {
    const SecondStart message{{"halcyra-launcher", "--flag", "é \"quoted\" \\ ∂"}, "/home/p/some folder"};
    EXPECT_EQ(decode_second_start(encode_second_start(message)), message);
    for (std::string_view bad :
         {"", "{}", R"({"argv":"x","cwd":"/"})", R"({"argv":[1],"cwd":"/"})", R"({"argv":[],"cwd":5})"})
        EXPECT_FALSE(decode_second_start(bad)) << bad;
}

TEST(SingleInstanceTest, OnlyAFolderOfTheUsersOwnThatNoOneElseMayEnterIsUsed) {
    Folder folder;
    const uid_t me = ::getuid();
    auto made = [&](const std::string& name, mode_t mode) {
        const fs::path path = folder.path() / name;
        fs::create_directory(path);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const fs::path own = made("own", 0700);
    fs::create_directory_symlink(own, folder.path() / "link");
    std::ofstream(folder.path() / "file") << "x";
    struct Case {
        std::string name;
        fs::path path;
        uid_t uid;
        std::string error;  // empty: accepted
    };
    const std::string prefix = "The single-instance folder " + folder.path().string() + "/";
    const std::vector<Case> cases = {
        {"own, 0700", own, me, ""},
        {"own, 0500", made("read-only", 0500), me, ""},
        {"another user's", own, me + 1, prefix + "own belongs to another user."},
        {"open to the group", made("group", 0750), me, prefix + "group is open to other users (mode 0750)."},
        {"open to everyone", made("everyone", 0777), me, prefix + "everyone is open to other users (mode 0777)."},
        {"shared like /tmp", made("sticky", 01777), me, prefix + "sticky is open to other users (mode 1777)."},
        {"others may only enter", made("enter", 0701), me, prefix + "enter is open to other users (mode 0701)."},
        {"a symbolic link to an own folder", folder.path() / "link", me, prefix + "link is a symbolic link."},
        {"a file", folder.path() / "file", me, prefix + "file is not a folder."},
    };
    for (const auto& c : cases) {
        auto checked = check_private_folder(c.path, c.uid);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.name;
    }
    auto missing = check_private_folder(folder.path() / "missing", me);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Could not read " + folder.path().string() + "/missing: "));

    // A missing folder is made private; one that is there already is checked, not changed.
    ASSERT_TRUE(make_private_folder(folder.path() / "new", me));
    struct stat info {};
    ASSERT_EQ(::stat((folder.path() / "new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_FALSE(make_private_folder(folder.path() / "everyone", me));
    ASSERT_EQ(::stat((folder.path() / "everyone").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
}

hy::context::Environment env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Without a runtime folder the files live in the launcher's cache folder in the user's home, where the folders that
// were missing on the way are made for the user alone; a runtime folder, where there is one, is taken as it is.
TEST(SingleInstanceTest, WithoutARuntimeFolderTheFilesLiveInTheUsersOwnCacheFolder) {
    Folder home;
    const std::string id(hy::context::kIdentifier);
    const fs::path runtime = home.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const fs::path cache = home.path() / ".cache" / id / "instance";
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"no runtime folder", {{"HOME", home.path()}}, cache},
        {"a relative runtime folder counts as none", {{"HOME", home.path()}, {"XDG_RUNTIME_DIR", "runtime"}}, cache},
        {"the cache folder named",
         {{"HOME", home.path()}, {"XDG_CACHE_HOME", home.path() / "elsewhere" / "cache"}},
         home.path() / "elsewhere" / "cache" / id / "instance"},
        {"a runtime folder", {{"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime}}, runtime},
    };
    for (const auto& c : cases) {
        auto folder = instance_folder(env_of(c.env));
        EXPECT_EQ(folder ? *folder : fs::path(folder.error()), c.folder) << c.name;
    }
    for (const fs::path& made : {home.path() / ".cache", home.path() / ".cache" / id, cache, home.path() / "elsewhere",
                                 home.path() / "elsewhere" / "cache"})
        EXPECT_EQ(mode_of(made), 0700u) << made;

    // The hand-over works there.
    const auto env = env_of({{"HOME", home.path()}});
    auto first = claim_single_instance("test.hy.launcher", {}, env);
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    Deliveries delivered;
    ASSERT_TRUE(std::get<InstanceListener>(*first).start(delivered.sink()));
    EXPECT_TRUE(handed_over(claim_single_instance("test.hy.launcher", {{"second"}, "/"}, env)));
    EXPECT_EQ(delivered.wait_for(1).size(), 1u);
    EXPECT_TRUE(fs::exists(cache / "test.hy.launcher-sim"));

    // A folder there that others may enter is refused like any other.
    ::chmod(cache.c_str(), 0755);
    auto open = instance_folder(env);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), "The single-instance folder " + cache.string() + " is open to other users (mode 0755).");
}

// A socket address holds about 100 bytes; a longer path (a long home folder) still takes the name and hands over.
TEST(SingleInstanceTest, ASocketPathLongerThanAnAddressHoldsStillHandsOver) {
    Folder folder;
    const fs::path deep = folder.path() / std::string(60, 'a') / std::string(60, 'b');
    fs::create_directories(deep);
    const fs::path socket = deep / "test.hy.launcher-sim";
    ASSERT_GT(socket.native().size(), sizeof(sockaddr_un::sun_path));
    auto first = claim_or_hand_over(socket, {});
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    EXPECT_TRUE(fs::exists(socket));
    Deliveries delivered;
    ASSERT_TRUE(std::get<InstanceListener>(*first).start(delivered.sink()));
    const SecondStart message{{"halcyra-launcher", "--from-a-long-home"}, "/"};
    EXPECT_TRUE(handed_over(claim_or_hand_over(socket, message)));
    EXPECT_EQ(delivered.wait_for(1), std::vector{message});
    *first = HandedOver{};
    EXPECT_FALSE(fs::exists(socket));
}

TEST(SingleInstanceTest, ASecondStartHandsOverAndTheNameIsFreedWithTheListener) {
    Folder folder;
    auto first = claim_or_hand_over(folder.socket(), {});
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    auto& listener = std::get<InstanceListener>(*first);
    Deliveries delivered;
    ASSERT_TRUE(listener.start(delivered.sink()));
    struct stat info {};
    ASSERT_EQ(::stat(folder.socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const SecondStart message{{"halcyra-launcher", "x"}, "/tmp"};
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), message)));
    EXPECT_EQ(delivered.wait_for(1), std::vector{message});

    *first = HandedOver{};  // the first instance ends
    EXPECT_FALSE(fs::exists(folder.socket()));
    EXPECT_TRUE(is_first(claim_or_hand_over(folder.socket(), {})));
}

TEST(SingleInstanceTest, OfSixSimultaneousStartsExactlyOneIsFirst) {
    Folder folder;
    std::atomic<int> firsts = 0, handed = 0;
    Deliveries delivered;
    std::vector<std::thread> starts;
    for (int i = 0; i < 6; ++i) {
        starts.emplace_back([&, i] {
            auto result = claim_or_hand_over(folder.socket(), {{"start", std::to_string(i)}, "/"});
            ASSERT_TRUE(result) << result.error().text;
            if (auto* listener = std::get_if<InstanceListener>(&*result)) {
                ++firsts;
                ASSERT_TRUE(listener->start(delivered.sink()));
                delivered.wait_for(5);
            } else {
                ++handed;
            }
        });
    }
    for (auto& start : starts) start.join();
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(handed, 5);
    EXPECT_EQ(delivered.wait_for(5, 0ms).size(), 5u);
}

TEST(SingleInstanceTest, ALeftOverSocketIsReplacedAndAHolderThatDoesNotAnswerIsReported) {
    Folder folder;
    {
        // An instance that ended without cleaning up: its socket file stays, nobody listens on it.
        const int gone = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, folder.socket().c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(gone, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(gone, 1), 0);
        ::close(gone);
        ASSERT_TRUE(fs::exists(folder.socket()));
    }
    auto first = claim_or_hand_over(folder.socket(), {});
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    Deliveries delivered;
    ASSERT_TRUE(std::get<InstanceListener>(*first).start(delivered.sink()));
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), {{"after-a-crash"}, "/"})));
    EXPECT_EQ(delivered.wait_for(1).size(), 1u);
    *first = HandedOver{};

    // A holder of the lock that never reads (its connections wait in the backlog), and one whose socket is gone.
    auto silent = claim_or_hand_over(folder.socket(), {});
    ASSERT_TRUE(is_first(silent));
    for (const bool socket_gone : {false, true}) {
        if (socket_gone) fs::remove(folder.socket());
        auto second = claim_or_hand_over(folder.socket(), {{"second"}, "/"}, 600ms);
        ASSERT_FALSE(second) << "socket gone: " << socket_gone;
        EXPECT_TRUE(second.error().running);
        EXPECT_EQ(second.error().text, "The running launcher did not answer.");
    }
    // A holder that ends while a start waits for it leaves the name to that start.
    std::optional<bool> became_first;
    std::thread waiting([&] { became_first = is_first(claim_or_hand_over(folder.socket(), {{"third"}, "/"}, 20s)); });
    std::this_thread::sleep_for(300ms);
    *silent = HandedOver{};
    waiting.join();
    EXPECT_EQ(became_first, true);
}

// The first instance reads from the moment it claims the name; its shell takes the messages once it is up, which on
// a loaded machine can be long after a second start has given up waiting.
TEST(SingleInstanceTest, ASecondStartIsAnsweredWhileTheFirstIsStillStarting) {
    Folder folder;
    auto first = claim_or_hand_over(folder.socket(), {});
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    auto& listener = std::get<InstanceListener>(*first);
    ASSERT_TRUE(listener.start());

    const SecondStart one{{"one"}, "/"}, two{{"two"}, "/"}, three{{"three"}, "/"};
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), one, 10s)));
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), two, 10s)));

    Deliveries delivered;
    listener.deliver_to(delivered.sink());
    EXPECT_EQ(delivered.wait_for(2), (std::vector{one, two}));
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), three, 10s)));
    EXPECT_EQ(delivered.wait_for(3), (std::vector{one, two, three}));
}

// On a busy machine the first instance can begin reading seconds after it took the name: a second start waits for
// it, as long as the first would wait for the second, rather than fail and lose what it came to hand over.
TEST(SingleInstanceTest, ASecondStartWaitsForAFirstThatBeginsReadingLate) {
    Folder folder;
    auto first = claim_or_hand_over(folder.socket(), {});
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    auto& listener = std::get<InstanceListener>(*first);
    Deliveries delivered;
    std::thread late([&] {
        std::this_thread::sleep_for(6s);
        EXPECT_TRUE(listener.start(delivered.sink()).has_value());
    });
    const SecondStart message{{"late"}, "/"};
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), message)));
    late.join();
    EXPECT_EQ(delivered.wait_for(1), std::vector{message});
}

TEST(SingleInstanceTest, ASilentSenderHoldsUpNoOtherSender) {
    Folder folder;
    auto first = claim_or_hand_over(folder.socket(), {});
    ASSERT_TRUE(is_first(first));
    Deliveries delivered;
    // Far longer than the test: a sender read only after the silent ones had timed out would never arrive.
    ASSERT_TRUE(std::get<InstanceListener>(*first).start(delivered.sink(), 10min));

    std::vector<int> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(connect_to(folder.socket()));
        ASSERT_GE(silent.back(), 0);
    }
    // One of them has sent half a message and stalls.
    ASSERT_EQ(::send(silent[3], "{\"argv\":[", 9, MSG_NOSIGNAL), 9);

    const SecondStart message{{"halcyra-launcher", "--while-others-are-silent"}, "/"};
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), message, 20s)));
    EXPECT_EQ(delivered.wait_for(1), std::vector{message});
    for (const int fd : silent) {
        pollfd closed{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&closed, 1, 0), 0) << "the silent sender is still connected, unanswered";
        ::close(fd);
    }
}

// Senders that never send are dropped at their time limit, so they cannot keep a second start out: with every
// place for a sender taken by silent ones and more waiting behind them, a real second start still gets through.
TEST(SingleInstanceTest, SilentSendersAreDroppedAtTheirTimeLimit) {
    Folder folder;
    auto first = claim_or_hand_over(folder.socket(), {});
    ASSERT_TRUE(is_first(first));
    Deliveries delivered;
    ASSERT_TRUE(std::get<InstanceListener>(*first).start(delivered.sink(), 300ms));

    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(connect_to(folder.socket()));
        ASSERT_GE(silent.back(), 0);
    }
    const SecondStart message{{"halcyra-launcher", "--after-silent-senders"}, "/"};
    EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), message, 20s)));
    EXPECT_EQ(delivered.wait_for(1), std::vector{message});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (const int fd : silent) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd dropped{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&dropped, 1, static_cast<int>(std::max<long>(left.count(), 0))), 1)
            << "a silent sender was never dropped";
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "a silent sender was answered";
        ::close(fd);
    }
}

// Unless told otherwise, the launcher's two sides wait a hang's time for each other, 30 s on the clock they are
// given: the first instance drops a sender that stays silent only then, and a second start gives up on a first
// instance that does not take its message only then. Here on test clocks, which move only when the test moves them.
TEST(SingleInstanceTest, UnlessToldOtherwiseEachSideWaitsThirtySecondsForTheOther) {
    Folder folder;
    const std::string id = "test.hy.launcher";
    const auto env = env_of({{"XDG_RUNTIME_DIR", folder.path()}});
    const fs::path socket = folder.path() / (id + "-sim");

    // Claimed and started as the launcher does; senders are timed on the claim's clock.
    hy::test::FakeClock first_clock;
    auto first = claim_single_instance(id, {}, env, first_clock);
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    auto& listener = std::get<InstanceListener>(*first);
    ASSERT_TRUE(listener.start());
    Deliveries delivered;
    listener.deliver_to(delivered.sink());
    // Once a hand-over is delivered, every sender that connected before it was taken in, and weighed against the
    // test clock as it was when that hand-over connected: the listener weighs its senders before it takes in new ones.
    std::size_t handed = 0;
    auto hand_over = [&] {
        const SecondStart message{{"halcyra-launcher", std::to_string(++handed)}, "/"};
        EXPECT_TRUE(handed_over(claim_single_instance(id, message, env)));
        EXPECT_EQ(delivered.wait_for(handed).size(), handed);
    };
    const int silent = connect_to(socket);
    ASSERT_GE(silent, 0);
    hand_over();
    pollfd dropped{silent, POLLIN, 0};
    first_clock.advance(30s - 1ms);
    hand_over();
    EXPECT_EQ(::poll(&dropped, 1, 0), 0) << "a silent sender was dropped before 30 s";
    first_clock.advance(1ms);
    hand_over();
    EXPECT_EQ(::poll(&dropped, 1, 0), 1) << "a silent sender was not dropped at 30 s";
    char byte;
    EXPECT_EQ(::recv(silent, &byte, 1, MSG_DONTWAIT), 0) << "a silent sender was answered";
    ::close(silent);

    // The first instance holds the name but no longer listens: a second start tries until its patience is spent.
    fs::remove(socket);
    hy::test::FakeClock second_clock;
    auto second = claim_single_instance(id, {{"halcyra-launcher", "unheard"}, "/"}, env, second_clock);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "The running launcher did not answer.");
    EXPECT_EQ(second_clock.elapsed(), 30s);
}

uid_t nobody() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}

// In a forked child: become the user `nobody` for good.
bool become_nobody() {
    const uid_t uid = nobody();
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

constexpr int kCannotSwitchUser = 77;

// A folder both users can reach, as a private folder must never be: only the peer checks stand in the way.
class SharedFolder : public Folder {
public:
    SharedFolder() { ::chmod(path().c_str(), 0777); }
    void open_files() const {
        ::chmod(socket().c_str(), 0666);
        ::chmod((socket().string() + ".lock").c_str(), 0666);
    }
};

int wait_child(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SingleInstanceTest, AnotherUsersInstanceIsNeitherHeardNorSentTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user (nobody) needs root";

    // The first instance is this user's; the other user's start refuses to send to it, and what that user sends
    // anyway is not heard.
    {
        SharedFolder folder;
        auto first = claim_or_hand_over(folder.socket(), {});
        ASSERT_TRUE(is_first(first));
        folder.open_files();
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(go[1]);  // so that a parent that fails early ends this wait
            char byte;
            if (::read(go[0], &byte, 1) != 1 || !become_nobody()) ::_exit(kCannotSwitchUser);
            auto claimed = claim_or_hand_over(folder.socket(), {{"intruder", "token=abc"}, "/"}, 2s);
            const bool refused = !claimed && !claimed.error().running &&
                                 claimed.error().text.find("belongs to another user") != std::string::npos;
            // Sent anyway, without asking who listens: the first instance drops it unread.
            const int raw = connect_to(folder.socket());
            if (raw >= 0) {
                const std::string bytes = encode_second_start({{"intruder", "raw"}, "/"});
                ::send(raw, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                ::shutdown(raw, SHUT_WR);
                pollfd answered{raw, POLLIN, 0};
                ::poll(&answered, 1, 5000);
            }
            ::_exit(refused && raw >= 0 ? 0 : 1);
        }
        Deliveries delivered;
        ASSERT_TRUE(std::get<InstanceListener>(*first).start(delivered.sink()));
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        const int code = wait_child(child);
        ::close(go[0]);
        ::close(go[1]);
        if (code == kCannotSwitchUser) GTEST_SKIP() << "this system does not let a child become nobody";
        EXPECT_EQ(code, 0) << "the other user's start should refuse this user's instance, and reach its socket";

        const SecondStart mine{{"halcyra-launcher", "mine"}, "/"};
        EXPECT_TRUE(handed_over(claim_or_hand_over(folder.socket(), mine)));
        EXPECT_EQ(delivered.wait_for(1), std::vector{mine}) << "only this user's start is heard";
    }

    // The first instance is the other user's: this user's start sends it nothing. Where the other user made the
    // folder, as another user can under /tmp, the folder check refuses it before any socket is touched.
    {
        Folder shared;
        ::chmod(shared.path().c_str(), 01777);
        const fs::path theirs = shared.path() / "theirs";
        const fs::path socket = theirs / "test.hy.launcher-sim";
        int ready[2], done[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The other user takes the name as anyone could, with plain calls, and counts what reaches it.
            ::close(ready[0]);
            ::close(done[1]);  // so that a parent that fails early ends the wait below
            if (!become_nobody()) ::_exit(kCannotSwitchUser);
            if (!make_private_folder(theirs, ::getuid())) ::_exit(2);
            const int lock = ::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0 ||
                ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(listener, 8) != 0)
                ::_exit(3);
            (void)!::write(ready[1], "r", 1);
            char byte;
            (void)!::read(done[0], &byte, 1);
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (connection < 0) ::_exit(4);  // this user's start never reached the socket
            std::size_t received = 0;
            char buffer[4096];
            for (ssize_t got; (got = ::recv(connection, buffer, sizeof buffer, 0)) > 0;) received += got;
            ::_exit(received == 0 ? 0 : 5);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool listening = ::read(ready[0], &byte, 1) == 1;
        if (!listening) {
            const int code = wait_child(child);
            if (code == kCannotSwitchUser) GTEST_SKIP() << "this system does not let a child become nobody";
            FAIL() << "the other user's instance did not start: " << code;
        }

        auto folder_checked = make_private_folder(theirs, ::getuid());
        ASSERT_FALSE(folder_checked);
        EXPECT_EQ(folder_checked.error(),
                  "The single-instance folder " + theirs.string() + " belongs to another user.");

        auto claimed = claim_or_hand_over(socket, {{"halcyra-launcher", "--some-arg", "token=abc"}, "/tmp"}, 2s);
        ASSERT_FALSE(claimed);
        EXPECT_FALSE(claimed.error().running);
        EXPECT_EQ(claimed.error().text, "The single-instance socket " + socket.string() +
                                            " belongs to another user; nothing was sent to it.");
        ASSERT_EQ(::write(done[1], "d", 1), 1);
        EXPECT_EQ(wait_child(child), 0) << "4: nothing connected; 5: the other user received bytes";
        for (int fd : {ready[0], done[0], done[1]}) ::close(fd);
    }
}

// Where there is no runtime folder, another user could once make the folder a start took under /tmp first, and the
// launcher then ran without the single instance. In the user's own home they can make nothing, and it holds.
TEST(SingleInstanceTest, AnotherUserCannotSwitchTheSingleInstanceOffWithoutARuntimeFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user (nobody) needs root";
    Folder home;  // the user's own, as a home is: mode 0700
    const std::string id = "test.hy.si." + std::to_string(::getpid());
    const std::vector<fs::path> in_tmp = {fs::path("/tmp") / (id + "-" + std::to_string(::getuid())),
                                          fs::path("/tmp") / id};
    const pid_t child = ::fork();
    if (child == 0) {
        if (!become_nobody()) ::_exit(kCannotSwitchUser);
        // Every folder such a start could look for, made first; the one in the home cannot be.
        for (const auto& folder : in_tmp)
            if (::mkdir(folder.c_str(), 0700) != 0) ::_exit(2);
        const bool in_home = ::mkdir((home.path() / ".cache").c_str(), 0700) == 0;
        ::_exit(in_home ? 3 : 0);
    }
    const int code = wait_child(child);
    if (code == kCannotSwitchUser) GTEST_SKIP() << "this system does not let a child become nobody";
    ASSERT_EQ(code, 0) << "2: the other user could not make a folder under /tmp; 3: it could make one in the home";

    const auto env = env_of({{"HOME", home.path()}});
    auto first = claim_single_instance(id, {}, env);
    ASSERT_TRUE(is_first(first)) << (first ? "handed over" : first.error().text);
    Deliveries delivered;
    ASSERT_TRUE(std::get<InstanceListener>(*first).start(delivered.sink()));
    EXPECT_TRUE(handed_over(claim_single_instance(id, {{"second"}, "/"}, env)));
    EXPECT_EQ(delivered.wait_for(1).size(), 1u);
    for (const auto& folder : in_tmp) fs::remove_all(folder);
}

}  // namespace
}  // namespace hy::shell
