# Feeds url-probe a few lines and checks its output line by line.
# Usage: cmake -DPROBE=<url-probe> -DDIR=<this folder> -P probe_smoke.cmake
function(run_probe args input_file expected_file)
  execute_process(COMMAND ${PROBE} ${args}
                  INPUT_FILE ${input_file}
                  OUTPUT_VARIABLE out
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "url-probe ${args} exited with ${rc}")
  endif()
  file(READ ${expected_file} want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "url-probe ${args} output differs.\n--- got:\n${out}--- want:\n${want}")
  endif()
endfunction()

run_probe("" ${DIR}/probe_input.jsonl ${DIR}/probe_expected.jsonl)
run_probe("--form" ${DIR}/probe_form_input.jsonl ${DIR}/probe_form_expected.jsonl)
