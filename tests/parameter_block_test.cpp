// How the stand-in host lays out and fills parameter blocks from an
// installer's records alone: offsets with alignment padding, assignment of
// every type from text, refusals that leave the block untouched, and the
// text form of values reading back to the same bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

// The block the test installer describes, written as a C++ structure: its
// offsets come from the compiler's own alignment, an evaluation independent
// of the host's layout code. The first parameter follows a pointer-sized
// header, as in a shader instance after its virtual-table pointer.
struct test_block {
    void* header;
    float tint[3];       // colour
    float hour;          // scalar
    std::int32_t year;   // integer
    // year ends at byte 28 and a double aligns to 8, so position starts at 32.
    double position[3];  // vector: 4 bytes of padding before it
    std::int32_t flag;   // boolean
    void* data;          // pointer: padding before it
    double xf[16];       // transform
    std::int32_t dome;   // boolean
    const char* name;    // string: padding before it
    // Ends at byte 220. The structure is rounded up to 224 for its 8-byte alignment, and those
    // four tail bytes belong to no parameter.
    float last;          // scalar
};
// These numbers hold for 8-byte pointers with 8-byte alignment. A platform with another layout
// stops here at compile time instead of failing the byte comparisons below.
static_assert(offsetof(test_block, position) == 32 && offsetof(test_block, data) == 64 &&
              offsetof(test_block, name) == 208 && sizeof(test_block) == 224);

// clang-format off
constexpr qor_parameter_record test_table[] = {
    {qor_type_colour, "tint", "colour of the test", nullptr, 0},
    {qor_type_scalar, "hour", "", nullptr, 0},
    {qor_type_integer, "year", "", nullptr, 0},
    {qor_type_vector, "position", "", nullptr, 0},
    {qor_type_boolean, "flag", "", nullptr, 0},
    {qor_type_pointer, "data", "", nullptr, 0},
    {qor_type_transform, "xf", "", nullptr, 0},
    {qor_type_boolean, "dome", "", nullptr, 0},
    {qor_type_string, "name", "", nullptr, 0},
    {qor_type_scalar, "last", "", nullptr, 0},
    {qor_type_end, "", "", nullptr, 0},
};
// clang-format on

class test_installer final : public qorInstaller {
public:
    // The defaults describe test_block. Tests of refusals pass another table or a smaller size.
    // The table is kept by pointer and not copied, so it must outlive the installer.
    explicit test_installer(const qor_parameter_record* table = test_table,
                            std::size_t size = sizeof(test_block))
        : table_(table), size_(size) {}
    std::size_t instance_size() const override { return size_; }
    const qor_parameter_record* parameter_info() const override { return table_; }
    // Byte 8, just past the header. The offsets of the later parameters follow from this start
    // plus the sizes and alignments of the records before them, so the order of test_table must
    // match the order of the members.
    std::size_t parameter_offset() const override { return offsetof(test_block, tint); }

private:
    const qor_parameter_record* table_;
    std::size_t size_;
};

TEST(ParameterLayout, OffsetsFollowTheRecordsAndTheAlignmentRule) {
    const test_installer installer;
    const auto layout = qorhost::layout_of(installer);
    struct expected {
        const char* name;
        std::uint32_t type;
        std::size_t offset, size;
    };
    // Sizes follow the type code: a colour is three floats (12), a vector three doubles (24), a
    // transform sixteen doubles (128), and a boolean takes four bytes like an integer.
    const expected fields[] = {
        {"tint", qor_type_colour, offsetof(test_block, tint), 12},
        {"hour", qor_type_scalar, offsetof(test_block, hour), 4},
        {"year", qor_type_integer, offsetof(test_block, year), 4},
        {"position", qor_type_vector, offsetof(test_block, position), 24},
        {"flag", qor_type_boolean, offsetof(test_block, flag), 4},
        {"data", qor_type_pointer, offsetof(test_block, data), 8},
        {"xf", qor_type_transform, offsetof(test_block, xf), 128},
        {"dome", qor_type_boolean, offsetof(test_block, dome), 4},
        {"name", qor_type_string, offsetof(test_block, name), 8},
        {"last", qor_type_scalar, offsetof(test_block, last), 4},
    };
    // Fatal on a mismatch, because the loop indexes fields by the layout's length. Equality also
    // shows that the closing qor_type_end record is not counted as a parameter.
    ASSERT_EQ(layout.size(), std::size(fields));
    for (std::size_t i = 0; i < layout.size(); ++i) {
        SCOPED_TRACE(fields[i].name);
        EXPECT_EQ(layout[i].name, fields[i].name);
        EXPECT_EQ(layout[i].type, fields[i].type);
        EXPECT_EQ(layout[i].offset, fields[i].offset);
        EXPECT_EQ(layout[i].size, fields[i].size);
    }
    EXPECT_EQ(layout[0].description, "colour of the test");
}

TEST(ParameterLayout, EmptyTableHasNoParameters) {
    const qorInstaller base;  // base behaviour: only the end record
    EXPECT_TRUE(qorhost::layout_of(base).empty());
}

TEST(ParameterLayout, RefusesUnknownTypesAndTablesLargerThanTheInstance) {
    constexpr qor_parameter_record unknown[] = {
        {qor_type_scalar, "fine", "", nullptr, 0},
        {4, "odd", "", nullptr, 0},
        {qor_type_end, "", "", nullptr, 0},
    };
    // Caught by hand instead of with EXPECT_THROW, because the message matters too: it must quote
    // "odd", the record at fault, and not the valid "fine" before it.
    try {
        (void)qorhost::layout_of(test_installer(unknown));
        FAIL() << "type code 4 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("\"odd\""), std::string::npos) << e.what();
    }
    // The table ends at byte 220: an instance of 216 bytes cannot hold it,
    // and an assigner writing "last" would run past the block.
    EXPECT_THROW((void)qorhost::layout_of(test_installer(test_table, 216)), std::runtime_error);
    // 220 is less than sizeof(test_block), yet it is enough: the limit is the end of the last
    // parameter, and tail padding is not required.
    EXPECT_NO_THROW((void)qorhost::layout_of(test_installer(test_table, 220)));
}

// A block filled with a byte pattern, so that any stray write shows.
test_block patterned_block() {
    test_block b;
    // The pattern also fills the pointer members, so name and data hold meaningless addresses and
    // must not be followed until a test has set them.
    std::memset(&b, 0xA5, sizeof b);
    return b;
}

TEST(ParameterAssigner, AssignsEveryKindFromText) {
    const test_installer installer;
    qorhost::parameter_assigner assigner(installer);
    test_block b = patterned_block();
    const test_block before = b;

    // assign returns an empty string on success and a message otherwise. All the steps write to
    // the same block, so a later assignment to a parameter replaces the earlier one.
    const auto set = [&](const char* assignment) {
        SCOPED_TRACE(assignment);
        EXPECT_EQ(assigner.assign(&b, assignment), "");
    };
    set("hour=12.5");
    EXPECT_EQ(b.hour, 12.5f);
    set(" hour = 0.1 ");      // blanks around name and value
    EXPECT_EQ(b.hour, 0.1f);  // both correctly rounded from the same decimal
    set("hour=+3e-2");
    EXPECT_EQ(b.hour, 3e-2f);
    set("year=-2147483648");
    // Both ends of the 32-bit range are accepted. The refusal test tries the values one step
    // beyond them.
    EXPECT_EQ(b.year, INT_MIN);
    set("year=+2147483647");
    EXPECT_EQ(b.year, INT_MAX);
    set("tint=0.1,0.2,0.3");
    EXPECT_EQ(b.tint[0], 0.1f);
    EXPECT_EQ(b.tint[1], 0.2f);
    EXPECT_EQ(b.tint[2], 0.3f);
    set("tint=1 2 , 3");
    // Blanks, a comma, or a comma with blanks around it each count as one separator. Two commas in
    // a row are refused in the next test.
    EXPECT_EQ(b.tint[1], 2.0f);
    EXPECT_EQ(b.tint[2], 3.0f);
    set("position=0.1,-2e300,1e-300");
    // Compared as doubles: a value that passed through float on the way would miss 0.1 in the low
    // bits and could not hold -2e300 at all.
    EXPECT_EQ(b.position[0], 0.1);
    EXPECT_EQ(b.position[1], -2e300);
    EXPECT_EQ(b.position[2], 1e-300);
    set("xf=1,2,3,4 5 6 7 8, 9,10,11,12 13 14 15 0.1");
    for (int i = 0; i < 15; ++i) EXPECT_EQ(b.xf[i], double(i + 1));
    EXPECT_EQ(b.xf[15], 0.1);

    struct boolean_case {
        const char* text;
        std::int32_t value;
    };
    const boolean_case booleans[] = {{"true", 1}, {"false", 0}, {"on", 1}, {"off", 0},
                                     {"yes", 1},  {"no", 0},    {"1", 1},  {"0", 0},
                                     {"TRUE", 1}, {" Off ", 0}};
    for (const boolean_case& c : booleans) {
        SCOPED_TRACE(c.text);
        // 77 is neither 0 nor 1, so each case proves that the field was written, and that a true
        // word is stored as exactly 1.
        b.dome = 77;
        // This form takes name and value separately, so the blanks in " Off " show that the value
        // is trimmed here as well.
        EXPECT_EQ(assigner.assign(&b, "dome", c.text), "");
        EXPECT_EQ(b.dome, c.value);
    }

    {
        std::string text = "name=sky map.hdr";
        set(text.c_str());
        // The block holds just a pointer to characters. If that pointed into the caller's text,
        // the name read below would come back as '#' characters or from freed memory.
        text.assign(text.size(), '#');  // the assigner keeps its own copy
    }
    ASSERT_NE(b.name, nullptr);
    EXPECT_STREQ(b.name, "sky map.hdr");
    set("name=");
    // An empty value is valid for a string and gives a pointer to an empty text, not null. For
    // numbers and booleans an empty value is refused.
    ASSERT_NE(b.name, nullptr);
    EXPECT_STREQ(b.name, "");

    // Fields that were never assigned keep the host's bytes, padding too.
    EXPECT_EQ(std::memcmp(&b.header, &before.header, sizeof b.header), 0);
    EXPECT_EQ(std::memcmp(&b.flag, &before.flag, sizeof b.flag), 0);
    EXPECT_EQ(std::memcmp(&b.data, &before.data, sizeof b.data), 0);
    EXPECT_EQ(std::memcmp(&b.last, &before.last, sizeof b.last), 0);
    const auto* raw = reinterpret_cast<const unsigned char*>(&b);
    const auto* raw_before = reinterpret_cast<const unsigned char*>(&before);
    // Bytes 28 to 31. Storing year as eight bytes, or position without its alignment, would change
    // them.
    for (std::size_t pad = offsetof(test_block, year) + 4; pad < offsetof(test_block, position);
         ++pad)
        EXPECT_EQ(raw[pad], raw_before[pad]) << "padding byte " << pad;
}

TEST(ParameterAssigner, RefusalsNameTheParameterAndLeaveTheBlockAlone) {
    struct refusal_case {
        const char* assignment;
        const char* parameter;  // named in the message
        // Null marks the cases where the name matches no record, so there is no type to report.
        const char* kind;       // "(kind)" in the message, or null
    };
    // Besides malformed text, the list covers range and count: 1e400 exceeds a double as 1e39
    // exceeds a float, and colours and transforms are tried with one number too few and one too
    // many.
    const refusal_case cases[] = {
        {"hour=abc", "hour", "scalar"},
        {"hour=", "hour", "scalar"},
        {"hour=1.5x", "hour", "scalar"},
        {"hour=1.5 2", "hour", "scalar"},
        {"hour=nan", "hour", "scalar"},
        {"hour=inf", "hour", "scalar"},
        {"hour=-infinity", "hour", "scalar"},
        {"hour=1e39", "hour", "scalar"},  // beyond the float range
        {"hour=0x10", "hour", "scalar"},
        {"hour=++1", "hour", "scalar"},
        {"year=2147483648", "year", "integer"},
        {"year=-2147483649", "year", "integer"},
        {"year=1.5", "year", "integer"},
        {"year=12abc", "year", "integer"},
        {"year=", "year", "integer"},
        {"flag=maybe", "flag", "boolean"},
        {"flag=2", "flag", "boolean"},
        {"flag=", "flag", "boolean"},
        {"tint=1,2", "tint", "colour"},
        {"tint=1,2,3,4", "tint", "colour"},
        {"tint=1,,2", "tint", "colour"},
        {"tint=1,2,", "tint", "colour"},
        {",tint=1,2,3", ",tint", nullptr},       // no such name
        {"tint=0.5,0.5,abc", "tint", "colour"},  // the first two would parse
        {"tint=1,2,nan", "tint", "colour"},
        {"position=1,2,x", "position", "vector"},
        {"position=1,2,1e400", "position", "vector"},
        {"xf=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "xf", "transform"},
        {"xf=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", "xf", "transform"},
        {"data=0x1234", "data", "pointer"},
        {"foo=1", "foo", nullptr},
        {"Hour=1", "Hour", nullptr},  // names are exact
    };
    const test_installer installer;
    qorhost::parameter_assigner assigner(installer);
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.assignment);
        // A fresh block for each case, so that damage done by one refusal cannot show up under the
        // next.
        test_block b = patterned_block();
        const test_block before = b;
        const std::string message = assigner.assign(&b, c.assignment);
        EXPECT_NE(message, "");
        EXPECT_NE(message.find(std::string("\"") + c.parameter + "\""), std::string::npos)
            << message;
        if (c.kind != nullptr) {
            EXPECT_NE(message.find(std::string("(") + c.kind + ")"), std::string::npos) << message;
        }
        // Comparing the whole block catches partial writes. For "tint=0.5,0.5,abc", storing
        // numbers as they are parsed would already have changed two floats, so all the components
        // must be checked before the first is stored.
        EXPECT_EQ(std::memcmp(&b, &before, sizeof b), 0) << "block changed";
    }
}

TEST(ParameterAssigner, MessagesReadAsTheToolShowsThem) {
    const test_installer installer;
    qorhost::parameter_assigner assigner(installer);
    test_block b = patterned_block();
    EXPECT_EQ(assigner.assign(&b, "hour=abc"),
              "parameter \"hour\" expects a number (scalar), got \"abc\"");
    EXPECT_EQ(assigner.assign(&b, "foo=1"), "unknown parameter \"foo\"");
    // Without an equals sign the whole text is echoed back, even though "hour" by itself is a
    // known name.
    EXPECT_EQ(assigner.assign(&b, "hour"), "expected name=value, got \"hour\"");
}

TEST(FormatParameter, TextReadsBackToTheSameBytes) {
    const test_installer installer;
    qorhost::parameter_assigner assigner(installer);
    test_block source = patterned_block();
    source.tint[0] = 0.1f;
    // One third has no finite binary or decimal form, so the text must carry enough digits to pick
    // out the same float again. The sevenths in xf ask the same of doubles.
    source.tint[1] = 1.0f / 3.0f;
    source.tint[2] = -2.688e25f;
    source.hour = 1e-30f;
    source.year = -7;
    source.position[0] = 1.0 / 3.0;
    source.position[1] = -1e300;
    source.position[2] = 0.0;
    // It is written as a truth word and read back as 1, so the bytes differ from the source while
    // the meaning stays.
    source.flag = 5;  // any non-zero value is true
    for (int i = 0; i < 16; ++i) source.xf[i] = std::ldexp(1.0, i) / 7.0;
    source.dome = 0;
    // The comma and the blank would separate numbers in a list. In a string they must survive as
    // part of the value.
    source.name = "moon, sun";
    // Below about 1.18e-38, the smallest normal float. Reading it must neither flush it to zero
    // nor refuse it as out of range.
    source.last = 6.0e-39f;  // subnormal

    test_block copy = patterned_block();
    for (const qorhost::parameter_layout& p : assigner.layout()) {
        if (p.type == qor_type_pointer) continue;  // not settable from text
        SCOPED_TRACE(p.name);
        const std::string text = qorhost::format_parameter(&source, p);
        ASSERT_EQ(assigner.assign(&copy, p.name, text), "") << text;
        if (p.type == qor_type_string) {
            const char* got = nullptr;
            // The bytes of this field are an address, and the assigner stores its own copy of the
            // text, so the characters are compared instead of the pointers.
            std::memcpy(&got, reinterpret_cast<const unsigned char*>(&copy) + p.offset, sizeof got);
            EXPECT_STREQ(got, source.name);
        } else if (p.type == qor_type_boolean) {
            std::int32_t got = 0, want = 0;
            std::memcpy(&got, reinterpret_cast<const unsigned char*>(&copy) + p.offset, 4);
            std::memcpy(&want, reinterpret_cast<const unsigned char*>(&source) + p.offset, 4);
            EXPECT_EQ(got != 0, want != 0) << text;
        } else {
            // Comparing bytes is stricter than comparing values, since it would tell -0 from 0,
            // and it covers all the components of a colour, vector or transform at once.
            EXPECT_EQ(
                std::memcmp(reinterpret_cast<const unsigned char*>(&copy) + p.offset,
                            reinterpret_cast<const unsigned char*>(&source) + p.offset, p.size),
                0)
                << text;
        }
    }
}

TEST(FormatParameter, UsesTheAssignersForms) {
    const test_installer installer;
    qorhost::parameter_assigner assigner(installer);
    test_block b = patterned_block();
    b.tint[0] = 0.5f;
    b.tint[1] = 0.25f;
    b.tint[2] = 1.0f;
    b.flag = 1;
    b.dome = 0;
    b.year = 2024;
    b.data = nullptr;
    // Must be set before formatting, as the fill pattern is not an address that can be read.
    b.name = nullptr;
    const auto text = [&](const char* name) {
        // The result of find is dereferenced unchecked, so pass only names that are in test_table.
        return qorhost::format_parameter(&b, *assigner.find(name));
    };
    // Numbers take their short form, so 1.0f becomes "1", and commas carry no blanks.
    EXPECT_EQ(text("tint"), "0.5,0.25,1");
    EXPECT_EQ(text("flag"), "true");
    EXPECT_EQ(text("dome"), "false");
    EXPECT_EQ(text("year"), "2024");
    EXPECT_EQ(text("data"), "null");
    // A null string formats like an empty one, so the two cannot be told apart in the text:
    // assigning it back gives a non-null pointer to an empty string.
    EXPECT_EQ(text("name"), "");
}

}  // namespace
