// The system's table of running processes, as far as the launcher needs it to tell who uses a channel's folder:
// each process's parent (so the launcher can tell its own helpers from everybody else), whether it is this user's,
// and for this user's processes where their program and their working folder lie. It is a seam: the program reads
// the system's table; a test hands the back end a table of its own, so that the rules over it need no processes
// and a slow table can show who waits for it.
//
// Threads: any thread. Reading the table and waiting for a process's end block their caller, so neither belongs on
// the main loop.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace hy::app {

struct ProcessEntry {
    int id = 0;
    int parent = 0;  // 0 when the system shows none (the first process, or one whose parent is hidden)
    bool ownUser = false;
    // This user's processes only, and only where the system shows them: the links the system keeps, always whole
    // absolute paths (a program deleted since it started carries " (deleted)" after its path).
    std::optional<std::filesystem::path> program;
    std::optional<std::filesystem::path> workingFolder;
    // The name the system keeps for it, as process lists show it: its program's file name cut to 15 bytes on
    // Linux, or the name it gave itself. Empty where the system shows none.
    std::string name;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // The launcher's own process.
    virtual int self() const = 0;
    // Every process as it is now. One that ends while the table is read is left out, or shown without its links.
    virtual std::vector<ProcessEntry> read() = 0;
    // Returns when the process has ended (at once when it has already gone), true; or when `stop` is requested
    // first, false.
    virtual bool wait_for_end(int id, std::stop_token stop) = 0;
};

// The table the system keeps under a folder of /proc's shape: "/proc" for the program; a test may give a folder of
// its own making. Processes of other users are listed with their parents only.
class SystemProcessTable final : public ProcessTable {
public:
    explicit SystemProcessTable(std::filesystem::path root = "/proc");
    int self() const override;
    std::vector<ProcessEntry> read() override;
    bool wait_for_end(int id, std::stop_token stop) override;

private:
    std::filesystem::path root_;
};

// The system's table, "/proc".
ProcessTable& system_process_table();

}  // namespace hy::app
