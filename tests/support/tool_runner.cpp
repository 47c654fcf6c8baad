/*
 * Starts programs with posix_spawn and collects what they leave behind. The started_program
 * constructor builds the arguments and environment, redirects the output to two capture files and
 * spawns; finish() waits, reads those files and deletes them, and run_program and run_tool chain
 * the two. Failures to create a folder, start a program or open an image are reported with
 * ADD_FAILURE, which lets the test run on with an empty or default result.
 */
#include "support/tool_runner.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

namespace skytest {

temporary_folder::temporary_folder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a temporary folder " << pattern << ": "
                      << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

temporary_folder::~temporary_folder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> temporary_folder::entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

constexpr const char* death_test_folder_variable = "SKYLIGHT_TEST_DEATH_TEST_FOLDER";

// The folder the parent created, removed at its end; a child that found the
// name in its environment leaves it alone.
struct owned_death_test_folder {
    std::filesystem::path path;
    bool owned = false;
    ~owned_death_test_folder() {
        if (!owned) return;
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const std::filesystem::path& death_test_folder() {
    static const owned_death_test_folder folder = [] {
        owned_death_test_folder f;
        // Set when a parent run of this program has already made the folder: the child shares it
        // and, with owned left false, does not delete it under the parent.
        if (const char* inherited = std::getenv(death_test_folder_variable)) {
            f.path = inherited;
            return f;
        }
        std::string pattern = (fs::temp_directory_path() / "skylight_death_test.XXXXXX").string();
        // The outcome is kept in the static, so after a failure later calls return the same empty
        // path without another try.
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create " << pattern << ": " << std::strerror(errno);
            return f;
        }
        f.path = pattern;
        f.owned = true;
        ::setenv(death_test_folder_variable, pattern.c_str(), 1);
        return f;
    }();
    return folder.path;
}

namespace {

// Names for the capture files that no other run of this process uses.
std::string capture_name() {
    // The process id separates programs that share a folder, and the counter separates runs within
    // one process, threads included: .run-4242-0 is followed by .run-4242-1.
    static std::atomic<unsigned> runs{0};
    return ".run-" + std::to_string(::getpid()) + "-" + std::to_string(runs.fetch_add(1));
}

std::vector<std::string> environment_for(const run_options& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Names set in options.env are dropped here and added below, so that the new value
        // replaces the inherited one. Those names must match in full, whereas a prefix needs only
        // the start: "SLURM_" drops SLURM_JOB_ID. An empty prefix matches every name and drops all
        // that is inherited.
        const bool dropped =
            options.env.count(name) > 0 ||
            std::any_of(options.drop_env_prefixes.begin(), options.drop_env_prefixes.end(),
                        [&](const std::string& p) { return name.rfind(p, 0) == 0; });
        if (!dropped) env.push_back(entry);
    }
    for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
    return env;
}

// The pointers refer to the strings' own buffers, so texts must outlive them and stay unchanged
// until the spawn. The closing null marks the end of the array.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

started_program::started_program(const std::string& program, const std::vector<std::string>& args,
                                 const fs::path& capture_folder, const run_options& options) {
    const std::string name = capture_name();
    out_file_ = capture_folder / (name + ".stdout");
    err_file_ = capture_folder / (name + ".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // File actions run in the order they were added: the captures are opened before the folder
    // changes, so a relative capture_folder is taken from this process's folder, where finish()
    // looks for it too.
    if (!options.working_directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    }
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = environment_for(options);
    const std::vector<char*> argv = pointers_to(argv_text);
    const std::vector<char*> envp = pointers_to(env_text);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number rather than setting errno. pid_ is not to be relied on
    // after a failure, so it is reset to the -1 that finish() and the destructor test for.
    if (spawned != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    }
}

started_program::~started_program() {
    // Collects the child, so no zombie stays, and removes the capture files; the result is
    // dropped.
    if (pid_ >= 0) finish();
}

run_result started_program::finish() {
    run_result r;
    if (pid_ >= 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Marks the child as collected: the system may reuse its id, so neither a second finish()
        // nor the destructor may wait on it again.
        pid_ = -1;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    r.out = read_file(out_file_);
    r.err = read_file(err_file_);
    std::error_code ec;
    fs::remove(out_file_, ec);
    fs::remove(err_file_, ec);
    return r;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& capture_folder, const run_options& options) {
    return started_program(program, args, capture_folder, options).finish();
}

const std::string& tool_path() {
    static const std::string path = SKYLIGHT_TOOL_PATH;
    return path;
}

run_result run_tool(const std::vector<std::string>& args, const fs::path& capture_folder,
                    const run_options& options) {
    return run_program(tool_path(), args, capture_folder, options);
}

std::string read_file(const fs::path& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

image read_image(const fs::path& path, bool eight_bit) {
    image im;
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) {
        ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
        return im;
    }
    const OIIO::ImageSpec& spec = in->spec();
    im.width = spec.width;
    im.height = spec.height;
    im.channels = spec.nchannels;
    // Widened before multiplying, so large images do not overflow int; 16 x 8 pixels of 3 channels
    // make 384 values.
    const std::size_t n = std::size_t(im.width) * std::size_t(im.height) * std::size_t(im.channels);
    // OpenImageIO scales integer data to 0..1 when it is read as FLOAT, so a stored 8-bit 128
    // would come as about 0.502. Reading UINT8 and copying the bytes across keeps it 128.
    if (eight_bit) {
        std::vector<std::uint8_t> bytes(n);
        in->read_image(0, 0, 0, im.channels, OIIO::TypeDesc::UINT8, bytes.data());
        im.pixels.assign(bytes.begin(), bytes.end());
    } else {
        im.pixels.resize(n);
        in->read_image(0, 0, 0, im.channels, OIIO::TypeDesc::FLOAT, im.pixels.data());
    }
    in->close();
    return im;
}

}  // namespace skytest
