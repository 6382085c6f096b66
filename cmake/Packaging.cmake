# Install rules and packages. Linux: the GNU layout (programs in bin, data, manual pages and
# documents under share) and a Debian package. Windows: a portable zip, both programs beside
# each other with the README and the LICENSE, as the program writes its patch creator beside
# itself.
if(EMSCRIPTEN)
  # The page: a folder to put on any static host or to open from disk.
  install(DIRECTORY ${DROVANE_WEB_OUTPUT}/ DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
elseif(WIN32)
  install(TARGETS drovane ppfmake RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  if(TARGET drovane)
    install(TARGETS drovane ppfmake RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    install(TARGETS ppfmake RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME drovane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Drovane authors")
set(CPACK_PACKAGE_CONTACT "The Drovane authors <drovane@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PPF 3.0 patch maker with a one-window front-end")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Drovane makes a PPF 3.0 patch that turns an original file into a modified\n"
  "one, also when the two differ in size: name the two files in its window and\n"
  "the patch appears beside the modified file. It comes with ppfmake, its\n"
  "console patch creator, which also shows, applies and undoes PPF patches.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(EMSCRIPTEN)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME drovane-web-${PROJECT_VERSION})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES OFF)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME drovane-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The run-time libraries the programs link (Qt 6; libiso9660 and libcdio, through which
  # ppfmake lists the files of ISO 9660 images) become the package's dependencies, with the
  # versions the build linked; scripts/check-packages.sh checks that libiso9660 is among them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
