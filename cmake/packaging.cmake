# cpack -G DEB: the installed folder, the menu entry and icons as one Debian package.
# Libraries come from dpkg-shlibdeps; what the console loads at run time is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel-studio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvel")
set(CPACK_PACKAGE_CONTACT "Korvel Studio developers <studio@korvel.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Console for live audio broadcasts to the Korvel service")
set(CPACK_PACKAGE_DESCRIPTION
  "Korvel Studio runs a live audio broadcast - typically a church service - against the Korvel web service: the microphone and a playlist mixed on a drawn desk and published over WebRTC, with scripture, song slides, photos and reels for the listeners' page.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# whisper.cpp's libraries are the package's own (data/), not Debian's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KORVEL_WHISPER_PREFIX}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, gstreamer1.0-pulseaudio, gstreamer1.0-libav, libqt6svg6, pocketsphinx-en-us")
# A Secret Service keeps the operator signed in; without one the console asks each time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, pulseaudio | pipewire-pulse")
set(CPACK_STRIP_FILES ON)
include(CPack)
