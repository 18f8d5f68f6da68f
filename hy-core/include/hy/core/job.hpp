// The contract of an install job: what the back end passes in (`InstallOptions`), the live counters that the
// engine's workers advance and the progress reporter reads (`JobProgress`), the counters of a finished job
// (`JobReport`), the failures with the sentences the player reads (`InstallError`), and the piece source through
// which the engine gets a piece's bytes (`ChunkSource`, failing with `FetchError`).
//
// Threads: `JobProgress` and `CancelFlag` are shared by every thread without a lock (atomics only; a stop wakes
// the clock's waits on it at once).
// `ChunkSource::fetch` is called by all transfer workers at once and must be safe for that.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace hy::core {

// A shared stop request: requested by the back end, read by the job, its workers and the piece source, and ending
// at once the waits of the piece source, the bandwidth limiter and the sign-in waiter on the clock.
using CancelFlag = std::shared_ptr<std::stop_source>;
CancelFlag make_cancel_flag();
// The token that a clock's wait watches; no flag gives a token whose stop never comes.
inline std::stop_token stop_token_of(const CancelFlag& flag) { return flag ? flag->get_token() : std::stop_token(); }

struct InstallOptions {
    CancelFlag cancel = make_cancel_flag();
    unsigned workers = 1;  // 0 is taken as 1
    bool verifyAll = false;
};

enum class JobPhase : std::uint8_t { Idle = 0, Checking = 1, Transferring = 2, Finalizing = 3, Done = 4 };

// The name the interface shows for a phase byte; any unknown byte reads as "idle".
std::string_view job_phase_name(std::uint8_t phase);
inline std::string_view job_phase_name(JobPhase phase) { return job_phase_name(static_cast<std::uint8_t>(phase)); }

// One shared record, reused for every job. Every change is an atomic exchange or add; readers load each field
// on its own, so they may combine values of slightly different moments.
struct JobProgress {
    std::atomic<std::uint64_t> workTotal{0};
    std::atomic<std::uint64_t> workDone{0};
    // The stored bytes the job expects to download, those already downloaded included. Planning counts what it
    // expects to fetch without reading any piece; a counted piece that the workers then find on the disk is taken
    // off again, so downloadTotal - downloaded only falls and a resumed job ends with the total it fetched.
    std::atomic<std::uint64_t> downloadTotal{0};
    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<std::uint64_t> filesTotal{0};
    std::atomic<std::uint64_t> filesChecked{0};
    std::atomic<std::uint8_t> phase{0};

    void set_phase(JobPhase p) { phase.exchange(static_cast<std::uint8_t>(p)); }
    JobPhase load_phase() const;  // unknown bytes read as Idle
    // Phase "idle" and the six counters 0.
    void reset();
};

struct JobReport {
    std::uint64_t downloadedBytes = 0;
    std::uint64_t downloadedChunks = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t verifiedBytes = 0;
    std::uint64_t filesWritten = 0;
    std::uint64_t filesSkipped = 0;
    std::uint64_t filesDeleted = 0;

    bool operator==(const JobReport&) const = default;
};

// The counters by their JSON keys, in the order a report is written: every writer of a report walks this table.
struct JobReportCounter {
    std::string_view key;
    std::uint64_t JobReport::*member;
};
inline constexpr std::array<JobReportCounter, 7> kJobReportCounters{{
    {"downloadedBytes", &JobReport::downloadedBytes},
    {"downloadedChunks", &JobReport::downloadedChunks},
    {"reusedBytes", &JobReport::reusedBytes},
    {"verifiedBytes", &JobReport::verifiedBytes},
    {"filesWritten", &JobReport::filesWritten},
    {"filesSkipped", &JobReport::filesSkipped},
    {"filesDeleted", &JobReport::filesDeleted},
}};

// Compact JSON with the keys in the order above.
std::string job_report_to_json(const JobReport& report);

// The failure of `run_install`. Each variant carries what its sentence needs.
struct InstallError {
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct SignInExpired {
        bool operator==(const SignInExpired&) const = default;
    };
    struct InvalidBuild {
        std::string reason;
        bool operator==(const InvalidBuild&) const = default;
    };
    struct NotEnoughSpace {
        std::uint64_t needed = 0;
        std::uint64_t free = 0;
        bool operator==(const NotEnoughSpace&) const = default;
    };
    struct InUse {
        std::string name;
        bool operator==(const InUse&) const = default;
    };
    struct Io {
        std::string text;
        bool operator==(const Io&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    using Variant = std::variant<Stopped, SignInExpired, InvalidBuild, NotEnoughSpace, InUse, Io, Failed>;
    Variant value;

    bool operator==(const InstallError&) const = default;
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
};

// The sentence the player reads.
std::string install_error_message(const InstallError& error);

// The sentences the engine gives for a missing piece and for three failed checks.
inline constexpr std::string_view kMissingChunkText =
    "The server is missing part of this build. Try again in a few minutes.";
inline constexpr std::string_view kThreeFailedChecksText =
    "A downloaded piece of the game failed its check three times. Try again.";

// The failure of one piece fetch.
struct FetchError {
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    struct SignInExpired {
        bool operator==(const SignInExpired&) const = default;
    };
    struct MissingChunk {
        bool operator==(const MissingChunk&) const = default;
    };
    using Variant = std::variant<Failed, SignInExpired, MissingChunk>;
    Variant value;

    bool operator==(const FetchError&) const = default;
};

// Where the engine gets a piece it cannot find on the disk. `fetch` gives the piece's stored bytes (one zstd
// frame when storedSize < size, else the plain bytes) or a `FetchError`. Each call is one complete attempt:
// waiting, retrying and bandwidth limiting are the source's business.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // On success `out` holds exactly the bytes received (its old content is replaced; its capacity is kept, so a
    // worker reuses one buffer for all its pieces).
    virtual std::expected<void, FetchError> fetch(std::string_view hash, std::uint64_t storedSize,
                                                  std::vector<std::byte>& out) = 0;
};

}  // namespace hy::core
