add_library(skylight_warnings INTERFACE)
target_compile_options(skylight_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wdouble-promotion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(SKYLIGHT_WERROR)
    target_compile_options(skylight_warnings INTERFACE -Werror)
endif()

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
