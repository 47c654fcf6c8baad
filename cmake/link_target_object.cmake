# Script (cmake -P): links one per-target copy of the module into a single
# relocatable object with one global symbol. Arguments: CXX, OBJCOPY,
# OBJDUMP, ISA, OUTPUT, CHECK_INIT, ARCHIVES and OBJECTS (lists).
#
# --force-group-allocation resolves the COMDAT groups of inline functions
# inside the copy and dissolves them, so that the final link cannot merge a
# copy's inline functions with another copy's of the same name.
set(_partial ${OUTPUT}.partial)
execute_process(
    COMMAND ${CXX} -r -nostdlib -Wl,--force-group-allocation -o ${_partial}
        -Wl,--whole-archive ${ARCHIVES} -Wl,--no-whole-archive ${OBJECTS}
    RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "relocatable link of the ${ISA} copy failed")
endif()
# GNU objcopy matches --keep-global-symbol against the renamed symbol,
# llvm-objcopy against the original one; naming both keeps the entry point
# global under either.
execute_process(
    COMMAND ${OBJCOPY} --redefine-sym qor_initialize=skylight_initialize_${ISA}
        --keep-global-symbol=qor_initialize --keep-global-symbol=skylight_initialize_${ISA}
        ${_partial} ${OUTPUT}
    RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "localising the symbols of the ${ISA} copy failed")
endif()
file(REMOVE ${_partial})
# Code that runs when the module is loaded runs before any choice: a copy
# for a wider target must have none, or loading it on a narrower processor
# would stop on an illegal instruction.
if(CHECK_INIT)
    execute_process(COMMAND ${OBJDUMP} -h ${OUTPUT} OUTPUT_VARIABLE _sections RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "reading the sections of the ${ISA} copy failed")
    endif()
    if(_sections MATCHES "\\.(init_array|ctors|preinit_array)")
        file(REMOVE ${OUTPUT})
        message(FATAL_ERROR "The ${ISA} copy of the module has static initialisers "
                            "(a global with a dynamic constructor); they would run at load "
                            "on every processor. Make the global constexpr or a function-local static.")
    endif()
endif()
