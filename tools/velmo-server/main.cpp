// velmo-server, the stand-in sidecar: serves a small page on an ephemeral 127.0.0.1
// port, announces the port in $VELMO_DATA_DIR/runtime-port, writes a few lines to both
// streams and ends once the process named by VELMO_PARENT_PID is gone. The switches in
// switches.h let the tests bend that behaviour.

#include "switches.h"

#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

extern char** environ;

namespace velmo_server {

namespace {

using Clock = std::chrono::steady_clock;

// The page tries the shell's three desktop commands and prints what each answered.
constexpr char page[] = R"page(<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Velmo</title>
    <style>html, body { height: 100%; margin: 0; background: #1f6f5c; color: #ffffff;
      font-family: sans-serif; display: grid; place-items: center; }
      main { text-align: center; } button { margin: 0 .3em; font-size: 1em; }
      #answer { margin-top: 1em; min-height: 1.5em; font-family: monospace; white-space: pre-wrap; }</style>
  </head>
  <body><main><h1>velmo-server</h1>
    <button id="pick">Choose a folder</button>
    <button id="save">Save a sample export</button>
    <button id="reveal">Show the saved file</button>
    <div id="answer"></div></main>
  <script>
    const answer = document.getElementById('answer');
    let saved = null;
    function call(command, args) {
      if (!window.__velmo) { answer.textContent = 'not inside the Velmo shell'; return Promise.resolve(); }
      return window.__velmo.invoke(command, args).then(
        value => { answer.textContent = command + ' → ' + JSON.stringify(value); return value; },
        error => { answer.textContent = command + ' failed: ' + error; });
    }
    document.getElementById('pick').onclick = () => call('pick_directory');
    document.getElementById('save').onclick = () => {
      const bytes = Array.from(new TextEncoder().encode('id,name\n1,Velmo\n'));
      call('save_export', { suggestedName: 'velmo-export.csv', bytes }).then(path => { if (path) saved = path; });
    };
    document.getElementById('reveal').onclick = () => {
      if (saved) call('reveal_in_explorer', { path: saved });
      else answer.textContent = 'save a sample export first';
    };
  </script>
  </body>
</html>
)page";

// The page's colours; a script chunk loaded again and again, as code-split pages load theirs.
constexpr char chunk_page[] = R"page(<!doctype html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>Velmo</title>
    <style>html, body { height: 100%; margin: 0; background: #1f6f5c; }</style></head>
  <body><script>
    let n = 0;
    setInterval(() => {
      const chunk = document.createElement('script');
      chunk.src = '/chunk.js?n=' + n++;
      chunk.onload = chunk.onerror = () => chunk.remove();
      document.head.appendChild(chunk);
    }, 50);
  </script></body>
</html>
)page";

void put(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t const n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void say(std::string_view line) { put(STDOUT_FILENO, line); }

// Written beside and renamed, so that a reader never sees half a file.
void write_file(std::string const& path, std::string const& content)
{
    std::string const temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::rename(temporary.c_str(), path.c_str());
}

void write_env_file(std::string const& path)
{
    std::string content;
    for (char** e = environ; e && *e; ++e) content.append(*e).push_back('\n');
    write_file(path, content);
}

void long_line(std::uint64_t bytes)
{
    std::string const chunk(64 * 1024, 'x');
    for (std::uint64_t left = bytes; left > 0;) {
        std::uint64_t const n = std::min<std::uint64_t>(left, chunk.size());
        put(STDOUT_FILENO, std::string_view(chunk).substr(0, n));
        left -= n;
    }
    say("\n");
}

// Short numbered lines, written in large chunks so the pipe is the only brake.
void flood(Switches const& s)
{
    std::uint64_t const lines = s.flood_lines ? s.flood_lines : s.flood_bytes / s.flood_line_bytes;
    auto const start = Clock::now();
    std::string chunk;
    for (std::uint64_t i = 0; i < lines; ++i) {
        std::string line = "flood " + std::to_string(i) + " ";
        line.resize(s.flood_line_bytes - 1, '.');
        line.push_back('\n');
        chunk += line;
        if (chunk.size() >= 64 * 1024) {
            put(STDOUT_FILENO, chunk);
            chunk.clear();
        }
    }
    put(STDOUT_FILENO, chunk);
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    say("velmo-server: flood done: " + std::to_string(lines) + " lines in " + std::to_string(ms) + " ms\n");
}

void wait_for_parent(Switches const& s)
{
    if (!s.parent_pid || *s.parent_pid <= 0 || s.ignore_parent) {
        for (;;) ::pause();
    }
    int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *s.parent_pid, 0));
    if (pidfd < 0) {
        if (errno == ESRCH) return;
        while (::kill(*s.parent_pid, 0) == 0 || errno != ESRCH) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return;
    }
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
}

struct PageSeen {
    std::mutex mutex;
    std::condition_variable seen;
    bool first = true;
    bool page = false;
    std::atomic<std::int64_t> announced_at{0};  // steady clock, microseconds; 0 = not yet
};

std::int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

void serve(httplib::Server& server, PageSeen& state, bool chunks)
{
    server.Get(".*", [&state, chunks](httplib::Request const& request, httplib::Response& response) {
        std::int64_t const at = now_us();
        say("velmo-server: GET " + request.path + "\n");
        {
            std::lock_guard lock(state.mutex);
            if (state.first) {
                state.first = false;
                if (std::int64_t const announced = state.announced_at.load(); announced != 0)
                    say("velmo-server: port-to-page-us=" + std::to_string(at - announced) + "\n");
            }
            state.page = true;
        }
        state.seen.notify_all();
        if (request.path == "/") response.set_content(chunks ? chunk_page : page, "text/html; charset=utf-8");
        else if (chunks && request.path == "/chunk.js") response.set_content("", "text/javascript");
        else response.status = 404;
    });
}

int run()
{
    Switches const s = read_switches();
    if (s.env_file) write_env_file(*s.env_file);
    say("velmo-server: starting pid=" + std::to_string(::getpid()) + "\n");
    put(STDERR_FILENO, "velmo-server: diagnostics go to standard error\n");
    if (s.invalid_utf8) say("velmo-server: bytes \xff\xfe\xc3 end\n");
    if (s.long_line) long_line(s.long_line);
    if (s.exit_early) {
        say("velmo-server: ending early with code " + std::to_string(*s.exit_early) + "\n");
        return *s.exit_early;
    }

    httplib::Server server;
    // As Node's servers do (cpp-httplib would set SO_REUSEPORT alone): the port of a server
    // that has ended can be taken again at once, its connections in TIME_WAIT included.
    server.set_socket_options([](socket_t sock) {
        int const yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    PageSeen state;
    serve(server, state, s.chunks);
    int const port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        put(STDERR_FILENO, "velmo-server: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::thread listener([&server] { server.listen_after_bind(); });
    say("velmo-server: listening on 127.0.0.1:" + std::to_string(port) + "\n");

    if (s.data_dir.empty()) put(STDERR_FILENO, "velmo-server: no VELMO_DATA_DIR, the port is not announced\n");
    if (!s.no_announce && !s.data_dir.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(s.announce_delay_ms));
        std::string content = s.port_content.value_or("{port}\n");
        if (auto at = content.find("{port}"); at != std::string::npos) content.replace(at, 6, std::to_string(port));
        write_file(s.data_dir + "/runtime-port", content);
        state.announced_at = now_us();
    }

    if (s.flood_lines || s.flood_bytes) {
        if (s.flood_after_page) {
            std::unique_lock lock(state.mutex);
            state.seen.wait(lock, [&] { return state.page; });
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(s.flood_delay_ms));
        }
        say("velmo-server: flood begins\n");
        flood(s);
    }
    if (s.end_after_page_ms >= 0) {
        std::unique_lock lock(state.mutex);
        state.seen.wait(lock, [&] { return state.page; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(s.end_after_page_ms));
        say("velmo-server: ending after the page\n");
        std::_Exit(0);  // the port is free at once, as it is when a server of the app ends
    }
    if (!s.exit_after_flood) wait_for_parent(s);
    server.stop();
    // A worker can sit in a keep-alive read of a client that outlives the shell; joining
    // the server then never returns. Nothing is left to do, so end here.
    listener.detach();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

}  // namespace velmo_server

int main() { return velmo_server::run(); }
