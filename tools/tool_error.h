// The two ways the tool fails: a usage error (bad option or value, exit
// status 2, the module is never called with it) and a failure while doing
// the work (a plug-in that does not load, a file that cannot be written,
// exit status 1). Both carry a one-line message that names what went wrong.
#pragma once

#include <stdexcept>
#include <string>

constexpr int exit_usage = 2;
constexpr int exit_failure = 1;

class usage_error : public std::runtime_error {
public:
    explicit usage_error(const std::string& message) : std::runtime_error(message) {}
};

class tool_failure : public std::runtime_error {
public:
    explicit tool_failure(const std::string& message) : std::runtime_error(message) {}
};
