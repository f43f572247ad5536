# Run by cpack on the staging tree before it builds the package: Debian wants
# the changelog and the manual pages compressed, with gzip -9n (-n: no name
# or time stamp, so that the same files give the same package). Installed
# trees outside the package keep them as they are.
file(GLOB_RECURSE corva_docs LIST_DIRECTORIES FALSE
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/*/changelog"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/man/*")
foreach(doc IN LISTS corva_docs)
  if(doc MATCHES "\\.gz$")
    continue()
  endif()
  if(IS_SYMLINK "${doc}")
    # A page that points at another points at that one compressed.
    file(READ_SYMLINK "${doc}" target)
    file(REMOVE "${doc}")
    file(CREATE_LINK "${target}.gz" "${doc}.gz" SYMBOLIC)
    continue()
  endif()
  execute_process(COMMAND gzip -9nf "${doc}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${doc} failed (${status})")
  endif()
endforeach()
