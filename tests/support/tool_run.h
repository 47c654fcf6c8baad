// Running the `skylight` tool as a user does, in a folder of its own: stdin
// from /dev/null, stdout and stderr into files (so neither is a terminal),
// no Slurm variables of a test run inside a job array.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace skytest {

struct tool_result {
    int status = -1;  // exit status; -1 when a signal ended the tool
    int signal = 0;   // the signal, if one did
    std::string out;
    std::string err;
};

// A file that cannot be opened gives the same empty string as an empty file, so a caller that has
// to tell them apart must check first.
inline std::string read_whole_file(const std::filesystem::path& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

inline void write_whole_file(const std::filesystem::path& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // A final line break adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives
    // "a", "" and "b". Without a last break find returns npos, which min turns into the text's
    // length, so the rest is still taken.
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A scratch folder with an output folder `out` inside, removed at the end.
class tool_folder {
public:
    tool_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "skylight_tool.XXXXXX");
        // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real name
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        out = dir / "out";
        std::filesystem::create_directory(out);
    }
    ~tool_folder() {
        // remove_all must be able to list and empty `out`, so the owner's rights are added back in
        // case a test took them away. The error_code overloads keep a failure from throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::permissions(out, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }
    tool_folder(const tool_folder&) = delete;
    tool_folder& operator=(const tool_folder&) = delete;

    // Starts the tool with `out` as its working folder.
    pid_t start(const std::string& tool, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) const {
        // The captures sit beside `out`, not in it, so entries() does not list them. Both names
        // are fixed and opened with O_TRUNC: a second start in the same folder overwrites them, so
        // finish one run before starting the next.
        const std::filesystem::path out_file = dir / "stdout";
        const std::filesystem::path err_file = dir / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argv_text = {tool};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into argv_text, which must not grow or change from here until the
        // spawn; the array has to end in a null.
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "SLURM_", 6) != 0) env_text.emplace_back(*e);
        }
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        // The child inherits the working folder of this process, so it is switched for the spawn
        // and put back after. The folder belongs to the whole process: other threads that use
        // relative paths meanwhile would see `out`, and a relative tool path is resolved there as
        // well.
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(out);
        pid_t pid = 0;
        const int spawned =
            ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data());
        std::filesystem::current_path(previous);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    tool_result finish(pid_t pid) const {
        tool_result r;
        // A start that failed yields the defaults: status -1, signal 0 and no output.
        if (pid < 0) return r;
        int status = 0;
        // A signal handled by this process can interrupt the wait, which is then taken up again.
        // The captures are read after it, when the tool has stopped writing.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.out = read_whole_file(dir / "stdout");
        r.err = read_whole_file(dir / "stderr");
        return r;
    }

    tool_result run(const std::string& tool, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) const {
        return finish(start(tool, args, env));
    }

    // The names in `out`, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir;
    std::filesystem::path out;
};

}  // namespace skytest
