# The libraries the engine links, cross-built for Windows by scripts/windows into
# QUILLWAVE_WINDOWS_PREFIX, under the names the Linux build gets from pkg-config.
find_path(PORTAUDIO_INCLUDE_DIR portaudio.h REQUIRED)
find_library(PORTAUDIO_LIBRARY portaudio REQUIRED)
add_library(PkgConfig::PORTAUDIO INTERFACE IMPORTED)
# PortAudio's MME host API and what it calls.
target_link_libraries(PkgConfig::PORTAUDIO INTERFACE ${PORTAUDIO_LIBRARY} winmm ole32 uuid setupapi)
target_include_directories(PkgConfig::PORTAUDIO INTERFACE ${PORTAUDIO_INCLUDE_DIR})

find_path(VORBIS_INCLUDE_DIR vorbis/vorbisenc.h REQUIRED)
find_library(VORBISENC_LIBRARY vorbisenc REQUIRED)
find_library(VORBIS_LIBRARY vorbis REQUIRED)
find_library(OGG_LIBRARY ogg REQUIRED)
add_library(PkgConfig::VORBIS INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::VORBIS INTERFACE ${VORBISENC_LIBRARY} ${VORBIS_LIBRARY} ${OGG_LIBRARY})
target_include_directories(PkgConfig::VORBIS INTERFACE ${VORBIS_INCLUDE_DIR})

# libFLAC, static: FLAC__NO_DLL keeps its headers from declaring the functions as imported.
find_path(FLAC_INCLUDE_DIR FLAC/stream_encoder.h REQUIRED)
find_library(FLAC_LIBRARY FLAC REQUIRED)
add_library(QuillwaveFlac INTERFACE IMPORTED GLOBAL)
target_link_libraries(QuillwaveFlac INTERFACE ${FLAC_LIBRARY})
target_include_directories(QuillwaveFlac INTERFACE ${FLAC_INCLUDE_DIR})
target_compile_definitions(QuillwaveFlac INTERFACE FLAC__NO_DLL)

# libopusenc over libopus; their headers include each other as <opus.h>.
find_path(OPUSENC_INCLUDE_DIR opusenc.h PATH_SUFFIXES opus REQUIRED)
find_library(OPUSENC_LIBRARY opusenc REQUIRED)
find_library(OPUS_LIBRARY opus REQUIRED)
add_library(QuillwaveOpus INTERFACE IMPORTED GLOBAL)
target_link_libraries(QuillwaveOpus INTERFACE ${OPUSENC_LIBRARY} ${OPUS_LIBRARY})
target_include_directories(QuillwaveOpus INTERFACE ${OPUSENC_INCLUDE_DIR})

# UTF-8 file names for the C runtime's fopen and open, and writes that report a full disk as
# one, in the programs and in both encoder libraries (see src/os/wide_names_win.cpp).
add_library(quillwave_wide_names STATIC ${PROJECT_SOURCE_DIR}/src/os/wide_names_win.cpp
  ${PROJECT_SOURCE_DIR}/src/os/wide_text_win.cpp ${PROJECT_SOURCE_DIR}/src/os/descriptor_write_win.cpp)
target_include_directories(quillwave_wide_names PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_options(quillwave_wide_names INTERFACE -Wl,--wrap=fopen -Wl,--wrap=open)
