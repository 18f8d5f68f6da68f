// hy-devserver: prints the address it listens on as its first line, then serves until SIGTERM or SIGINT.
#include <cstdio>
#include <thread>

#include "hy/core/posix_file_system.hpp"
#include "hy/core/system.hpp"
#include "minisign.hpp"
#include "options.hpp"
#include "server.hpp"

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "hy-devserver: %s\n", text.c_str());
    return 1;
}

int serve(const hy::devserver::ServerOptions& options) {
    // Termination signals are taken by one waiting thread, never by a worker in the middle of an answer.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    auto server = hy::devserver::DevServer::create(options, hy::core::posix_file_system());
    if (!server) return fail(server.error());
    auto address = (*server)->bind();
    if (!address) return fail(address.error());
    std::printf("%s\n", address->c_str());
    std::fflush(stdout);

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        (*server)->stop();
    });
    (*server)->run();
    // run() also returns when the listener fails; wake the waiter so that it can end.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    hy::core::ignore_broken_pipe();
    hy::core::raise_open_file_limit();
    auto line = hy::devserver::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!line) {
        std::fprintf(stderr, "hy-devserver: %s\n%s", line.error().c_str(), hy::devserver::kUsage);
        return 1;
    }
    using Action = hy::devserver::CommandLine::Action;
    switch (line->action) {
        case Action::Help: std::fputs(hy::devserver::kUsage, stdout); return 0;
        case Action::Serve: return serve(line->server);
        case Action::PublishUpdate: {
            auto store = hy::devserver::Store::open(line->server.store, hy::core::posix_file_system());
            if (!store) return fail(store.error());
            auto published = hy::devserver::publish_update(*store, line->release);
            return published ? 0 : fail(published.error());
        }
        case Action::PrintUpdateKey: {
            auto store = hy::devserver::Store::open(line->server.store, hy::core::posix_file_system());
            if (!store) return fail(store.error());
            auto key = hy::devserver::load_or_create_signing_key(store->layout(), store->files());
            if (!key) return fail(key.error());
            std::printf("%s\n", hy::devserver::updater_public_key(*key).c_str());
            return 0;
        }
    }
    return 1;
}
