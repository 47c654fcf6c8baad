# Module-only builds (cross builds, SKYLIGHT_MODULE_ONLY): the unit tests of
# the kernels that need neither the stand-in host nor image libraries, with
# GoogleTest built from Debian's sources for the target.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)
foreach(test_name IN ITEMS fast_exp_test spectrum_test dispatch_test)
    add_executable(${test_name} ${CMAKE_CURRENT_LIST_DIR}/${test_name}.cpp)
    target_link_libraries(${test_name} PRIVATE skylight_atmosphere gtest gtest_main
        skylight_warnings)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 120)
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/kernel_tests.cmake)
