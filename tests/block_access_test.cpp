// Typed access to parameters by name, as a renderer reads and writes a
// block it knows only through the installer's table: every type code has
// its C++ type, a wrong type or name is refused without touching the block,
// and an owned instance is constructed once and copied by its bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/host.h"

namespace {

// The block as the compiler lays it out, independent of the host's layout
// code; the parameters follow a pointer-sized header.
struct test_block {
    void* header;
    float tint[3];
    float hour;
    std::int32_t year;
    double position[3];
    std::int32_t flag;
    void* data;
    double xf[16];
    const char* name;
};

// clang-format off
constexpr qor_parameter_record test_table[] = {
    {qor_type_colour, "tint", "", nullptr, 0},
    {qor_type_scalar, "hour", "", nullptr, 0},
    {qor_type_integer, "year", "", nullptr, 0},
    {qor_type_vector, "position", "", nullptr, 0},
    {qor_type_boolean, "flag", "", nullptr, 0},
    {qor_type_pointer, "data", "", nullptr, 0},
    {qor_type_transform, "xf", "", nullptr, 0},
    {qor_type_string, "name", "", nullptr, 0},
    {qor_type_end, "", "", nullptr, 0},
};
// clang-format on

// Counts constructions; construct writes a few defaults and a header mark.
class test_installer final : public qorInstaller {
public:
    std::size_t instance_size() const override { return sizeof(test_block); }
    const qor_parameter_record* parameter_info() const override { return test_table; }
    std::size_t parameter_offset() const override { return offsetof(test_block, tint); }
    void* construct(void* /*context*/, void* memory) const override {
        ++constructions;
        auto* b = static_cast<test_block*>(memory);
        b->header = memory;
        b->hour = 15.9f;
        b->year = 2015;
        b->flag = 7;  // any non-zero value is true
        return memory;
    }
    mutable int constructions = 0;
};

TEST(BlockAccess, EveryTypeCodeReadsAndWritesItsOwnField) {
    const test_installer installer;
    qorhost::instance_block block(installer);
    EXPECT_EQ(installer.constructions, 1);
    EXPECT_EQ(block.size(), sizeof(test_block));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % 16, 0u);
    EXPECT_EQ(block.get<float>("hour"), 15.9f);
    EXPECT_EQ(block.get<std::int32_t>("year"), 2015);
    EXPECT_TRUE(block.get<bool>("flag"));
    EXPECT_EQ(block.get<const char*>("name"), nullptr);  // zeroed before construct

    static const char text[] = "north";
    int target = 0;
    block.set("tint", std::array<float, 3>{0.5f, 0.25f, 0.125f});
    block.set("hour", 6.5f);
    block.set("year", std::int32_t{-44});
    block.set("position", std::array<double, 3>{1.0, -2.0, 3.5});
    block.set("flag", false);
    block.set("data", static_cast<void*>(&target));
    std::array<double, 16> xf{};
    for (std::size_t i = 0; i < 16; ++i) xf[i] = double(i) + 0.5;
    block.set("xf", xf);
    block.set("name", static_cast<const char*>(text));

    // Each value is where the compiler put the field, nothing else moved.
    const auto* b = static_cast<const test_block*>(block.data());
    EXPECT_EQ(b->header, block.data());
    EXPECT_EQ(b->tint[0], 0.5f);
    EXPECT_EQ(b->tint[2], 0.125f);
    EXPECT_EQ(b->hour, 6.5f);
    EXPECT_EQ(b->year, -44);
    EXPECT_EQ(b->position[1], -2.0);
    EXPECT_EQ(b->flag, 0);
    EXPECT_EQ(b->data, &target);
    EXPECT_EQ(b->xf[15], 15.5);
    EXPECT_EQ(b->name, text);
    EXPECT_EQ((block.get<std::array<double, 16>>("xf")), xf);
    EXPECT_EQ(block.get<void*>("data"), &target);

    block.set("flag", true);
    EXPECT_EQ(b->flag, 1);  // stored as the boolean 1
}

TEST(BlockAccess, WrongTypeOrUnknownNameIsRefusedAndWritesNothing) {
    const test_installer installer;
    qorhost::instance_block block(installer);
    std::vector<unsigned char> before(block.size());
    std::memcpy(before.data(), block.data(), block.size());

    const auto refusal = [&](auto&& call) -> std::string {
        try {
            call();
        } catch (const qorhost::parameter_error& e) {
            return e.what();
        }
        return "";
    };
    // An integer is not a boolean, a float not an integer, a colour not a
    // vector: the C++ type must match the type code.
    EXPECT_NE(refusal([&] { block.set("year", 1.0f); }).find("\"year\""), std::string::npos);
    EXPECT_NE(refusal([&] { block.set("flag", std::int32_t{1}); }).find("boolean"),
              std::string::npos);
    EXPECT_NE(refusal([&] { block.set("tint", std::array<double, 3>{}); }).find("colour"),
              std::string::npos);
    EXPECT_NE(refusal([&] { static_cast<void>(block.get<float>("year")); }).find("integer"),
              std::string::npos);
    EXPECT_NE(refusal([&] { block.set("no_such", 1.0f); }).find("unknown parameter \"no_such\""),
              std::string::npos);
    EXPECT_EQ(std::memcmp(before.data(), block.data(), block.size()), 0);

    // A view without memory refuses rather than writing through null.
    const qorhost::block_view empty(installer, nullptr);
    EXPECT_NE(refusal([&] { empty.set("hour", 1.0f); }), "");
}

TEST(BlockAccess, CopiesOwnTheirBytesAndAreNotConstructedAgain) {
    const test_installer installer;
    qorhost::instance_block original(installer);
    qorhost::instance_block copy(original);
    EXPECT_EQ(installer.constructions, 1);
    EXPECT_NE(copy.data(), original.data());
    copy.set("hour", 1.0f);
    EXPECT_EQ(original.get<float>("hour"), 15.9f);
    EXPECT_EQ(copy.get<float>("hour"), 1.0f);
    original = copy;
    EXPECT_EQ(original.get<float>("hour"), 1.0f);
    EXPECT_NE(original.data(), copy.data());
    const qorhost::instance_block& same = original;
    original = same;  // self-assignment keeps the block
    EXPECT_EQ(original.get<float>("hour"), 1.0f);
}

}  // namespace
