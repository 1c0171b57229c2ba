# The libFuzzer targets: every <folder>/<thing>_fuzz.cc is a program linked
# with the library of its folder, and a ctest test (label "fuzz") that runs it
# on fuzz/corpus/<thing> for FUZZ_SECONDS seconds (3 by default) through
# scripts/run_fuzz.sh. Built only with -DKX_FUZZ=ON and clang.
set(KX_FUZZ_LIB_common kx_common)
set(KX_FUZZ_LIB_framework kx_door_core)
set(KX_FUZZ_LIB_dropfiles kx_door_core)
set(KX_FUZZ_LIB_door kx_door_core)
set(KX_FUZZ_LIB_interbbs kx_interbbs)
set(KX_FUZZ_LIB_harvester kx_harvester)
set(KX_FUZZ_LIB_poster kx_poster)

file(GLOB KX_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/*/*_fuzz.cc)
add_custom_target(fuzz_targets)
foreach(src ${KX_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(folder_path ${src} DIRECTORY)
  get_filename_component(folder ${folder_path} NAME)
  string(REGEX REPLACE "_fuzz$" "" thing ${name})
  add_executable(${name} EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${name} PRIVATE ${KX_FUZZ_LIB_${folder}})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
  add_test(NAME ${name}
           COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/run_fuzz.sh $<TARGET_FILE:${name}>
                   ${CMAKE_SOURCE_DIR}/fuzz/corpus/${thing} ${CMAKE_BINARY_DIR}/fuzz-work/${thing})
  set_tests_properties(${name} PROPERTIES LABELS fuzz)
endforeach()
