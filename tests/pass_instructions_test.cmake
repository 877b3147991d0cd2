# Counts with callgrind the instructions of one counted pass through each of `variants` (see
# pass_instructions.cpp) and through `baseline` (by default `hand`, the hand-written virtual loop),
# and fails when any variant's exceed `percent` percent of the baseline's. Instruction counts do
# not depend on the machine's load.
function(count_pass variant result)
    set(out "${work}/callgrind.${variant}")
    execute_process(COMMAND "${valgrind}" --tool=callgrind --collect-atstart=no
                            "--callgrind-out-file=${out}" "${program}" ${variant}
                    RESULT_VARIABLE status OUTPUT_VARIABLE items ERROR_VARIABLE log)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "pass_instructions ${variant} failed (${status}):\n${log}")
    endif()
    file(STRINGS "${out}" totals REGEX "^totals: [0-9]+")
    string(REGEX MATCH "[0-9]+" instructions "${totals}")
    if(instructions STREQUAL "" OR instructions EQUAL 0)
        message(FATAL_ERROR "no instruction total in ${out}")
    endif()
    string(STRIP "${items}" items)
    set(${result} ${instructions} PARENT_SCOPE)
    set(items ${items} PARENT_SCOPE)
endfunction()

if(NOT baseline)
    set(baseline hand)
endif()
file(MAKE_DIRECTORY "${work}")
count_pass(${baseline} baseline_instructions)
math(EXPR limit "${baseline_instructions} * ${percent} / 100")

# Per item with one decimal, in integer arithmetic.
function(per_item instructions result)
    math(EXPR tenths "${instructions} * 10 / ${items}")
    string(REGEX REPLACE "([0-9])$" ".\\1" text "${tenths}")
    set(${result} ${text} PARENT_SCOPE)
endfunction()

set(report "instructions per item over ${items} items:")
set(over "")
string(REPLACE "," ";" variants "${variants}")
foreach(variant ${variants})
    count_pass(${variant} instructions)
    per_item(${instructions} text)
    string(APPEND report " ${variant} ${text} (${instructions}),")
    if(instructions GREATER limit)
        list(APPEND over ${variant})
    endif()
endforeach()
per_item(${baseline_instructions} text)
message("${report} against ${baseline} ${text} (${baseline_instructions})")
if(over)
    message(FATAL_ERROR "the pass through ${over} costs more than ${percent}% of ${baseline}'s")
endif()
