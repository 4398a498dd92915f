/*
 * Keeps only a sample format, set by default here, and stores and reads it among the settings.
 */
#include "encoders/null_converter.h"
#include "settings/sample_format_settings.h"

TNullConverter::TNullConverter() : format{44100, 16, 2} {}

bool TNullConverter::SaveSettings(TPerm& perm) {
    return SaveSampleFormat(format, perm);
}

bool TNullConverter::LoadSettings(TPerm& perm) {
    return LoadSampleFormat(format, perm);
}
