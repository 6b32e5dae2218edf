# The Debian package (scripts/package): the program in bin, the desktop entry and the icons under
# share, the copyright file, changelog and manual page, made into a .deb by CPack.
include(GNUInstallDirs)

set(package_name quenlark-companion)
set(package_maintainer "Quenlark Companion developers <companion@${WEB_DOMAIN}>")
set(package_share ${CMAKE_BINARY_DIR}/package-share)
set(package_doc ${CMAKE_BINARY_DIR}/package-doc)

# The desktop entry and the icons come from the code that writes a self-managed copy's per-user
# ones, run at build time on a staging copy of share.
add_executable(package_files src/app/package_files_main.cc)
target_link_libraries(package_files PRIVATE quenlark)
add_custom_command(
  OUTPUT ${package_share}/applications/${package_name}.desktop
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_share}
  COMMAND package_files ${package_share}
          ${CMAKE_INSTALL_FULL_BINDIR}/$<TARGET_FILE_NAME:companion>
  DEPENDS package_files
  COMMENT "Writing the package's desktop entry and icons")

# Debian wants its changelog and manual pages compressed at the highest level, with no time
# stamp inside. The changelog's date is the commit's (SOURCE_DATE_EPOCH), so that a rebuild of
# the same tree makes the same package.
string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(PACKAGE_MAINTAINER ${package_maintainer})
configure_file(packaging/debian/changelog.in ${package_doc}/changelog @ONLY)
configure_file(packaging/debian/quenlark-companion.1.in ${package_doc}/${package_name}.1 @ONLY)
add_custom_command(
  OUTPUT ${package_doc}/changelog.gz ${package_doc}/${package_name}.1.gz
  COMMAND gzip -9nf changelog ${package_name}.1
  WORKING_DIRECTORY ${package_doc}
  DEPENDS ${package_doc}/changelog ${package_doc}/${package_name}.1)
add_custom_target(package_files_staged ALL
  DEPENDS ${package_share}/applications/${package_name}.desktop ${package_doc}/changelog.gz)

# CPack strips the symbols; the compilers' version notes go too, as Debian's own packaging does.
add_custom_command(TARGET companion POST_BUILD
                   COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:companion>)
install(TARGETS companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${package_share}/ DESTINATION ${CMAKE_INSTALL_DATADIR})
install(FILES packaging/debian/copyright ${package_doc}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package_name})
install(FILES ${package_doc}/${package_name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${package_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${package_maintainer})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serves the files you choose to the Quenlark web tool")
set(CPACK_PACKAGE_DESCRIPTION
    "Quenlark Companion keeps a catalogue of the files you hand it, on its
command line or with 'Open with' on a PDF or Markdown file, and serves them
over HTTP on the loopback address only, to the Quenlark web tool's own pages
and to pages served from your own machine. Every other web page is refused,
and so is every program of another account.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${WEB_TOOL_BASE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time for the tray, notifications and portals, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0 (>= 252), libpng16-16 (>= 1.6.39)")
# xdg-open opens the web tool's page; without it the companion still serves, and says so.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
