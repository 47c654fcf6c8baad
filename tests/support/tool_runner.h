// Running the tool (or any program) from the tests: a fresh temporary
// folder per test, the program on posix_spawn with its arguments as they
// are (no shell, nothing to quote), its standard output and error captured
// in files, and the files and images it writes read back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace skytest {

// A folder of its own under the system's temporary folder, with a unique
// name (presets and tests may run at once), removed with everything in it
// when the object goes.
class temporary_folder {
public:
    explicit temporary_folder(const std::string& prefix = "skylight_test");
    ~temporary_folder();
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// A folder of this test program's own, which the child of a "threadsafe"
// death test (a new run of the same program, re-running the test from its
// start) finds too: the name goes to the child in the environment. Created
// on first use, removed when the program that created it ends.
const std::filesystem::path& death_test_folder();

struct run_result {
    int status = -1;  // the exit status; -1 when a signal ended it or it did not start
    std::string out;  // standard output
    std::string err;  // standard error
};

struct run_options {
    // Set in the program's environment (replacing inherited values).
    std::map<std::string, std::string> env;
    // Inherited variables whose names start with one of these are dropped.
    std::vector<std::string> drop_env_prefixes;
    // Where the program starts; empty: this process's working folder.
    std::filesystem::path working_directory;
};

// A program started in the background, its output going into files of
// `capture_folder` under names no other run uses.
class started_program {
public:
    started_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& capture_folder, const run_options& options = {});
    ~started_program();  // waits for the program if finish() was not called
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;

    pid_t pid() const { return pid_; }  // -1 when it did not start (a test failure is added)
    // Waits for the program, reads what it wrote and removes the capture files.
    run_result finish();

private:
    pid_t pid_ = -1;
    std::filesystem::path out_file_;
    std::filesystem::path err_file_;
};

// Runs a program to its end.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& capture_folder,
                       const run_options& options = {});

// The `skylight` tool of this build.
const std::string& tool_path();
run_result run_tool(const std::vector<std::string>& args,
                    const std::filesystem::path& capture_folder, const run_options& options = {});

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// An image as its reader gives it: width x height pixels of `channels`
// values, rows from the top.
struct image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> pixels;  // as floats; 8-bit data as 0..255 with eight_bit

    const float* at(int x, int y) const {
        return pixels.data() +
               std::size_t(channels) * (std::size_t(y) * std::size_t(width) + std::size_t(x));
    }
};

// Reads an image file (any format OpenImageIO reads) as floats, or with
// `eight_bit` its 8-bit values as 0..255; an empty image, with a test
// failure added, when it cannot be read.
image read_image(const std::filesystem::path& path, bool eight_bit = false);

}  // namespace skytest
