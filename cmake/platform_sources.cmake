# Each Windows half lies beside its Linux twin as <name>_win.cpp; a build
# takes one of the two. Files without a twin that exist for Linux only are left out on Windows.
function(quillwave_platform_sources var)
  set(sources ${${var}})
  set(kept)
  foreach(file IN LISTS sources)
    if(file MATCHES "_win\\.cpp$")
      if(WIN32 AND NOT file MATCHES "${QUILLWAVE_WINDOWS_NAME_SOURCES}")
        list(APPEND kept ${file})
      endif()
      continue()
    endif()
    string(REGEX REPLACE "\\.cpp$" "_win.cpp" twin "${file}")
    if(WIN32 AND (EXISTS "${twin}" OR file MATCHES "${QUILLWAVE_LINUX_ONLY_SOURCES}"))
      continue()
    endif()
    list(APPEND kept ${file})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# ALSA capture, the sound server and the single-instance socket exist only on Linux.
set(QUILLWAVE_LINUX_ONLY_SOURCES
  "/(capture/alsa/[a-z_]+|capture/pulse/[a-z_]+|os/single_instance|os/instance_peer)\\.cpp$")
# Built into a library of their own that the encoder libraries link too.
set(QUILLWAVE_WINDOWS_NAME_SOURCES "/os/(wide_names|wide_text|descriptor_write)_win\\.cpp$")
