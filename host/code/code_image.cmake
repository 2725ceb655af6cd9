# corvane_code_image(<target> SOURCES <files>... [DEPS <targets>...])
# Builds a code image: a loadable shared object whose bytes host::code::LoadAssembly accepts.
# It links the project's shared libraries, so once loaded it shares their process-wide state.
# Its file is $<TARGET_FILE:<target>>.
function(corvane_code_image target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE corvane_host_code ${ARG_DEPS})
endfunction()
