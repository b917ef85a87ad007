# Sets TARNWELL_HEADER_VERSION to "MAJOR.MINOR.PATCH" as written in
# tarnwell/http/version.hpp, the one place the number lives, for project().
# Included before project(), so it relies on nothing that project() sets.

set(_tarnwell_version_header ${CMAKE_CURRENT_LIST_DIR}/../tarnwell/http/version.hpp)
set(TARNWELL_HEADER_VERSION "")
foreach(_tarnwell_part MAJOR MINOR PATCH)
  file(STRINGS ${_tarnwell_version_header} _tarnwell_line
       REGEX "^#define TARNWELL_VERSION_${_tarnwell_part} +[0-9]+$")
  list(LENGTH _tarnwell_line _tarnwell_count)
  if(NOT _tarnwell_count EQUAL 1)
    message(FATAL_ERROR "tarnwell: expected one line '#define TARNWELL_VERSION_${_tarnwell_part} <number>' "
                        "in ${_tarnwell_version_header}, found ${_tarnwell_count}")
  endif()
  string(REGEX REPLACE "^.* +([0-9]+)$" "\\1" _tarnwell_number "${_tarnwell_line}")
  list(APPEND TARNWELL_HEADER_VERSION ${_tarnwell_number})
endforeach()
list(JOIN TARNWELL_HEADER_VERSION "." TARNWELL_HEADER_VERSION)
# A changed number must reach the packages without a fresh build directory.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_tarnwell_version_header})
