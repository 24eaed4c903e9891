/*
 * Runs the host binary as a child process in a test folder with a chosen environment, and wires
 * its standard input, output and error to pipes. spawn_host places the binary under cwd/bin,
 * builds the child's environment before forking, and execs. run_host writes all input, closes
 * stdin and drains both outputs on threads until end of file. run_host_until reads stdout line by
 * line, lets a step callback answer or end the input, and kills the child once its time is up.
 * Both end in finish, which reaps the child and gathers its exit code, stderr, stdout lines and
 * the launcher log.
 */
#include "common/test_app.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace pw::test {

namespace {
// Returns only at end of file or on a read error, so it waits until every writer of the pipe has
// closed it.
std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}
}  // namespace

namespace {

struct Spawned {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

Spawned spawn_host(const fs::path& cwd, const std::vector<std::string>& env_in, const std::function<void()>& in_child = nullptr) {
    fs::create_directories(cwd / "bin");
    const fs::path bin = cwd / "bin" / "pellwick-host";
    std::error_code ec;
    if (!fs::exists(bin, ec)) {
        // A hard link avoids a copy; when linking fails, for instance across file systems, the
        // binary is copied instead.
        fs::create_hard_link(PW_HOST_BIN, bin, ec);
        if (ec) fs::copy_file(PW_HOST_BIN, bin, fs::copy_options::overwrite_existing);
    }
    // The defaults move HOME and the XDG folders into cwd; an entry that starts with '-' removes
    // that variable from the child's environment instead of setting it.
    std::vector<std::string> env = {"HOME=" + (cwd / "home").string(), "XDG_CONFIG_HOME=" + (cwd / "config").string(),
                                    "XDG_CACHE_HOME=" + (cwd / "cache").string(),
                                    "XDG_DATA_HOME=" + (cwd / "data").string(), "-API_BASE_URL",
                                    "-PELLWICK_UPDATE_URL"};
    // Maps both "NAME=value" and "-NAME" to "NAME=", so a setting and an unset compare equal:
    // "-API_BASE_URL" and "API_BASE_URL=x" both give "API_BASE_URL=".
    auto name_of = [](const std::string& e) {
        std::string n = e[0] == '-' ? e.substr(1) : e.substr(0, e.find('='));
        return n + "=";
    };
    // Each caller entry replaces any default of the same name, so a caller can set a variable the
    // defaults unset, or unset one they set.
    for (const auto& e : env_in) {
        auto name = name_of(e);
        std::erase_if(env, [&](const std::string& d) { return name_of(d) == name; });
        env.push_back(e);
    }
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) std::abort();
    std::vector<std::string> env_store;
    // Inherited variables pass through unless an entry of env names them; the whole list is built
    // before fork, so the child only redirects, changes folder and execs.
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        bool overridden = false;
        for (const auto& o : env)
            if (kv.substr(0, kv.find('=') + 1) == name_of(o)) overridden = true;
        if (!overridden) env_store.push_back(kv);
    }
    for (const auto& o : env)
        if (o[0] != '-') env_store.push_back(o);  // "-NAME" unsets
    // envp points into env_store's strings, which must not change until execve.
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        // The pipe ends become descriptors 0 to 2; all six originals are then closed so that no
        // stray copy keeps a pipe open after the child exits.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // Exit codes 126 and 127 tell a failed chdir apart from a failed execve.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // in_child runs after the redirection and the change of folder, just before the exec.
        if (in_child) in_child();
        std::string path = bin.string();
        char* argv[] = {path.data(), nullptr};
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    // The parent drops the child's ends; otherwise its reads would never see end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// A failed write, such as when the child has closed its stdin, ends the send silently with the
// rest unsent.
void send_text(int fd, const std::string& all) {
    const char* p = all.data();
    std::size_t left = all.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// exit_code is -1 when the child did not exit normally, for instance when it was killed by a
// signal.
HostRun finish(const Spawned& s, const fs::path& cwd, const std::string& out_text, const std::string& err_text) {
    close(s.out);
    close(s.err);
    int status = 0;
    waitpid(s.pid, &status, 0);
    HostRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.stderr_text = err_text;
    r.log_text = read_file(cwd / "bin" / "launcher_error.log");
    std::istringstream ss(out_text);
    for (std::string line; std::getline(ss, line);) r.lines.push_back(line);
    return r;
}

}  // namespace

HostRun run_host(const std::vector<std::string>& input, const fs::path& cwd, const std::vector<std::string>& env_in) {
    Spawned s = spawn_host(cwd, env_in);
    std::string out_text, err_text;
    // Both outputs are drained on threads while the input is written, so a child that fills a pipe
    // before reading all its input cannot block the parent's write.
    std::thread out_reader([&] { out_text = drain(s.out); });
    std::thread err_reader([&] { err_text = drain(s.err); });
    std::string all;
    for (const auto& l : input) all += l + "\n";
    send_text(s.in, all);
    close(s.in);
    out_reader.join();
    err_reader.join();
    return finish(s, cwd, out_text, err_text);
}

HostRun run_host_until(const std::vector<std::string>& input, const fs::path& cwd, const std::vector<std::string>& env,
                       const HostStep& step, std::chrono::milliseconds timeout, const std::function<void()>& in_child) {
    Spawned s = spawn_host(cwd, env, in_child);
    std::string err_text;
    std::thread err_reader([&] { err_text = drain(s.err); });
    std::string all;
    for (const auto& l : input) all += l + "\n";
    send_text(s.in, all);
    auto send = [&](const std::string& line) {
        if (s.in >= 0) send_text(s.in, line + "\n");
    };
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string out_text, pending;
    char buf[65536];
    bool closed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The first expiry closes stdin and grants ten more seconds; a second expiry leaves the
        // loop.
        if (left.count() <= 0) {
            if (closed) break;  // the host does not end: leave it to be killed below
            close(s.in);
            s.in = -1;
            closed = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            continue;
        }
        pollfd p{s.out, POLLIN, 0};
        // A timeout or an interrupted poll loops back to check the deadline again.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = ::read(s.out, buf, sizeof buf);
        if (n <= 0) break;
        out_text.append(buf, static_cast<std::size_t>(n));
        pending.append(buf, static_cast<std::size_t>(n));
        // pending keeps a partial line across reads, and only whole lines reach step; once step
        // returns true, stdin is closed and later lines are no longer offered.
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!closed && step(line, send)) {
                close(s.in);
                s.in = -1;
                closed = true;
            }
        }
    }
    if (s.in >= 0) close(s.in);
    // The child is killed when stdout ended while stdin was still open, or when the last deadline
    // has passed.
    if (!closed || std::chrono::steady_clock::now() >= deadline) ::kill(s.pid, SIGKILL);
    err_reader.join();
    return finish(s, cwd, out_text, err_text);
}

}  // namespace pw::test
