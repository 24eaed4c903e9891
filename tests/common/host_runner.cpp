#include "common/test_app.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace pw::test {

namespace {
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

HostRun run_host(const std::vector<std::string>& input, const fs::path& cwd, const std::vector<std::string>& env_in) {
    fs::create_directories(cwd / "bin");
    const fs::path bin = cwd / "bin" / "pellwick-host";
    std::error_code ec;
    if (!fs::exists(bin, ec)) {
        fs::create_hard_link(PW_HOST_BIN, bin, ec);
        if (ec) fs::copy_file(PW_HOST_BIN, bin, fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> env = {"HOME=" + (cwd / "home").string(), "XDG_CONFIG_HOME=" + (cwd / "config").string(),
                                    "XDG_CACHE_HOME=" + (cwd / "cache").string(),
                                    "XDG_DATA_HOME=" + (cwd / "data").string(), "-API_BASE_URL",
                                    "-PELLWICK_UPDATE_URL"};
    auto name_of = [](const std::string& e) {
        std::string n = e[0] == '-' ? e.substr(1) : e.substr(0, e.find('='));
        return n + "=";
    };
    for (const auto& e : env_in) {
        auto name = name_of(e);
        std::erase_if(env, [&](const std::string& d) { return name_of(d) == name; });
        env.push_back(e);
    }
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) std::abort();
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        bool overridden = false;
        for (const auto& o : env)
            if (kv.substr(0, kv.find('=') + 1) == name_of(o)) overridden = true;
        if (!overridden) env_store.push_back(kv);
    }
    for (const auto& o : env)
        if (o[0] != '-') env_store.push_back(o);  // "-NAME" unsets
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::string path = bin.string();
        char* argv[] = {path.data(), nullptr};
        execve(path.c_str(), argv, envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    std::string out_text, err_text;
    std::thread out_reader([&] { out_text = drain(out_pipe[0]); });
    std::thread err_reader([&] { err_text = drain(err_pipe[0]); });
    std::string all;
    for (const auto& l : input) all += l + "\n";
    const char* p = all.data();
    std::size_t left = all.size();
    while (left > 0) {
        ssize_t n = ::write(in_pipe[1], p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
    out_reader.join();
    err_reader.join();
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    HostRun r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.stderr_text = err_text;
    r.log_text = read_file(cwd / "bin" / "launcher_error.log");
    std::istringstream ss(out_text);
    for (std::string line; std::getline(ss, line);) r.lines.push_back(line);
    return r;
}

}  // namespace pw::test
