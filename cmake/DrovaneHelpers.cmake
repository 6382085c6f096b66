# Build rules that more than one part of the tree needs, each written once.

# drovane_embed_patch_creator(<var>)
# Copies the linked patch creator to a fixed name in the current binary folder and sets <var> to
# that path. Whatever embeds the file (a resource script, an object that includes its bytes) is
# then built again exactly when a new patch creator has been linked.
function(drovane_embed_patch_creator var)
  set(image ${CMAKE_CURRENT_BINARY_DIR}/ppfmake.image)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ppfmake> ${image}
    DEPENDS ppfmake $<TARGET_FILE:ppfmake>
    COMMENT "Embedding the patch creator as resource CUSTOM 101"
    VERBATIM)
  set(${var} ${image} PARENT_SCOPE)
endfunction()

# drovane_host_tool(<var> NAME <name> SOURCE <file> [LIBS <flags>...] [REQUIRED] COMMENT <text>)
# Builds one C++ source into a program for the build machine (in a cross build, the target's
# compiler cannot make one) and sets <var> to its path; empty when no compiler for the build
# machine is found and REQUIRED is not given. Rules that run the program depend on that path.
function(drovane_host_tool var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "REQUIRED" "NAME;SOURCE;COMMENT" "LIBS")
  if(arg_REQUIRED)
    find_program(DROVANE_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
  else()
    find_program(DROVANE_HOST_CXX NAMES c++ g++ clang++)
  endif()
  if(NOT DROVANE_HOST_CXX)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(source ${arg_SOURCE} ABSOLUTE)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME})
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${DROVANE_HOST_CXX} -std=c++17 -O1 -o ${program} ${source} ${arg_LIBS}
    DEPENDS ${source}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  set(${var} ${program} PARENT_SCOPE)
endfunction()

# drovane_add_test(<name> SOURCES <files>... [LIBS <targets>...] [DEFINES <definitions>...]
#                  [DEPENDS <targets>...] [OWN_MAIN] [DISCOVERY <arguments>...])
# A GoogleTest program whose cases CTest runs one by one. It links GoogleTest's main unless
# OWN_MAIN says LIBS bring one; DISCOVERY goes to gtest_discover_tests as it is (discovery mode,
# time-outs, test properties).
function(drovane_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN" "" "SOURCES;LIBS;DEFINES;DEPENDS;DISCOVERY")
  add_executable(${name} ${arg_SOURCES})
  if(arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
  else()
    target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main)
  endif()
  if(arg_DEFINES)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINES})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} ${arg_DISCOVERY})
endfunction()
