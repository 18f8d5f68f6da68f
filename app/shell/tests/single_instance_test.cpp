// The single-instance protocol over a real abstract socket: one claimant wins, the others hand over their message,
// the name is free again once the first instance's socket is gone, and a sender of another user is not heard.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "hy/shell/single_instance.hpp"

namespace hy::shell {
namespace {

std::string unique_name() {
    return instance_socket_name("test.hy.single-instance." + std::to_string(::getpid()) + "." +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                ::getuid());
}

bool readable(int fd, int ms) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, ms) == 1;
}

TEST(SingleInstanceTest, TheMessageRoundTrips) {
    const SecondStart message{{"halcyra-launcher", "--flag", "é \"quoted\" \\ ∂"}, "/home/p/some folder"};
    EXPECT_EQ(decode_second_start(encode_second_start(message)), message);
    EXPECT_EQ(instance_socket_name("com.vantorgames.halcyra.launcher", 1000),
              "com.vantorgames.halcyra.launcher-sim-1000");
    for (std::string_view bad :
         {"", "{}", R"({"argv":"x","cwd":"/"})", R"({"argv":[1],"cwd":"/"})", R"({"argv":[],"cwd":5})"})
        EXPECT_FALSE(decode_second_start(bad)) << bad;
}

TEST(SingleInstanceTest, ASecondStartHandsOverAndTheNameIsFreedWithTheSocket) {
    const std::string name = unique_name();
    auto first = claim_or_hand_over(name, {});
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(std::holds_alternative<InstanceListener>(*first));
    auto& listener = std::get<InstanceListener>(*first);

    const SecondStart message{{"halcyra-launcher", "x"}, "/tmp"};
    std::optional<bool> handed;
    std::thread second([&] {
        auto result = claim_or_hand_over(name, message);
        handed = result && std::holds_alternative<HandedOver>(*result);
    });
    ASSERT_TRUE(readable(listener.fd(), 5000));
    EXPECT_EQ(listener.receive_second_start(), message);
    second.join();
    EXPECT_EQ(handed, true);

    // Nothing waiting: no message, and the call does not block.
    EXPECT_FALSE(listener.receive_second_start());

    listener = InstanceListener(-1);
    auto again = claim_or_hand_over(name, {});
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<InstanceListener>(*again));
}

TEST(SingleInstanceTest, OfSixSimultaneousStartsExactlyOneIsFirst) {
    const std::string name = unique_name();
    std::atomic<int> firsts = 0, handed = 0, received = 0;
    std::vector<std::thread> starts;
    for (int i = 0; i < 6; ++i) {
        starts.emplace_back([&, i] {
            auto result = claim_or_hand_over(name, {{"start", std::to_string(i)}, "/"});
            ASSERT_TRUE(result) << result.error();
            if (auto* listener = std::get_if<InstanceListener>(&*result)) {
                ++firsts;
                while (received < 5 && readable(listener->fd(), 10000))
                    if (listener->receive_second_start()) ++received;
            } else {
                ++handed;
            }
        });
    }
    for (auto& start : starts) start.join();
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(handed, 5);
    EXPECT_EQ(received, 5);
}

TEST(SingleInstanceTest, ASenderOfAnotherUserIsNotHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    const std::string name = unique_name();
    auto first = claim_or_hand_over(name, {});
    ASSERT_TRUE(first && std::holds_alternative<InstanceListener>(*first));
    auto& listener = std::get<InstanceListener>(*first);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(2);
        auto result = claim_or_hand_over(name, {{"intruder"}, "/"});
        ::_exit(result && std::holds_alternative<HandedOver>(*result) ? 0 : 1);
    }
    ASSERT_TRUE(readable(listener.fd(), 5000));
    EXPECT_FALSE(listener.receive_second_start());
    int status = 0;
    ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace hy::shell
