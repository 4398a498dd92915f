# The Debian package (scripts/package): the install tree under /usr, run-time dependencies
# computed from the binaries, with the sound libraries they load at run time named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillwave)
set(CPACK_PACKAGE_VENDOR Brassmoor)
set(CPACK_PACKAGE_CONTACT "Brassmoor <quillwave@brassmoor.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop audio recorder")
set(CPACK_PACKAGE_DESCRIPTION "Quillwave records the default audio input straight to disk as Ogg Vorbis, MP3,
WAVE, Monkey's Audio, FLAC or Opus, with a level meter and an automatic gain
control.
.
A second start hands its command line to the running copy, so scripts and
schedulers can start, stop, cut and limit recordings; quillwave-cli speaks the
recorder's command language without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUILLWAVE_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quillwave.brassmoor.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so the binaries do not name them (the sound and codec libraries, and Qt's
# SVG plugins that draw the program's icon); the computed ones are added to these.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libpulse0, libportaudio2, libasound2, libvorbisenc2, libvorbis0a, libogg0, libflac12, libopusenc0, libopus0, libgsm1, libqt6svg6")
# Opening the manual and recorded files, the mixer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pavucontrol")
set(CPACK_STRIP_FILES ON)
# Folders the install creates are 755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_without_ldconfig.cmake)
include(CPack)
