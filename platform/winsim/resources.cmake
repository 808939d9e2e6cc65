# Resources of a program: its .rc file, and the .mc files whose message tables the .rc includes, compiled by
# windmc and windres on both builds. The Windows builds link them as resources; the Linux build links windres's
# .res output into the ELF section ".winsim_rsrc", where the stand-in's resource calls read it back, so that both
# builds carry the same compiled data.
#
#   winsim_add_resources(<target> <file.rc> [MESSAGES <file.mc>...] [DEPENDS <file>...])
#
# The .rc includes "<stem>.rc" of each .mc file; files it names are looked for beside it and in the folder
# <build folder>/<target>_resources, where a file generated at build time goes (named in DEPENDS by its full path).
find_program(WINSIM_WINDRES NAMES x86_64-w64-mingw32-windres REQUIRED)
find_program(WINSIM_WINDMC NAMES x86_64-w64-mingw32-windmc REQUIRED)

function(winsim_add_resources target rc)
  cmake_parse_arguments(RES "" "" "MESSAGES;DEPENDS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  file(MAKE_DIRECTORY ${dir})
  set(generated)
  foreach(mc ${RES_MESSAGES})
    get_filename_component(stem ${mc} NAME_WE)
    add_custom_command(OUTPUT ${dir}/${stem}.rc ${dir}/${stem}.h
      COMMAND ${WINSIM_WINDMC} -U -h ${dir} -r ${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${mc}
      WORKING_DIRECTORY ${dir}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${mc} VERBATIM)
    list(APPEND generated ${dir}/${stem}.rc)
  endforeach()
  set(included ${generated})
  foreach(file ${RES_DEPENDS})
    if(IS_ABSOLUTE ${file})
      list(APPEND included ${file})
    else()
      list(APPEND included ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endif()
  endforeach()
  set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/${rc} ${included})
  if(WIN32)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${included}")
    target_include_directories(${target} PRIVATE ${dir} ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    add_custom_command(OUTPUT ${dir}/${target}.res
      COMMAND ${WINSIM_WINDRES} -I ${dir} -I ${CMAKE_CURRENT_SOURCE_DIR} -i ${CMAKE_CURRENT_SOURCE_DIR}/${rc}
              -O res -o ${dir}/${target}.res
      WORKING_DIRECTORY ${dir}
      DEPENDS ${inputs} VERBATIM)
    set(linked ${dir}/${target}_resources.cpp)
    file(WRITE ${linked}.in
      "// Generated: the compiled resources of ${target}, in the section the stand-in reads them from.\n"
      "__asm__(\".section .winsim_rsrc,\\\"a\\\",@progbits\\n.incbin \\\"${dir}/${target}.res\\\"\\n.previous\\n\");\n")
    configure_file(${linked}.in ${linked} COPYONLY)
    target_sources(${target} PRIVATE ${linked})
    set_source_files_properties(${linked} PROPERTIES OBJECT_DEPENDS ${dir}/${target}.res)
  endif()
endfunction()
