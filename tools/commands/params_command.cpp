#include "tools/commands/params_command.h"

#include <host/host.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/session/module_layout.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"

namespace {

// The "skylight" shader table lists `_precomputing` and `_astro` last, yet
// in the instance `_astro` follows `sky_power` and `_precomputing` is the
// object's last field: the alignment rule alone puts them at the wrong
// offsets. The plug-in documents where they really are in its 776-byte
// instance; list them there and say what the rule gives. (Scenes never set
// these two, so a renderer filling the table by the rule is not misled.)
struct relocated_entry {
    const char* name;
    std::size_t offset;
};
constexpr relocated_entry relocated_shader_entries[] = {
    {"_precomputing", module_layout::shader_precomputing_offset},
    {"_astro", module_layout::shader_astro_offset},
};

// Returns a note on each entry it moved.
std::string relocate_shader_entries(std::vector<qorhost::parameter_layout>& layout) {
    std::string note;
    for (auto& p : layout) {
        for (const relocated_entry& r : relocated_shader_entries) {
            if (p.name != r.name || p.offset == r.offset) continue;
            note += "  note: " + p.name + " lies at " + std::to_string(r.offset) +
                    " in the instance; the table order and alignment rule would give " +
                    std::to_string(p.offset) + "\n";
            p.offset = r.offset;
        }
    }
    return note;
}

// One table: its parameters and the memory of a constructed block or
// instance to read the defaults from.
struct table {
    const char* key;
    const char* title;
    std::vector<qorhost::parameter_layout> layout;
    const void* memory;
    std::string note = {};  // printed after the text listing
    // The module table: mark the parameters every build replaces, whatever
    // their descriptions promise (sundir "overrides computed direction").
    bool marks_build_outputs = false;
};

const void* pointer_at(const void* memory, std::size_t offset) {
    const void* p = nullptr;
    std::memcpy(&p, static_cast<const unsigned char*>(memory) + offset, sizeof p);
    return p;
}

// A default as JSON: numbers for scalars, integers and booleans (0 or 1),
// arrays of numbers for colours, vectors and transforms, null for a null
// pointer or string, the text for a set string, true for a set pointer.
nlohmann::json default_json(const void* memory, const qorhost::parameter_layout& p) {
    if (p.type == qor_type_pointer) {
        return pointer_at(memory, p.offset) == nullptr ? nlohmann::json(nullptr)
                                                       : nlohmann::json(true);
    }
    if (p.type == qor_type_string) {
        const auto* text = static_cast<const char*>(pointer_at(memory, p.offset));
        return text == nullptr ? nlohmann::json(nullptr) : nlohmann::json(std::string(text));
    }
    // The host's own text form, "v" or "v1,v2,...".
    const std::string text = qorhost::format_parameter(memory, p);
    std::vector<double> values;
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        double v = 0.0;
        if (item == "true" || item == "on" || item == "yes") {
            v = 1.0;
        } else if (item == "false" || item == "off" || item == "no") {
            v = 0.0;
        } else {
            const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
            if (ec != std::errc{} || end != item.data() + item.size()) {
                return nlohmann::json(text);  // not a number: keep the host's text
            }
        }
        values.push_back(v);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (p.type == qor_type_colour || p.type == qor_type_vector || p.type == qor_type_transform) {
        return nlohmann::json(values);
    }
    if (values.size() != 1) return nlohmann::json(text);
    if (p.type == qor_type_integer || p.type == qor_type_boolean) {
        return nlohmann::json(static_cast<long long>(values[0]));
    }
    return nlohmann::json(values[0]);
}

std::string default_text(const void* memory, const qorhost::parameter_layout& p) {
    if ((p.type == qor_type_pointer || p.type == qor_type_string) &&
        pointer_at(memory, p.offset) == nullptr) {
        return "null";
    }
    if (p.type == qor_type_pointer) return "(set)";
    return qorhost::format_parameter(memory, p);
}

void print_json(const std::vector<table>& tables) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const table& t : tables) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& p : t.layout) {
            nlohmann::ordered_json entry;
            entry["name"] = p.name;
            entry["type"] = p.type;
            entry["offset"] = p.offset;
            entry["default"] = default_json(t.memory, p);
            entry["description"] = p.description;
            if (t.marks_build_outputs) entry["overwritten_by_build"] = overwritten_by_build(p.name);
            list.push_back(std::move(entry));
        }
        out[t.key] = std::move(list);
    }
    std::cout << out.dump(2) << '\n';
}

void print_text(const std::vector<table>& tables) {
    bool first = true;
    for (const table& t : tables) {
        if (!first) std::cout << '\n';
        first = false;
        std::cout << t.title << '\n';
        std::printf("  %6s  %-12s  %-22s  %-24s  %s\n", "offset", "type", "name", "default",
                    "description");
        std::fflush(stdout);
        for (const auto& p : t.layout) {
            std::string type = std::to_string(p.type) + " " + qorhost::parameter_type_name(p.type);
            std::string def = default_text(t.memory, p);
            const bool replaced = t.marks_build_outputs && overwritten_by_build(p.name);
            std::printf("  %6zu  %-12s  %-22s  %-24s  %s%s\n", p.offset, type.c_str(),
                        p.name.c_str(), def.c_str(), p.description.c_str(),
                        replaced ? "  [overwritten by every module build]" : "");
        }
        std::fputs(t.note.c_str(), stdout);
        std::fflush(stdout);
    }
}

const qorInstaller& shader_installer(module_session& session, const char* name) {
    const qorInstaller* installer = session.scene().shader(name);
    if (installer == nullptr) {
        throw tool_failure(std::string("the plug-in registered no shader \"") + name + "\"");
    }
    return *installer;
}

}  // namespace

CLI::App* add_params_command(CLI::App& app, params_options& options) {
    CLI::App* sub = app.add_subcommand(params_command_name, params_command_summary);
    sub->footer(
        "Lists the parameter tables of the module (\"module\") and of the shaders "
        "\"skylight\", \"hapke\" and \"minnaert\" as the renderer sees them: name, type code, "
        "offset in the block or instance, default, description. Shader defaults are read "
        "from an instance constructed into zeroed memory: fields that construct leaves alone "
        "show as 0, or null for pointers. The moon shaders exist only after a module build, "
        "so this runs one with the defaults.");
    add_plugin_option(*sub, options.plugin);
    sub->add_flag("--json", options.json,
                  "Print JSON: {\"module\": [{\"name\", \"type\", \"offset\", \"default\", "
                  "\"description\"}, ...], \"skylight\": [...], \"hapke\": [...], "
                  "\"minnaert\": [...]}; defaults are numbers (booleans 0 or 1), arrays of "
                  "numbers, or null for null pointers and strings. Module entries also carry "
                  "\"overwritten_by_build\": true for the parameters every module build "
                  "replaces (sundir, moondir, moon_dist, moon_fraction), which the text listing "
                  "marks");
    return sub;
}

int run_params_command(const params_options& options) {
    module_session session(options.plugin.path);

    const qorhost::instance_block module_block = session.construct_defaults();

    // "hapke" and "minnaert" are registered by the module build.
    session.build(module_block);

    const qorhost::instance_block skylight(shader_installer(session, "skylight"));
    const qorhost::instance_block hapke(shader_installer(session, "hapke"));
    const qorhost::instance_block minnaert(shader_installer(session, "minnaert"));

    std::vector<qorhost::parameter_layout> skylight_layout = skylight.view().layout();
    std::string skylight_note = relocate_shader_entries(skylight_layout);
    const std::vector<table> tables = {
        {"module", "module \"skylight\" (block of the module installer)",
         module_block.view().layout(), module_block.data(), "", true},
        {"skylight", "shader \"skylight\"", std::move(skylight_layout), skylight.data(),
         std::move(skylight_note)},
        {"hapke", "shader \"hapke\"", hapke.view().layout(), hapke.data()},
        {"minnaert", "shader \"minnaert\"", minnaert.view().layout(), minnaert.data()},
    };
    if (options.json) {
        print_json(tables);
    } else {
        print_text(tables);
    }
    return 0;
}
