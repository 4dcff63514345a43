// Runs a program of the build as a user would, and collects its exit status,
// standard output and standard error.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace program_run
