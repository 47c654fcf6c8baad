set(_skylight_warning_flags
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wdouble-promotion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(SKYLIGHT_WERROR)
    list(APPEND _skylight_warning_flags -Werror)
endif()
add_library(skylight_warnings INTERFACE)
target_compile_options(skylight_warnings INTERFACE ${_skylight_warning_flags})

# The tool's warnings: the same, less -Wnull-dereference. GCC 12 reports
# "potential null pointer dereference" inside std::string code of CLI11's
# argument splitting once it is inlined into the tool (a flow-analysis false
# positive in library code, at some optimisation levels and sanitizer
# settings only).
add_library(skylight_tool_warnings INTERFACE)
target_compile_options(skylight_tool_warnings INTERFACE ${_skylight_warning_flags} -Wno-null-dereference)

# A subsystem of the module: every .cpp of its folder as one static library,
# position-independent, compiled with the module's settings.
function(skylight_subsystem name)
    file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(_sources)
        add_library(${name} STATIC ${_sources})
        target_link_libraries(${name} PUBLIC skylight_module_flags ${ARGN})
    else()  # a subsystem that has only headers so far
        add_library(${name} INTERFACE)
        target_link_libraries(${name} INTERFACE skylight_module_flags ${ARGN})
    endif()
endfunction()
