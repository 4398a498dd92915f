/* The compression entry points of libmacdll.so, the program's own Monkey's Audio (APE) encoder.
 * The program loads it at run time under the name "MACDll.dll". */
#ifndef QUILLWAVE_MAC_DLL_H
#define QUILLWAVE_MAC_DLL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(MAC_DLL_BUILDING)
#define MAC_DLL_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define MAC_DLL_EXPORT
#elif defined(__GNUC__)
#define MAC_DLL_EXPORT __attribute__((visibility("default")))
#else
#define MAC_DLL_EXPORT
#endif

/* The interface version this library implements; it also serves every version from 3970 on. */
#define MAC_INTERFACE_VERSION 3990
#define MAC_OLDEST_COMPATIBLE_VERSION 3970

/* Compression levels. */
#define MAC_LEVEL_FAST 1000
#define MAC_LEVEL_NORMAL 2000
#define MAC_LEVEL_HIGH 3000
#define MAC_LEVEL_EXTRA_HIGH 4000
#define MAC_LEVEL_INSANE 5000

/* Results: 0 is success. */
#define MAC_OK 0
#define MAC_ERROR_ARGUMENT 1    /* a null handle or pointer, a negative size */
#define MAC_ERROR_FORMAT 2      /* a PCM format or level the encoder cannot write */
#define MAC_ERROR_CREATE_FILE 3 /* the output file could not be created; errno holds the reason */
#define MAC_ERROR_WRITE 4       /* writing the file failed; errno holds the reason */
#define MAC_ERROR_STATE 5       /* not started, started twice, or already finished */
#define MAC_ERROR_MEMORY 6

/* The input format, laid out like the Windows WAVEFORMATEX record (18 bytes). */
#pragma pack(push, 1)
typedef struct MacWaveFormat {
    uint16_t formatTag; /* 1 = PCM, the only one accepted */
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
} MacWaveFormat;
#pragma pack(pop)

typedef void* MacCompressHandle;

/* 0 when the library serves the given interface version; warnings and parent window are unused. */
MAC_DLL_EXPORT int GetInterfaceCompatibility(int version, int showWarnings, void* parentWindow);

/* A new compressor, or null (errorCode, when given, then says why). */
MAC_DLL_EXPORT MacCompressHandle c_APECompress_Create(int* errorCode);
/* Frees a compressor; an unfinished file is finished first. */
MAC_DLL_EXPORT void c_APECompress_Destroy(MacCompressHandle compressor);
/* Creates the file and writes its layout. maxAudioBytes -1 = length unknown; otherwise it sizes the seek
 * table. headerData/headerBytes: a WAVE header stored verbatim, or null/-1 to have the decoder create one.
 * Formats: PCM, 1 or 2 channels, 8, 16 or 24 bits, any rate; levels 1000 to 5000 in steps of 1000. */
MAC_DLL_EXPORT int c_APECompress_Start(MacCompressHandle compressor, const char* outputFileName,
                                       const MacWaveFormat* inputFormat, int maxAudioBytes,
                                       int compressionLevel, const void* headerData, int headerBytes);
/* Any number of bytes of interleaved PCM; whole frames are encoded and written as they fill. */
MAC_DLL_EXPORT int c_APECompress_AddData(MacCompressHandle compressor, const unsigned char* data, int bytes);
/* Encodes what is left, stores terminatingData (terminatingBytes) as the WAVE trailer and completes the
 * file. wavTerminatingBytes is not used. */
MAC_DLL_EXPORT int c_APECompress_Finish(MacCompressHandle compressor, const unsigned char* terminatingData,
                                        int terminatingBytes, int wavTerminatingBytes);

typedef int (*MacGetInterfaceCompatibilityFunc)(int, int, void*);
typedef MacCompressHandle (*MacCompressCreateFunc)(int*);
typedef void (*MacCompressDestroyFunc)(MacCompressHandle);
typedef int (*MacCompressStartFunc)(MacCompressHandle, const char*, const MacWaveFormat*, int, int,
                                    const void*, int);
typedef int (*MacCompressAddDataFunc)(MacCompressHandle, const unsigned char*, int);
typedef int (*MacCompressFinishFunc)(MacCompressHandle, const unsigned char*, int, int);

#ifdef __cplusplus
}
#endif

#endif
