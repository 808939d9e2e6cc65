# Helpers shared by every folder.
#
# GT_WIN_BITS is 32 or 64 in the Windows cross builds and empty in the Linux build.
# Output: the Linux build puts programs into ${GT_OUT}/linux, the Windows builds into ${GT_OUT}/windows.

# Leaves the calling folder unless this build is Linux or a Windows build of one of the given bitnesses.
macro(gt_windows_bitness)
  if(WIN32)
    set(_gt_wanted ${ARGN})
    if(NOT GT_WIN_BITS IN_LIST _gt_wanted)
      return()
    endif()
  endif()
endmacro()

# The oldest Windows the calling folder's programs start on, as a _WIN32_WINNT value (0x0501: Windows XP): in the
# Windows builds it replaces the default, so that a newer call is a compile error.
macro(gt_oldest_windows version)
  if(WIN32)
    get_directory_property(_gt_definitions COMPILE_DEFINITIONS)
    list(FILTER _gt_definitions EXCLUDE REGEX "^_WIN32_WINNT=")
    list(APPEND _gt_definitions _WIN32_WINNT=${version})
    set_directory_properties(PROPERTIES COMPILE_DEFINITIONS "${_gt_definitions}")
  endif()
endmacro()

# Leaves the calling folder in the Windows builds (Linux-only parts: tests, stand-ins, tools).
macro(gt_linux_only)
  if(WIN32)
    return()
  endif()
endmacro()

# Windows builds: the program in the output folder is stripped of its debug sections after each link; the unstripped
# one stays in the build tree, <build>/unstripped/, for debugging.
function(gt_strip_debug target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/unstripped
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/unstripped/
    COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# Places a program of the system (or a tool people run) into the shared output folder.
function(gt_output target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${GT_OUT}/windows)
    gt_strip_debug(${target})
  else()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${GT_OUT}/linux)
  endif()
endfunction()

# Places a program that both Windows trees build: the 32-bit one as gt_output does, the 64-bit one into
# ${GT_OUT}/windows/x64 (for the checks under a 64-bit Wine, which cannot run the 32-bit builds where the kernel
# executes no 32-bit programs).
function(gt_output_bits target)
  if(WIN32 AND GT_WIN_BITS STREQUAL "64")
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${GT_OUT}/windows/x64)
    gt_strip_debug(${target})
  else()
    gt_output(${target})
  endif()
endfunction()

# A GoogleTest executable registered with CTest (Linux build only), each test with the default time limit.
function(gt_add_gtest target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${GT_TEST_TIMEOUT} ENVIRONMENT "GT_OUT=${GT_OUT}")
endfunction()

# Adds every subfolder of the calling folder that has a CMakeLists.txt, in name order.
function(gt_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
