// Running hy-devserver and hy-pack as child processes, and the HTTP calls the tests make to the server.
#include "hy/devserver/testing.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "hy/core/file_system.hpp"
#include "hy/core/util/ascii.hpp"
#include "hy/core/util/base64.hpp"
#include "hy/core/util/sha256.hpp"

// Declared here so execve hands the test process's own environment to the child.
extern char** environ;

namespace hy::devserver::testing {

namespace {

// libcurl's write callback appends each piece to the std::string given as WRITEDATA. Answering the
// full size tells libcurl every byte was taken; a smaller count would abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// libcurl calls this once per header line, including the status line and the closing blank line,
// which have no colon and are skipped. Names are lowercased, and a repeated header keeps its last
// value.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        const std::string name = hy::core::lowercase_ascii(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        // Trims spaces and tabs in front and spaces, tabs, CR and LF behind: "Location:
        // /x?grant=g\r\n" gives "/x?grant=g". A value of only blanks gives "".
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * count;
}

std::string query_value(const std::string& url, const std::string& name) {
    const auto q = url.find('?');
    if (q == std::string::npos) return "";
    std::string rest = url.substr(q + 1);
    std::size_t start = 0;
    // `<=` lets a final empty piece be examined too. With no further '&', end becomes rest.size(),
    // and start = end + 1 then ends the loop.
    while (start <= rest.size()) {
        const auto end = std::min(rest.find('&', start), rest.size());
        const std::string piece = rest.substr(start, end - start);
        // The whole "name=" must match, so looking for "grant" does not pick up "grantx=…".
        if (piece.compare(0, name.size() + 1, name + "=") == 0) return piece.substr(name.size() + 1);
        start = end + 1;
    }
    return "";
}

// Runs a program with its standard output on a pipe; answers the pid and the pipe's reading end.
// With `errors_too` its error output goes to the same pipe. The program ends with the thread that started it, however
// that ends: a test that crashes must not leave a server behind that holds the test runner's output open.
std::expected<std::pair<pid_t, int>, std::string> spawn(const std::vector<std::string>& argv, bool errors_too) {
    int out[2];
    // O_CLOEXEC keeps both ends out of other children. The copy that dup2 makes on the child's
    // stdout drops that flag, so only that copy survives exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected("pipe: " + hy::core::IoFailure::os(errno).text);
    std::vector<char*> args;
    // execve wants a null-terminated array of char*. The pointers stay valid because argv outlives
    // the call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before fork so the child can notice a parent that died before the death signal was set
    // up.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        if (::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(127);
        if (errors_too && ::dup2(out[1], STDERR_FILENO) < 0) ::_exit(127);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    // errno is saved now because the close below may overwrite it.
    const int failed = pid < 0 ? errno : 0;
    ::close(out[1]);
    if (failed != 0) {
        ::close(out[0]);
        return std::unexpected("could not start " + argv[0] + ": " + hy::core::IoFailure::os(failed).text);
    }
    return std::pair{pid, out[0]};
}

// Reads until end of file or a read error, retrying on EINTR. With first_line_only it stops after
// the first block that holds a newline, so the text may run past that line.
std::string read_until(int fd, bool first_line_only) {
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (first_line_only && text.find('\n') != std::string::npos) break;
    }
    return text;
}

// Retries waitpid on EINTR. Answers the exit code, or -1 when the child ended by a signal.
int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Both paths come from definitions set when this file is compiled.
std::string devserver_path() { return HY_DEVSERVER_PATH; }
std::string pack_path() { return HY_PACK_PATH; }

HttpAnswer http(const std::string& method, const std::string& url, const std::string& body, const std::string& token,
                long timeout_ms, const std::vector<std::string>& more) {
    // call_once runs curl_global_init exactly once, even when several threads make their first
    // request at the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    if (!body.empty()) headers = curl_slist_append(headers, "Content-Type: application/json");
    if (!token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    for (const std::string& line : more) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // CUSTOMREQUEST sends the method text as it is. HEAD also needs NOBODY, or libcurl would wait
    // for a body that never comes.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters when several threads make
    // requests.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms > 0 ? timeout_ms : 30000L);
    if (method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (!body.empty()) {
        // POSTFIELDS does not copy the bytes; `body` lives until curl_easy_perform returns, and
        // the size is given explicitly.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    const CURLcode code = curl_easy_perform(curl);
    // The status stays 0 when no answer arrived, which is what HttpAnswer documents.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    if (code != CURLE_OK) answer.error = curl_easy_strerror(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

// With no store given, makes "$TMPDIR/hy-devserver-XXXXXX" (under /tmp when TMPDIR is unset or
// empty) and marks it own_store_, so the destructor deletes it.
std::expected<std::unique_ptr<TestServer>, std::string> TestServer::start(ServerOptions options) {
    std::unique_ptr<TestServer> server(new TestServer());
    server->options_ = std::move(options);
    if (server->options_.store.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/hy-devserver-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return std::unexpected("mkdtemp failed: " + hy::core::IoFailure::os(errno).text);
        server->store_ = pattern;
        server->own_store_ = true;
    } else {
        server->store_ = server->options_.store;
    }
    // On failure the unique_ptr is dropped here, so the destructor still removes a temporary
    // store.
    if (auto launched = server->launch(); !launched) return std::unexpected(launched.error());
    return server;
}

std::expected<void, std::string> TestServer::launch() {
    // Port 0 lets the server pick a free port. It is expected to print its base URL as the first
    // line of its standard output.
    std::vector<std::string> argv = {devserver_path(), "--store", store_.string(), "--port", "0"};
    if (options_.faults) argv.push_back("--faults");
    argv.insert(argv.end(), options_.args.begin(), options_.args.end());
    auto child = spawn(argv, false);
    if (!child) return std::unexpected(child.error());
    pid_ = child->first;
    std::string line = read_until(child->second, true);
    ::close(child->second);
    if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
    // Anything else, including an empty line from a server that exited before printing, stops the
    // child and reports what it printed.
    if (line.rfind("http://127.0.0.1:", 0) != 0) {
        stop();
        return std::unexpected("hy-devserver did not start (it printed \"" + line + "\")");
    }
    base_url_ = line;
    return {};
}

// Sends SIGTERM and reaps the child. Setting pid_ to -1 makes later calls, such as the destructor
// after a failed restart, do nothing.
void TestServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait_exit(pid_);
    pid_ = -1;
}

TestServer::~TestServer() {
    stop();
    if (own_store_) {
        std::error_code error;
        std::filesystem::remove_all(store_, error);
    }
}

std::expected<void, std::string> TestServer::restart() {
    stop();
    return launch();
}

std::expected<std::string, std::string> TestServer::sign_in(std::string_view account) const {
    // The verifier depends on the account, and the challenge is base64url(sha256(verifier)). The
    // exchange below only succeeds when both match.
    const std::string verifier = "test-verifier-0123456789-0123456789-0123456789-" + std::string(account);
    const std::string challenge = hy::core::base64url(hy::core::sha256(verifier));
    const HttpAnswer choice = http("GET", base_url_ + "/auth/choose?port=9&state=test&challenge=" + challenge +
                                              "&account=" + std::string(account));
    // The sign-in page answers the choice with a 302 whose Location carries the grant.
    if (choice.status != 302)
        return std::unexpected("the sign-in page answered " + std::to_string(choice.status) + ": " + choice.body);
    // The header is looked up as "location" because collect_header lowercases names.
    const std::string grant =
        query_value(choice.headers.count("location") ? choice.headers.at("location") : "", "grant");
    if (grant.empty()) return std::unexpected("the sign-in page gave no grant");
    const nlohmann::json request = {{"grant", grant}, {"verifier", verifier}, {"device", "test"}};
    const HttpAnswer exchanged = http("POST", base_url_ + "/api/auth/exchange", request.dump());
    // Parsing without exceptions yields a discarded value on bad JSON, which fails the is_object
    // check below.
    const nlohmann::json answer = nlohmann::json::parse(exchanged.body, nullptr, false);
    if (exchanged.status != 200 || !answer.is_object() || !answer.contains("token") || !answer["token"].is_string()) {
        return std::unexpected("the exchange answered " + std::to_string(exchanged.status) + ": " + exchanged.body);
    }
    return answer["token"].get<std::string>();
}

std::expected<void, std::string> TestServer::add_fault(const nlohmann::json& rule) const {
    const HttpAnswer answer = http("POST", base_url_ + "/_faults", rule.dump());
    if (answer.status != 200) return std::unexpected("the fault was refused: " + answer.body);
    return {};
}

std::expected<void, std::string> TestServer::clear_faults() const {
    const HttpAnswer answer = http("DELETE", base_url_ + "/_faults");
    if (answer.status != 200) return std::unexpected("the faults were not cleared: " + answer.body + answer.error);
    return {};
}

// hy-pack's error output shares the pipe, so a failure message includes what hy-pack said.
std::expected<std::string, std::string> publish(const PublishOptions& options) {
    if (pack_path().empty()) return std::unexpected("hy-pack is not built");
    std::vector<std::string> argv = {pack_path(),
                                     "--store",
                                     options.store.string(),
                                     "--src",
                                     options.folder.string(),
                                     "--id",
                                     options.id,
                                     "--version",
                                     options.version,
                                     "--exe",
                                     options.exe};
    if (!options.channel.empty()) {
        argv.push_back("--channel");
        argv.push_back(options.channel);
    }
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    auto child = spawn(argv, true);
    if (!child) return std::unexpected(child.error());
    // The whole output is read before waiting, so a child blocked on a full pipe cannot hang the
    // wait.
    std::string out = read_until(child->second, false);
    ::close(child->second);
    const int code = wait_exit(child->first);
    if (code != 0) return std::unexpected("hy-pack failed with code " + std::to_string(code) + ": " + out);
    return out;
}

}  // namespace hy::devserver::testing
