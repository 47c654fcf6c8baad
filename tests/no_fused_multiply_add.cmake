# Script (cmake -P): fails when the module's machine code contains a fused
# multiply-add instruction. Every copy of the module rounds a product and a
# sum separately, so that processors with and without the instruction give
# the same bytes; a fused one would come from a compiler contracting a * b + c
# (a missing -ffp-contract=off) or from an fma call. Arguments: OBJDUMP,
# MODULE.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${MODULE}
    OUTPUT_VARIABLE _code RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cannot disassemble ${MODULE}")
endif()
# x86 (FMA3 and FMA4): vfmadd..., vfmsub..., vfnmadd..., vfnmsub...;
# aarch64: fmadd, fmsub, fnmadd, fnmsub and the vector fmla, fmls.
string(REGEX MATCHALL "[\t ](vfn?m(add|sub)[a-z0-9]*|fn?m(add|sub)|fml[as])[\t ][^\n]*" _found
       "${_code}")
list(LENGTH _found _count)
if(_count GREATER 0)
    list(SUBLIST _found 0 5 _first)
    string(REPLACE ";" "\n" _first "${_first}")
    message(FATAL_ERROR "${MODULE}: ${_count} fused multiply-add instructions, e.g.\n${_first}")
endif()
message(STATUS "no fused multiply-add in ${MODULE}")
