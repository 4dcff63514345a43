// Runs a program of the build as a user would, and collects its exit status,
// standard output and standard error.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace program_run {

struct Outcome {
    int status;  // exit status, or -1 when the program did not exit by itself
    std::string out, err;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// `command` runs under the shell; its stderr goes through `err_file`, which
// must be the caller's own (tests run side by side).
inline Outcome run(const std::string& command, const std::string& err_file)
{
    Outcome o{};
    std::FILE* p = popen((command + " 2>" + err_file).c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        o.out.append(buf, n);
    }
    const int raw = pclose(p);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.err = read_file(err_file);
    return o;
}

// Starts `args` (the program first) without waiting: stdout to /dev/null,
// stderr to `err`. Its pid, or -1.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& err)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int e = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return e == 0 ? pid : -1;
}

}  // namespace program_run
