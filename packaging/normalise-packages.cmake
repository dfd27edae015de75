# Run by cpack once it has made the packages: rebuilds each so that its bytes depend on its
# contents alone. CPack takes member order from the directory listing and modes of directories
# from the umask; here both are fixed. Times are SOURCE_DATE_EPOCH's, which cpack-options.cmake
# has set.
set(modes u=rwX,go=rX) # 0755 for directories and programs, 0644 for every other file

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work ${package}.contents)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})

  if(package MATCHES "\\.tar\\.gz$")
    file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work})
    execute_process(COMMAND chmod -R ${modes} ${work} COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB top RELATIVE ${work} ${work}/*)
    execute_process(COMMAND tar -C ${work} --sort=name --format=gnu --mtime=@$ENV{SOURCE_DATE_EPOCH}
                            --owner=0 --group=0 --numeric-owner -cf - ${top}
                    COMMAND gzip -9n
                    OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)

  elseif(package MATCHES "\\.zip$")
    file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work})
    find_program(PYTHON3 python3)
    if(NOT PYTHON3)
      message(FATAL_ERROR "python3 is needed to make the .zip")
    endif()
    execute_process(COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/normalise-zip.py ${package} ${work}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${work})
endforeach()
