/*
 * Loads libogg, libvorbis and libvorbisenc at the first call to VorbisLibrary and fills the
 * function table by name. When the loader's Finish fails, the table is freed and null is kept for
 * the rest of the process.
 */
#include "encoders/vorbis_library.h"

#include <memory>

#include "os/library_loader.h"

const char* const kVorbisLibraryMissing =
    "The Ogg Vorbis libraries (libogg.so.0, libvorbis.so.0, libvorbisenc.so.2) could not be loaded.";

namespace {

const TVorbisLibrary* LoadVorbis() {
    TLibraryLoader loader({"libogg.so.0", "libvorbis.so.0", "libvorbisenc.so.2"});
    auto table = std::make_unique<TVorbisLibrary>();
#define QUILLWAVE_VORBIS_FIND(name) loader.Find(table->name, #name);
    QUILLWAVE_VORBIS_FUNCTIONS(QUILLWAVE_VORBIS_FIND)
#undef QUILLWAVE_VORBIS_FIND
    if (!loader.Finish())
        return nullptr;
    return table.release();
}

}  // namespace

const TVorbisLibrary* VorbisLibrary() {
    // Never freed: the libraries stay loaded for the process.
    static const TVorbisLibrary* const library = LoadVorbis();
    return library;
}
