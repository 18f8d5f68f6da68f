// The measured install: sign-in is not needed (the token, if any, is passed as it is), the manifest comes from
// the server as the launcher gets it, and the job runs exactly as the launcher runs it, through the real piece
// source and limiter. Only the file-system seam and the source are wrapped, to time flushes and count bytes.
#include <cstdio>
#include <optional>

#include "args.hpp"
#include "hy/client/api.hpp"
#include "hy/client/chunk_source.hpp"
#include "hy/client/endpoints.hpp"
#include "hy/client/rate_limiter.hpp"
#include "hy/core/engine.hpp"
#include "install_command.hpp"
#include "install_timing.hpp"
#include "report.hpp"

namespace hybench {
namespace {

namespace core = hy::core;
namespace client = hy::client;

double between(std::optional<Clock::time_point> from, std::optional<Clock::time_point> to) {
    if (!from || !to || *to < *from) return 0;
    return std::chrono::duration<double>(*to - *from).count();
}

}  // namespace

int run_install_command(const std::vector<std::string>& words) {
    Args args(words, {"server", "channel", "dir", "workers", "token", "limit-mbps"}, {"verify"});
    unsigned long long workers = args.number_or("workers", 8);
    unsigned long long limitMbps = args.number_or("limit-mbps", 0);
    if (!args.require({"server", "channel", "dir"})) {
        std::fprintf(stderr, "hy-bench install: %s\n", args.error().c_str());
        return 2;
    }
    const std::string token = args.get_or("token", "");
    const std::string channel = *args.get("channel");
    const auto processStart = Clock::now();

    client::ApiClient api =
        client::api_client_new(*args.get("server"), token.empty() ? std::nullopt : std::optional(token));
    auto manifest = client::get_manifest(api, channel);
    if (!manifest) {
        std::fprintf(stderr, "hy-bench install: %s\n", client::api_error_message(manifest.error()).c_str());
        return 1;
    }
    const double manifestSeconds = seconds_since(processStart);

    core::InstallOptions options;
    options.workers = static_cast<unsigned>(workers);
    options.verifyAll = args.flag("verify");
    auto limiter = std::make_shared<client::RateLimiter>(client::mbps_to_bytes_per_second(limitMbps));
    client::HttpChunkSource http(api.http(), api.baseUrl(), token, limiter, options.cancel);
    CountingSource source(http);
    TimedFileSystem files;
    core::JobProgress progress;

    const auto start = Clock::now();
    PhaseWatch phases(progress);
    auto result = core::run_install(*args.get("dir"), *manifest, source, options, progress, files);
    const auto end = Clock::now();
    phases.stop();

    using P = core::JobPhase;
    auto transferring = phases.first_seen(P::Transferring);
    auto finalizing = phases.first_seen(P::Finalizing);
    TimedFileSystem::Flushes flushes = files.flushes();
    Usage usage = process_usage();

    JsonLine json;
    json.add("command", std::string_view("install")).add("ok", result.has_value());
    if (!result) json.add("error", core::install_error_message(result.error()));
    json.add("channel", channel)
        .add("build", manifest->id)
        .add("workers", static_cast<std::uint64_t>(workers))
        .add("verify", options.verifyAll)
        .add("limitMbps", static_cast<std::uint64_t>(limitMbps))
        .add("wallSeconds", between(start, end))
        .add("manifestSeconds", manifestSeconds)
        .add("checkingSeconds", between(start, transferring ? transferring : std::optional(end)))
        .add("transferringSeconds", between(transferring, finalizing ? finalizing : std::optional(end)))
        .add("finalizingSeconds", between(finalizing, end))
        // The part of finishing spent waiting for writers' flushes; flushes done early, during the transfer,
        // are in flushBusySeconds but cost the finishing nothing.
        .add("flushSeconds", between(finalizing, flushes.lastEnd))
        .add("flushBusySeconds", flushes.busySeconds)
        .add("flushCalls", flushes.count)
        .add_raw("report", result ? core::job_report_to_json(*result) : std::string("null"))
        .add("bytesReceived", source.bytes())
        .add("sourceCalls", source.calls())
        .add("workTotal", progress.workTotal.load())
        .add("cpuSeconds", usage.cpuSeconds)
        .add("peakRssKiB", usage.peakRssKiB);
    std::printf("%s\n", json.str().c_str());
    return result ? 0 : 1;
}

}  // namespace hybench
