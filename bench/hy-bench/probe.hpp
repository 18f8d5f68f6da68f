// The limit probe: the same work as an install with none of the engine's care. Every distinct piece of the
// channel's build is fetched once over N parallel keep-alive connections, decompressed, hashed and written with
// positioned writes into files preallocated at their full size; no planning, no reuse checks, no records. Its
// verify mode reads and hashes every piece in place the same way. `pending` tells which pieces a folder still
// lacks, to judge how much a resumed install should download.
//
// Threads: each entry runs on the caller's thread and starts its own workers.
#pragma once

#include <filesystem>
#include <string>

namespace hybench {

struct ProbeOptions {
    std::string server;  // base address, no trailing "/"
    std::string channel;
    std::string token;
    std::filesystem::path dir;
    unsigned connections = 8;
    bool flush = false;   // also fsync every file (in parallel) and time it
    bool syncfs = false;  // also flush the folder's file system once (syncfs) and time it
};

// Each gives the JSON line to print, or false with `error` set.
bool probe_install(const ProbeOptions& options, std::string& line, std::string& error);
bool probe_verify(const ProbeOptions& options, std::string& line, std::string& error);
// Distinct pieces of which no place holds the right bytes, in the target or in its ".vtpart" partial file.
bool probe_pending(const ProbeOptions& options, std::string& line, std::string& error);

}  // namespace hybench
