# What `cmake --install` and the .deb packages hold, in two components:
# - "tool": bin/brimvault, the bundled stubs (share/brimvault/stubs), the man
#   page brimvault(1), the bash and zsh completions, and the package's
#   copyright and changelog (share/doc/brimvault);
# - "dev": the engine as static libraries with their headers
#   (include/brimvault/{backup,platform,writer,lzrw1kh,cli}), a CMake package
#   (find_package(Brimvault) gives Brimvault::engine) and brimvault.pc, in
#   the multiarch folder (lib/x86_64-linux-gnu), and share/doc/brimvault-dev.
# Two packages because their users differ: someone who makes installers needs
# neither headers nor the zlib and libdeflate development packages that a
# program built against the engine needs.

# The libraries go where Debian's own go, lib/<multiarch> (as debhelper
# builds packages). GNUInstallDirs picks that folder only for the prefix
# /usr, and a tree is configured for /usr/local and packaged for /usr: the
# choice is made here, once per tree. A -DCMAKE_INSTALL_LIBDIR=... of the
# user's wins; a "lib" that GNUInstallDirs chose in a tree configured before
# (it leaves _GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX behind) does not.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT BV_MULTIARCH_LIBDIR_CHOSEN)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR
     ("$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib" AND
      DEFINED CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
      "Object code libraries (lib)" FORCE)
  endif()
  set(BV_MULTIARCH_LIBDIR_CHOSEN ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR was chosen once")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# --- the tool ------------------------------------------------------------------------------
install(TARGETS brimvault RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
if(BV_BUNDLED_STUBS)
  install(FILES ${BV_BUNDLED_STUBS} DESTINATION ${CMAKE_INSTALL_DATADIR}/brimvault/stubs
    COMPONENT tool)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/completions/brimvault.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME brimvault COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_brimvault
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT tool)

# The man page is written by hand (docs/brimvault.1.scd) and made into roff
# by scdoc; it is installed gzipped, as Debian installs man pages, with no
# name or time in the gzip header, so that every build makes the same bytes.
# Without scdoc the tool builds without it. tests/cli/man_test.sh checks it.
find_program(SCDOC scdoc)
find_program(GZIP gzip REQUIRED)
if(SCDOC)
  configure_file(${PROJECT_SOURCE_DIR}/docs/brimvault.1.scd ${CMAKE_BINARY_DIR}/brimvault.1.scd
    @ONLY)
  set(BV_MAN_PAGE ${CMAKE_BINARY_DIR}/brimvault.1)
  add_custom_command(OUTPUT ${BV_MAN_PAGE} ${BV_MAN_PAGE}.gz
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/make-man.sh ${SCDOC} ${GZIP}
      ${CMAKE_BINARY_DIR}/brimvault.1.scd ${BV_MAN_PAGE}
    DEPENDS ${CMAKE_BINARY_DIR}/brimvault.1.scd ${PROJECT_SOURCE_DIR}/cmake/make-man.sh
    COMMENT "Making the man page brimvault(1)")
  add_custom_target(bv_man ALL DEPENDS ${BV_MAN_PAGE} ${BV_MAN_PAGE}.gz)
  install(FILES ${BV_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
else()
  message(STATUS "No scdoc: the man page brimvault(1) is not made")
endif()

# Each package's copyright (machine-readable, DEP-5) and changelog, in
# share/doc/<package> as Debian has them.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog bv_changelog_top LIMIT_COUNT 1)
if(NOT bv_changelog_top MATCHES "^brimvault \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: its first entry is not version ${PROJECT_VERSION}; "
    "add an entry for it")
endif()
set(BV_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${BV_DEB_CHANGELOG}
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${BV_DEB_CHANGELOG}.tmp
  COMMAND ${CMAKE_COMMAND} -E rename ${BV_DEB_CHANGELOG}.tmp ${BV_DEB_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  COMMENT "Compressing the packages' changelog")
add_custom_target(bv_deb_changelog ALL DEPENDS ${BV_DEB_CHANGELOG})
# What lintian takes for a fault and is none, said where lintian looks.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/brimvault.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME brimvault COMPONENT tool)
foreach(component tool dev)
  set(package brimvault)
  if(component STREQUAL "dev")
    set(package brimvault-dev)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${BV_DEB_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# --- the engine as a library ---------------------------------------------------------------
# The libraries the tool links, under names that say whose they are.
set(bv_engine_libs bv_platform bv_lzrw1kh bv_lzrw1kh_encoder bv_backup bv_writer bv_cli_text)
set_target_properties(bv_platform PROPERTIES OUTPUT_NAME brimvault-platform EXPORT_NAME platform)
set_target_properties(bv_lzrw1kh PROPERTIES OUTPUT_NAME brimvault-lzrw1kh EXPORT_NAME lzrw1kh)
set_target_properties(bv_lzrw1kh_encoder PROPERTIES OUTPUT_NAME brimvault-lzrw1kh-encoder
  EXPORT_NAME lzrw1kh_encoder)
set_target_properties(bv_backup PROPERTIES OUTPUT_NAME brimvault-backup EXPORT_NAME backup)
set_target_properties(bv_writer PROPERTIES OUTPUT_NAME brimvault-writer EXPORT_NAME writer)
# The tool's text handling, for the names a program shows: stored names read
# through their code page (cli/names.h), control characters escaped for a
# terminal (cli/printable.h) and UTF-8 (cli/utf8.h).
set_target_properties(bv_cli_text PROPERTIES OUTPUT_NAME brimvault-text EXPORT_NAME text)
# Brimvault::engine: the restore engine, the writer and the names' text
# handling, with what they need.
add_library(bv_engine INTERFACE)
set_target_properties(bv_engine PROPERTIES EXPORT_NAME engine)
target_link_libraries(bv_engine INTERFACE bv_backup bv_writer bv_cli_text)
add_library(Brimvault::engine ALIAS bv_engine)

install(TARGETS ${bv_engine_libs} bv_engine EXPORT BrimvaultTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brimvault)
# The headers that state the engine's contracts, and those they include; the
# platform's internal and Win32 window headers stay out.
install(FILES
  backup/archive_reader.h backup/backup.h backup/entry_cursor.h backup/format.h
  backup/file_list.h backup/payload.h backup/safepath.h backup/seal.h backup/status.h
  backup/journal.h backup/threads.h backup/transaction.h backup/volume_files.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brimvault/backup COMPONENT dev)
install(FILES platform/classes.h platform/dialogs.h platform/sysutils.h platform/target_folder.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brimvault/platform COMPONENT dev)
install(FILES writer/writer.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brimvault/writer COMPONENT dev)
install(FILES lzrw1kh/lzrw1kh.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brimvault/lzrw1kh
  COMPONENT dev)
install(FILES cli/names.h cli/printable.h cli/utf8.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brimvault/cli COMPONENT dev)

set(bv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Brimvault)
install(EXPORT BrimvaultTargets NAMESPACE Brimvault:: DESTINATION ${bv_cmake_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrimvaultConfig.cmake.in
  ${CMAKE_BINARY_DIR}/BrimvaultConfig.cmake INSTALL_DESTINATION ${bv_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BrimvaultConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BrimvaultConfig.cmake
  ${CMAKE_BINARY_DIR}/BrimvaultConfigVersion.cmake DESTINATION ${bv_cmake_dir} COMPONENT dev)

if(BV_HAVE_LIBDEFLATE)
  set(BV_PC_LIBS " -ldeflate")
endif()
if(BV_HAVE_ISAL)
  string(APPEND BV_PC_LIBS " -lisal")
endif()
string(REGEX REPLACE "[^/]+" ".." BV_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/brimvault.pc.in ${CMAKE_BINARY_DIR}/brimvault.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/brimvault.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# --- Debian packages ---------------------------------------------------------------------------
# `cpack -G DEB` in the build tree: brimvault_<version>_<arch>.deb (the tool)
# and brimvault-dev_... (the library). The tool's dependencies come from its
# binary (dpkg-shlibdeps: libc6, zlib1g, libisal2 where built with it;
# libdeflate and the C++ runtime are linked in); the library's are the
# development packages its users link.
set(CPACK_PACKAGE_NAME brimvault)
set(CPACK_PACKAGE_VENDOR "Brimvault developers")
set(CPACK_PACKAGE_CONTACT "Brimvault developers <dev@brimvault.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME brimvault)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
# Each package's description is its synopsis line and then its text; CPack
# would put a package-wide summary before both, so none is set.
set(CPACK_DEBIAN_TOOL_DESCRIPTION "self-extracting Windows installers: make, list, test, extract
brimvault packs files and folders into archives and into Windows installers
(with the installer stubs it carries), and lists, tests and extracts them.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME brimvault-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev, libdeflate-dev")
if(BV_HAVE_ISAL)
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libisal-dev")
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "Brimvault restore engine and archive writer (static library)
Headers, static libraries, a CMake package (Brimvault::engine) and a
pkg-config file, to restore and write Brimvault archives from a program.")
set(CPACK_STRIP_FILES ON)
include(CPack)
