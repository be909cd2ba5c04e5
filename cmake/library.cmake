# libscrimp.a and libscrimp.so, made of every stage's objects (the driver's
# main.cpp is the program's, not the library's), with include/ as their public
# include folder:
#   scrimp::scrimp         libscrimp.so, what a program normally links
#   scrimp::scrimp_static  libscrimp.a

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
target_link_libraries(scrimp_static PUBLIC Threads::Threads)
target_link_libraries(scrimp_shared PRIVATE Threads::Threads)
# Every symbol the objects use is in the library or its dependencies. Not in
# the sanitizer builds, whose runtime the program brings.
if(SCRIMP_SANITIZE STREQUAL "")
  target_link_options(scrimp_shared PRIVATE LINKER:--no-undefined)
endif()
add_library(scrimp::scrimp ALIAS scrimp_shared)
add_library(scrimp::scrimp_static ALIAS scrimp_static)

if(NOT SCRIMP_TESTS)
  return()
endif()
# libscrimp.so exports the functions of the public header and nothing else.
add_test(NAME library_exports_only_the_api
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check_exports.sh $<TARGET_FILE:scrimp_shared>
                 ${PROJECT_SOURCE_DIR}/include/scrimp/scrimp.h)
set_tests_properties(library_exports_only_the_api PROPERTIES LABELS default)
