# Read by cpack before it packages: a tree configured for another prefix
# would look for corva-probe where the package does not put it.
if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "the package needs a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one: ${CPACK_PACKAGING_INSTALL_PREFIX}); use ./dev package")
endif()
