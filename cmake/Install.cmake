# What `cmake --install` puts under the prefix:
#   lib/        the shared libraries (with their soname links), pkgconfig/NAME.pc
#               for each, and cmake/qvgfx/, the package for find_package(qvgfx)
#   include/qvgfx/  every public header, side by side: their includes of each
#               other resolve there, so -I<prefix>/include/qvgfx is the one
#               flag a program needs (or <qvgfx/QVGfx.h> with none)
#   bin/        the programs
# Libraries and programs find the libraries through a relative run path, so
# the whole tree can be moved; the .pc files and the package locate the
# prefix from where they lie for the same reason.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qvgfx)
set(QV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvgfx)
file(RELATIVE_PATH QV_BIN_TO_LIB /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH QV_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" QV_PC_TO_PREFIX "${QV_PC_TO_PREFIX}")

# qv_install_library(TARGET DESCRIPTION text [REQUIRES lib ...] [HEADERS h ...])
#   Installs the shared library TARGET with its public HEADERS, writes its
#   pkg-config file (REQUIRES: the project's libraries its headers or
#   symbols need) and adds it to the package as qvgfx::TARGET, a name that
#   also works when this project is built inside another one.
function(qv_install_library target)
  cmake_parse_arguments(A "" "DESCRIPTION" "REQUIRES;HEADERS" ${ARGN})
  add_library(qvgfx::${target} ALIAS ${target})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${QV_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT qvgfxTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${A_HEADERS} DESTINATION ${QV_INSTALL_INCLUDEDIR})

  # Libraries built with sanitizers load only into a program that links
  # their runtime first: such a program gets the sanitizers' link flag.
  if(QV_SANITIZER_LINK)
    target_link_options(${target} INTERFACE ${QV_SANITIZER_LINK})
  endif()

  set(PC_NAME ${target})
  set(PC_DESCRIPTION "${A_DESCRIPTION}")
  string(JOIN " " PC_REQUIRES ${A_REQUIRES})
  set(PC_LINK_FLAGS "")
  foreach(flag IN LISTS QV_SANITIZER_LINK)
    string(APPEND PC_LINK_FLAGS " ${flag}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set_property(GLOBAL APPEND PROPERTY QV_INSTALLED_LIBRARIES ${target})
endfunction()

# qv_install_program(TARGET): a program into bin/, finding the libraries in lib/.
function(qv_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${QV_BIN_TO_LIB}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The CMake package of every installed library; called once, at the end.
function(qv_install_package)
  get_property(libraries GLOBAL PROPERTY QV_INSTALLED_LIBRARIES)
  if(NOT libraries)
    return()
  endif()
  install(EXPORT qvgfxTargets NAMESPACE qvgfx:: DESTINATION ${QV_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qvgfxConfig.cmake.in
    ${PROJECT_BINARY_DIR}/qvgfxConfig.cmake INSTALL_DESTINATION ${QV_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvgfxConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/qvgfxConfig.cmake ${PROJECT_BINARY_DIR}/qvgfxConfigVersion.cmake
    DESTINATION ${QV_INSTALL_CMAKEDIR})
endfunction()
