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
#   host/, tools/                 the renderer's side: the host interface only
set(_allowed_records records)
set(_allowed_astro astro)
set(_allowed_atmosphere atmosphere)
set(_allowed_precompute precompute atmosphere astro records)
set(_allowed_shader shader atmosphere astro records)
set(_allowed_moon moon atmosphere astro records)
set(_allowed_plugin plugin precompute shader moon atmosphere astro records)
set(_allowed_host host)
set(_allowed_tools tools host)
set(_layers records astro atmosphere precompute shader moon plugin host tools)
set(_project_folders ${_layers} include)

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
            if(NOT _target IN_LIST _allowed_${layer})
                file(RELATIVE_PATH _rel "${SOURCE_DIR}" "${f}")
                string(STRIP "${line}" line)
                list(APPEND _violations "${_rel}: ${line} (${layer}/ may include: ${_allowed_${layer}})")
            endif()
        endforeach()
    endforeach()
endforeach()
if(_violations)
    list(JOIN _violations "\n  " _text)
    message(FATAL_ERROR "includes against the layering:\n  ${_text}")
endif()
