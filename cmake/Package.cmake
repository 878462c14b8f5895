# The Debian package: `cpack -G DEB` in the build tree packs what the install() rules name into
# lumbrel_<version>_<arch>.deb, with the libraries it needs found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME lumbrel)
set(CPACK_PACKAGE_VENDOR "The Lumbrel developers")
set(CPACK_PACKAGE_CONTACT "The Lumbrel developers <lumbrel@lumbrel.github.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video player driven from web browsers on other machines")
# Lines of at most 79 characters, as Debian's tools want.
set(CPACK_PACKAGE_DESCRIPTION
    "Lumbrel turns a Linux PC into a video player that is driven from web\n\
browsers on other machines. Its window plays the videos (libmpv); its small\n\
web server lets any browser on the network browse the folders you serve and\n\
play, pause, seek and change the volume, from a page for desktop browsers or\n\
a touch page for phones. The same commands work on the host's keyboard and\n\
from the desktop's media controls (MPRIS).")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://lumbrel.github.io/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A package carries no debugging information: the binary is stripped.
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt platform plugin is loaded at run time, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
