# libFuzzer targets over the readers of outside bytes. libFuzzer needs clang, while the project
# builds with g++; so the fuzzers get their own clang objects of the libraries they reach, built
# in the same build tree beside the g++ objects:
#
# velmari_fuzz_library(<name> TARGET <library target> [SOURCES <file> ...])
#   The sources of <library target> (or the SOURCES given, paths relative to the calling folder)
#   compiled again with clang, with coverage for libFuzzer, AddressSanitizer and
#   UndefinedBehaviorSanitizer, and the target's include folders and definitions (those of what
#   it links included), into the archive named <name>.
# velmari_add_fuzzer(<name> SOURCES <file> ... FUZZ_LIBS <name> ... [LINK <flag> ...]
#                    [ENV K=V ...] RUN <command> ...)
#   A libFuzzer executable <name> from its SOURCES and the archives FUZZ_LIBS (LINK: further
#   linker arguments, such as -lsodium), registered as the test <name>, labelled slow: RUN is
#   the command the test runs, with @FUZZER@ standing for the executable's path and
#   @SECONDS@ for VELMARI_FUZZ_SECONDS. Sections that nothing reaches are dropped at the link, so
#   a fuzzer needs clang objects only of the code its entry point can reach.
# Both do nothing without clang or outside the sanitizer build.
include_guard(GLOBAL)

find_program(VELMARI_CLANGXX NAMES clang++-14 clang++)
find_program(VELMARI_CLANG NAMES clang-14 clang)
set(VELMARI_FUZZ_SECONDS 25 CACHE STRING "How long each fuzzer runs in the tests")
if(VELMARI_CLANGXX AND VELMARI_CLANG AND VELMARI_SANITIZE AND VELMARI_BUILD_TESTS)
  set(VELMARI_FUZZING ON)
else()
  set(VELMARI_FUZZING OFF)
endif()

set(VELMARI_FUZZ_FLAGS -g -O1 -fno-omit-frame-pointer -ffunction-sections -fdata-sections
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    # The pkg-config flags of simdjson, which change its classes' layout.
    -DSIMDJSON_THREADS_ENABLED=1)

# Custom commands that compile `sources` (absolute paths) with the include folders and
# definitions of `target`; the object paths in `out_var`.
function(_velmari_fuzz_objects out_var name target)
  set(objects)
  # The system folder stays where the compiler puts it, after its own C++ headers.
  set(includes "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include$>")
  set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    if(rel MATCHES "^\\.\\./")
      file(RELATIVE_PATH rel "${CMAKE_BINARY_DIR}" "${src}")
    endif()
    set(obj "${CMAKE_BINARY_DIR}/fuzz-objects/${name}/${rel}.o")
    get_filename_component(obj_dir "${obj}" DIRECTORY)
    if(src MATCHES "\\.c$")
      set(compiler ${VELMARI_CLANG})
      set(std -std=c11 -w)
    else()
      set(compiler ${VELMARI_CLANGXX})
      set(std -std=c++20)
    endif()
    add_custom_command(
      OUTPUT "${obj}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${obj_dir}"
      COMMAND ${compiler} ${std} ${VELMARI_FUZZ_FLAGS}
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
              -MD -MF "${obj}.d" -c "${src}" -o "${obj}"
      DEPENDS "${src}"
      DEPFILE "${obj}.d"
      COMMENT "Compiling ${rel} with clang for the fuzzers"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# The paths given, each made absolute against `base`.
function(_velmari_absolute out_var base)
  set(paths)
  foreach(p IN LISTS ARGN)
    get_filename_component(abs "${p}" ABSOLUTE BASE_DIR "${base}")
    list(APPEND paths "${abs}")
  endforeach()
  set(${out_var} ${paths} PARENT_SCOPE)
endfunction()

function(velmari_fuzz_library name)
  if(NOT VELMARI_FUZZING)
    return()
  endif()
  cmake_parse_arguments(L "" "TARGET" "SOURCES" ${ARGN})
  if(L_SOURCES)
    _velmari_absolute(sources "${CMAKE_CURRENT_SOURCE_DIR}" ${L_SOURCES})
  else()
    get_target_property(target_sources ${L_TARGET} SOURCES)
    get_target_property(target_dir ${L_TARGET} SOURCE_DIR)
    list(FILTER target_sources INCLUDE REGEX "\\.(cpp|c)$")
    _velmari_absolute(sources "${target_dir}" ${target_sources})
  endif()
  _velmari_fuzz_objects(objects ${name} ${L_TARGET} ${sources})
  set(archive "${CMAKE_BINARY_DIR}/fuzz-objects/lib${name}.a")
  add_custom_command(
    OUTPUT "${archive}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${archive}"
    COMMAND ${CMAKE_AR} qcs "${archive}" ${objects}
    DEPENDS ${objects}
    COMMENT "Archiving the fuzzers' ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS "${archive}")
  # Generated sources and headers of the library come first.
  add_dependencies(${name} ${L_TARGET})
  set_target_properties(${name} PROPERTIES VELMARI_FUZZ_ARCHIVE "${archive}")
endfunction()

function(velmari_add_fuzzer name)
  if(NOT VELMARI_FUZZING)
    return()
  endif()
  cmake_parse_arguments(F "" "INCLUDES_OF" "SOURCES;FUZZ_LIBS;LINK;ENV;RUN" ${ARGN})
  _velmari_absolute(sources "${CMAKE_CURRENT_SOURCE_DIR}" ${F_SOURCES})
  _velmari_fuzz_objects(objects ${name} ${F_INCLUDES_OF} ${sources})
  set(archives)
  foreach(lib IN LISTS F_FUZZ_LIBS)
    get_target_property(archive ${lib} VELMARI_FUZZ_ARCHIVE)
    list(APPEND archives "${archive}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${VELMARI_CLANGXX} -fsanitize=fuzzer,address,undefined -Wl,--gc-sections
            ${objects} -Wl,--start-group ${archives} -Wl,--end-group ${F_LINK} -lpthread
            -o "${out}"
    DEPENDS ${objects} ${archives}
    COMMENT "Linking fuzzer ${name}"
    VERBATIM)
  add_custom_target(${name}_build ALL DEPENDS "${out}")
  add_dependencies(${name}_build ${F_FUZZ_LIBS})
  set(run)
  foreach(arg IN LISTS F_RUN)
    string(REPLACE "@FUZZER@" "${out}" arg "${arg}")
    string(REPLACE "@SECONDS@" "${VELMARI_FUZZ_SECONDS}" arg "${arg}")
    list(APPEND run "${arg}")
  endforeach()
  add_test(NAME ${name} COMMAND ${run})
  set_tests_properties(${name} PROPERTIES LABELS slow TIMEOUT 300
    ENVIRONMENT "VELMARI_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMARI_BINARY_DIR=${CMAKE_BINARY_DIR};${F_ENV}")
endfunction()
