# What `cmake --install` and the .deb packages hold, in two components:
# - "tool": bin/brimvault, the bundled stubs (share/brimvault/stubs), the man
#   page brimvault(1) and the bash and zsh completions;
# - "dev": the engine as static libraries with their headers
#   (include/brimvault/{backup,platform,writer,lzrw1kh}), a CMake package
#   (find_package(Brimvault) gives Brimvault::engine) and brimvault.pc.
# Two packages because their users differ: someone who makes installers needs
# neither headers nor the zlib and libdeflate development packages that a
# program built against the engine needs.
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

# The man page is made from the tool's own --help (and each command's), so it
# never lags behind the options. Without help2man the tool builds without it.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(bv_man ${CMAKE_BINARY_DIR}/brimvault.1)
  add_custom_command(OUTPUT ${bv_man}
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/make-man.sh $<TARGET_FILE:brimvault> ${HELP2MAN}
      ${PROJECT_SOURCE_DIR}/cmake/brimvault.h2m ${bv_man}
    DEPENDS brimvault ${PROJECT_SOURCE_DIR}/cmake/make-man.sh ${PROJECT_SOURCE_DIR}/cmake/brimvault.h2m
    COMMENT "Making the man page brimvault(1) from --help")
  add_custom_target(bv_man ALL DEPENDS ${bv_man})
  install(FILES ${bv_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
else()
  message(STATUS "No help2man: the man page brimvault(1) is not made")
endif()

# --- the engine as a library ---------------------------------------------------------------
# The libraries the tool links, under names that say whose they are.
set(bv_engine_libs bv_platform bv_lzrw1kh bv_lzrw1kh_encoder bv_backup bv_writer)
set_target_properties(bv_platform PROPERTIES OUTPUT_NAME brimvault-platform EXPORT_NAME platform)
set_target_properties(bv_lzrw1kh PROPERTIES OUTPUT_NAME brimvault-lzrw1kh EXPORT_NAME lzrw1kh)
set_target_properties(bv_lzrw1kh_encoder PROPERTIES OUTPUT_NAME brimvault-lzrw1kh-encoder
  EXPORT_NAME lzrw1kh_encoder)
set_target_properties(bv_backup PROPERTIES OUTPUT_NAME brimvault-backup EXPORT_NAME backup)
set_target_properties(bv_writer PROPERTIES OUTPUT_NAME brimvault-writer EXPORT_NAME writer)
# Brimvault::engine: the restore engine and the writer, with what they need.
add_library(bv_engine INTERFACE)
set_target_properties(bv_engine PROPERTIES EXPORT_NAME engine)
target_link_libraries(bv_engine INTERFACE bv_backup bv_writer)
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

set(bv_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Brimvault)
install(EXPORT BrimvaultTargets NAMESPACE Brimvault:: DESTINATION ${bv_cmake_dir} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/BrimvaultConfig.cmake.in
  ${CMAKE_BINARY_DIR}/BrimvaultConfig.cmake INSTALL_DESTINATION ${bv_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BrimvaultConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BrimvaultConfig.cmake
  ${CMAKE_BINARY_DIR}/BrimvaultConfigVersion.cmake DESTINATION ${bv_cmake_dir} COMPONENT dev)

if(BV_HAVE_LIBDEFLATE)
  set(BV_PC_LIBDEFLATE " -ldeflate")
endif()
string(REGEX REPLACE "[^/]+" ".." BV_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
configure_file(${PROJECT_SOURCE_DIR}/cmake/brimvault.pc.in ${CMAKE_BINARY_DIR}/brimvault.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/brimvault.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

# --- Debian packages ---------------------------------------------------------------------------
# `cpack -G DEB` in the build tree: brimvault_<version>_<arch>.deb (the tool)
# and brimvault-dev_... (the library). The tool's dependencies come from its
# binary (dpkg-shlibdeps: libc6, zlib1g; libdeflate and the C++ runtime are
# linked in); the library's are the development packages its users link.
set(CPACK_PACKAGE_NAME brimvault)
set(CPACK_PACKAGE_VENDOR "The Brimvault developers")
set(CPACK_PACKAGE_CONTACT "The Brimvault developers <brimvault@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-extracting Windows installers: make, list, test, extract")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME brimvault)
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "self-extracting Windows installers: make, list, test, extract
 brimvault packs files and folders into archives and into Windows installers
 (with the installer stubs it carries), and lists, tests and extracts them.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME brimvault-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "zlib1g-dev, libdeflate-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Brimvault restore engine and archive writer (static library)
 Headers, static libraries, a CMake package (Brimvault::engine) and a
 pkg-config file, to restore and write Brimvault archives from a program.")
set(CPACK_STRIP_FILES ON)
include(CPack)
