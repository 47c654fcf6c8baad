cmake_minimum_required(VERSION 3.25)
# The layers point one way: each folder may include only the folders below
# it (and itself). Run as cmake -DSOURCE_DIR=... -P check_layers.cmake; fails
# naming every include that points upwards or sideways.
#
#   include/                      the host interface (everyone)
#   records/                      host-visible records
#   astro/, atmosphere/           place and time; the atmosphere
#   precompute/, shader/, moon/   maps, the environment shader, the moon
#   plugin/                       the module's top layer
#   dispatch/                     the loadable module's chooser of a copy
#   host/, tools/                 the renderer's side: the host interface only
#
# The tool's rooms point one way too (a room may include itself, the rooms
# after it and the top's shared headers; only main.cpp includes a command):
#
#   tools/main.cpp                the commands
#   tools/commands/               session, sequence, image
#   tools/session/                the loaded module
#   tools/sequence/               image
#   tools/image/                  nothing else of the tool
#   tools/*.h, tools/*.cpp        options, calendar, errors, progress bar
set(_allowed_records records)
set(_allowed_astro astro)
set(_allowed_atmosphere atmosphere)
set(_allowed_precompute precompute atmosphere astro records)
set(_allowed_shader shader atmosphere astro records)
set(_allowed_moon moon atmosphere astro records)
set(_allowed_plugin plugin precompute shader moon atmosphere astro records)
set(_allowed_dispatch dispatch)
set(_allowed_host host)
set(_allowed_tools tools host)
set(_layers records astro atmosphere precompute shader moon plugin dispatch host tools)

# The rooms of tools/: "top" is a file directly in tools/ (main.cpp apart).
set(_tool_rooms top image sequence session commands main)
set(_room_allowed_top top)
set(_room_allowed_image image top)
set(_room_allowed_sequence sequence image top)
set(_room_allowed_session session top)
set(_room_allowed_commands commands session sequence image top)
set(_room_allowed_main top commands)
set(_project_folders ${_layers} include)

# The room of a path under tools/ ("tools/image/x.h" is in image).
function(tool_room_of path out)
    if(path STREQUAL "tools/main.cpp")
        set(${out} main PARENT_SCOPE)
    elseif(path MATCHES "^tools/([a-z_]+)/")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    else()
        set(${out} top PARENT_SCOPE)
    endif()
endfunction()

set(_violations "")
foreach(layer IN LISTS _layers)
    file(GLOB_RECURSE _files "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
    foreach(f IN LISTS _files)
        file(STRINGS "${f}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][a-z_]+/")
        foreach(line IN LISTS _includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([a-z_]+)/.*" "\\1" _target
                   "${line}")
            if(NOT _target IN_LIST _project_folders OR _target STREQUAL "include")
                continue()  # a library's header, or the host interface
            endif()
            file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${f}")
            string(STRIP "${line}" line)
            if(NOT _target IN_LIST _allowed_${layer})
                list(APPEND _violations "${_rel}: ${line} (${layer}/ may include: ${_allowed_${layer}})")
            elseif(layer STREQUAL "tools" AND _target STREQUAL "tools")
                tool_room_of("${_rel}" _from)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*" "\\1"
                       _included "${line}")
                tool_room_of("${_included}" _to)
                if(_to STREQUAL "main" OR NOT _to IN_LIST _room_allowed_${_from})
                    list(APPEND _violations
                         "${_rel}: ${line} (tools room ${_from} may include: ${_room_allowed_${_from}})")
                endif()
            endif()
        endforeach()
    endforeach()
endforeach()
if(_violations)
    list(JOIN _violations "\n  " _text)
    message(FATAL_ERROR "includes against the layering:\n  ${_text}")
endif()
