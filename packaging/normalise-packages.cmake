# Run by cpack once it has made the packages: rebuilds each so that its bytes depend on its
# contents alone. CPack takes member order from the directory listing, modes of directories and of
# the .deb's members from the umask, and the .deb's Installed-Size from the directories' sizes on
# the file system that the build is on; here all four are fixed. Times are SOURCE_DATE_EPOCH's,
# which cpack-options.cmake has set.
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

  elseif(package MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${work} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chmod -R ${modes} ${work} COMMAND_ERROR_IS_FATAL ANY)
    # As dpkg-gencontrol counts it: each file in KiB, rounded up, and 1 for each directory.
    set(kib 0)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true ${work}/*)
    list(FILTER entries EXCLUDE REGEX "/DEBIAN(/|$)")
    foreach(entry IN LISTS entries)
      if(IS_DIRECTORY ${entry})
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE ${entry} bytes)
        math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
      endif()
    endforeach()
    file(READ ${work}/DEBIAN/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE ${work}/DEBIAN/control "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${work} ${package}
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${work})
endforeach()
