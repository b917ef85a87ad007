# The Debian package libtarnwell-http-dev, built by CPack (scripts/package-deb.sh):
#   /usr/include/tarnwell/http/*.hpp
#   /usr/share/cmake/tarnwell/                CMake's search path for a package
#                                             that holds no binary: Architecture
#                                             all cannot use /usr/lib/<triplet>
#   /usr/share/pkgconfig/tarnwell-http.pc     likewise, pkg-config's arch-free path
#   /usr/share/doc/libtarnwell-http-dev/      copyright and changelog.gz
# The benchmark program is left out: a -dev package holds what a build needs.

set(TARNWELL_DEB_NAME libtarnwell-http-dev)
set(TARNWELL_DEB_MAINTAINER "Seed 33e953d4 maintainers <maintainers@users.noreply.c-seed-33e953d4.example>"
    CACHE STRING "Maintainer field of the Debian package")

# Debian wants the licence as doc/<package>/copyright and the changelog
# compressed with gzip -9n, so that the same source gives the same bytes.
set(_tarnwell_deb_doc ${PROJECT_BINARY_DIR}/debian-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE TARNWELL_LICENSE_TEXT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${_tarnwell_deb_doc}/copyright @ONLY)
execute_process(COMMAND gzip -9n -c ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
                OUTPUT_FILE ${_tarnwell_deb_doc}/changelog.gz
                COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/LICENSE)
# Only a packaging run asks for this component; `cmake --install` leaves it out.
install(FILES ${_tarnwell_deb_doc}/copyright ${_tarnwell_deb_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TARNWELL_DEB_NAME}
        COMPONENT tarnwell_debian_doc EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "header-only HTTP/1.1 request-head parser for C++17")
# Lines of at most 80 characters, as dpkg and apt show them unwrapped.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "tarnwell::http parses the head of an HTTP/1.1 request (request line,"
       "header lines, empty line) from the bytes a client sends, in chunks of"
       "any size. It stores the method, target, version and headers, tells how"
       "many bytes of the last chunk belonged to the head, and reports every bad"
       "input as an exception carrying the status (400 or 431) to answer with."
       ""
       "This package holds the headers, the CMake package (find_package(tarnwell),"
       "target tarnwell::http) and the pkg-config file tarnwell-http.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# One package from the chosen components, not one package per component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tarnwell_development tarnwell_debian_doc)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

set(CPACK_DEBIAN_PACKAGE_NAME ${TARNWELL_DEB_NAME})
set(CPACK_DEBIAN_PACKAGE_SOURCE tarnwell)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARNWELL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libboost-dev)

include(CPack)
