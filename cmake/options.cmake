# Warnings and sanitizers travel as interface targets so every target of ours opts in the same way.
add_library(tavrel_warnings INTERFACE)
target_compile_options(tavrel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(TAVREL_WERROR)
  target_compile_options(tavrel_warnings INTERFACE -Werror)
endif()

add_library(tavrel_sanitizers INTERFACE)
if(TAVREL_SANITIZE)
  target_compile_options(tavrel_sanitizers INTERFACE
    -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
  target_link_options(tavrel_sanitizers INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()

# The fuzzing build instruments our libraries too, so the readers the fuzz targets call are steered
# by coverage; each fuzz target adds libFuzzer's own main when it links.
if(TAVREL_FUZZ)
  target_compile_options(tavrel_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tavrel_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

add_library(tavrel_options INTERFACE)
target_link_libraries(tavrel_options INTERFACE tavrel_warnings tavrel_sanitizers)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

# One GoogleTest binary per source folder:
#   tavrel_test_folder(<name> SOURCES <files...> LIBS <targets...> [NEEDS <targets...>] [LOCK <name>])
# NEEDS names programs the tests run (the board simulator, the app): building the tests builds them
# too, so a test never skips because a program it drives was not built. LOCK names a resource the
# tests hold while they run, so ctest runs no two of its holders at once.
function(tavrel_test_folder name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOCK" "SOURCES;LIBS;NEEDS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest GTest::gtest_main tavrel_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    TAVREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TAVREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  foreach(needed ${arg_NEEDS})
    if(TARGET ${needed})
      add_dependencies(${name} ${needed})
    endif()
  endforeach()
  if(arg_LOCK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name} RESOURCE_LOCK ${arg_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
  endif()
endfunction()
