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

  elseif(package MATCHES "\\.zip$")
    file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work})
    find_program(PYTHON3 python3)
    if(NOT PYTHON3)
      message(FATAL_ERROR "python3 is needed to make the .zip")
    endif()
    execute_process(COMMAND ${PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/normalise-zip.py ${package} ${work}
                    COMMAND_ERROR_IS_FATAL ANY)

  elseif(package MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb --raw-extract ${package} ${work} COMMAND_ERROR_IS_FATAL ANY)
    # The documents go where Debian keeps them, with Debian's own copyright file and changelog;
    # the licence is in the copyright file.
    file(GLOB prefix_docs ${work}/usr/lib/*/share/doc)
    file(GLOB package_docs ${prefix_docs}/*)
    get_filename_component(name ${package_docs} NAME)
    file(MAKE_DIRECTORY ${work}/usr/share/doc)
    file(RENAME ${package_docs} ${work}/usr/share/doc/${name})
    file(REMOVE_RECURSE ${prefix_docs} ${work}/usr/share/doc/${name}/LICENSE)
    file(COPY ${CPACK_DEBIAN_OWN_DOCUMENTS} DESTINATION ${work}/usr/share/doc/${name})
    file(GLOB_RECURSE members RELATIVE ${work} ${work}/*)
    list(FILTER members EXCLUDE REGEX "^DEBIAN/")
    list(SORT members)
    set(md5sums "")
    foreach(member IN LISTS members)
      file(MD5 ${work}/${member} md5)
      string(APPEND md5sums "${md5}  ${member}\n")
    endforeach()
    file(WRITE ${work}/DEBIAN/md5sums "${md5sums}")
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
