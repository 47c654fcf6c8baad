# The kernel probe and its recorded hash: the exponentials and colour
# conversions must give these bytes on every architecture and instruction
# set (recorded on x86-64; the aarch64 preset runs the same check).
set(SKYLIGHT_KERNEL_PROBE_HASH "11008bd710889288")
add_executable(kernel_probe ${CMAKE_CURRENT_LIST_DIR}/kernel_probe.cpp)
target_link_libraries(kernel_probe PRIVATE skylight_atmosphere skylight_warnings)
add_test(NAME kernel_probe_matches_x86_64 COMMAND kernel_probe)
set_tests_properties(kernel_probe_matches_x86_64 PROPERTIES
    PASS_REGULAR_EXPRESSION "^${SKYLIGHT_KERNEL_PROBE_HASH}")

# No fused multiply-add anywhere in the module's machine code.
if(TARGET skylight_module AND CMAKE_OBJDUMP)
    add_test(NAME module_has_no_fused_multiply_add
        COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DMODULE=$<TARGET_FILE:skylight_module>
            -P ${CMAKE_CURRENT_LIST_DIR}/no_fused_multiply_add.cmake)
endif()
