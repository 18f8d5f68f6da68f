/*
 * Small helpers around a job: a cancel flag held as a shared stop source, names for the stored
 * phase numbers, a reset of the progress counters, the job report as one flat JSON object, and the
 * text shown for each kind of install error. The report writer walks kJobReportCounters, pairs of
 * key and member pointer, so the keys come out in that table's order. Error texts are chosen by
 * visiting the error's variant with one lambda per alternative.
 */
#include "hy/core/job.hpp"

#include <cstdio>

#include "json_writer.hpp"

namespace hy::core {

CancelFlag make_cancel_flag() { return std::make_shared<std::stop_source>(); }

// Takes the raw stored byte, not a JobPhase, so any value still gets a name: 1 to 4 have their
// own, and 0 or anything above 4 reads as idle.
std::string_view job_phase_name(std::uint8_t phase) {
    switch (phase) {
        case 1: return "checking";
        case 2: return "transferring";
        case 3: return "finalizing";
        case 4: return "done";
        default: return "idle";
    }
}

JobPhase JobProgress::load_phase() const {
    const std::uint8_t p = phase.load();
    // A stored byte above 4 is not cast into the enum; it reads as Idle instead.
    return p <= 4 ? static_cast<JobPhase>(p) : JobPhase::Idle;
}

void JobProgress::reset() {
    set_phase(JobPhase::Idle);
    workTotal.exchange(0);
    workDone.exchange(0);
    downloadTotal.exchange(0);
    downloaded.exchange(0);
    filesTotal.exchange(0);
    filesChecked.exchange(0);
}

std::string job_report_to_json(const JobReport& report) {
    std::string out;
    // Each pair adds its key and value, the first opening the object and the later ones after a
    // comma; two counters give {"a":1,"b":2}.
    for (const auto& [key, member] : kJobReportCounters) {
        out += out.empty() ? "{\"" : ",\"";
        out += key;
        out += "\":";
        detail::append_json_uint(out, report.*member);
    }
    out += '}';
    return out;
}

namespace {

std::string gigabytes(std::uint64_t bytes) {
    char text[64];
    // Decimal gigabytes with one place after the point: 1,500,000,000 bytes prints as 1.5.
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e9);
    return text;
}

// Joins the lambdas passed to it into one visitor whose operator() is overloaded once per lambda,
// which std::visit then picks from by the active alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

std::string install_error_message(const InstallError& error) {
    return std::visit(
        Overloaded{
            [](const InstallError::Stopped&) -> std::string {
                return "Stopped. Press the button again to pick up where it left off.";
            },
            [](const InstallError::SignInExpired&) -> std::string {
                return "Your sign-in expired. Sign in again to keep downloading.";
            },
            [](const InstallError::InvalidBuild& e) { return "This build cannot be installed: " + e.reason + "."; },
            [](const InstallError::NotEnoughSpace& e) {
                return "Not enough disk space: this needs " + gigabytes(e.needed) + " GB free and the drive has " +
                       gigabytes(e.free) + " GB.";
            },
            [](const InstallError::InUse& e) { return e.name + " is in use. Close Halcyra and try again."; },
            [](const InstallError::Io& e) { return e.text; },
            [](const InstallError::Failed& e) { return e.text; },
        },
        error.value);
}

}  // namespace hy::core
