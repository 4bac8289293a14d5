# `cpack -G DEB` in the build folder makes seismara_<version>_<arch>.deb from the install rules.
# Its dependencies come from the programs' shared libraries (dpkg-shlibdeps, package dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME seismara)
set(CPACK_PACKAGE_VENDOR Ondexa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ondexa <support@ondexa.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video player with a vibration chart overlay, and its updater")
set(CPACK_PACKAGE_DESCRIPTION
    "Seismara plays a video of a test with the vibration measured during it drawn in step over the \
picture, from an Ondexa vibration data file (.vdf). Patchwell brings an installed application up to \
date from an update package. Also the command-line tools vdftool, patchwell-unzip and patchwell-sign.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop entries, icons and MIME type take effect through the triggers of these packages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
