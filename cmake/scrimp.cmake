# scrimp_subsystem(NAME DEPS ...)
# Builds the library scrimp_NAME from every .cpp in the current folder and one
# test program per tests/*_test.cpp file, registered with CTest:
#   tests/*_long_test.cpp    label "long"  (big inputs, sweeps; run by hand)
#   tests/*_thread_test.cpp  label "threads" (part of the default suite too,
#                            see CMakePresets.json; these are the ones run
#                            under ThreadSanitizer)
#   other tests/*_test.cpp   default suite
function(scrimp_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(scrimp_${name} STATIC ${sources})
  target_include_directories(scrimp_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(scrimp_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  # libscrimp.a and libscrimp.so are made of every stage's objects (cmake/library.cmake).
  set_property(GLOBAL APPEND PROPERTY SCRIMP_STAGES scrimp_${name})
  if(NOT SCRIMP_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB test_helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_helpers.cpp)
  foreach(test ${tests})
    get_filename_component(test_name ${test} NAME_WE)
    add_executable(${test_name} ${test} ${test_helpers})
    target_link_libraries(${test_name} PRIVATE scrimp_${name} scrimp_testing GTest::gtest_main)
    target_compile_definitions(${test_name} PRIVATE
      SCRIMP_DATA_DIR="${SCRIMP_DATA}"
      SCRIMP_BINARY="$<TARGET_FILE_DIR:scrimp>/scrimp"
      SCRIMP_VERSION="${PROJECT_VERSION}")
    set(labels default)
    if(test_name MATCHES "_long_test$")
      set(labels long)
    elseif(test_name MATCHES "_thread_test$")
      set(labels threads)  # one label: a list would not survive test discovery
    endif()
    gtest_discover_tests(${test_name}
      PROPERTIES LABELS "${labels}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
