# libscrimp.a and libscrimp.so, made of every stage's objects (the driver's
# main.cpp is the program's, not the library's), with include/ as their public
# include folder, and the CMake package that `cmake --install` puts beside
# them: find_package(scrimp) gives
#   scrimp::scrimp         libscrimp.so, what a program normally links
#   scrimp::scrimp_static  libscrimp.a
# The same names work inside this tree (aliases below).
include(CMakePackageConfigHelpers)

get_property(stages GLOBAL PROPERTY SCRIMP_STAGES)
set(objects "")
foreach(stage IN LISTS stages)
  list(APPEND objects $<TARGET_OBJECTS:${stage}>)
endforeach()

add_library(scrimp_static STATIC ${objects})
add_library(scrimp_shared SHARED ${objects})
foreach(library scrimp_static scrimp_shared)
  target_include_directories(${library} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                               $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # What the public header needs; the library itself is C++20.
  target_compile_features(${library} INTERFACE cxx_std_17)
endforeach()
set_target_properties(scrimp_static PROPERTIES OUTPUT_NAME scrimp EXPORT_NAME scrimp_static)
# The file name carries the whole version, the SONAME the major one.
set_target_properties(scrimp_shared PROPERTIES OUTPUT_NAME scrimp EXPORT_NAME scrimp VERSION ${PROJECT_VERSION}
                                               SOVERSION ${PROJECT_VERSION_MAJOR})
# A run starts threads: the static library's users link the thread library.
target_link_libraries(scrimp_static PUBLIC Threads::Threads xxhash)
target_link_libraries(scrimp_shared PRIVATE Threads::Threads ${SCRIMP_XXHASH_LIBRARY})
# Every symbol the objects use is in the library or its dependencies. Not in
# the sanitizer builds, whose runtime the program brings.
if(SCRIMP_SANITIZE STREQUAL "")
  target_link_options(scrimp_shared PRIVATE LINKER:--no-undefined)
endif()
add_library(scrimp::scrimp ALIAS scrimp_shared)
add_library(scrimp::scrimp_static ALIAS scrimp_static)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/scrimp)
install(TARGETS scrimp_static scrimp_shared EXPORT scrimpTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/scrimp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT scrimpTargets NAMESPACE scrimp:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/scrimpConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/scrimpConfig.cmake INSTALL_DESTINATION ${package_dir})
# One SONAME per major version, so a package of the same major one will do.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/scrimpConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/scrimpConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/scrimpConfigVersion.cmake
        DESTINATION ${package_dir})

if(NOT SCRIMP_TESTS)
  return()
endif()
# libscrimp.so exports the functions of the public header and nothing else.
add_test(NAME library_exports_only_the_api
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_exports.sh $<TARGET_FILE:scrimp_shared>
                 ${PROJECT_SOURCE_DIR}/include/scrimp/scrimp.h)
# No run keeps its state in the library's globals: only the once-built
# tables of scripts/library_globals.txt are writable data.
add_test(NAME library_has_no_run_state
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_globals.sh $<TARGET_FILE:scrimp_static>
                 ${PROJECT_SOURCE_DIR}/scripts/library_globals.txt)
set_tests_properties(library_exports_only_the_api library_has_no_run_state PROPERTIES LABELS default)
# The example (examples/) built against an install of this build into a
# scratch prefix, with each library, and run on a real file. Not in the
# sanitizer builds: their libraries need the sanitizer's runtime linked into
# every program that uses them, which a package does not carry; what the
# test checks is the same in every build.
if(SCRIMP_SANITIZE STREQUAL "")
  add_test(NAME package_builds_the_example
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_package.sh ${CMAKE_BINARY_DIR}
                   ${SCRIMP_DATA}/corpus/canterbury/alice29.txt)
  set_tests_properties(package_builds_the_example PROPERTIES LABELS default RESOURCE_LOCK install)
endif()
