// `skylight render` as a user runs it, checked against the shader driven
// in-process through the stand-in host with the same rays.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/shader_instance.h"
#include "support/skylight_scene.h"
#include "tools/commands/render_camera.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read_file(const fs::path& path) {
    std::string bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

struct image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<float> pixels;
    const float* at(int x, int y) const {
        return pixels.data() +
               std::size_t(channels) * (std::size_t(y) * std::size_t(width) + std::size_t(x));
    }
};

image read_image(const fs::path& path) {
    image im;
    auto in = OIIO::ImageInput::open(path.string());
    if (!in) {
        ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
        return im;
    }
    im.width = in->spec().width;
    im.height = in->spec().height;
    im.channels = in->spec().nchannels;
    im.pixels.resize(std::size_t(im.width) * std::size_t(im.height) * std::size_t(im.channels));
    in->read_image(0, 0, 0, im.channels, OIIO::TypeDesc::FLOAT, im.pixels.data());
    in->close();
    return im;
}

class RenderCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "skylight_render_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    run_result run(const std::vector<std::string>& args) const {
        const fs::path out_file = dir_ / ".stdout";
        const fs::path err_file = dir_ / ".stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argv_text = {SKYLIGHT_TOOL_PATH, "render"};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        run_result r;
        const int spawned =
            ::posix_spawn(&pid, SKYLIGHT_TOOL_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the tool: " << std::strerror(spawned);
            return r;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_file(out_file);
        r.err = read_file(err_file);
        fs::remove(out_file);
        fs::remove(err_file);
        return r;
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// The shader in-process, initialised as the tool initialises it.
struct in_process_shader {
    explicit in_process_shader(const std::vector<std::string>& module_settings, std::uint64_t seed)
        : scene(true, module_settings) {
        instance = scene.make_shader();
        qorhost::random_sampler setup(setup_seed(seed));
        instance->init(scene.scene, setup);
    }
    ~in_process_shader() { instance->exit(scene.scene); }

    void eval(const double d[3], std::uint64_t seed, std::uint64_t pixel, float rgb[3]) const {
        qorhost::random_sampler sampler(sample_seed(seed, pixel, 0));
        const double origin[3]{};
        qorRay ray = qorhost::environment_ray(scene.scene, sampler, origin, d);
        float result[40]{};
        instance->shader().eval(result, ray);
        for (int c = 0; c < 3; ++c) rgb[c] = result[c];
    }

    qorhost::message_capture quiet;
    skytest::skylight_scene scene;
    std::unique_ptr<qorhost::shader_instance> instance;
};

TEST_F(RenderCommand, LatlongPixelsAreTheShadersEvalForTheirDirections) {
    for (const char* mode : {"fast", "accurate"}) {
        SCOPED_TRACE(mode);
        const std::string out = path("sky.exr");
        const run_result r = run({"-o", out, "--width", "48", "--height", "24", "--seed", "7",
                                  "--mode", mode, "--set", "add_extra=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const image im = read_image(out);
        ASSERT_EQ(im.width, 48);
        ASSERT_EQ(im.height, 24);
        in_process_shader reference(
            {std::string("fast=") + (mode[0] == 'f' ? "1" : "0"), "add_extra=1"}, 7);
        camera_model camera;
        camera.width = 48;
        camera.height = 24;
        for (int y = 0; y < 24; y += 5) {
            for (int x = 0; x < 48; x += 7) {
                double d[3];
                ASSERT_TRUE(camera_direction(camera, x + 0.5, y + 0.5, d));
                float rgb[3];
                reference.eval(d, 7, std::uint64_t(y * 48 + x), rgb);
                for (int c = 0; c < 3; ++c) EXPECT_EQ(im.at(x, y)[c], rgb[c]) << x << "," << y;
            }
        }
    }
}

TEST_F(RenderCommand, ResultsDependOnTheSeedNotOnTheThreads) {
    const std::vector<std::string> common = {"--camera", "perspective", "--look",   "200,10",
                                             "--width",  "40",          "--height", "30",
                                             "--spp",    "3",           "--mode",   "accurate"};
    auto with = [&](std::vector<std::string> extra, const char* name) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"-o", path(name)});
        args.insert(args.end(), extra.begin(), extra.end());
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(path(name));
    };
    const std::string one = with({"--threads", "1", "--seed", "5"}, "one.exr");
    const std::string many = with({"--threads", "6", "--seed", "5"}, "many.exr");
    const std::string other_seed = with({"--threads", "6", "--seed", "6"}, "seed.exr");
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, many);
    EXPECT_NE(one, other_seed);
}

TEST_F(RenderCommand, FisheyeShowsTheZenithAtTheCentreAndNothingOutside) {
    const std::string out = path("sky.exr");
    const run_result r = run({"-o", out, "--camera", "fisheye", "--width", "33", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const image im = read_image(out);
    ASSERT_EQ(im.width, 33);
    ASSERT_EQ(im.height, 33);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(im.at(0, 0)[c], 0.0f);  // corner: outside the circle
        EXPECT_GT(im.at(16, 16)[c], 0.0f);
    }
    // The centre pixel looks at the zenith.
    in_process_shader reference({}, 3);
    const double zenith[3] = {0.0, 0.0, 1.0};
    float rgb[3];
    reference.eval(zenith, 3, 16 * 33 + 16, rgb);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(im.at(16, 16)[c], rgb[c]);
}

TEST(RenderCamera, FisheyeOrientation) {
    camera_model c;
    c.kind = camera_kind::fisheye;
    c.width = c.height = 100;
    double d[3];
    ASSERT_TRUE(camera_direction(c, 50.0, 0.0, d));  // top edge: north on the horizon
    EXPECT_NEAR(d[1], 1.0, 1e-12);
    ASSERT_TRUE(camera_direction(c, 0.0, 50.0, d));  // left edge: east
    EXPECT_NEAR(d[0], 1.0, 1e-12);
    ASSERT_TRUE(camera_direction(c, 75.0, 50.0, d));  // half way out: 45 degrees up, west
    EXPECT_NEAR(d[2], std::cos(M_PI / 4.0), 1e-12);
    EXPECT_LT(d[0], 0.0);
    EXPECT_FALSE(camera_direction(c, 1.0, 1.0, d));

    // Perspective: the image centre looks along the view, the top edge is
    // half the field of view higher.
    const double forward[3] = {0.0, 1.0, 0.0};
    const camera_model p = perspective_camera(160, 90, forward, 60.0);
    ASSERT_TRUE(camera_direction(p, 80.0, 45.0, d));
    EXPECT_NEAR(d[1], 1.0, 1e-12);
    ASSERT_TRUE(camera_direction(p, 80.0, 0.0, d));
    EXPECT_NEAR(std::asin(d[2]), M_PI / 6.0, 1e-12);
    ASSERT_TRUE(camera_direction(p, 160.0, 45.0, d));
    EXPECT_GT(d[0], 0.0);  // looking north, east is to the right
}

TEST_F(RenderCommand, MoonlessNightIsDarkButNotBlack) {
    const std::string out = path("night.exr");
    // 2015-03-20 near the new moon, 23:00 local at 45 N 15 E.
    const run_result r =
        run({"-o", out, "--width", "32", "--height", "16", "--date", "2015-03-20", "--hour", "23",
             "--set", "add_extra=1", "--set", "add_zodiacal=1", "--mode", "accurate"});
    ASSERT_EQ(r.status, 0) << r.err;
    const image im = read_image(out);
    for (int y = 0; y < 7; ++y) {  // above the horizon
        for (int x = 0; x < 32; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float v = im.at(x, y)[c];
                EXPECT_TRUE(std::isfinite(v));
                EXPECT_GT(v, 1e-8f);
                EXPECT_LT(v, 1e-3f);
            }
        }
    }
}

TEST_F(RenderCommand, BadInputIsRefusedAndNothingWritten) {
    struct bad_case {
        std::vector<std::string> args;
        const char* names;  // what the one line must mention
    };
    const bad_case cases[] = {
        {{"--shader", "no_such=1"}, "no_such"},
        {{"--shader", "turbidity=thick"}, "turbidity"},
        {{"--camera", "perspective", "--fov", "0"}, "--fov"},
        {{"--camera", "perspective", "--fov", "180"}, "--fov"},
        {{"--camera", "perspective", "--fov", "nan"}, "--fov"},
        {{"--camera", "perspective", "--look", "0,0,0"}, "--look"},
        {{"--camera", "perspective", "--look", "10,inf"}, "--look"},
        {{"--camera", "perspective", "--look", "10,95"}, "--look"},
        {{"--spp", "0"}, "--spp"},
        {{"--spp", "-2"}, "--spp"},
        {{"--width", "0"}, "--width"},
        {{"--height", "-1"}, "--height"},
        {{"--camera", "orthographic"}, "--camera"},
        {{"--mode", "quick"}, "--mode"},
        {{"--format", "native"}, "--format"},
    };
    for (const bad_case& c : cases) {
        std::vector<std::string> args = {"-o", path("bad.exr")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run(args);
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_TRUE(folder_entries().empty());
    }
}

TEST_F(RenderCommand, MoonBelowTheHorizonWarnsAndStillRenders) {
    // The default place and time has the moon 44 degrees below the horizon.
    const std::string out = path("moon.png");
    const run_result r = run({"-o", out, "--camera", "perspective", "--look", "moon", "--width",
                              "16", "--height", "16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: --look moon"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(RenderCommand, AWriteFailureLeavesNoFile) {
    const std::string out = (dir_ / "missing" / "sky.hdr").string();
    const run_result r = run({"-o", out, "--width", "8", "--height", "4"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(folder_entries().empty());
    // Every format writes a file other readers take.
    for (const char* name : {"sky.hdr", "sky.png", "sky.exr"}) {
        const run_result ok = run({"-o", path(name), "--width", "8", "--height", "4"});
        EXPECT_EQ(ok.status, 0) << ok.err;
        const image im = read_image(path(name));
        EXPECT_EQ(im.width, 8) << name;
    }
}

}  // namespace
