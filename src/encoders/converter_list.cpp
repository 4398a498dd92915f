/*
 * Lists every converter in a fixed order. TConverters keeps the available ones in this order and
 * makes the first of them active, so this order sets the default.
 */
#include "encoders/acm_converter.h"
#include "encoders/converters.h"
#include "encoders/flac_converter.h"
#include "encoders/lame_converter.h"
#include "encoders/mac_converter.h"
#include "encoders/null_converter.h"
#include "encoders/ogg_converter.h"
#include "encoders/opus_converter.h"

std::vector<std::unique_ptr<TConverter>> CreateAllConverters() {
    std::vector<std::unique_ptr<TConverter>> all;
    all.push_back(std::make_unique<TNullConverter>());
    all.push_back(std::make_unique<TACMConverter>());
    all.push_back(std::make_unique<TLAMEConverter>());
    all.push_back(std::make_unique<TOggConverter>());
    all.push_back(std::make_unique<TMACConverter>());
    all.push_back(std::make_unique<TFlacConverter>());
    all.push_back(std::make_unique<TOpusConverter>());
    return all;
}
