# Makes the source release of the commit checked out, run by the target source-release:
#   cmake -DSOURCE_DIR=... -DRELEASE=NAME-VERSION -DORIG=NAME_VERSION.orig -DPACKAGE_VERSION=...
#         -DPROJECT_VERSION=... -DSOURCE_DATE_EPOCH=... -P source-release.cmake
# in the build folder. RELEASE.tar.gz holds the commit's tracked files as git archive gives them,
# and the file VERSION, which tells a tree without git its version; ORIG.tar.gz the same without
# debian/, which a Debian source package carries in a tarball of its own. A snapshot, a commit
# after the release, gets an entry of its own at the head of debian/changelog, so that its
# packages carry its version (and no override of the first upload's lintian tag, which a
# changelog of two entries does not raise). Both tarballs are made by GNU tar from the files, in order, owned by
# root and dated SOURCE_DATE_EPOCH, modes 0644 and 0755 whatever the umask, and compressed
# without a name or a time: the same commit gives the same bytes. SHA256SUMS verifies both.
set(work ${CMAKE_CURRENT_BINARY_DIR}/source-release-files)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND git -C ${SOURCE_DIR} archive --format=tar --prefix=${RELEASE}/ HEAD
                COMMAND tar -x -C ${work} COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${work}/${RELEASE}/VERSION "${PACKAGE_VERSION}\n")
if(NOT PACKAGE_VERSION STREQUAL PROJECT_VERSION)
  # The entry's maintainer is the last entry's; its date the commit's.
  file(READ ${work}/${RELEASE}/debian/changelog changelog)
  string(REGEX MATCH "\n -- ([^\n]*>)  " trailer "${changelog}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC LC_ALL=C git -C ${SOURCE_DIR} log -1 --format=%H%n%cd "--date=format-local:%a, %d %b %Y %H:%M:%S +0000"
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" commit "${commit}")
  list(GET commit 0 hash)
  list(GET commit 1 date)
  file(WRITE ${work}/${RELEASE}/debian/changelog
       "parrot-debug-zerofill (${PACKAGE_VERSION}-1) unstable; urgency=medium\n\n"
       "  * Snapshot of commit ${hash}.\n\n"
       " -- ${CMAKE_MATCH_1}  ${date}\n\n${changelog}")
  # The first upload's override stands only while the changelog has that one entry.
  set(overrides ${work}/${RELEASE}/debian/parrot-debug-zerofill.lintian-overrides)
  file(READ ${overrides} text)
  string(REGEX REPLACE "#[^\n]*\n#[^\n]*\n[^\n]*initial-upload-closes-no-bugs[^\n]*\n" "" text "${text}")
  file(WRITE ${overrides} "${text}")
endif()
foreach(tarball IN ITEMS ${RELEASE} ${ORIG})
  set(excluded)
  if(tarball STREQUAL ORIG)
    set(excluded --exclude=${RELEASE}/debian)
  endif()
  execute_process(COMMAND tar -C ${work} --sort=name --format=gnu --mtime=@${SOURCE_DATE_EPOCH} --owner=0 --group=0
                          --numeric-owner --mode=u=rwX,go=rX ${excluded} -cf - ${RELEASE}
                  COMMAND ${GZIP} -9n
                  OUTPUT_FILE ${tarball}.tar.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE_RECURSE ${work})
execute_process(COMMAND sha256sum ${RELEASE}.tar.gz ${ORIG}.tar.gz OUTPUT_FILE SHA256SUMS COMMAND_ERROR_IS_FATAL ANY)
