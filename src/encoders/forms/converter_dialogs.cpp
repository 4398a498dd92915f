/*
 * Registers an OGG settings dialog that does nothing unless the converter passed is a
 * TOggConverter.
 */
#include "encoders/forms/converter_dialogs.h"

#include "encoders/converter.h"
#include "encoders/forms/ogg_settings_form.h"
#include "encoders/ogg_converter.h"

void RegisterConverterDialogs() {
    RegisterConverterDialog("OGG", [](TConverter& c) {
        if (auto* ogg = dynamic_cast<TOggConverter*>(&c))
            ShowOggSettings(*ogg);
    });
}
