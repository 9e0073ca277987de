# `cpack -G DEB` in the build folder makes parcelmoor_<version>_<architecture>.deb of everything the
# project installs, under /usr. dpkg-shlibdeps finds the libraries the programs link; those they load only
# when first needed (curl, the Secret Service's libsecret, canberra's sounds) and the image plugin that
# draws the settings program's symbols are named here, as the loader never sees them.
set(PARCELMOOR_PACKAGE_MAINTAINER "Parcelmoor developers <parcelmoor@wrenfold.com>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parcelmoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PARCELMOOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Send files to storage services and copy share links")
set(CPACK_PACKAGE_DESCRIPTION [[
Parcelmoor shows a floating panel that takes files, uploads them to a
storage connection (its own service, S3 or R2, FTP or FTPS, a synced
folder, Google Drive, OneDrive or Dropbox) and puts the share link on the
clipboard. Parcelmoor Settings edits the connections and preferences.]])
# The programs install under the prefix the package is for; the desktop entries are written with the
# agent's path under it, so the install runs with that prefix into the packager's staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Plugins Qt loads by name, which no library links: the icons' format, and the platform theme through
# which the settings program follows the desktop's light or dark theme and takes its fonts and dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4, libsecret-1-0, libcanberra0, libqt6svg6, qt6-gtk-platformtheme, hicolor-icon-theme")
# The keyring that keeps the secrets, the opener of links and folders, and the sounds' theme.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils, sound-theme-freedesktop")
include(CPack)
