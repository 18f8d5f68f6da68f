// What a program asks of the operating system for the whole process, and the system's random bytes. The
// process-wide settings belong to a program, never to a library: each program's `main` makes them (the engine and
// the client never do), and the launcher puts them back for the game it starts, which must not inherit them.
//
// Threads: call `raise_open_file_limit` and `ignore_broken_pipe` from `main` before other threads start;
// `restore_open_file_limit` (and raising again after it) just before and after an exec, on any thread.
// `restore_process_defaults_in_child` only in a child between fork and exec: it is async-signal-safe.
// `hide_absent_session_bus` and `set_for_the_program` from `main` before other threads start;
// `session_bus_present` and `left_to_the_program` on any thread. `system_random_bytes` on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hy::core {

struct OpenFileLimit {
    std::uint64_t soft = 0;  // UINT64_MAX: no limit
    std::uint64_t hard = 0;
    bool operator==(const OpenFileLimit&) const = default;
};

// The limit on open files now; none when the system does not say.
std::optional<OpenFileLimit> open_file_limit();

// Raises the soft limit on open files to the hard one: the engine keeps every file it writes open, and the soft
// limit is often 1024 while the hard one is far higher. (The engine stays correct without it: beyond the limit it
// opens files on demand, only more slowly.) The limit as it was is remembered for the child; the first call counts.
void raise_open_file_limit();
// The limit as it was before `raise_open_file_limit` changed it; none when it changed nothing.
std::optional<OpenFileLimit> original_open_file_limit();

// Before the program replaces its own image (a restart in place): the open-file limit as the process found it,
// so that the new image finds, and hands on to what it starts, the same limit. A later `raise_open_file_limit`
// raises it again, for when the replacement fails.
void restore_open_file_limit();

// SIGPIPE ignored: a peer that closes a connection early makes a write fail instead of ending the program.
void ignore_broken_pipe();

// For a started program, in the child between fork and exec: the open-file limit as the process found it and every
// signal at its default (an ignored signal stays ignored across exec, whoever ignored it). Nothing is reported.
void restore_process_defaults_in_child() noexcept;

// Without a session message bus, GLib and WebKit start one the first time they look for it (dbus-launch and a bus
// daemon, then an accessibility bus and its daemon): a second or more before the first page paints, for a bus that
// holds nothing the launcher uses. When the environment names no bus and the user's runtime folder holds none, the
// program's own libraries and helper processes are told there is none; what it starts for the user (the game, the
// browser, a restart of itself) gets the environment as it was (see `left_to_the_program`).
// Answers whether it hid the absent bus.
bool hide_absent_session_bus();

// Sets the environment entry `name` to `value` for the program's own libraries and helper processes, where the
// environment does not name it already (a user's own setting stays, and is handed on); what the program starts for
// the user gets the environment as it was (see `left_to_the_program`). Answers whether it set it.
bool set_for_the_program(std::string_view name, std::string_view value);

// Whether this session has a message bus to reach: one named in the environment (and not hidden above), or the
// user's bus in the runtime folder.
bool session_bus_present();

// Whether the environment entry `entry` ("NAME=value") is the program's own setting, left out of the environment of
// what it starts.
bool left_to_the_program(std::string_view entry);

// Fills `bytes` from the system's random source; the error is the system's description of the failure.
std::expected<void, std::string> system_random_bytes(std::span<std::byte> bytes);

}  // namespace hy::core
