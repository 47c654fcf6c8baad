# The kernel probe and its recorded hash: the exponentials and colour
# conversions must give these bytes on every architecture and instruction
# set (recorded on x86-64; the aarch64 preset runs the same check).
set(SKYLIGHT_KERNEL_PROBE_HASH "4175bc04b6ed538f")
add_executable(kernel_probe ${CMAKE_CURRENT_LIST_DIR}/kernel_probe.cpp)
target_link_libraries(kernel_probe PRIVATE skylight_atmosphere skylight_warnings)
add_test(NAME kernel_probe_matches_x86_64 COMMAND kernel_probe)
set_tests_properties(kernel_probe_matches_x86_64 PROPERTIES
    PASS_REGULAR_EXPRESSION "^${SKYLIGHT_KERNEL_PROBE_HASH}")
