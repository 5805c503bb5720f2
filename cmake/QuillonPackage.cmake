# `cpack -G DEB` (tools/package.sh): a Debian package of what `cmake --install` puts under /usr.
# Its Depends are worked out by dpkg-shlibdeps from the binaries; only what the program loads at
# run time by name, which no linker records, is named here: the QML modules the interface
# imports, a font that has the Chinese texts and Qt's own texts in Chinese.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The summary does not repeat the package's name, which a package list shows beside it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "iOS app store, download manager and device manager in one window")
# The summary is the first line of the Description field; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tessaly puts three things in one window: the store's web pages, a download
manager for iOS app packages (.ipa), and the management of an iOS device
attached by USB (device facts, installed apps with icons and sizes, install,
update, uninstall). Real devices are reached through usbmuxd.")
set(QUILLON_PACKAGE_MAINTAINER "Tessaly desktop client team <desktop-client@tessaly.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml6-module-qtquick, qml6-module-qtqml, qml6-module-qtqml-models, \
qml6-module-qtqml-workerscript, qml6-module-qtqml-xmllistmodel, fonts-noto-cjk | fonts-wqy-microhei, \
qt6-translations-l10n")
# The desktop's cache tools the program runs after writing its entries, and usbmuxd, which a real
# device needs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, shared-mime-info, usbmuxd")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
