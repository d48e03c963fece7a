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

# _brask_uses_qt(<file> <out>): whether <file> includes a Qt header, or a
# project header that does (one level deep: every header declaring a Qt
# class includes Qt itself).
function(_brask_uses_qt file out)
  set(result FALSE)
  file(STRINGS ${file} lines REGEX "^#[ \t]*include[ \t]*[<\"]")
  foreach(line ${lines})
    if(line MATCHES "^#[ \t]*include[ \t]*<Q")
      set(result TRUE)
    elseif(line MATCHES "^#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(included ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
      if(EXISTS ${included})
        file(STRINGS ${included} hits REGEX "^#[ \t]*include[ \t]*<Q")
        if(hits)
          set(result TRUE)
        endif()
      endif()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# brask_split_library(<plain> <qt> DEPS <libs...> QT_DEPS <libs...>)
# Two static libraries from the .cpp files of the calling folder:
# <plain> holds every source that, with its same-named header, includes
# no Qt header, directly or through a project header that does (the
# rules, which tests drive without a display, and which builds without Qt
# can use); <qt> holds the rest (the widgets and the Qt adapters, with
# moc) and links <plain>. A rule file that starts to include Qt thus
# moves to <qt> and fails to link where only <plain> is linked, rather
# than pulling Qt in quietly. Without QT_DEPS (or with BRASK_FUZZ on) only
# <plain> is made.
function(brask_split_library plain qt)
  cmake_parse_arguments(ARG "" "" "DEPS;QT_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(plain_srcs "")
  set(qt_srcs "")
  foreach(src ${srcs})
    string(REGEX REPLACE "\\.cpp$" ".h" header ${src})
    _brask_uses_qt(${src} uses_qt)
    if(NOT uses_qt AND EXISTS ${header})
      _brask_uses_qt(${header} uses_qt)
    endif()
    if(uses_qt)
      list(APPEND qt_srcs ${src})
    else()
      list(APPEND plain_srcs ${src})
    endif()
  endforeach()
  add_library(${plain} STATIC ${plain_srcs})
  target_include_directories(${plain} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${plain} PUBLIC ${ARG_DEPS})
  if(ARG_QT_DEPS AND NOT BRASK_FUZZ AND qt_srcs)
    add_library(${qt} STATIC ${qt_srcs})
    target_include_directories(${qt} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${qt} PUBLIC ${plain} ${ARG_QT_DEPS})
    set_target_properties(${qt} PROPERTIES AUTOMOC ON)
  endif()
endfunction()
