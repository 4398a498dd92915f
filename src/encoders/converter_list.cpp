#include "encoders/converters.h"
#include "encoders/null_converter.h"
#include "encoders/ogg_converter.h"

std::vector<std::unique_ptr<TConverter>> CreateAllConverters() {
    std::vector<std::unique_ptr<TConverter>> all;
    all.push_back(std::make_unique<TNullConverter>());
    all.push_back(std::make_unique<TOggConverter>());
    return all;
}
