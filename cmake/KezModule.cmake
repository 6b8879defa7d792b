# A module's test files compile in batches, several files to one
# translation unit, and so do the server's library sources (BATCH_SOURCES).
# Most of their compile time went to the headers they share (the module's
# own, GoogleTest's, JSON's, the protocol's), which a batch reads and
# instantiates once: a batch of six of the server's test files compiled in
# about a quarter of the time of its files one by one. A batch names its
# files relative to the checkout and finds them through the include path,
# so its text is the same in every checkout and a clone elsewhere takes it
# from the compiler cache. The files of a batch share their anonymous
# namespace, and a file added moves the others between batches: every file
# of a module's tests, and of a batched library, compiles beside all the
# others, so any grouping compiles: a file-local helper takes a name no
# other file of its module gives one, or the file's tests sit in a
# namespace of their own. Batches keep the files in order, so a check that
# all of a module's files compile as one batch covers every grouping.
#
# The compiler's libraries are not batched: kezc's release build is guided
# by a profile gathered per object, and its objects stay as they are.
set(KEZ_TEST_BATCH_SIZE 6 CACHE STRING "Test files compiled together as one translation unit")
set(KEZ_SOURCE_BATCH_SIZE 6 CACHE STRING "Library sources of a BATCH_SOURCES module compiled together as one translation unit")

# kez_batches(<out> <name> <size> <src>...) writes the batches of <src>,
# <size> files to each, under <name>_batches/ in the current binary
# directory and sets <out> to their paths.
function(kez_batches out name size)
  set(batches)
  set(content "")
  set(count 0)
  list(LENGTH ARGN total)
  set(seen 0)
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR seen "${seen} + 1")
    if(count EQUAL size OR seen EQUAL total)
      list(LENGTH batches done)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${name}_batches/batch${done}.cpp)
      # Written only when its text changes, so a configure run alone
      # recompiles nothing.
      file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
      list(APPEND batches ${batch})
      set(content "")
      set(count 0)
    endif()
  endforeach()
  set(${out} ${batches} PARENT_SCOPE)
endfunction()

# kez_module(<name> [DEPS <lib>...] [TEST_DEPS <lib>...] [SUBDIRS <dir>...] [BATCH_SOURCES])
#
# Declares the static library <name> from every *.cpp in the calling
# directory except *_test.cpp, *_fuzz.cpp and *_bench.cpp. Each SUBDIRS
# entry is a subfolder holding a small namespace that is part of this
# library (it and the library need each other); its files join the
# library, its tests the test executable. Tests in the
# directory become one GoogleTest executable <name>_test registered with
# CTest; benchmarks become <name>_bench; fuzz targets <file>_fuzz when
# KEZ_FUZZ is on. Globbing keeps adding a file from touching CMake files.
#
# With KEZ_STRESS_TESTS_ONLY the test executable is made of only the test
# files that mention stress, and links STRESS_DEPS instead of the library
# and its test links when they are given: the ThreadSanitizer build runs
# nothing else, and the other test files and the libraries only they need
# were more than half of what it compiled.
function(kez_module name)
  cmake_parse_arguments(KM "BATCH_SOURCES" "" "DEPS;TEST_DEPS;SUBDIRS;STRESS_DEPS" ${ARGN})
  file(GLOB all_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS KM_SUBDIRS)
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND all_srcs ${sub_srcs})
  endforeach()
  set(lib_srcs)
  set(test_srcs)
  set(bench_srcs)
  set(fuzz_srcs)
  foreach(src IN LISTS all_srcs)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_srcs ${src})
    elseif(src MATCHES "_bench\\.cpp$")
      list(APPEND bench_srcs ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_srcs ${src})
    else()
      list(APPEND lib_srcs ${src})
    endif()
  endforeach()

  if(KM_BATCH_SOURCES AND lib_srcs)
    kez_batches(lib_srcs ${name} ${KEZ_SOURCE_BATCH_SIZE} ${lib_srcs})
  endif()
  add_library(${name} STATIC ${lib_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${KM_DEPS})

  set(test_links ${name} ${KM_TEST_DEPS})
  if(KEZ_STRESS_TESTS_ONLY)
    # A file's content decides, so configuring again must follow its edits.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${test_srcs})
    set(stress_srcs)
    foreach(src IN LISTS test_srcs)
      file(STRINGS ${src} stress_lines REGEX "[Ss]tress" LIMIT_COUNT 1)
      if(stress_lines)
        list(APPEND stress_srcs ${src})
      endif()
    endforeach()
    set(test_srcs ${stress_srcs})
    if(KM_STRESS_DEPS)
      set(test_links ${KM_STRESS_DEPS})
    endif()
  endif()

  if(KEZ_BUILD_TESTS AND test_srcs)
    kez_batches(test_srcs ${name}_test ${KEZ_TEST_BATCH_SIZE} ${test_srcs})
    add_executable(${name}_test ${test_srcs})
    target_link_libraries(${name}_test PRIVATE ${test_links} kez_test_paths GTest::gtest GTest::gtest_main GTest::gmock)
    add_test(NAME ${name} COMMAND ${name}_test)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900)
  endif()

  if(KEZ_BUILD_BENCH AND benchmark_FOUND AND bench_srcs)
    add_executable(${name}_bench ${bench_srcs})
    target_link_libraries(${name}_bench PRIVATE ${name} ${KM_TEST_DEPS} kez_test_paths benchmark::benchmark benchmark::benchmark_main)
    set_property(GLOBAL APPEND PROPERTY KEZ_BENCHMARKS ${name}_bench)
  endif()

  # Each fuzz target's source and links, for the replay of its committed
  # corpus in the normal build (tests/fuzz/CMakeLists.txt).
  foreach(src IN LISTS fuzz_srcs)
    get_filename_component(stem ${src} NAME_WE)
    set_property(GLOBAL PROPERTY KEZ_FUZZ_SOURCE_${stem} ${src})
    set_property(GLOBAL PROPERTY KEZ_FUZZ_LINKS_${stem} ${name} ${KM_TEST_DEPS})
  endforeach()

  if(KEZ_FUZZ AND fuzz_srcs)
    foreach(src IN LISTS fuzz_srcs)
      get_filename_component(stem ${src} NAME_WE)
      add_executable(${stem} ${src})
      target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${stem} PRIVATE ${name} ${KM_TEST_DEPS})
    endforeach()
  endif()
endfunction()
