# What `cmake --install` lays out under the prefix:
#   include/tarnwell/http/*.hpp          the library (header-only)
#   bin/http_parser_bench                the benchmark, when it was built
#   share/cmake/tarnwell/                tarnwellConfig.cmake, its version file
#                                        and the exported target tarnwell::http
#   share/pkgconfig/tarnwell-http.pc     for builds that do not use CMake
#   share/doc/tarnwell/LICENSE
# Nothing in it depends on the architecture, so the package files go under
# share/ and one install serves every compiler and word size.
# Everything takes its version from the project() call.
# The rules fall into components, so that a package can pick what it ships:
# tarnwell_development (headers, CMake package, .pc), tarnwell_license and
# tarnwell_bench; a plain `cmake --install` installs all three.

include(CMakePackageConfigHelpers)

set(TARNWELL_CMAKE_DIR ${CMAKE_INSTALL_DATADIR}/cmake/tarnwell)
set(TARNWELL_PKGCONFIG_DIR ${CMAKE_INSTALL_DATADIR}/pkgconfig)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/tarnwell/http
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarnwell
        COMPONENT tarnwell_development
        FILES_MATCHING PATTERN "*.hpp")
# The licence asks to travel with every copy of the source, the headers included.
# Not CMAKE_INSTALL_DOCDIR: under add_subdirectory that names the parent project.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnwell
        COMPONENT tarnwell_license)

set_target_properties(tarnwell_http PROPERTIES EXPORT_NAME http)
install(TARGETS tarnwell_http EXPORT tarnwellTargets COMPONENT tarnwell_development)
install(EXPORT tarnwellTargets
        NAMESPACE tarnwell::
        DESTINATION ${TARNWELL_CMAKE_DIR}
        COMPONENT tarnwell_development)

if(TARGET http_parser_bench)
  install(TARGETS http_parser_bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tarnwell_bench)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarnwellConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/tarnwellConfig.cmake
                              INSTALL_DESTINATION ${TARNWELL_CMAKE_DIR})
# Before 1.0 a minor release may break the interface, so 0.1 accepts 0.1.x only.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(_tarnwell_compat SameMinorVersion)
else()
  set(_tarnwell_compat SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnwellConfigVersion.cmake
                                 COMPATIBILITY ${_tarnwell_compat}
                                 ARCH_INDEPENDENT)
install(FILES ${PROJECT_BINARY_DIR}/tarnwellConfig.cmake ${PROJECT_BINARY_DIR}/tarnwellConfigVersion.cmake
        DESTINATION ${TARNWELL_CMAKE_DIR}
        COMPONENT tarnwell_development)

# pkg-config: the prefix is found from the .pc file's own place, so the file
# stays right for `cmake --install --prefix DIR` and for a moved tree. A
# distribution package names its fixed prefix instead, so that pkg-config sees
# -I/usr/include for what it is and leaves it out.
if(TARNWELL_PC_RELOCATABLE)
  file(RELATIVE_PATH _tarnwell_pc_to_prefix /prefix/${TARNWELL_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" _tarnwell_pc_to_prefix "${_tarnwell_pc_to_prefix}")
  set(TARNWELL_PC_PREFIX "\${pcfiledir}/${_tarnwell_pc_to_prefix}")
else()
  set(TARNWELL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TARNWELL_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(TARNWELL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# Boost has no .pc file to require, so its include directory goes into Cflags,
# unless it is one the compiler searches anyway (Debian's /usr/include).
set(TARNWELL_PC_BOOST_CFLAGS "")
get_target_property(_tarnwell_boost_dirs Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
foreach(_dir IN LISTS _tarnwell_boost_dirs)
  if(_dir AND NOT _dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND TARNWELL_PC_BOOST_CFLAGS " -I${_dir}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnwell-http.pc.in ${PROJECT_BINARY_DIR}/tarnwell-http.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnwell-http.pc DESTINATION ${TARNWELL_PKGCONFIG_DIR}
        COMPONENT tarnwell_development)
