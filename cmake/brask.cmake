# brask_library(<target> DEPS <libs...>)
# A static library made of every .cpp file in the calling folder; the
# project root is the include root, so headers are included as
# "engine/foundation/xyz.h".
function(brask_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# brask_test(<target> DEPS <libs...>)
# One test program made of every .cpp file in the calling folder; each
# GoogleTest case becomes a CTest test so that ctest -j runs them in parallel.
function(brask_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# brask_forbid_includes(<folder> <regex> <why>)
# Fails the configuration when a header or source under <folder> has an
# include line matching <regex>, so that the layering is checked by the
# build itself rather than by review.
function(brask_forbid_includes folder regex why)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*.h ${folder}/*.cpp)
  foreach(src ${files})
    file(STRINGS ${src} bad REGEX "^#[ \t]*include[ \t]*[<\"](${regex})")
    if(bad)
      message(FATAL_ERROR "${src}: ${why}: ${bad}")
    endif()
  endforeach()
endfunction()

# brask_forbid_links(<target> <regex> <why>)
# Fails when <target> links a library whose name matches <regex>.
function(brask_forbid_links target regex why)
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(lib ${links})
    if(lib MATCHES "${regex}")
      message(FATAL_ERROR "${target} must not link ${lib}: ${why}")
    endif()
  endforeach()
endfunction()
