# Run by cpack once it has made the packages, so that their bytes depend on their contents alone:
# CPack dates the members SOURCE_DATE_EPOCH, which cpack-options.cmake has set, but takes their
# order from the directory listing, which differs from one file system to another, and their
# owners from whoever builds, and has no setting for either.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    # Debian's strip-nondeterminism: members sorted by name, each dated SOURCE_DATE_EPOCH, modes
    # 0755 for programs and folders and 0644 for the rest, and no owners or times of access and
    # change in the extra fields.
    find_program(STRIP_NONDETERMINISM strip-nondeterminism)
    if(NOT STRIP_NONDETERMINISM)
      message(FATAL_ERROR "strip-nondeterminism (Debian's package of that name) is needed to make the .zip")
    endif()
    execute_process(COMMAND ${STRIP_NONDETERMINISM} --type zip --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
  elseif(package MATCHES "\\.tar\\.gz$")
    # No tool fixes a tar once made: GNU tar makes it anew from its contents, in order, dated and
    # owned alike; gzip -n leaves out the name and time.
    set(work ${package}.contents)
    file(REMOVE_RECURSE ${work})
    file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work})
    file(GLOB top RELATIVE ${work} ${work}/*)
    execute_process(COMMAND tar -C ${work} --sort=name --format=gnu --mtime=@$ENV{SOURCE_DATE_EPOCH}
                            --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX -cf - ${top}
                    COMMAND gzip -9n
                    OUTPUT_FILE ${package} COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE ${work})
  endif()
endforeach()
