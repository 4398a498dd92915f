// The library's C entry points. No exception leaves them.
#include <cstdlib>
#include <new>

#include "compressor.h"
#include "macdll/mac_dll.h"

using macdll::TApeCompressor;

namespace {

// Runs one call on a compressor; anything thrown becomes a result code.
template <class TCall>
int Guarded(MacCompressHandle compressor, TCall call) {
    // A null handle gets MAC_ERROR_ARGUMENT before the call runs, so no entry point that goes
    // through here ever dereferences a null compressor.
    if (compressor == nullptr)
        return MAC_ERROR_ARGUMENT;
    // The call's own result code passes through unchanged. Only exceptions are mapped: an
    // allocation failure becomes MAC_ERROR_MEMORY and anything else becomes MAC_ERROR_STATE.
    try {
        return call(*static_cast<TApeCompressor*>(compressor));
    } catch (const std::bad_alloc&) {
        return MAC_ERROR_MEMORY;
    } catch (...) {
        return MAC_ERROR_STATE;
    }
}

}  // namespace

extern "C" {

MAC_DLL_EXPORT int GetInterfaceCompatibility(int version, int, void*) {
#ifdef MACDLL_TEST_INCOMPATIBLE
    (void)version;
    return 1;
#else
    // Returns 0 when the caller's version lies between MAC_OLDEST_COMPATIBLE_VERSION and
    // MAC_INTERFACE_VERSION inclusive, and 1 otherwise. The test define forces 1 for every
    // version, and the other two parameters are ignored.
    return version >= MAC_OLDEST_COMPATIBLE_VERSION && version <= MAC_INTERFACE_VERSION ? 0 : 1;
#endif
}

// The handle's memory comes from malloc and goes back to free, whatever operator new and delete
// the process that loaded the library resolves.
MAC_DLL_EXPORT MacCompressHandle c_APECompress_Create(int* errorCode) {
    void* memory = std::malloc(sizeof(TApeCompressor));
    // The object is constructed in place only when malloc succeeded; on failure no constructor
    // runs and null is returned.
    TApeCompressor* c = memory != nullptr ? new (memory) TApeCompressor : nullptr;
    // errorCode is optional; when it is given it receives MAC_OK or MAC_ERROR_MEMORY to match the
    // returned handle.
    if (errorCode != nullptr)
        *errorCode = c != nullptr ? MAC_OK : MAC_ERROR_MEMORY;
    return c;
}

MAC_DLL_EXPORT void c_APECompress_Destroy(MacCompressHandle compressor) {
    if (compressor == nullptr)
        return;
    auto* c = static_cast<TApeCompressor*>(compressor);
    // Destruction mirrors Create: an explicit destructor call, then free, and never delete. A null
    // handle is a no-op.
    c->~TApeCompressor();
    std::free(c);
}

MAC_DLL_EXPORT int c_APECompress_Start(MacCompressHandle compressor, const char* outputFileName,
                                       const MacWaveFormat* inputFormat, int maxAudioBytes,
                                       int compressionLevel, const void* headerData, int headerBytes) {
    return Guarded(compressor, [&](TApeCompressor& c) {
        return c.Start(outputFileName, inputFormat, maxAudioBytes, compressionLevel, headerData, headerBytes);
    });
}

MAC_DLL_EXPORT int c_APECompress_AddData(MacCompressHandle compressor, const unsigned char* data, int bytes) {
    return Guarded(compressor, [&](TApeCompressor& c) { return c.AddData(data, bytes); });
}

#ifndef MACDLL_TEST_WITHOUT_FINISH
MAC_DLL_EXPORT int c_APECompress_Finish(MacCompressHandle compressor, const unsigned char* terminatingData,
                                        int terminatingBytes, int) {
#ifdef MACDLL_TEST_FINISH_FAILS
    // Under the test define, any non-null handle fails with MAC_ERROR_MEMORY without calling
    // Finish, while null still gets MAC_ERROR_ARGUMENT from Guarded. The last parameter is
    // ignored.
    if (compressor != nullptr)
        return MAC_ERROR_MEMORY;
#endif
    return Guarded(compressor,
                   [&](TApeCompressor& c) { return c.Finish(terminatingData, terminatingBytes); });
}
#endif

}  // extern "C"
