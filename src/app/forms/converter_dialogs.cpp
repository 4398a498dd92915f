/*
 * Links each converter id to the settings dialog for its class, so the engine can open the right
 * dialog for a converter it holds only as a TConverter.
 */
#include "app/forms/converter_dialogs.h"

#include "app/forms/acm_settings_form.h"
#include "app/forms/flac_settings_form.h"
#include "app/forms/lame_settings_form.h"
#include "app/forms/mac_settings_form.h"
#include "app/forms/ogg_settings_form.h"
#include "app/forms/opus_settings_form.h"
#include "encoders/acm_converter.h"
#include "encoders/converter.h"
#include "encoders/flac_converter.h"
#include "encoders/lame_converter.h"
#include "encoders/mac_converter.h"
#include "encoders/ogg_converter.h"
#include "encoders/opus_converter.h"

void RegisterConverterDialogs() {
    // Each handler checks the converter's class with dynamic_cast; a converter of another class
    // registered under the id gets no dialog instead of a bad cast.
    RegisterConverterDialog("WACM", [](TConverter& c) {
        if (auto* acm = dynamic_cast<TACMConverter*>(&c))
            ShowACMSettings(*acm);
    });
    RegisterConverterDialog("OGG", [](TConverter& c) {
        if (auto* ogg = dynamic_cast<TOggConverter*>(&c))
            ShowOggSettings(*ogg);
    });
    RegisterConverterDialog("LMP3", [](TConverter& c) {
        if (auto* lame = dynamic_cast<TLAMEConverter*>(&c))
            ShowLAMESettings(*lame);
    });
    RegisterConverterDialog("MONK", [](TConverter& c) {
        if (auto* mac = dynamic_cast<TMACConverter*>(&c))
            ShowMACSettings(*mac);
    });
    RegisterConverterDialog("FLAC", [](TConverter& c) {
        if (auto* flac = dynamic_cast<TFlacConverter*>(&c))
            ShowFlacSettings(*flac);
    });
    RegisterConverterDialog("OPUS", [](TConverter& c) {
        if (auto* opus = dynamic_cast<TOpusConverter*>(&c))
            ShowOpusSettings(*opus);
    });
}
