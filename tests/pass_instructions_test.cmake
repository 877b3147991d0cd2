# Counts with callgrind the instructions of one counted pass through the router and through the
# hand-written virtual loop (see pass_instructions.cpp) and fails when the router's exceed the
# loop's by more than 3%. Instruction counts do not depend on the machine's load.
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

file(MAKE_DIRECTORY "${work}")
count_pass(router router_instructions)
count_pass(hand hand_instructions)

# Per item with one decimal, in integer arithmetic.
math(EXPR router_tenths "${router_instructions} * 10 / ${items}")
math(EXPR hand_tenths "${hand_instructions} * 10 / ${items}")
string(REGEX REPLACE "([0-9])$" ".\\1" router_per_item "${router_tenths}")
string(REGEX REPLACE "([0-9])$" ".\\1" hand_per_item "${hand_tenths}")
message("instructions per item over ${items} items: router ${router_per_item} "
        "(${router_instructions}), hand-written loop ${hand_per_item} (${hand_instructions})")

math(EXPR limit "${hand_instructions} + ${hand_instructions} * 3 / 100")
if(router_instructions GREATER limit)
    message(FATAL_ERROR "the router's pass costs more than 3% over the hand-written loop's")
endif()
