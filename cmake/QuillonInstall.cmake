# What `cmake --install` puts under the prefix: the program, its device libraries in a private
# folder that the program finds from its own folder (core/apppaths.cpp), and the desktop's files
# for it: the application entry, the icon in the theme's sizes and the .ipa MIME type, under the
# same names the program's own per-user entries use (shell/associateipa.cpp); the manual page, the
# copyright and the changelog (packaging/). Nothing of the
# tests, benchmarks or tools is installed; the simulated device and the local store stay in the
# build folder with the demo.
set(desktop_source ${PROJECT_SOURCE_DIR}/shell/desktop)
set(desktop_build ${PROJECT_BINARY_DIR}/desktop)

install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS CoreFoundation LIBRARY DESTINATION ${QUILLON_INSTALL_PLATFORMDIR}/corefoundation)
install(TARGETS iTunesMobileDevice LIBRARY DESTINATION ${QUILLON_INSTALL_PLATFORMDIR}/mobiledevice)
# The link to the one CF library that sits beside the device library (platform/mobiledevice).
install(FILES ${QUILLON_PLATFORM_DIR}/mobiledevice/libCoreFoundation.so
        DESTINATION ${QUILLON_INSTALL_PLATFORMDIR}/mobiledevice)

# The icon, drawn by the skin generator in each size the list names.
set(icon_list ${desktop_source}/icons.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon_list})
file(STRINGS ${icon_list} icon_lines REGEX "^file:")
set(icon_images)
foreach(line IN LISTS icon_lines)
  string(REGEX MATCH "^file:([^ \t]+)" path "${line}")
  set(image ${desktop_build}/${CMAKE_MATCH_1})
  list(APPEND icon_images ${image})
  get_filename_component(folder ${CMAKE_MATCH_1} DIRECTORY)
  install(FILES ${image} DESTINATION ${CMAKE_INSTALL_DATADIR}/${folder})
endforeach()
add_custom_command(OUTPUT ${desktop_build}/icons.stamp
  BYPRODUCTS ${icon_images}
  COMMAND ${QUILLON_SKINGEN_ENV} $<TARGET_FILE:skingen> ${icon_list} ${desktop_build}
  COMMAND ${CMAKE_COMMAND} -E touch ${desktop_build}/icons.stamp
  DEPENDS skingen ${icon_list}
  COMMENT "Drawing the program's icon"
  VERBATIM)
add_custom_target(quillon_icons ALL DEPENDS ${desktop_build}/icons.stamp)

install(FILES ${desktop_source}/varnel-ipa.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)

# The application entry names the program by its installed path, known only when installing
# (cmake --install --prefix, or cpack's staging).
install(CODE "set(QUILLON_DESKTOP_TEMPLATE \"${desktop_source}/Varnel.iOS.desktop.in\")
  set(QUILLON_DESKTOP_BUILD \"${desktop_build}\")
  set(QUILLON_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QUILLON_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/QuillonDesktopEntry.cmake)

# The manual page and the changelog compressed as Debian's policy has them (gzip -9n: no name or
# time inside, so the same sources give the same bytes); the copyright as it stands.
set(packaging_source ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build ${PROJECT_BINARY_DIR}/packaging)
configure_file(${packaging_source}/quillon.1 ${packaging_build}/quillon.1 @ONLY)
configure_file(${packaging_source}/changelog.in ${packaging_build}/changelog @ONLY)
find_program(QUILLON_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${packaging_build}/quillon.1.gz ${packaging_build}/changelog.gz
  COMMAND ${QUILLON_GZIP} -9nkf ${packaging_build}/quillon.1 ${packaging_build}/changelog
  DEPENDS ${packaging_build}/quillon.1 ${packaging_build}/changelog
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(quillon_documents ALL DEPENDS ${packaging_build}/quillon.1.gz ${packaging_build}/changelog.gz)
install(FILES ${packaging_build}/quillon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_source}/copyright ${packaging_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
