# Instruction sets of the module's code.
#
# x86-64, SKYLIGHT_NATIVE off (the default): the module carries one copy of
# its code per target below, each compiled for its level, and picks the
# widest the processor runs when it is loaded (dispatch/). Everything else
# that includes the module's code (tests, benchmarks) is compiled for the
# baseline, x86-64-v2, so that it runs on every node too; the benchmarks
# also come once per wider target (<name>_avx2, <name>_avx512).
# SKYLIGHT_NATIVE on: one copy for the build machine (-march=native).
# SKYLIGHT_SINGLE_COPY on: one copy for the baseline, as the code the tests
# link (the sanitizer presets: the copies are proven by the dev build).
# Other processors: one copy for the architecture's baseline.
set(SKYLIGHT_DISPATCH OFF)
set(SKYLIGHT_DISPATCH_TARGETS "")
if(SKYLIGHT_NATIVE)
    set(SKYLIGHT_BASELINE_ARCH_FLAGS -march=native)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND SKYLIGHT_SINGLE_COPY)
    set(SKYLIGHT_BASELINE_ARCH_FLAGS -march=x86-64-v2)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(SKYLIGHT_BASELINE_ARCH_FLAGS -march=x86-64-v2)
    set(SKYLIGHT_DISPATCH ON)
    # Target names as in the dispatcher's entry points (skylight_initialize_<name>).
    set(SKYLIGHT_DISPATCH_TARGETS sse42 avx2 avx512)
    set(SKYLIGHT_TARGET_FLAGS_sse42 -march=x86-64-v2)
    set(SKYLIGHT_TARGET_FLAGS_avx2 -march=x86-64-v3)
    set(SKYLIGHT_TARGET_FLAGS_avx512 -march=x86-64-v4)
else()
    set(SKYLIGHT_BASELINE_ARCH_FLAGS "")
endif()

# The module's libraries, from the top layer down (link order).
set(SKYLIGHT_MODULE_LIBRARIES skylight_plugin skylight_precompute skylight_shader skylight_moon
    skylight_atmosphere skylight_astro skylight_records)

# Compiles `target` (anything that includes the module's headers) for one
# dispatch target instead of the baseline.
function(skylight_compile_for target isa)
    set_target_properties(${target} PROPERTIES SKYLIGHT_DISPATCH_TARGET ${isa})
    target_compile_options(${target} PRIVATE ${SKYLIGHT_TARGET_FLAGS_${isa}})
endfunction()

# Flags of the code that goes into the module's copies: GCC marks inline
# variables and the static locals of inline functions as "unique" symbols,
# which no tool can make local; plain weak symbols can be.
set(SKYLIGHT_COPY_FLAGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(SKYLIGHT_COPY_FLAGS -fno-gnu-unique)
endif()

# <library>_<isa>: a copy of each module library compiled for isa, linking
# the copies of its dependencies. Call after every module library exists.
function(skylight_add_target_copies isa)
    foreach(lib IN LISTS SKYLIGHT_MODULE_LIBRARIES)
        get_target_property(_type ${lib} TYPE)
        if(_type STREQUAL "INTERFACE_LIBRARY")
            add_library(${lib}_${isa} INTERFACE)
            get_target_property(_deps ${lib} INTERFACE_LINK_LIBRARIES)
            set(_scope INTERFACE)
        else()
            get_target_property(_sources ${lib} SOURCES)
            get_target_property(_dir ${lib} SOURCE_DIR)
            set(_absolute "")
            foreach(s IN LISTS _sources)
                cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${_dir} OUTPUT_VARIABLE s)
                list(APPEND _absolute ${s})
            endforeach()
            if(_type STREQUAL "OBJECT_LIBRARY")
                add_library(${lib}_${isa} OBJECT ${_absolute})
            else()
                add_library(${lib}_${isa} STATIC ${_absolute})
            endif()
            skylight_compile_for(${lib}_${isa} ${isa})
            # Sources generated at build time (the star tables) are made by
            # the original library's rules.
            add_dependencies(${lib}_${isa} ${lib})
            target_compile_options(${lib}_${isa} PRIVATE ${SKYLIGHT_COPY_FLAGS})
            get_target_property(_deps ${lib} LINK_LIBRARIES)
            set(_scope PUBLIC)
        endif()
        set(_mapped "")
        foreach(d IN LISTS _deps)
            if(d IN_LIST SKYLIGHT_MODULE_LIBRARIES)
                list(APPEND _mapped ${d}_${isa})
            elseif(d)
                list(APPEND _mapped ${d})
            endif()
        endforeach()
        target_link_libraries(${lib}_${isa} ${_scope} ${_mapped})
    endforeach()
endfunction()

# ${CMAKE_CURRENT_BINARY_DIR}/skylight_<isa>.o: the whole module compiled for
# isa as one relocatable object whose only global symbol is its entry point,
# skylight_initialize_<isa>; every other symbol, the inline functions of the
# standard library included, is local to the copy.
function(skylight_add_target_object isa out_var)
    set(_archives "")
    set(_objects "")
    set(_targets "")
    foreach(lib IN LISTS SKYLIGHT_MODULE_LIBRARIES)
        list(APPEND _targets ${lib}_${isa})
        get_target_property(_type ${lib}_${isa} TYPE)
        if(_type STREQUAL "OBJECT_LIBRARY")
            list(APPEND _objects "$<TARGET_OBJECTS:${lib}_${isa}>")
        elseif(_type STREQUAL "STATIC_LIBRARY")
            list(APPEND _archives "$<TARGET_FILE:${lib}_${isa}>")
        endif()
    endforeach()
    set(_out ${CMAKE_CURRENT_BINARY_DIR}/skylight_${isa}.o)
    set(_check_init ON)
    if(SKYLIGHT_SANITIZE OR SKYLIGHT_BUILD_FUZZ)
        set(_check_init OFF)  # sanitizers and coverage register every object at load
    endif()
    add_custom_command(OUTPUT ${_out}
        COMMAND ${CMAKE_COMMAND}
            -DCXX=${CMAKE_CXX_COMPILER} -DOBJCOPY=${CMAKE_OBJCOPY} -DOBJDUMP=${CMAKE_OBJDUMP}
            -DISA=${isa} -DOUTPUT=${_out} -DCHECK_INIT=${_check_init}
            "-DARCHIVES=${_archives}" "-DOBJECTS=${_objects}"
            -P ${PROJECT_SOURCE_DIR}/cmake/link_target_object.cmake
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/link_target_object.cmake
            ${_targets} ${_archives} ${_objects}
        VERBATIM
        COMMENT "Linking the module's ${isa} copy")
    set(${out_var} ${_out} PARENT_SCOPE)
endfunction()
